/*
 * Keeps review notes and free-standing measurements in two vectors and stamps local changes with
 * the current author, colour and UTC time. Public operations find or build an entry, store it
 * through the protected helpers, then emit a signal, so listeners see the stored state. The
 * helpers themselves emit nothing, which leaves signalling to their caller. Notes stay sorted by
 * number, and the insertion search depends on that order.
 */
#include "kvLocalReviewService.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

// USERNAME is consulted when USER is not set at all; a USER that is set but empty gives an empty
// author.
kvLocalReviewService::kvLocalReviewService(QObject* parent)
    : kvReviewSessionService(parent)
    , m_author(qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME")))
    , m_color(QColor(0x75, 0x75, 0x75))
{
}

kvLocalReviewService::~kvLocalReviewService() = default;

QString kvLocalReviewService::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An invalid or fully transparent colour leaves the previous one in place, while the name is taken
// as given, even when empty. Entries already stored keep their old author and colour.
void kvLocalReviewService::setLocalAuthor(const QString& name, const QColor& color)
{
    m_author = name;
    if (color.isValid() && color.alpha() != 0)
        m_color = color;
}

bool kvLocalReviewService::isShared()
{
    return false;
}

QVector<kvdReviewNote> kvLocalReviewService::notes()
{
    return m_notes;
}

QVector<kvdReviewMeasurement> kvLocalReviewService::measurements()
{
    return m_measurements;
}

// Swaps in both lists without a signal, so the caller has to announce the change.
void kvLocalReviewService::replaceAll(const QVector<kvdReviewNote>& notes,
                                      const QVector<kvdReviewMeasurement>& measurements)
{
    m_notes = notes;
    // storeNote searches by number and needs sorted input. The stable sort keeps notes with equal
    // numbers in the order they were given.
    std::stable_sort(m_notes.begin(), m_notes.end(),
                     [](const kvdReviewNote& a, const kvdReviewNote& b) { return a.number < b.number; });
    m_measurements = measurements;
}

// The pointer leads into the vector itself, so edits through it change the stored note. Inserting
// or removing a note can invalidate it; don't hold it across storeNote or dropNote.
kvdReviewNote* kvLocalReviewService::findNote(const QString& noteId)
{
    const auto it =
        std::find_if(m_notes.begin(), m_notes.end(), [&noteId](const kvdReviewNote& n) { return n.id == noteId; });
    return it == m_notes.end() ? nullptr : &*it;
}

// A known id is overwritten where it stands, without re-sorting, so a replacement must carry the
// same number as the note it replaces.
void kvLocalReviewService::storeNote(const kvdReviewNote& note)
{
    if (kvdReviewNote* existing = findNote(note.id)) {
        *existing = note;
        return;
    }
    // upper_bound places a note after those with the same number: adding 2 to 1, 2, 3 puts it just
    // before the 3.
    const auto at =
        std::upper_bound(m_notes.begin(), m_notes.end(), note,
                         [](const kvdReviewNote& a, const kvdReviewNote& b) { return a.number < b.number; });
    m_notes.insert(at, note);
}

bool kvLocalReviewService::dropNote(const QString& noteId)
{
    const auto it =
        std::find_if(m_notes.begin(), m_notes.end(), [&noteId](const kvdReviewNote& n) { return n.id == noteId; });
    if (it == m_notes.end())
        return false;
    m_notes.erase(it);
    return true;
}

void kvLocalReviewService::storeMeasurement(const kvdReviewMeasurement& measurement)
{
    const auto it = std::find_if(m_measurements.begin(), m_measurements.end(),
                                 [&measurement](const kvdReviewMeasurement& m) { return m.id == measurement.id; });
    if (it != m_measurements.end())
        *it = measurement;
    else
        m_measurements.append(measurement);
}

// The result tells whether anything was removed, which removeMeasurement uses to stay silent about
// unknown ids.
bool kvLocalReviewService::dropMeasurement(const QString& measurementId)
{
    const auto it = std::find_if(m_measurements.begin(), m_measurements.end(),
                                 [&measurementId](const kvdReviewMeasurement& m) { return m.id == measurementId; });
    if (it == m_measurements.end())
        return false;
    m_measurements.erase(it);
    return true;
}

// One above the highest number in use, starting at 1 for an empty list. Gaps are not filled: 1, 2,
// 5 gives 6. Removing the highest note frees its number again.
int kvLocalReviewService::nextNumber() const
{
    int highest = 0;
    for (const kvdReviewNote& note : m_notes)
        highest = qMax(highest, note.number);
    return highest + 1;
}

// Takes the content from the request but resets number, author, dates, status and comments, so a
// new note starts open and without history.
void kvLocalReviewService::addNote(const kvdReviewNote& request)
{
    kvdReviewNote note = request;
    // An id already in use is replaced by a fresh one; otherwise storeNote would overwrite the
    // existing note.
    if (note.id.isEmpty() || findNote(note.id))
        note.id = newId();
    note.number = nextNumber();
    note.author = m_author;
    note.authorColor = m_color;
    note.created = QDateTime::currentDateTimeUtc();
    note.status = kvdReviewNote::Status::Open;
    note.statusAuthor.clear();
    note.statusChanged = QDateTime();
    note.modifiedAuthor.clear();
    note.modifiedDate = QDateTime();
    note.comments.clear();
    for (kvdReviewMeasurement& m : note.measurements) {
        if (m.id.isEmpty())
            m.id = newId();
        // A measurement that already names its author keeps both author and colour; just the
        // anonymous ones become local.
        if (m.author.isEmpty()) {
            m.author = m_author;
            m.color = m_color;
        }
    }
    storeNote(note);
    emit noteChanged(note);
}

// Unlike addNote, this keeps the author, dates, status and comments that come with each note; only
// a missing id and the number are set here. With notes 1 and 2 stored, importing a new note, the
// known note 2 and another new one numbers them 3, 2 and 4.
void kvLocalReviewService::importNotes(const QVector<kvdReviewNote>& notes)
{
    // The same topic read again replaces the one there is; new ones come
    // after the notes there are, in the file's order.
    for (kvdReviewNote note : notes) {
        if (note.id.isEmpty())
            note.id = newId();
        const kvdReviewNote* existing = findNote(note.id);
        // The number is settled before storeNote runs, since that may move the notes and leave the
        // pointer dangling.
        note.number = existing ? existing->number : nextNumber();
        storeNote(note);
    }
    // One reset stands for the whole batch instead of a signal per note.
    emit notesReset();
}

// Copies the editable content and leaves id, number, author, creation date, status and comments as
// stored. An unknown id is ignored without a signal.
void kvLocalReviewService::updateNote(const kvdReviewNote& edit)
{
    kvdReviewNote* note = findNote(edit.id);
    if (!note)
        return;
    note->title = edit.title;
    note->text = edit.text;
    note->hasPoint = edit.hasPoint;
    note->point = edit.point;
    note->viewpoint = edit.viewpoint;
    note->snapshotPng = edit.snapshotPng;
    note->measurements = edit.measurements;
    note->modifiedAuthor = m_author;
    note->modifiedDate = QDateTime::currentDateTimeUtc();
    emit noteChanged(*note);
}

void kvLocalReviewService::removeNote(const QString& noteId)
{
    if (dropNote(noteId))
        emit noteRemoved(noteId);
}

void kvLocalReviewService::addComment(const QString& noteId, const QString& text)
{
    kvdReviewNote* note = findNote(noteId);
    if (!note)
        return;
    kvdReviewComment comment;
    comment.id = newId();
    comment.author = m_author;
    comment.date = QDateTime::currentDateTimeUtc();
    comment.text = text;
    note->comments.append(comment);
    emit noteChanged(*note);
}

// A status change has its own author and date; the modified fields, which updateNote sets, stay as
// they are.
void kvLocalReviewService::setStatus(const QString& noteId, kvdReviewNote::Status status)
{
    kvdReviewNote* note = findNote(noteId);
    if (!note)
        return;
    note->status = status;
    note->statusAuthor = m_author;
    note->statusChanged = QDateTime::currentDateTimeUtc();
    emit noteChanged(*note);
}

// An id that is already stored replaces that measurement, where addNote would assign a new id.
// Author and colour are always the local ones, whatever the request says.
void kvLocalReviewService::addMeasurement(const kvdReviewMeasurement& request)
{
    kvdReviewMeasurement measurement = request;
    if (measurement.id.isEmpty())
        measurement.id = newId();
    measurement.author = m_author;
    measurement.color = m_color;
    storeMeasurement(measurement);
    emit measurementChanged(measurement);
}

// Looks in the free-standing list; measurements held inside a note are changed through updateNote.
void kvLocalReviewService::removeMeasurement(const QString& measurementId)
{
    if (dropMeasurement(measurementId))
        emit measurementRemoved(measurementId);
}
