/*
 * Applies note and measurement messages to the table of their session and tells the session what
 * changed. A message passes the sender's rate limit first, then the table, which is made or read
 * from the store on first use; what the table takes is broadcast, and what it does not take is
 * refused to the sender alone. For a joiner, sendAll() starts a list that drained() carries on
 * part by part, with a Stream remembering how far it got. Reads from the store are waited for
 * through onStore(), while saves and deletes go through laterOnStore(). sessionClosed() ends all
 * that a session holds here.
 */
#include "kvSessionNotesHandler.h"

#include "kvSessionCodec.h"
#include "kvSessionStore.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QUuid>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

using Type = kvSessionMessage::Type;

namespace {

// The first 8 hex digits of the id's SHA-256: log lines about one session can be matched with each
// other without showing its id.
QString tagOf(const QString& id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

kvSessionNotesHandler::kvSessionNotesHandler(kvSessionStore* store, Broadcast broadcast, Clock wallClock,
                                             Clock steadyClock, const Options& options)
    : m_store(store)
    , m_broadcast(std::move(broadcast))
    , m_wallClock(std::move(wallClock))
    , m_steadyClock(std::move(steadyClock))
    , m_options(options)
{
}

kvSessionNotesHandler::~kvSessionNotesHandler()
{
    // The hash holds plain owning pointers: table() released them into it, and sessionClosed()
    // deletes the ones it takes out.
    qDeleteAll(m_tables);
}

// The types listed here must match those handle() deals with. A type named here but not there
// would cost its sender a token and then be dropped without an answer.
bool kvSessionNotesHandler::isNoteMessage(kvSessionMessage::Type type)
{
    switch (type) {
    case Type::NoteAdd:
    case Type::NoteUpdate:
    case Type::NoteRemove:
    case Type::NoteComment:
    case Type::NoteStatus:
    case Type::MeasureAdd:
    case Type::MeasureRemove:
        return true;
    default:
        return false;
    }
}

const kvSessionNotes* kvSessionNotesHandler::notesOf(const QString& sessionId) const
{
    return m_tables.value(sessionId, nullptr);
}

// Gives the running table, or makes one on first use. An unprotected session, or a server without
// a store, starts with an empty table.
kvSessionNotes* kvSessionNotesHandler::table(const QString& sessionId, bool isProtected)
{
    if (kvSessionNotes* notes = m_tables.value(sessionId, nullptr))
        return notes;
    auto notes = std::make_unique<kvSessionNotes>(m_options.limits);
    if (isProtected && m_store) {
        QVector<kvSessionNote> kept;
        quint32 next = 1;
        bool read = true;
        // A store that is not open counts as read, so the session starts empty and works without
        // the database. Only an open store that fails to load makes this function answer null. The
        // lambda writes to locals by reference, which is why it needs the call that waits.
        onStore([&] { read = !m_store->isOpen() || m_store->loadNotes(sessionId, &kept, &next); });
        if (!read) {
            // Starting empty would hide them and number anew over them.
            qCWarning(lcSessionServer) << "the notes of session" << tagOf(sessionId)
                                       << "cannot be read from the session database just now";
            // Nothing was put into m_tables, so the next message or joiner tries to read the notes
            // again.
            return nullptr;
        }
        const int left = notes->restore(kept, next);
        if (left > 0)
            qCWarning(lcSessionServer) << left << "stored notes of session" << tagOf(sessionId)
                                       << "break the limits and are left out";
    }
    // From here m_tables owns the table. The pointer stays good until sessionClosed() or the
    // destructor, so callers look it up again and do not keep it.
    kvSessionNotes* raw = notes.release();
    m_tables.insert(sessionId, raw);
    return raw;
}

// Takes one token from the member's bucket in this session, false when less than a whole one is
// there. With 5 per second, a bucket at 0.4 is refused; 200 ms later it gains 200 * 5 / 1000 = 1,
// holds 1.4, passes and keeps 0.4. The fill stops at the burst, however long the member was
// silent.
bool kvSessionNotesHandler::take(const QString& sessionId, quint32 userId)
{
    const qint64 t = m_steadyClock();
    const auto key = qMakePair(sessionId, userId);
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.insert(key, Bucket{m_options.burst, t});
    Bucket& bucket = it.value();
    bucket.tokens = qMin(m_options.burst, bucket.tokens + (t - bucket.refilled) * m_options.perSecond / 1000.0);
    // Moved on for a refused message too, because the time up to t is already credited; otherwise
    // the next call would count it twice.
    bucket.refilled = t;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

// Answers the sender alone. The item id comes from the sender's own message, so it is cut to the
// protocol's text length before it goes back.
void kvSessionNotesHandler::refuse(const Send& reply, const char* reasonCode, const QString& itemId)
{
    kvSessionMessage refused;
    refused.type = Type::NoteRefused;
    refused.reasonCode = QLatin1String(reasonCode);
    refused.reason = kvSessionNotes::refusalText(reasonCode);
    refused.itemId = kvSessionProtocol::limitedText(itemId, kvSessionProtocol::MaxTextLength);
    reply(refused);
}

// Hands the note to the store without waiting for the outcome. The lambda has its own copies of
// the id and the note, because it may run after the caller's are gone, and it asks whether the
// store is open only when it runs.
void kvSessionNotesHandler::keep(const QString& sessionId, bool isProtected, const kvSessionNote& note)
{
    if (!isProtected || !m_store)
        return;
    // The session goes on without the database; the note is lost to a
    // restart only, and the log says so.
    laterOnStore([store = m_store, sessionId, note] {
        if (store->isOpen() && !store->saveNote(sessionId, note))
            qCWarning(lcSessionServer) << "note" << note.number << "of session" << tagOf(sessionId)
                                       << "could not be stored; it lives while the session runs";
    });
}

// The measurement half of handle(), called after the rate limit and with a table at hand. Nothing
// goes to the store here: measurements live in the table only and end with it.
void kvSessionNotesHandler::handleMeasure(const QString& sessionId, kvSessionNotes* notes,
                                          const kvSessionNotes::Author& by, const kvSessionMessage& message,
                                          const QString& named, const Send& reply)
{
    const kvSessionNotes::MeasureOutcome out = message.type == Type::MeasureAdd ? notes->addMeasure(message.measure, by)
                                                                                : notes->removeMeasure(message.itemId);
    if (!out.taken()) {
        refuse(reply, out.refusal, named);
        return;
    }
    kvSessionMessage change;
    change.from = by.userId;
    if (message.type == Type::MeasureAdd) {
        change.type = Type::Measure;
        change.measure = out.measure;
    } else {
        change.type = Type::MeasureRemoved;
        // The id comes from the table's outcome, which names what was really removed.
        change.itemId = out.measure.id;
    }
    m_broadcast(sessionId, change);
}

// The table decides first; the store and the other members hear of a change only after it was
// taken, so a refused one reaches neither.
void kvSessionNotesHandler::handle(const QString& sessionId, bool isProtected, const kvSessionNotes::Author& by,
                                   const kvSessionMessage& message, const Send& reply)
{
    // The id a refusal names, so that the sender can tell which of its items was meant. Adds and
    // updates carry it inside the note or the measurement, the other types in itemId.
    const QString named = message.type == Type::NoteAdd || message.type == Type::NoteUpdate ? message.note.id
        : message.type == Type::MeasureAdd                                                  ? message.measure.id
                                                                                            : message.itemId;
    // Before table(), so that messages over the rate cause no reading from the database.
    if (!take(sessionId, by.userId)) {
        refuse(reply, kvSessionProtocol::NoteRefusedRate, named);
        return;
    }
    kvSessionNotes* notes = table(sessionId, isProtected);
    if (!notes) {
        refuse(reply, kvSessionProtocol::NoteRefusedUnavailable, named);
        return;
    }
    const qint64 now = m_wallClock();
    if (message.type == Type::MeasureAdd || message.type == Type::MeasureRemove) {
        handleMeasure(sessionId, notes, by, message, named, reply);
        return;
    }

    kvSessionNotes::Outcome out;
    switch (message.type) {
    case Type::NoteAdd:
        out = notes->add(message.note, message.imported, by, now);
        break;
    case Type::NoteUpdate:
        out = notes->update(message.note, by, now);
        break;
    case Type::NoteRemove:
        out = notes->remove(message.itemId, by);
        break;
    case Type::NoteComment:
        // The comment's id is made here and not taken from the sender's message.
        out = notes->comment(message.itemId, message.text, by, now, QUuid::createUuid().toString(QUuid::WithoutBraces));
        break;
    case Type::NoteStatus:
        out = notes->setStatus(message.itemId, message.text, by, now);
        break;
    default:
        return;
    }
    if (!out.taken()) {
        refuse(reply, out.refusal, named);
        return;
    }
    kvSessionMessage change;
    change.from = by.userId;
    if (message.type == Type::NoteRemove) {
        // Only the id is needed to delete, and the lambda copies it, since `out` is gone when a
        // queued delete runs.
        if (isProtected && m_store)
            laterOnStore([store = m_store, sessionId, noteId = out.note.id] {
                if (store->isOpen() && !store->deleteNote(sessionId, noteId))
                    qCWarning(lcSessionServer) << "a removed note of session" << tagOf(sessionId)
                                               << "could not be removed from the session database";
            });
        change.type = Type::NoteRemoved;
        change.itemId = out.note.id;
        m_broadcast(sessionId, change);
        return;
    }
    // The store gets the whole note with its snapshot. What is cut off below is cut from the
    // broadcast's copy only.
    keep(sessionId, isProtected, out.note);
    change.type = Type::Note;
    change.note = out.note;
    // The snapshot travels when it changed: a comment costs the others its
    // text, not the image again.
    change.note.hasSnapshot = out.snapshotChanged;
    if (!out.snapshotChanged)
        change.note.snapshot.clear();
    m_broadcast(sessionId, change);
}

// Appends notes in the order of their numbers and moves *sentUpTo along with each, so the next
// call goes on exactly where this one stopped. With partBytes at 100 and notes of 60, 30 and 20
// bytes, the first two make 90 and go; the third would make 110 and opens the next part.
void kvSessionNotesHandler::fill(const kvSessionNotes& notes, quint32* sentUpTo, kvSessionMessage* part) const
{
    qint64 bytes = 0;
    for (;;) {
        const QVector<kvSessionNote> batch = notes.notesAfter(*sentUpTo, 64);
        for (const kvSessionNote& note : batch) {
            const qint64 size = kvSessionCodec::encodeNote(note).size();
            // An empty part takes its first note whatever the size. Without that, a note larger
            // than partBytes would never fit, and pump() would send empty parts without end.
            if (!part->notes.isEmpty() && bytes + size > m_options.partBytes) {
                part->lastPart = false;
                return;
            }
            part->notes.append(note);
            *sentUpTo = note.number;
            bytes += size;
        }
        // Only an empty batch ends the list; after a short one the table is asked once more.
        if (batch.isEmpty())
            break;
    }
    // Notes added meanwhile have higher numbers and come in a later part;
    // removed ones are simply not there.
    part->lastPart = true;
}

void kvSessionNotesHandler::sendAll(const void* peer, const QString& sessionId, bool isProtected, const Send& send,
                                    const Queued& queued)
{
    // A list still running for this peer is dropped first, so that it does not go on beside the
    // new one.
    m_streams.remove(peer);
    kvSessionNotes* notes = table(sessionId, isProtected);
    if (!notes) {
        refuse(send, kvSessionProtocol::NoteRefusedUnavailable, QString());
        return;
    }
    // The first part now, whatever waits: the list begins right after the
    // participants, with the live measurements.
    Stream stream{sessionId, 0, send, queued};
    kvSessionMessage first;
    first.type = Type::Notes;
    first.firstPart = true;
    first.measures = notes->measures();
    fill(*notes, &stream.sentUpTo, &first);
    send(first);
    // Goes on at once while the queue has room. The stream is stored only when parts are left, so
    // a short list leaves nothing behind in m_streams.
    if (!first.lastPart && pump(stream))
        m_streams.insert(peer, stream);
}

// True means the stream must be kept for drained(), false that it can go.
bool kvSessionNotesHandler::pump(Stream& stream)
{
    for (;;) {
        // Looked up by id in each round, because the stream owns no table and sessionClosed() may
        // have deleted it since the last part.
        const kvSessionNotes* notes = m_tables.value(stream.sessionId, nullptr);
        if (!notes)
            return false;
        // Asked before each part, not after. With the default room of two parts, a send that
        // starts just below the limit leaves about three parts waiting.
        if (stream.queued() >= m_options.queueRoom)
            return true;
        kvSessionMessage part;
        part.type = Type::Notes;
        fill(*notes, &stream.sentUpTo, &part);
        stream.send(part);
        if (part.lastPart)
            return false;
    }
}

// Does nothing for a peer without a running list, so it can be called whenever a connection has
// written.
void kvSessionNotesHandler::drained(const void* peer)
{
    const auto it = m_streams.find(peer);
    if (it != m_streams.end() && !pump(it.value()))
        m_streams.erase(it);
}

void kvSessionNotesHandler::forget(const void* peer)
{
    m_streams.remove(peer);
}

// Lists and rate limits are found by walking all of them, since they are keyed by peer and by
// session with member. A session that starts again under the same id begins with full buckets.
void kvSessionNotesHandler::sessionClosed(const QString& sessionId)
{
    delete m_tables.take(sessionId);
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (it.value().sessionId == sessionId)
            it = m_streams.erase(it);
        else
            ++it;
    }
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (it.key().first == sessionId)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

// The count comes back through a reference, so this must run on the call that waits. Without a
// store, or with a closed one, it is 0.
int kvSessionNotesHandler::forgetExpired()
{
    int forgotten = 0;
    if (m_store)
        onStore([&] { forgotten = m_store->isOpen() ? m_store->forgetNotesOfExpired() : 0; });
    return forgotten;
}

// Callers pass lambdas that write to their own locals, so a runner must finish the work before it
// returns.
void kvSessionNotesHandler::onStore(const std::function<void()>& work)
{
    if (m_storeRunner)
        m_storeRunner(work);
    else
        work();
}

// The work may outlive the call and must own what it uses. Without a queue it runs like the other
// calls, and the caller waits.
void kvSessionNotesHandler::laterOnStore(std::function<void()> work)
{
    if (m_storeQueue)
        m_storeQueue(std::move(work));
    else
        onStore(work);
}
