/*
 * Holds one session's notes and live measurements in memory and decides which changes to take.
 * Notes lie in m_byNumber, ordered by number, and m_numbers leads from an id to that number; the
 * two must be changed together. Content from a request or a restore passes checkContent(), which
 * hands snapshots on to checkSnapshot(). A change is then weighed against the running total
 * m_bytes where it adds data, and a refusal leaves the tables as they were. Nothing here locks, so
 * calls on one object must not overlap.
 */
#include "kvSessionNotes.h"

#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <array>

using namespace kvSessionProtocol;

namespace {

// CRC-32 as PNG (and zlib) computes it.
quint32 crc32(const uchar* data, qint64 length)
{
    // Entry n is what eight shift steps make of byte n, lowest bit first: 128 shifts down to 1 in
    // seven steps, and the eighth gives 0xedb88320. It is built on the first call; C++ lets just
    // one thread initialise a local static.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; the inversion at the end belongs to
    // the same standard. With length 0 the two cancel out and the result is 0.
    quint32 c = 0xffffffffu;
    for (qint64 i = 0; i < length; ++i)
        c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// The bit depths PNG allows for each colour type.
bool validDepth(uchar colorType, uchar depth)
{
    // Palette images (3) stop at 8 bits because a sample is an index into at most 256 colours; the
    // types with several channels (2, 4, 6) start at 8. Types 1 and 5 do not exist in PNG.
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

} // namespace

kvSessionNotes::kvSessionNotes()
    : kvSessionNotes(Limits())
{
}

kvSessionNotes::kvSessionNotes(const Limits& limits)
    : m_limits(limits)
{
}

// fromString() gives a null UUID for text it cannot read, so the null test refuses malformed ids
// and the null UUID alike.
bool kvSessionNotes::isValidId(const QString& id)
{
    // The 36-character form only: {braces} or other spellings of the same
    // UUID would let two ids name one note.
    return id.size() == 36 && !QUuid::fromString(id).isNull();
}

const char* kvSessionNotes::checkSnapshot(const QByteArray& png, const Limits& limits)
{
    // The limit is an int, so past this test the file's size and the offsets into it fit in 32
    // bits, which the casts below rely on.
    if (png.size() > limits.maxSnapshotBytes)
        return NoteRefusedSnapshotSize;
    // The file's structure, not its pixels: the signature, IHDR first with
    // a size within the limits (what a decoder would allocate, whatever the
    // few bytes that follow suggest), every chunk whole with its checksum,
    // image data, and IEND at the very end. Nothing is inflated, so that a
    // small file standing for a huge image costs the server nothing.
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 || !png.startsWith(QByteArray::fromRawData(signature, 8)))
        return NoteRefusedSnapshotFormat;
    const auto* bytes = reinterpret_cast<const uchar*>(png.constData());
    const qint64 size = png.size();
    qint64 at = 8;
    bool header = false;
    bool data = false;
    // A chunk is 4 bytes of length, 4 of type, the content and 4 of checksum, so 12 is the least
    // that can follow. From the signature at 8, an IHDR with 13 bytes of content leads to the next
    // chunk at 8 + 12 + 13 = 33.
    while (at + 12 <= size) {
        const quint32 length = qFromBigEndian<quint32>(bytes + at);
        // Compared with what is left rather than added to `at`, so that a huge declared length
        // cannot wrap around. It also keeps the content and checksum reads below inside the
        // buffer.
        if (length > quint32(size - at - 12))
            return NoteRefusedSnapshotFormat;
        const uchar* type = bytes + at + 4;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return NoteRefusedSnapshotFormat;
        const QByteArray name(reinterpret_cast<const char*>(type), 4);
        const uchar* content = type + 4;
        // The checksum covers the type and the content but not the length field, hence length + 4
        // bytes from `type`.
        if (qFromBigEndian<quint32>(content + length) != crc32(type, length + 4))
            return NoteRefusedSnapshotFormat;
        if (!header) {
            if (name != "IHDR" || length != 13)
                return NoteRefusedSnapshotFormat;
            // IHDR's 13 bytes are width (0 to 3), height (4 to 7), bit depth (8), colour type (9),
            // compression (10), filter (11) and interlace (12). Compression and filter have just
            // the method 0, interlace 0 or 1.
            const quint32 width = qFromBigEndian<quint32>(content);
            const quint32 height = qFromBigEndian<quint32>(content + 4);
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu
                || !validDepth(content[9], content[8]) || content[10] != 0 || content[11] != 0 || content[12] > 1)
                return NoteRefusedSnapshotFormat;
            // A well-formed header that is too large gets its own reason. The product is taken in
            // 64 bits, as 65536 x 65536 would already wrap to 0 in 32.
            if (width > quint32(limits.maxSnapshotSide) || height > quint32(limits.maxSnapshotSide)
                || qint64(width) * qint64(height) > limits.maxSnapshotPixels)
                return NoteRefusedSnapshotPixels;
            header = true;
        } else if (name == "IHDR") {
            return NoteRefusedSnapshotFormat;
        } else if (name == "IDAT") {
            data = true;
        } else if (name == "IEND") {
            // IEND must be empty, follow at least one IDAT and end on the last byte: at offset 100
            // it ends at 112, so a file of 113 bytes is refused. Other chunk types are merely
            // stepped over once their checksum holds.
            return data && length == 0 && at + 12 == size ? nullptr : NoteRefusedSnapshotFormat;
        }
        at += 12 + qint64(length);
    }
    // Fewer than 12 bytes were left and no IEND had come: the file is cut short.
    return NoteRefusedSnapshotFormat;
}

QString kvSessionNotes::refusalText(const char* reasonCode)
{
    // Codes are compared by their characters, not their addresses, so a code that arrived as text
    // finds its sentence too. One that matches nothing gets the general sentence at the end.
    const QByteArray code(reasonCode ? reasonCode : "");
    if (code == NoteRefusedLimit)
        return tr("The session has the most notes the collaboration server keeps.");
    if (code == NoteRefusedMeasureLimit)
        return tr("There are the most measurements the collaboration server keeps.");
    if (code == NoteRefusedTitle)
        return tr("The note's title is too long.");
    if (code == NoteRefusedText)
        return tr("The note's text is too long.");
    if (code == NoteRefusedComment)
        return tr("The comment is too long.");
    if (code == NoteRefusedComments)
        return tr("The note has the most comments the collaboration server keeps.");
    if (code == NoteRefusedKept)
        return tr("The note carries more imported data than the collaboration server keeps.");
    if (code == NoteRefusedSnapshotSize)
        return tr("The note's snapshot is too large.");
    if (code == NoteRefusedSnapshotFormat)
        return tr("The note's snapshot is not a PNG image.");
    if (code == NoteRefusedSnapshotPixels)
        return tr("The note's snapshot has too many pixels.");
    if (code == NoteRefusedNotAuthor)
        return tr("Only the author of a note may change or remove it.");
    if (code == NoteRefusedUnknown)
        return tr("The session has no such note.");
    if (code == NoteRefusedUnknownMeasure)
        return tr("The session has no such measurement.");
    if (code == NoteRefusedDuplicate)
        return tr("The session already has a note or measurement of this id.");
    if (code == NoteRefusedBadId)
        return tr("The id of the note, comment or measurement is not valid.");
    if (code == NoteRefusedBadStatus)
        return tr("A note's status is open or closed.");
    if (code == NoteRefusedRate)
        return tr("Notes were changed faster than the collaboration server allows.");
    if (code == NoteRefusedUnavailable)
        return tr("The collaboration server cannot read the session's notes just now. Try again later.");
    return tr("The collaboration server did not take the change.");
}

// Returns the first reason found, or null. Text lengths are QString sizes, that is UTF-16 units,
// so a character outside the basic plane counts as two.
const char* kvSessionNotes::checkContent(const kvSessionNote& note, bool imported) const
{
    if (!isValidId(note.id))
        return NoteRefusedBadId;
    if (note.title.size() > m_limits.maxTitle)
        return NoteRefusedTitle;
    if (note.text.size() > m_limits.maxText)
        return NoteRefusedText;
    if (note.kept.size() > m_limits.maxKept)
        return NoteRefusedKept;
    if (note.measures.size() > m_limits.maxMeasuresPerNote)
        return NoteRefusedMeasureLimit;
    for (const kvSessionMeasure& m : note.measures)
        if (!isValidId(m.id))
            return NoteRefusedBadId;
    // An empty snapshot passes unchecked: it means "no picture", and in update() it is how a
    // request clears the one the note has.
    if (note.hasSnapshot && !note.snapshot.isEmpty())
        if (const char* why = checkSnapshot(note.snapshot, m_limits))
            return why;
    // Without `imported` these fields go unchecked because add() and update() do not take them
    // from the request. Whoever starts copying one of them there must check it here as well. An
    // overlong name shares the code of the title or, within a comment, that of the comment.
    if (imported) {
        // A file's own record: names and comments within the same bounds.
        for (const QString* name : {&note.author, &note.statusAuthor, &note.modifiedAuthor})
            if (name->size() > m_limits.maxName)
                return NoteRefusedTitle;
        if (note.comments.size() > m_limits.maxComments)
            return NoteRefusedComments;
        for (const kvSessionNoteComment& c : note.comments) {
            if (!isValidId(c.id))
                return NoteRefusedBadId;
            if (c.text.size() > m_limits.maxComment || c.author.size() > m_limits.maxName
                || c.modifiedAuthor.size() > m_limits.maxName)
                return NoteRefusedComment;
        }
        for (const kvSessionMeasure& m : note.measures)
            if (m.author.size() > m_limits.maxName)
                return NoteRefusedTitle;
    }
    return nullptr;
}

// The id alone links a requested measurement to a live one; its end points stay as requested. If
// Ann's live measurement is put on Bob's note, it keeps Ann's name and colour, whatever the
// request says.
QVector<kvSessionMeasure> kvSessionNotes::ownMeasures(const QVector<kvSessionMeasure>& requested,
                                                      const Author& by) const
{
    // A live measurement kept on a note stays its measurer's; any other is
    // the sender's.
    QVector<kvSessionMeasure> measures = requested;
    for (kvSessionMeasure& m : measures) {
        const auto live = std::find_if(m_measures.begin(), m_measures.end(),
                                       [&m](const kvSessionMeasure& l) { return l.id == m.id; });
        m.author = live != m_measures.end() ? live->author : by.name;
        m.color = live != m_measures.end() ? live->color : by.color;
    }
    return measures;
}

// A note with an id of 36 characters, a title of 10, a text of 100 and an author of 5, and nothing
// else, counts 2 * 151 = 302 bytes. Numbers, dates and flags of the note are left out.
qint64 kvSessionNotes::bytesOf(const kvSessionNote& note)
{
    // Texts as UTF-16, the rest as it is: close to what the note holds in memory.
    qint64 bytes = note.snapshot.size() + note.kept.size()
        + 2
            * qint64(note.id.size() + note.title.size() + note.text.size() + note.author.size()
                     + note.statusAuthor.size() + note.modifiedAuthor.size());
    for (const kvSessionNoteComment& c : note.comments)
        bytes += 2 * qint64(c.id.size() + c.author.size() + c.text.size() + c.modifiedAuthor.size());
    for (const kvSessionMeasure& m : note.measures)
        bytes += 2 * qint64(m.id.size() + m.author.size()) + qint64(sizeof(m.from) + sizeof(m.to));
    return bytes;
}

// The pointer leads to the entry in m_byNumber itself, so callers edit the note in place; it is
// dead once that entry is removed.
kvSessionNote* kvSessionNotes::find(const QString& noteId)
{
    const auto it = m_numbers.constFind(noteId);
    if (it == m_numbers.constEnd())
        return nullptr;
    const auto note = m_byNumber.find(it.value());
    return note == m_byNumber.end() ? nullptr : &note.value();
}

kvSessionNotes::Outcome kvSessionNotes::add(const kvSessionNote& request, bool imported, const Author& by, qint64 now)
{
    Outcome out;
    if ((out.refusal = checkContent(request, imported)))
        return out;
    // Notes and live measurements share one space of ids. Measurements kept on notes are not
    // compared, so a live one can be put on a note under its own id, which ownMeasures() depends
    // on.
    if (m_numbers.contains(request.id)
        || std::any_of(m_measures.begin(), m_measures.end(),
                       [&](const kvSessionMeasure& m) { return m.id == request.id; })) {
        out.refusal = NoteRefusedDuplicate;
        return out;
    }
    if (m_byNumber.size() >= m_limits.maxNotes) {
        out.refusal = NoteRefusedLimit;
        return out;
    }
    // Filled field by field instead of copied from the request, so that number, owner and, for a
    // live note, author, dates and comments cannot be set by the sender.
    kvSessionNote note;
    note.id = request.id;
    // Taken for now and given back below if the note does not fit: from 8 the counter goes to 9
    // and, on refusal, back to 8.
    note.number = m_nextNumber++;
    note.title = request.title;
    note.text = request.text;
    note.owner = by.userId;
    note.hasPoint = request.hasPoint;
    note.point = request.point;
    note.hasViewpoint = request.hasViewpoint;
    note.position = request.position;
    note.direction = request.direction;
    note.up = request.up;
    note.fieldOfView = request.fieldOfView;
    // In a request the flag says whether a snapshot is carried; in a stored note it is set even
    // when the snapshot is empty, so the field can be read as the note's true state.
    note.hasSnapshot = true;
    note.snapshot = request.hasSnapshot ? request.snapshot : QByteArray();
    note.kept = request.kept;
    if (imported) {
        note.author = request.author;
        // A top byte of 0 means that no colour was given: 0x00ff0000 falls back to the sender's,
        // 0xffff0000 is kept.
        note.color = (request.color >> 24) != 0 ? request.color : by.color;
        note.created = request.created != 0 ? request.created : now;
        note.closed = request.closed;
        note.statusAuthor = request.statusAuthor;
        note.statusChanged = request.statusChanged;
        note.modifiedAuthor = request.modifiedAuthor;
        note.modifiedDate = request.modifiedDate;
        note.comments = request.comments;
        note.measures = request.measures;
    } else {
        note.author = by.name;
        note.color = by.color;
        note.created = now;
        note.measures = ownMeasures(request.measures, by);
    }
    // Measured on the finished note, not the request, since names may have been replaced on the
    // way.
    const qint64 size = bytesOf(note);
    if (m_bytes + size > m_limits.maxBytes) {
        --m_nextNumber;
        out.refusal = NoteRefusedLimit;
        return out;
    }
    m_bytes += size;
    m_byNumber.insert(note.number, note);
    m_numbers.insert(note.id, note.number);
    out.note = note;
    out.snapshotChanged = true;
    return out;
}

kvSessionNotes::Outcome kvSessionNotes::update(const kvSessionNote& request, const Author& by, qint64 now)
{
    Outcome out;
    kvSessionNote* note = find(request.id);
    if (!note) {
        out.refusal = isValidId(request.id) ? NoteRefusedUnknown : NoteRefusedBadId;
        return out;
    }
    // Ownership goes by user id, not by the author's name: an imported note shows the file's
    // author but belongs to the one who imported it.
    if (note->owner != by.userId) {
        out.refusal = NoteRefusedNotAuthor;
        return out;
    }
    if ((out.refusal = checkContent(request, false)))
        return out;
    // Serves both to undo the edit and to work out how much the note grew.
    const kvSessionNote before = *note;
    note->title = request.title;
    note->text = request.text;
    note->hasPoint = request.hasPoint;
    note->point = request.point;
    note->hasViewpoint = request.hasViewpoint;
    note->position = request.position;
    note->direction = request.direction;
    note->up = request.up;
    note->fieldOfView = request.fieldOfView;
    note->measures = ownMeasures(request.measures, by);
    // Without a snapshot in the request the stored one stays, and snapshotChanged remains false.
    if (request.hasSnapshot) {
        out.snapshotChanged = note->snapshot != request.snapshot;
        note->snapshot = request.snapshot;
    }
    note->modifiedAuthor = by.name;
    note->modifiedDate = now;
    // Negative when the note shrinks: from 500 to 300 bytes gives -200, which lowers the total.
    const qint64 grown = bytesOf(*note) - bytesOf(before);
    if (m_bytes + grown > m_limits.maxBytes) {
        *note = before;
        out.refusal = NoteRefusedLimit;
        out.snapshotChanged = false;
        return out;
    }
    m_bytes += grown;
    out.note = *note;
    return out;
}

kvSessionNotes::Outcome kvSessionNotes::remove(const QString& noteId, const Author& by)
{
    Outcome out;
    kvSessionNote* note = find(noteId);
    if (!note) {
        out.refusal = NoteRefusedUnknown;
        return out;
    }
    if (note->owner != by.userId) {
        out.refusal = NoteRefusedNotAuthor;
        return out;
    }
    // Copied before the entry goes, so that the caller still gets the removed note. Its number is
    // not given out again, as m_nextNumber stays where it is.
    out.note = *note;
    m_bytes -= bytesOf(*note);
    // By a copy of the key: QMap::remove() looks for it again after it
    // freed the node that `note` points into.
    const quint32 number = note->number;
    m_byNumber.remove(number);
    m_numbers.remove(noteId);
    return out;
}

kvSessionNotes::Outcome kvSessionNotes::comment(const QString& noteId, const QString& text, const Author& by,
                                                qint64 now, const QString& commentId)
{
    Outcome out;
    kvSessionNote* note = find(noteId);
    if (!note) {
        out.refusal = NoteRefusedUnknown;
        return out;
    }
    if (text.size() > m_limits.maxComment) {
        out.refusal = NoteRefusedComment;
        return out;
    }
    if (note->comments.size() >= m_limits.maxComments) {
        out.refusal = NoteRefusedComments;
        return out;
    }
    kvSessionNoteComment comment;
    comment.id = commentId;
    comment.author = by.name;
    comment.date = now;
    comment.text = text;
    // The same sum bytesOf() makes for this comment; modifiedAuthor is not set on a new one. An id
    // of 36, a name of 5 and a text of 20 characters count 122 bytes.
    const qint64 size = 2 * qint64(comment.id.size() + comment.author.size() + comment.text.size());
    if (m_bytes + size > m_limits.maxBytes) {
        out.refusal = NoteRefusedLimit;
        return out;
    }
    m_bytes += size;
    note->comments.append(comment);
    out.note = *note;
    return out;
}

kvSessionNotes::Outcome kvSessionNotes::setStatus(const QString& noteId, const QString& status, const Author& by,
                                                  qint64 now)
{
    Outcome out;
    kvSessionNote* note = find(noteId);
    if (!note) {
        out.refusal = NoteRefusedUnknown;
        return out;
    }
    // Exact match, so "Open" is refused. Setting the status a note already has is taken and
    // records the new name and time.
    if (status != QLatin1String("open") && status != QLatin1String("closed")) {
        out.refusal = NoteRefusedBadStatus;
        return out;
    }
    note->closed = status == QLatin1String("closed");
    note->statusAuthor = by.name;
    note->statusChanged = now;
    out.note = *note;
    return out;
}

kvSessionNotes::MeasureOutcome kvSessionNotes::addMeasure(const kvSessionMeasure& request, const Author& by)
{
    MeasureOutcome out;
    if (!isValidId(request.id)) {
        out.refusal = NoteRefusedBadId;
        return out;
    }
    if (m_numbers.contains(request.id)
        || std::any_of(m_measures.begin(), m_measures.end(),
                       [&](const kvSessionMeasure& m) { return m.id == request.id; })) {
        out.refusal = NoteRefusedDuplicate;
        return out;
    }
    // Live measurements are limited by number alone and do not count towards m_bytes.
    if (m_measures.size() >= m_limits.maxLiveMeasures) {
        out.refusal = NoteRefusedMeasureLimit;
        return out;
    }
    out.measure = request;
    out.measure.author = by.name;
    out.measure.color = by.color;
    m_measures.append(out.measure);
    return out;
}

kvSessionNotes::MeasureOutcome kvSessionNotes::removeMeasure(const QString& measureId)
{
    MeasureOutcome out;
    const auto it = std::find_if(m_measures.begin(), m_measures.end(),
                                 [&](const kvSessionMeasure& m) { return m.id == measureId; });
    if (it == m_measures.end()) {
        out.refusal = NoteRefusedUnknownMeasure;
        return out;
    }
    // Copied first, because erase() invalidates the iterator. Copies kept on notes are not
    // touched.
    out.measure = *it;
    m_measures.erase(it);
    return out;
}

int kvSessionNotes::restore(const QVector<kvSessionNote>& notes, quint32 nextNumber)
{
    // The stored counter can lie above the highest note left, which keeps numbers of removed notes
    // from coming back: with notes 1, 2 and 5 and `nextNumber` 8 the next is 8, with 1 it is 6.
    m_nextNumber = qMax(m_nextNumber, nextNumber);
    int left = 0;
    for (kvSessionNote note : notes) {
        // Number 0 stands for a note never numbered, as counting starts at 1. Of two entries with
        // the same number or id the earlier one wins, provided it was taken. The notes are checked
        // as imported ones, since their names and comments are kept as they come.
        if (note.number == 0 || m_byNumber.contains(note.number) || m_numbers.contains(note.id)
            || m_byNumber.size() >= m_limits.maxNotes || checkContent(note, true)) {
            ++left;
            continue;
        }
        // Skips this note but not the rest: a smaller one further on may still fit.
        if (m_bytes + bytesOf(note) > m_limits.maxBytes) {
            ++left;
            continue;
        }
        note.hasSnapshot = true;
        m_bytes += bytesOf(note);
        m_byNumber.insert(note.number, note);
        m_numbers.insert(note.id, note.number);
        m_nextNumber = qMax(m_nextNumber, note.number + 1);
    }
    return left;
}

QVector<kvSessionNote> kvSessionNotes::notes() const
{
    // QMap gives its values by ascending key, hence by number.
    return m_byNumber.values().toVector();
}

QVector<kvSessionNote> kvSessionNotes::notesAfter(quint32 number, int maxNotes) const
{
    QVector<kvSessionNote> after;
    // upperBound() is strictly above `number`, so a caller can page by passing the last number it
    // got, even if that note is gone: with notes 1, 2 and 5, asking after 2 or after 3 gives 5.
    for (auto it = m_byNumber.upperBound(number); it != m_byNumber.end() && after.size() < maxNotes; ++it)
        after.append(it.value());
    return after;
}

QVector<kvSessionMeasure> kvSessionNotes::measures() const
{
    return m_measures;
}
