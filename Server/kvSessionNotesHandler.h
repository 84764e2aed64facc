#pragma once

#include "kvSessionMessage.h"
#include "kvSessionNotes.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <functional>

class kvSessionStore;

// The note and measurement messages of every session on this server: each
// session's table (kvSessionNotes) while it runs, what a joiner gets of it,
// the broadcasts of each change, a refusal to the sender alone for what
// the table does not take, and a rate limit per member. A protected
// session's notes are kept in the session database with its registration,
// read back when the session starts again, and go with the registration.
class kvSessionNotesHandler
{
public:
    using Clock = std::function<qint64()>;
    using Send = std::function<void(const kvSessionMessage& message)>;
    using Broadcast = std::function<void(const QString& sessionId, const kvSessionMessage& message)>;
    // What waits to be written to a connection, in bytes.
    using Queued = std::function<qint64()>;

    struct Options
    {
        kvSessionNotes::Limits limits;
        double burst = kvSessionProtocol::NoteMessageBurst;
        double perSecond = kvSessionProtocol::NoteMessagesPerSecond;
        int partBytes = kvSessionProtocol::NotesPartBytes;
        // The next part goes only while less than this waits for the joiner,
        // so that a session's notes never fill its queue (a list of 1000
        // notes with snapshots is hundreds of megabytes).
        qint64 queueRoom = 2 * qint64(kvSessionProtocol::NotesPartBytes);
    };

    // `store` may be null (nothing is kept); `wallClock` gives the notes'
    // times (ms since 1970), `steadyClock` the rate limit's.
    kvSessionNotesHandler(kvSessionStore* store, Broadcast broadcast, Clock wallClock, Clock steadyClock,
                          const Options& options);
    ~kvSessionNotesHandler();
    kvSessionNotesHandler(const kvSessionNotesHandler&) = delete;
    kvSessionNotesHandler& operator=(const kvSessionNotesHandler&) = delete;

    // Where the store's calls run: a server whose database has a thread of
    // its own runs them there (and waits); by default on the caller's.
    using StoreRunner = std::function<void(const std::function<void()>& work)>;
    void setStoreRunner(StoreRunner runner) { m_storeRunner = std::move(runner); }
    // Where writes whose outcome only goes to the log run, in the order
    // given, without waiting for them: a database that does not answer then
    // holds up no session. By default as the other calls.
    using StoreQueue = std::function<void(std::function<void()> work)>;
    void setStoreQueue(StoreQueue queue) { m_storeQueue = std::move(queue); }

    static bool isNoteMessage(kvSessionMessage::Type type);
    // One of the messages isNoteMessage() names, from a member `by` of the
    // session; `reply` reaches that member alone.
    void handle(const QString& sessionId, bool isProtected, const kvSessionNotes::Author& by,
                const kvSessionMessage& message, const Send& reply);
    // A joiner (or a member back on a new connection), named by `peer`, gets
    // every note and live measurement in parts, each as the notes are when
    // it goes: the first now, the next ones from drained() while its queue
    // has room. Changes meanwhile reach it as they reach everyone.
    void sendAll(const void* peer, const QString& sessionId, bool isProtected, const Send& send, const Queued& queued);
    // The peer's connection wrote what waited: its next part, if any.
    void drained(const void* peer);
    // The peer is gone: its list stops.
    void forget(const void* peer);
    // The session is over on this server: its table goes (what is stored
    // stays with the registration).
    void sessionClosed(const QString& sessionId);
    // After the store removed expired registrations: their notes go too.
    int forgetExpired();

    // The table of a running session, null when it has none.
    const kvSessionNotes* notesOf(const QString& sessionId) const;

private:
    struct Stream
    {
        QString sessionId;
        quint32 sentUpTo = 0; // the highest number sent so far
        Send send;
        Queued queued;
    };
    // Sends parts while there is room; false when the list is complete (or
    // the session is gone).
    bool pump(Stream& stream);
    // The notes after *sentUpTo that fit one part; lastPart when none is left.
    void fill(const kvSessionNotes& notes, quint32* sentUpTo, kvSessionMessage* part) const;

    struct Bucket
    {
        double tokens = 0;
        qint64 refilled = 0;
    };
    // The table, read from the store first for a protected session; null
    // when that cannot be read just now.
    kvSessionNotes* table(const QString& sessionId, bool isProtected);
    bool take(const QString& sessionId, quint32 userId);
    void refuse(const Send& reply, const char* reasonCode, const QString& itemId);
    void keep(const QString& sessionId, bool isProtected, const kvSessionNote& note);
    void handleMeasure(const QString& sessionId, kvSessionNotes* notes, const kvSessionNotes::Author& by,
                       const kvSessionMessage& message, const QString& named, const Send& reply);
    void onStore(const std::function<void()>& work);
    void laterOnStore(std::function<void()> work);

    kvSessionStore* m_store;
    StoreRunner m_storeRunner;
    StoreQueue m_storeQueue;
    Broadcast m_broadcast;
    Clock m_wallClock;
    Clock m_steadyClock;
    Options m_options;
    QHash<QString, kvSessionNotes*> m_tables;
    QHash<QPair<QString, quint32>, Bucket> m_buckets;
    QHash<const void*, Stream> m_streams;
};
