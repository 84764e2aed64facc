#pragma once

#include "kvSessionNote.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QHash>
#include <QMap>
#include <QString>
#include <QVector>

// The review notes and live measurements of one session, under its limits.
// Every change names who makes it (the sender's seat as the server knows
// it); the table sets author, colour, times and numbers itself and takes
// nothing of that from the request, checks the author's right to edit and
// remove, and refuses what is over a limit with a reason code (a
// kvSessionProtocol::NoteRefused* code), changing nothing then.
class kvSessionNotes
{
    Q_DECLARE_TR_FUNCTIONS(kvSessionNotes)
public:
    struct Limits
    {
        int maxNotes = kvSessionProtocol::MaxNotesPerSession;
        int maxTitle = kvSessionProtocol::MaxNoteTitleLength;
        int maxText = kvSessionProtocol::MaxNoteTextLength;
        int maxName = kvSessionProtocol::MaxTextLength;
        int maxComments = kvSessionProtocol::MaxCommentsPerNote;
        int maxComment = kvSessionProtocol::MaxCommentLength;
        int maxMeasuresPerNote = kvSessionProtocol::MaxMeasuresPerNote;
        int maxLiveMeasures = kvSessionProtocol::MaxLiveMeasures;
        int maxSnapshotBytes = kvSessionProtocol::MaxSnapshotBytes;
        int maxSnapshotSide = kvSessionProtocol::MaxSnapshotSide;
        qint64 maxSnapshotPixels = kvSessionProtocol::MaxSnapshotPixels;
        int maxKept = kvSessionProtocol::MaxKeptBytes;
        qint64 maxBytes = kvSessionProtocol::MaxSessionNoteBytes;
    };

    // Who asks: the sender's user id, name and colour from its seat.
    struct Author
    {
        quint32 userId = 0;
        QString name;
        quint32 color = 0;
    };

    struct Outcome
    {
        const char* refusal = nullptr; // null: taken
        kvSessionNote note;            // the note as it now is, snapshot included
        bool snapshotChanged = false;
        bool taken() const { return refusal == nullptr; }
    };
    struct MeasureOutcome
    {
        const char* refusal = nullptr;
        kvSessionMeasure measure;
        bool taken() const { return refusal == nullptr; }
    };

    kvSessionNotes();
    explicit kvSessionNotes(const Limits& limits);

    // A new note; `imported`: read from a file, so that its author, dates,
    // status and comments are the file's (its owner is still the sender).
    Outcome add(const kvSessionNote& request, bool imported, const Author& by, qint64 now);
    // The owner's edit of title, text, point, viewpoint, measurements and
    // (when the request carries one) snapshot.
    Outcome update(const kvSessionNote& request, const Author& by, qint64 now);
    Outcome remove(const QString& noteId, const Author& by);
    // Anyone's; `commentId` is the server's.
    Outcome comment(const QString& noteId, const QString& text, const Author& by, qint64 now, const QString& commentId);
    Outcome setStatus(const QString& noteId, const QString& status, const Author& by, qint64 now);

    MeasureOutcome addMeasure(const kvSessionMeasure& request, const Author& by);
    // Anyone's: a live measurement is the session's.
    MeasureOutcome removeMeasure(const QString& measureId);

    // Notes kept from an earlier run, as they were; numbering goes on from
    // `nextNumber`, or after the highest if that is higher. Entries that
    // break the limits are left out (counted).
    int restore(const QVector<kvSessionNote>& notes, quint32 nextNumber = 1);

    QVector<kvSessionNote> notes() const; // by number
    // Up to `maxNotes` notes numbered above `number`, by number.
    QVector<kvSessionNote> notesAfter(quint32 number, int maxNotes) const;
    QVector<kvSessionMeasure> measures() const;
    int noteCount() const { return m_byNumber.size(); }
    // What the notes take, as counted against Limits::maxBytes.
    qint64 bytes() const { return m_bytes; }
    static qint64 bytesOf(const kvSessionNote& note);
    bool contains(const QString& noteId) const { return m_numbers.contains(noteId); }

    // Why a snapshot is refused (null: it is fine): too many bytes, not a
    // PNG, or a declared size over the limits. Its chunks are checked, its
    // pixels never decoded.
    static const char* checkSnapshot(const QByteArray& png, const Limits& limits);
    // Ids are UUIDs as text without braces.
    static bool isValidId(const QString& id);
    // The server's English sentence for a reason code.
    static QString refusalText(const char* reasonCode);

private:
    const char* checkContent(const kvSessionNote& note, bool imported) const;
    // A note's measurements with their authors as the session knows them.
    QVector<kvSessionMeasure> ownMeasures(const QVector<kvSessionMeasure>& requested, const Author& by) const;
    kvSessionNote* find(const QString& noteId);

    Limits m_limits;
    QMap<quint32, kvSessionNote> m_byNumber;
    QHash<QString, quint32> m_numbers; // id -> number
    quint32 m_nextNumber = 1;
    qint64 m_bytes = 0;
    QVector<kvSessionMeasure> m_measures;
};
