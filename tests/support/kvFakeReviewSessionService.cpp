/*
 * Keeps notes and measurements in memory and answers each change at once with a signal, so tests
 * need no server. A change is first written to `calls`, then put to refused(), and only then
 * applied and announced. The log therefore holds refused calls as well, and the added and updated
 * lists hold what the caller passed, before author or number were filled in.
 */
#include "kvFakeReviewSessionService.h"

#include <QDateTime>

kvFakeReviewSessionService::kvFakeReviewSessionService(QObject* parent)
    : kvReviewSessionService(parent)
{
    kvdReviewNote::registerMetaTypes();
}

void kvFakeReviewSessionService::resetTo(const QVector<kvdReviewNote>& notes,
                                         const QVector<kvdReviewMeasurement>& measurements)
{
    m_notes = notes;
    m_measurements = measurements;
    // The next number only grows: notes 3 and 7 make it 8, but if it already stood at 10 it stays
    // 10.
    for (const kvdReviewNote& note : notes)
        m_nextNumber = std::max(m_nextNumber, note.number + 1);
    emit notesReset();
}

// Not a plain query: it emits changeRefused() when a refusal is set, so each change must ask it
// exactly once.
bool kvFakeReviewSessionService::refused()
{
    if (refusal.isEmpty())
        return false;
    emit changeRefused(refusal);
    return true;
}

int kvFakeReviewSessionService::indexOf(const QString& noteId) const
{
    for (int i = 0; i < m_notes.size(); ++i)
        if (m_notes.at(i).id == noteId)
            return i;
    return -1;
}

void kvFakeReviewSessionService::addNote(const kvdReviewNote& note)
{
    calls << QStringLiteral("addNote ") + note.id;
    addedNotes << note;
    if (refused())
        return;
    kvdReviewNote taken = note;
    taken.author = localName;
    taken.authorColor = localColor;
    taken.created = QDateTime::currentDateTimeUtc();
    taken.number = m_nextNumber++;
    m_notes << taken;
    emit noteChanged(taken);
}

void kvFakeReviewSessionService::importNotes(const QVector<kvdReviewNote>& notes)
{
    calls << QStringLiteral("importNotes %1").arg(notes.size());
    if (refused())
        return;
    // Taken by value to be renumbered; author and dates stay as imported, unlike in addNote(). One
    // notesReset() stands for the whole batch.
    for (kvdReviewNote note : notes) {
        note.number = m_nextNumber++;
        m_notes << note;
    }
    emit notesReset();
}

void kvFakeReviewSessionService::updateNote(const kvdReviewNote& note)
{
    calls << QStringLiteral("updateNote ") + note.id;
    updatedNotes << note;
    const int at = indexOf(note.id);
    // The refusal is asked first, so it is announced even for an unknown id. Without a refusal, an
    // unknown id is dropped with no signal.
    if (refused() || at < 0)
        return;
    kvdReviewNote& held = m_notes[at];
    // Copied field by field, so that the number, first author, creation time, status and comments
    // held here survive whatever the caller's note says.
    held.title = note.title;
    held.text = note.text;
    held.point = note.point;
    held.hasPoint = note.hasPoint;
    held.viewpoint = note.viewpoint;
    held.snapshotPng = note.snapshotPng;
    held.measurements = note.measurements;
    held.modifiedAuthor = localName;
    held.modifiedDate = QDateTime::currentDateTimeUtc();
    emit noteChanged(held);
}

void kvFakeReviewSessionService::removeNote(const QString& noteId)
{
    calls << QStringLiteral("removeNote ") + noteId;
    const int at = indexOf(noteId);
    if (refused() || at < 0)
        return;
    m_notes.remove(at);
    emit noteRemoved(noteId);
}

void kvFakeReviewSessionService::addComment(const QString& noteId, const QString& text)
{
    calls << QStringLiteral("addComment %1 %2").arg(noteId, text);
    const int at = indexOf(noteId);
    if (refused() || at < 0)
        return;
    kvdReviewComment comment;
    // Counted within the note: the third comment is "c3", and another note can have a "c3" of its
    // own.
    comment.id = QStringLiteral("c%1").arg(m_notes[at].comments.size() + 1);
    comment.author = localName;
    comment.date = QDateTime::currentDateTimeUtc();
    comment.text = text;
    m_notes[at].comments << comment;
    emit noteChanged(m_notes[at]);
}

void kvFakeReviewSessionService::setStatus(const QString& noteId, kvdReviewNote::Status status)
{
    // Any status but Closed is logged as "open".
    calls << QStringLiteral("setStatus %1 %2")
                 .arg(noteId,
                      status == kvdReviewNote::Status::Closed ? QStringLiteral("closed") : QStringLiteral("open"));
    const int at = indexOf(noteId);
    if (refused() || at < 0)
        return;
    m_notes[at].status = status;
    m_notes[at].statusAuthor = localName;
    m_notes[at].statusChanged = QDateTime::currentDateTimeUtc();
    emit noteChanged(m_notes[at]);
}

void kvFakeReviewSessionService::addMeasurement(const kvdReviewMeasurement& measurement)
{
    calls << QStringLiteral("addMeasurement ") + measurement.id;
    addedMeasurements << measurement;
    if (refused())
        return;
    kvdReviewMeasurement taken = measurement;
    taken.author = localName;
    taken.color = localColor;
    m_measurements << taken;
    emit measurementChanged(taken);
}

void kvFakeReviewSessionService::removeMeasurement(const QString& measurementId)
{
    calls << QStringLiteral("removeMeasurement ") + measurementId;
    if (refused())
        return;
    for (int i = 0; i < m_measurements.size(); ++i)
        if (m_measurements.at(i).id == measurementId) {
            m_measurements.remove(i);
            emit measurementRemoved(measurementId);
            // Stops at the first match, as the removal has shifted the indexes behind it. An id
            // that is not held leaves only its entry in `calls`.
            return;
        }
}
