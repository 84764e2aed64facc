/*
 * Stores registrations, ended sessions and notes in SQL tables, in SQLite or PostgreSQL. open()
 * registers a named Qt connection, and connect() opens it and brings the tables to the current
 * layout through migrate(). After that the data methods hand their SQL as a lambda to run(), which
 * reconnects when the connection is gone and may call the lambda a second time. A lambda must
 * therefore give the same result when repeated, and it hands its results out through captured
 * variables. m_broken and m_nextAttempt, set by lost(), keep calls from trying a dead database
 * again before the pause is over.
 */
#include "kvSessionStore.h"

#include "kvSessionCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

namespace {

// The first layout kept its version in SQLite's user_version alone.
constexpr int kLegacySqliteVersion = 1;
// Any number: servers sharing one PostgreSQL database take this lock while
// they make or migrate the tables, one after the other.
constexpr qint64 kMigrationLock = 0x6b7653657373; // "kvSess"

// For the reconnect pause, which a change of the wall clock must not stretch or cut short. Times
// stored in the tables come from m_clock instead.
qint64 steadyMs()
{
    using namespace std::chrono;
    return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

// An empty clock is replaced by the wall clock, since m_clock is called without a check.
kvSessionStore::kvSessionStore(Clock clock)
    : m_clock(clock ? std::move(clock) : wallClock())
{
}

kvSessionStore::~kvSessionStore()
{
    close();
}

kvSessionStore::Clock kvSessionStore::wallClock()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString kvSessionStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sessions.sqlite");
}

// The connection name doubles as the open flag. It stays set while the database is unreachable, so
// run() can connect again under the same name.
bool kvSessionStore::isOpen() const
{
    return !m_connection.isEmpty();
}

void kvSessionStore::close()
{
    if (m_connection.isEmpty())
        return;
    {
        // The handle lives in its own block because Qt wants no QSqlDatabase copy left when
        // removeDatabase() runs. The `false` keeps database() from opening the connection just to
        // close it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_broken = false;
}

bool kvSessionStore::open(const QString& sqlitePath, QString* error)
{
    kvSessionDatabaseSetting setting;
    setting.kind = kvSessionDatabaseSetting::Kind::SQLite;
    setting.path = sqlitePath;
    return open(setting, error);
}

bool kvSessionStore::open(const kvSessionDatabaseSetting& setting, QString* error)
{
    // A store can be opened again with another setting. The old connection goes first, so a
    // failure further down leaves the store closed and not on the former database. `error` is
    // written without a check and must not be null.
    close();
    const bool sqlite = setting.kind == kvSessionDatabaseSetting::Kind::SQLite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = sqlite ? QStringLiteral("the Qt SQLite driver is missing (Debian: libqt5sql5-sqlite)")
                        : QStringLiteral("the Qt PostgreSQL driver is missing (Debian: libqt5sql5-psql)");
        return false;
    }
    if (sqlite && setting.path != QLatin1String(":memory:")) {
        const QFileInfo info(setting.path);
        if (!QDir().mkpath(info.absolutePath())) {
            *error = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
            return false;
        }
        // Created private before SQLite writes anything into it.
        if (!info.exists()) {
            // Reached only when there is no such file, as opening for writing would empty an
            // existing database.
            QFile file(setting.path);
            if (!file.open(QIODevice::WriteOnly)) {
                *error = QStringLiteral("cannot create %1: %2").arg(setting.path, file.errorString());
                return false;
            }
            file.close();
        }
        // Applies to a file that existed before as well, so its permissions are narrowed at each
        // open.
        QFile::setPermissions(setting.path, QFile::ReadOwner | QFile::WriteOwner);
    }
    m_setting = setting;
    // Qt keeps connections in one table for the whole process, so each open takes a name of its
    // own and two stores do not replace each other's connection.
    m_connection = QStringLiteral("kvSessionStore-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
        if (sqlite) {
            db.setDatabaseName(setting.path);
            // Servers on one machine may share the file: wait for each other.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            db.setHostName(setting.host);
            db.setPort(setting.port);
            db.setUserName(setting.user);
            db.setPassword(setting.password);
            db.setDatabaseName(setting.databaseName);
            db.setConnectOptions(setting.connectOptions);
        }
    } // no handle may stay open while close() removes the connection
    // A failed connect removes the connection again, so isOpen() is false after a failed open()
    // and run() does not try to reconnect.
    if (!connect(error)) {
        close();
        return false;
    }
    return true;
}

// Used for the first open and for each reconnect. The connection must already be registered under
// m_connection.
bool kvSessionStore::connect(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Drops a dead connection first, so that open() really makes a new one.
    db.close();
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // The layout is checked at each reconnect too: the database may have come back empty or
    // changed by another server, and a ":memory:" one loses its tables when closed.
    return migrate(error);
}

// The column type for bytes, filled into the CREATE TABLE texts and into the cast in saveNote().
QString kvSessionStore::blobType() const
{
    return m_setting.kind == kvSessionDatabaseSetting::Kind::SQLite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA");
}

// Answers 0 for a database without tables of ours. *ok is false only when kv_schema exists but
// cannot be read, so that migrate() does not take such a database for a new one.
int kvSessionStore::schemaVersion(bool* ok)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    *ok = true;
    if (db.tables().contains(QStringLiteral("kv_schema"))) {
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM kv_schema")) || !query.next()) {
            *ok = false;
            return 0;
        }
        return query.value(0).toInt();
    }
    // Without kv_schema an SQLite file may still be of the first layout, which gives 1 here; a new
    // file gives 0.
    if (m_setting.kind == kvSessionDatabaseSetting::Kind::SQLite && query.exec(QStringLiteral("PRAGMA user_version"))
        && query.next())
        return query.value(0).toInt();
    return 0;
}

// Does everything in one transaction, including the version record, so a step that fails leaves
// the former layout and version in place. Both databases can roll back table creation.
bool kvSessionStore::migrate(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const bool sqlite = m_setting.kind == kvSessionDatabaseSetting::Kind::SQLite;
    // The reason is stored before the ROLLBACK, which runs on a query of its own and whose result
    // does not matter: if BEGIN failed there is nothing to undo.
    auto fail = [&](const QString& why) {
        *error = why;
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // One server at a time makes or migrates the tables.
    if (!query.exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return fail(query.lastError().text());
    // BEGIN IMMEDIATE already keeps other SQLite writers out. PostgreSQL needs this lock for the
    // same effect; it is released when the transaction ends.
    if (!sqlite && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock)))
        return fail(query.lastError().text());
    bool ok = false;
    // Read after the lock is held. Read earlier, the version could be out of date by the time the
    // steps run, because another server had just migrated.
    const int version = schemaVersion(&ok);
    if (!ok)
        return fail(QStringLiteral("cannot read the layout of the database"));
    // Refused before anything is written, since older code could damage tables it does not know.
    if (version > SchemaVersion)
        return fail(QStringLiteral("%1 holds data of a newer layout (%2; this server knows up to %3)")
                        .arg(m_setting.describe())
                        .arg(version)
                        .arg(SchemaVersion));
    if (version < SchemaVersion) {
        // Each condition adds what its layout brought, so a database passes through all the
        // layouts it missed. Version 0 gets all the tables; version 1 keeps its registrations and
        // gets ended_sessions and the two review tables; version 2 gets the review tables alone.
        QStringList steps;
        if (version < kLegacySqliteVersion)
            steps << QStringLiteral("CREATE TABLE IF NOT EXISTS registrations ("
                                    " session_id TEXT PRIMARY KEY NOT NULL,"
                                    " salt %1 NOT NULL, iterations INTEGER NOT NULL,"
                                    " stored_key %1 NOT NULL, server_key %1 NOT NULL,"
                                    " created BIGINT NOT NULL, last_used BIGINT NOT NULL)")
                         .arg(blobType());
        if (version < 2)
            steps << QStringLiteral("CREATE TABLE IF NOT EXISTS ended_sessions ("
                                    " session_id TEXT PRIMARY KEY NOT NULL, ended_at BIGINT NOT NULL)")
                  << QStringLiteral("CREATE INDEX IF NOT EXISTS ended_sessions_by_time"
                                    " ON ended_sessions (ended_at)");
        if (version < 3)
            steps << QStringLiteral("CREATE TABLE IF NOT EXISTS review_notes ("
                                    " session_id TEXT NOT NULL, note_id TEXT NOT NULL,"
                                    " number BIGINT NOT NULL, body %1 NOT NULL,"
                                    " PRIMARY KEY (session_id, note_id))")
                         .arg(blobType())
                  // The next note's number: a removed note's is not given again.
                  << QStringLiteral("CREATE TABLE IF NOT EXISTS review_sessions ("
                                    " session_id TEXT PRIMARY KEY NOT NULL, next_number BIGINT NOT NULL)");
        // Emptied before the insert, so the table holds one row with the current version.
        steps << QStringLiteral("CREATE TABLE IF NOT EXISTS kv_schema (version INTEGER NOT NULL)")
              << QStringLiteral("DELETE FROM kv_schema")
              << QStringLiteral("INSERT INTO kv_schema (version) VALUES (%1)").arg(SchemaVersion);
        // What servers of the first layout check: they leave this file alone.
        if (sqlite)
            steps << QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion);
        for (const QString& step : qAsConst(steps))
            if (!query.exec(step))
                return fail(query.lastError().text());
        qCInfo(lcSessionServer) << "the session database" << m_setting.describe() << "has the layout" << SchemaVersion
                                << (version == 0 ? "(new)" : "(migrated)");
    }
    // Also reached when no step was needed, to end the transaction and release the lock.
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail(query.lastError().text());
    return true;
}

// Lets run() tell a refused statement from a lost connection: if this trivial query works, the
// fault was in the statement.
bool kvSessionStore::connectionAlive()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    return query.exec(QStringLiteral("SELECT 1")) && query.next();
}

// Starts the pause anew at each failure, but logs only the first one, so a long outage does not
// fill the log. run() clears m_broken once a connection succeeds.
void kvSessionStore::lost(const QString& why)
{
    m_lastError = why;
    m_nextAttempt = steadyMs() + ReconnectPauseMs;
    if (m_broken)
        return;
    m_broken = true;
    qCWarning(lcSessionServer).noquote() << "the session database" << m_setting.describe()
                                         << "is unreachable (" + why.trimmed()
            + "); running sessions go on, registrations wait, and it is tried again every"
                                         << ReconnectPauseMs / 1000.0 << "s";
}

// True only when `statement` returned true. `what` is used for the log alone. While the database
// is down and the pause is running, it answers false at once without touching the network or the
// file.
bool kvSessionStore::run(const char* what, const std::function<bool(QSqlQuery&)>& statement)
{
    if (m_connection.isEmpty())
        return false;
    QString why;
    if (m_broken) {
        if (steadyMs() < m_nextAttempt)
            return false;
        if (!connect(&why)) {
            lost(why);
            return false;
        }
        m_broken = false;
        qCInfo(lcSessionServer) << "the session database" << m_setting.describe() << "is reachable again";
    }
    {
        // The query is confined to this block, so it is gone before connect() closes the database
        // under it.
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (statement(query))
            return true;
        why = query.lastError().text();
    }
    if (connectionAlive()) {
        // The statement failed, not the connection (a key taken meanwhile).
        m_lastError = why;
        qCWarning(lcSessionServer) << "the session database failed to" << what << ":" << why;
        return false;
    }
    // Gone since the last call (the database restarted, say): once more.
    QString again;
    // This one reconnect does not wait for a pause, so a restarted database costs the caller
    // nothing. If the connection or the repeated statement fails, the store counts as unreachable.
    if (connect(&again)) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (statement(query))
            return true;
        why = query.lastError().text();
    } else {
        why = again;
    }
    lost(why);
    return false;
}

// `verifier` may be null when only existence matters, as in add(), and it stays untouched when
// there is no such row. A false result means "not registered" only if *failed is false too.
bool kvSessionStore::find(const QString& sessionId, kvScram::Verifier* verifier, bool* failed)
{
    bool found = false;
    const bool ran = run("find a registration", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("SELECT salt, iterations, stored_key, server_key "
                                     "FROM registrations WHERE session_id = ?"));
        query.addBindValue(sessionId);
        if (!query.exec())
            return false;
        found = query.next();
        if (found && verifier) {
            verifier->salt = query.value(0).toByteArray();
            verifier->iterations = query.value(1).toInt();
            verifier->storedKey = query.value(2).toByteArray();
            verifier->serverKey = query.value(3).toByteArray();
        }
        return true;
    });
    if (failed)
        *failed = !ran;
    return ran && found;
}

// Looks first, so that a known id is answered without a failing INSERT and its warning in the log.
// The primary key still decides when two servers add the same id at once.
kvSessionStore::AddResult kvSessionStore::add(const QString& sessionId, const kvScram::Verifier& verifier)
{
    bool failed = false;
    if (find(sessionId, nullptr, &failed))
        return AddResult::Exists;
    if (failed)
        return AddResult::Failed;
    // Taken once, so `created` and `last_used` start out equal.
    const qint64 now = m_clock();
    const bool added = run("store a registration", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("INSERT INTO registrations (session_id, salt, iterations, "
                                     "stored_key, server_key, created, last_used) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(sessionId);
        query.addBindValue(verifier.salt);
        query.addBindValue(verifier.iterations);
        query.addBindValue(verifier.storedKey);
        query.addBindValue(verifier.serverKey);
        query.addBindValue(now);
        query.addBindValue(now);
        return query.exec();
    });
    if (added)
        return AddResult::Added;
    // Another server may have registered the same id just now.
    if (find(sessionId, nullptr, &failed))
        return AddResult::Exists;
    return AddResult::Failed;
}

// Moves the time that expire() compares. An unknown id changes no row and is not an error.
void kvSessionStore::touch(const QString& sessionId)
{
    run("note a use", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("UPDATE registrations SET last_used = ? WHERE session_id = ?"));
        query.addBindValue(m_clock());
        query.addBindValue(sessionId);
        return query.exec();
    });
}

// Deletes registrations alone; their notes stay until forgetNotesOfExpired() runs, so that belongs
// after this. A failed database gives 0, the same as nothing to remove.
int kvSessionStore::expire(qint64 unusedMs)
{
    int removed = 0;
    run("expire registrations", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("DELETE FROM registrations WHERE last_used < ?"));
        // With the clock at 10000 and unusedMs 3000, rows last used before 7000 go, and one used
        // at exactly 7000 stays.
        query.addBindValue(m_clock() - unusedMs);
        if (!query.exec())
            return false;
        removed = query.numRowsAffected();
        return true;
    });
    return removed;
}

int kvSessionStore::count()
{
    // Stays -1 unless the lambda gets through, which tells a failure from an empty table.
    int count = -1;
    run("count registrations", [&](QSqlQuery& query) {
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM registrations")) || !query.next())
            return false;
        count = query.value(0).toInt();
        return true;
    });
    return count;
}

bool kvSessionStore::recordEnded(const QString& sessionId, qint64 when)
{
    // A negative time stands for now; 0 is taken as a real time.
    const qint64 at = when < 0 ? m_clock() : when;
    return run("record an ended session", [&](QSqlQuery& query) {
        // The later end wins, whichever server records it first.
        query.prepare(
            QStringLiteral("INSERT INTO ended_sessions (session_id, ended_at) VALUES (?, ?) "
                           "ON CONFLICT (session_id) DO UPDATE SET ended_at = CASE WHEN excluded.ended_at > "
                           "ended_sessions.ended_at THEN excluded.ended_at ELSE ended_sessions.ended_at END"));
        query.addBindValue(sessionId);
        query.addBindValue(at);
        return query.exec();
    });
}

// As in find(), false can also mean that the database did not answer, so a caller that must not
// admit an ended session has to look at *failed.
bool kvSessionStore::isEnded(const QString& sessionId, qint64 memoryMs, bool* failed)
{
    bool ended = false;
    const bool ran = run("look up an ended session", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("SELECT 1 FROM ended_sessions WHERE session_id = ? AND ended_at >= ?"));
        query.addBindValue(sessionId);
        // With the clock at 10000 and memoryMs 4000, an end at 6000 still counts and one at 5999
        // does not. forgetEnded() uses the opposite comparison, so with the same memoryMs it does
        // not delete by age what still counts here.
        query.addBindValue(m_clock() - memoryMs);
        if (!query.exec())
            return false;
        ended = query.next();
        return true;
    });
    if (failed)
        *failed = !ran;
    return ran && ended;
}

int kvSessionStore::forgetEnded(qint64 memoryMs, int maxRecords)
{
    int removed = 0;
    run("forget ended sessions", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("DELETE FROM ended_sessions WHERE ended_at < ?"));
        query.addBindValue(m_clock() - memoryMs);
        if (!query.exec())
            return false;
        // Assigned and not added, so a repeated run does not count the rows of the first try
        // again.
        removed = query.numRowsAffected();
        // The newest maxRecords stay.
        query.prepare(QStringLiteral("DELETE FROM ended_sessions WHERE ended_at < (SELECT ended_at "
                                     "FROM ended_sessions ORDER BY ended_at DESC LIMIT 1 OFFSET ?)"));
        // The offset picks the oldest end that stays. With maxRecords 3 and ends at 50, 40, 30 and
        // 20, offset 2 gives 30, and 20 is deleted. Ends equal to the picked one stay as well,
        // even beyond the limit. With fewer rows the subquery gives NULL and nothing is deleted. A
        // limit of 0 or less acts like 1.
        query.addBindValue(qMax(0, maxRecords - 1));
        if (!query.exec())
            return false;
        // Qt answers -1 when it cannot tell the number of rows, which must not lower the sum.
        removed += qMax(0, query.numRowsAffected());
        return true;
    });
    return removed;
}

int kvSessionStore::endedCount()
{
    int count = -1;
    run("count ended sessions", [&](QSqlQuery& query) {
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ended_sessions")) || !query.next())
            return false;
        count = query.value(0).toInt();
        return true;
    });
    return count;
}

// Inserts the note or replaces the one with the same id, then raises the session's next number.
// For an unregistered session both statements succeed without writing a row, so true means that
// the database answered, not that the note was kept.
bool kvSessionStore::saveNote(const QString& sessionId, const kvSessionNote& note)
{
    const QByteArray body = kvSessionCodec::encodeNote(note);
    return run("store a note", [&](QSqlQuery& query) {
        // Only beside a registration: an expired one takes no new notes.
        // Typed, since PostgreSQL does not take a select list's types from the columns.
        query.prepare(QStringLiteral("INSERT INTO review_notes (session_id, note_id, number, body) "
                                     "SELECT CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS %1) "
                                     "WHERE EXISTS (SELECT 1 FROM registrations WHERE session_id = ?) "
                                     "ON CONFLICT (session_id, note_id) DO UPDATE SET "
                                     "number = excluded.number, body = excluded.body")
                          .arg(blobType()));
        query.addBindValue(sessionId);
        query.addBindValue(note.id);
        query.addBindValue(qint64(note.number));
        query.addBindValue(body);
        // Bound a second time for the EXISTS test, because the placeholders are filled by
        // position.
        query.addBindValue(sessionId);
        if (!query.exec())
            return false;
        query.prepare(QStringLiteral("INSERT INTO review_sessions (session_id, next_number) "
                                     "SELECT CAST(? AS TEXT), CAST(? AS BIGINT) "
                                     "WHERE EXISTS (SELECT 1 FROM registrations WHERE session_id = ?) "
                                     "ON CONFLICT (session_id) DO UPDATE SET next_number = CASE WHEN "
                                     "excluded.next_number > review_sessions.next_number THEN excluded.next_number "
                                     "ELSE review_sessions.next_number END"));
        query.addBindValue(sessionId);
        // Offered as the next number, and kept only if it is higher: saving note 7 offers 8, but a
        // stored 12 stays 12, so editing an old note does not set the count back. Widened before
        // adding one, so a number at the 32-bit limit does not wrap to 0.
        query.addBindValue(qint64(note.number) + 1);
        query.addBindValue(sessionId);
        return query.exec();
    });
}

// Leaves review_sessions alone, so the number of the removed note is not given out again. Removing
// an unknown note also answers true.
bool kvSessionStore::deleteNote(const QString& sessionId, const QString& noteId)
{
    return run("remove a note", [&](QSqlQuery& query) {
        query.prepare(QStringLiteral("DELETE FROM review_notes WHERE session_id = ? AND note_id = ?"));
        query.addBindValue(sessionId);
        query.addBindValue(noteId);
        return query.exec();
    });
}

// Both outputs may be null, and they are written only on success, so a failure leaves the caller's
// values as they were.
bool kvSessionStore::loadNotes(const QString& sessionId, QVector<kvSessionNote>* notes, quint32* nextNumber)
{
    QVector<kvSessionNote> read;
    quint32 next = 1;
    const bool ran = run("read the notes", [&](QSqlQuery& query) {
        // A second run after a reconnect starts from an empty list; otherwise notes read before
        // the break would appear twice.
        read.clear();
        query.prepare(QStringLiteral("SELECT next_number FROM review_sessions WHERE session_id = ?"));
        query.addBindValue(sessionId);
        if (!query.exec())
            return false;
        // Without a row numbering starts at 1. A stored value is held between 1 and the highest
        // 32-bit number before the cast, which would otherwise cut it: 4294967296 would become 0.
        next = query.next() ? quint32(qBound<qint64>(1, query.value(0).toLongLong(), 0xffffffffLL)) : 1;
        query.prepare(QStringLiteral("SELECT body FROM review_notes WHERE session_id = ? ORDER BY number"));
        query.addBindValue(sessionId);
        if (!query.exec())
            return false;
        while (query.next()) {
            kvSessionNote note;
            QString error;
            if (kvSessionCodec::decodeNote(query.value(0).toByteArray(), &note, &error))
                read.append(note);
            else
                qCWarning(lcSessionServer) << "a stored note does not decode:" << error;
        }
        return true;
    });
    if (ran && notes)
        *notes = read;
    if (ran && nextNumber)
        *nextNumber = next;
    return ran;
}

// Finds what to delete by the missing registration, so it also clears up after an earlier run that
// failed.
int kvSessionStore::forgetNotesOfExpired()
{
    int removed = 0;
    run("forget the notes of expired sessions", [&](QSqlQuery& query) {
        if (!query.exec(QStringLiteral("DELETE FROM review_notes WHERE session_id NOT IN "
                                       "(SELECT session_id FROM registrations)")))
            return false;
        removed = query.numRowsAffected();
        // The counters go too, so an id registered anew starts numbering at 1. They are not part
        // of the returned number, which counts notes.
        return query.exec(QStringLiteral("DELETE FROM review_sessions WHERE session_id NOT IN "
                                         "(SELECT session_id FROM registrations)"));
    });
    return removed;
}
