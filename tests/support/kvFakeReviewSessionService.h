#pragma once

#include <kvReviewSessionService.h>

#include <QColor>
#include <QString>
#include <QVector>

// A notes service for the review's tests: it records every call and, like a
// session that takes each change, applies it and announces it through the
// signals (author, colour, number and times its own), unless told to refuse.
class kvFakeReviewSessionService : public kvReviewSessionService
{
    Q_OBJECT
public:
    explicit kvFakeReviewSessionService(QObject* parent = nullptr);

    // Who the service says made a change.
    QString localName = QStringLiteral("Alice");
    QColor localColor = QColor(0xE5, 0x39, 0x35);
    bool shared = true;
    // When set, every change is answered with changeRefused(refusal) and dropped.
    QString refusal;

    // Calls in order, as "addNote <id>", "setStatus <id> closed" and so on.
    QStringList calls;
    QVector<kvdReviewNote> addedNotes;
    QVector<kvdReviewNote> updatedNotes;
    QVector<kvdReviewMeasurement> addedMeasurements;

    // Replaces what the service holds and announces notesReset().
    void resetTo(const QVector<kvdReviewNote>& notes, const QVector<kvdReviewMeasurement>& measurements = {});

    bool isShared() override { return shared; }
    QVector<kvdReviewNote> notes() override { return m_notes; }
    QVector<kvdReviewMeasurement> measurements() override { return m_measurements; }
    void addNote(const kvdReviewNote& note) override;
    void importNotes(const QVector<kvdReviewNote>& notes) override;
    void updateNote(const kvdReviewNote& note) override;
    void removeNote(const QString& noteId) override;
    void addComment(const QString& noteId, const QString& text) override;
    void setStatus(const QString& noteId, kvdReviewNote::Status status) override;
    void addMeasurement(const kvdReviewMeasurement& measurement) override;
    void removeMeasurement(const QString& measurementId) override;

private:
    bool refused();
    int indexOf(const QString& noteId) const;

    QVector<kvdReviewNote> m_notes;
    QVector<kvdReviewMeasurement> m_measurements;
    int m_nextNumber = 1;
};
