#pragma once

#include "kvScram.h"
#include "kvSessionDatabaseSetting.h"
#include "kvSessionNote.h"

#include <QString>
#include <QVector>

#include <functional>

// What several servers share through one database (Qt SQL): the SCRAM
// verifiers of the protected sessions, which outlive a restart, and the
// sessions ended for all, which no server admits again for a while. SQLite
// for one machine, PostgreSQL for several. The server makes and migrates
// the tables itself, recorded in a schema version table.
//
// A database that goes away is not fatal: a call that fails answers so
// (failed / false) and the next call after a short pause connects anew, so
// that the caller can retry. Nothing in it opens a session without the work
// of guessing a password through PBKDF2; an SQLite file is still kept
// private to the server's user. Time is the wall clock in milliseconds
// since 1970 (records outlive the process and are shared between machines),
// injectable for tests.
class kvSessionStore
{
public:
    using Clock = std::function<qint64()>;
    enum class AddResult { Added, Exists, Failed };

    explicit kvSessionStore(Clock clock = wallClock());
    ~kvSessionStore();
    kvSessionStore(const kvSessionStore&) = delete;
    kvSessionStore& operator=(const kvSessionStore&) = delete;

    // An SQLite file (its folder is made) or ":memory:" for one that ends
    // with the store, or a PostgreSQL database. Makes or migrates the
    // tables. False with a reason when it cannot be opened or holds another
    // layout.
    bool open(const kvSessionDatabaseSetting& setting, QString* error);
    bool open(const QString& sqlitePath, QString* error);
    void close();
    bool isOpen() const;
    // False from a failed call until a later one gets through again.
    bool isReachable() const { return isOpen() && !m_broken; }
    QString lastError() const { return m_lastError; }

    // Whether `sessionId` is registered; false also when the database
    // failed, which *failed tells.
    bool find(const QString& sessionId, kvScram::Verifier* verifier, bool* failed = nullptr);
    AddResult add(const QString& sessionId, const kvScram::Verifier& verifier);
    // The registration was used just now: it does not expire for a while.
    void touch(const QString& sessionId);
    // Removes registrations not used for `unusedMs`; answers how many.
    int expire(qint64 unusedMs);
    // -1 when the database failed.
    int count();

    // The session was ended for all at `when` (now by default).
    bool recordEnded(const QString& sessionId, qint64 when = -1);
    // Whether it was ended within the last `memoryMs`.
    bool isEnded(const QString& sessionId, qint64 memoryMs, bool* failed = nullptr);
    // Forgets ends older than `memoryMs`, and the oldest beyond `maxRecords`.
    int forgetEnded(qint64 memoryMs, int maxRecords);
    int endedCount();

    // The review notes of a protected session, kept with its registration
    // (a note of an id that is not registered is not kept).
    bool saveNote(const QString& sessionId, const kvSessionNote& note);
    bool deleteNote(const QString& sessionId, const QString& noteId);
    // By number, and the number the next note gets; false when the
    // database failed. A stored note that does not decode is left out (and
    // logged).
    bool loadNotes(const QString& sessionId, QVector<kvSessionNote>* notes, quint32* nextNumber = nullptr);
    // The notes of sessions no longer registered go; answers how many.
    int forgetNotesOfExpired();

    qint64 now() const { return m_clock(); }
    // The layout this server writes and reads.
    static constexpr int SchemaVersion = 3;
    // A failed connection is tried again after this pause at the soonest.
    static constexpr qint64 ReconnectPauseMs = 1000;

    // The database file a server uses when none is given.
    static QString defaultPath();
    static Clock wallClock();

private:
    bool connect(QString* error);
    bool migrate(QString* error);
    int schemaVersion(bool* ok);
    // Runs `statement` (prepare, bind, exec, read); when it fails because
    // the connection is gone, connects again (not sooner than the pause)
    // and runs it once more.
    bool run(const char* what, const std::function<bool(class QSqlQuery&)>& statement);
    bool connectionAlive();
    void lost(const QString& why);
    QString blobType() const;

    kvSessionDatabaseSetting m_setting;
    QString m_connection;
    Clock m_clock;
    bool m_broken = false;
    qint64 m_nextAttempt = 0;
    QString m_lastError;
};
