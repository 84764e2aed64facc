#pragma once

#include "kvLocalReviewService.h"
#include "kvSessionMessage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQueue>
#include <QTimer>

class kvNetworkSessionService;

// The review's notes and measurements over the session: outside a session
// the notes of this host alone (kvLocalReviewService); in one the
// session's, which the server sends in full on every join and reconnection
// and each change of which comes back (for this host's own changes too)
// once the server took it. Leaving keeps the session's notes here, beside
// those this host had before it joined. What this host sends is paced
// within the server's rate, so that an import of many notes is not refused
// for its speed.
class kvNetworkReviewService : public kvLocalReviewService
{
    Q_OBJECT
public:
    explicit kvNetworkReviewService(kvNetworkSessionService* session, QObject* parent = nullptr);
    ~kvNetworkReviewService() override;

    bool isShared() override;
    void addNote(const kvdReviewNote& note) override;
    void importNotes(const QVector<kvdReviewNote>& notes) override;
    void updateNote(const kvdReviewNote& note) override;
    void removeNote(const QString& noteId) override;
    void addComment(const QString& noteId, const QString& text) override;
    void setStatus(const QString& noteId, kvdReviewNote::Status status) override;
    void addMeasurement(const kvdReviewMeasurement& measurement) override;
    void removeMeasurement(const QString& measurementId) override;

    // What this host sends at most: bursts of `burst`, then `perSecond`.
    void setSendRate(int burst, int perSecond);
    // Changes that wait for their turn to be sent.
    int pendingCount() const { return m_outgoing.size(); }

    // What the user reads for a refusal of the server (its reason code and
    // English sentence): this program's own text for every code it knows.
    static QString refusalText(const QString& reasonCode, const QString& serverText);

private:
    void onMessage(const kvSessionMessage& message);
    void onNotesPart(const kvSessionMessage& message);
    void onNote(const kvSessionMessage& message);
    void onNoteRemoved(const QString& noteId);
    void onMeasure(const kvdReviewMeasurement& measurement);
    void onMeasureRemoved(const QString& measurementId);
    void onSessionStatus();
    void enterShared(const QVector<kvdReviewNote>& notes, const QVector<kvdReviewMeasurement>& measurements);
    void leaveShared();
    void queue(const kvSessionMessage& message);
    void pump();
    void refuseLocally(const QString& message);
    static void upsert(QVector<kvdReviewNote>* notes, const kvdReviewNote& note);

    QPointer<kvNetworkSessionService> m_session;
    bool m_shared = false;
    // What this host had before it joined, kept aside meanwhile.
    QVector<kvdReviewNote> m_ownNotes;
    QVector<kvdReviewMeasurement> m_ownMeasurements;
    // A list on its way from the server, in parts.
    QVector<kvdReviewNote> m_incoming;
    QVector<kvdReviewMeasurement> m_incomingMeasurements;
    bool m_receiving = false;
    QQueue<kvSessionMessage> m_outgoing;
    QTimer m_pump;
    QElapsedTimer m_clock;
    double m_burst = 0;
    double m_perSecond = 0;
    double m_tokens = 0;
    qint64 m_refilled = 0;
};
