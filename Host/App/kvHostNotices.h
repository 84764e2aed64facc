#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

class QLabel;
class QStatusBar;
class kvNetworkSessionService;
class kvdSessionUser;

// Quiet, non-modal notices about the session in the main window's status
// bar: who came and went, who ended the session, a lost connection, and the
// progress and outcome of scene transfers. Nothing here asks a question.
class kvHostNotices : public QObject
{
    Q_OBJECT
public:
    explicit kvHostNotices(QStatusBar* statusBar, QObject* parent = nullptr);

    void attach(kvNetworkSessionService* session);
    // How long after a lost connection those who were in the session may
    // take to come back before their going is told: a restarted server
    // sees everyone return one after another, and no one really left.
    void setReturnGraceMs(int milliseconds) { m_returnGrace.setInterval(milliseconds); }

    // Shows `text` for a while and keeps it in the history.
    void notify(const QString& text);
    QStringList history() const { return m_history; }
    // The transfer line beside the notices; empty when none runs.
    QString transferText() const;

    static QString joinedText(const QString& name);
    static QString leftText(const QString& name);
    static QString endedText(const QString& byName);
    static QString connectionLostText();
    static QString reconnectingText(int attempt, int delayMs);
    static QString reconnectedText();
    static QString reconnectFailedText(const QString& reason);
    static QString sentText(const QString& fileName, int receivers, int hadIt = 0);
    static QString declinedText(const QString& fileName, const QString& receiver, const QString& reason);
    static QString receivedText(const QString& fileName, const QString& fromName);
    // "Sending 'part.glb': 42 % (12.5 MB/s)"; the rate from the bytes so far
    // and the time since the transfer started.
    static QString progressText(bool sending, const QString& fileName, qint64 bytes, qint64 size, qint64 elapsedMs);

private:
    void showProgress(bool sending, const QString& fileName, qint64 bytes, qint64 size);
    void endProgress();
    void onArrival(const kvdSessionUser& user);
    void onDeparture(const kvdSessionUser& user);
    void onConnectionLost();
    void tellWhoDidNotReturn();
    void forgetTheLoss();

    QStatusBar* m_statusBar;
    QLabel* m_transfer;
    QElapsedTimer m_transferClock;
    QString m_transferName;
    QStringList m_history;
    QPointer<kvNetworkSessionService> m_session;
    // Who was in the session when the connection was lost (id to name),
    // and of them who is missing from it since.
    QHash<quint32, QString> m_beforeLoss;
    QHash<quint32, QString> m_missing;
    QTimer m_returnGrace;
};
