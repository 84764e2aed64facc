/*
 * Keeps one row for each registered session in an SQLite table: its verifier, when it was created
 * and when it was last used. The object holds just the name of a Qt SQL connection, which the
 * methods look up when they need it; an empty name means closed. open() has to succeed before the
 * queries, and prepares the file, the layout version and the table in that order. add() and
 * touch() set the time of last use that expire() measures against. Qt ties a connection to the
 * thread that made it, so the store has to be used on the thread that opened it.
 */
#include "kvSessionVerifierStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

namespace {
// Raised when the table changes; a file of another layout is not touched.
constexpr int kSchemaVersion = 1;
} // namespace

kvSessionVerifierStore::kvSessionVerifierStore(Clock clock)
    : m_clock(clock ? std::move(clock) : wallClock())
{
}

kvSessionVerifierStore::~kvSessionVerifierStore()
{
    close();
}

kvSessionVerifierStore::Clock kvSessionVerifierStore::wallClock()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString kvSessionVerifierStore::defaultPath()
{
    // Qt builds this folder from the organization and application names, so they must be set
    // before this is called.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/sessions.sqlite");
}

bool kvSessionVerifierStore::isOpen() const
{
    // The false keeps the lookup from opening the connection by itself, which would make the
    // question change its own answer.
    return !m_connection.isEmpty() && QSqlDatabase::database(m_connection, false).isOpen();
}

void kvSessionVerifierStore::close()
{
    if (m_connection.isEmpty())
        return;
    {
        // Qt wants no QSqlDatabase handle left when a connection is removed, so this one lives in
        // a scope that ends before removeDatabase().
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

bool kvSessionVerifierStore::open(const QString& path, QString* error)
{
    // Opening again starts from a closed store, so the old connection is not left registered under
    // a name nobody holds.
    close();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("the Qt SQLite driver is missing (Debian: libqt5sql5-sqlite)");
        return false;
    }
    const bool inMemory = path == QLatin1String(":memory:");
    if (!inMemory) {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            *error = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
            return false;
        }
        // Created private before SQLite writes anything into it.
        if (!info.exists()) {
            // The empty file is enough: SQLite takes a file of no length for a new database.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                *error = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
                return false;
            }
            file.close();
        }
        // Applies to a file that was already there too, so wider permissions it had are narrowed
        // at each open.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Connection names are shared by the whole process, and adding a name again replaces the
    // connection that had it. A fresh UUID keeps several stores apart.
    m_connection = QStringLiteral("kvSessionVerifierStore-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        close();
        return false;
    }
    QSqlQuery query(db);
    int version = 0;
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
        version = query.value(0).toInt();
    // SQLite reports 0 for a database whose version was never set, as in a new file, so 0 goes on
    // to have its table made. With kSchemaVersion at 1, a file marked 2 is refused before anything
    // is written to it.
    if (version != 0 && version != kSchemaVersion) {
        *error = QStringLiteral("%1 holds data of another layout (%2)").arg(path).arg(version);
        close();
        return false;
    }
    const bool made = query.exec(QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS registrations ("
                          " session_id TEXT PRIMARY KEY NOT NULL,"
                          " salt BLOB NOT NULL, iterations INTEGER NOT NULL,"
                          " stored_key BLOB NOT NULL, server_key BLOB NOT NULL,"
                          " created INTEGER NOT NULL, last_used INTEGER NOT NULL)"))
        && query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    if (!made) {
        *error = query.lastError().text();
        close();
        return false;
    }
    return true;
}

bool kvSessionVerifierStore::find(const QString& sessionId, kvScram::Verifier* verifier,
                                  bool* failed) const
{
    // Cleared first, so that false with *failed unset means the id is not registered, and false
    // with it set means nobody knows.
    if (failed)
        *failed = false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT salt, iterations, stored_key, server_key "
                                 "FROM registrations WHERE session_id = ?"));
    query.addBindValue(sessionId);
    if (!query.exec()) {
        qCWarning(lcSessionServer) << "the verifier database failed:" << query.lastError().text();
        if (failed)
            *failed = true;
        return false;
    }
    if (!query.next())
        return false;
    // add() passes null here, as it only asks whether the row exists.
    if (verifier) {
        verifier->salt = query.value(0).toByteArray();
        verifier->iterations = query.value(1).toInt();
        verifier->storedKey = query.value(2).toByteArray();
        verifier->serverKey = query.value(3).toByteArray();
    }
    return true;
}

kvSessionVerifierStore::AddResult kvSessionVerifierStore::add(const QString& sessionId,
                                                              const kvScram::Verifier& verifier)
{
    bool failed = false;
    // Asked first so that a taken id can be told from a database error. Should another connection
    // insert the same id in between, the primary key refuses the second row and the answer is
    // Failed.
    if (find(sessionId, nullptr, &failed))
        return AddResult::Exists;
    if (failed)
        return AddResult::Failed;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO registrations (session_id, salt, iterations, "
                                 "stored_key, server_key, created, last_used) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // Read once, so a new row has the same time for its creation and its last use.
    const qint64 now = m_clock();
    query.addBindValue(sessionId);
    query.addBindValue(verifier.salt);
    query.addBindValue(verifier.iterations);
    query.addBindValue(verifier.storedKey);
    query.addBindValue(verifier.serverKey);
    query.addBindValue(now);
    query.addBindValue(now);
    if (!query.exec()) {
        qCWarning(lcSessionServer) << "cannot store a registration:" << query.lastError().text();
        return AddResult::Failed;
    }
    return AddResult::Added;
}

void kvSessionVerifierStore::touch(const QString& sessionId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE registrations SET last_used = ? WHERE session_id = ?"));
    query.addBindValue(m_clock());
    query.addBindValue(sessionId);
    // An id without a row updates nothing and is not an error.
    if (!query.exec())
        qCWarning(lcSessionServer) << "cannot note a use:" << query.lastError().text();
}

int kvSessionVerifierStore::expire(qint64 unusedMs)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM registrations WHERE last_used < ?"));
    // With the clock at 1000000 and unusedMs at 600000 the limit is 400000: a row last used at
    // 399999 goes, one at exactly 400000 stays.
    query.addBindValue(m_clock() - unusedMs);
    if (!query.exec()) {
        qCWarning(lcSessionServer) << "cannot expire registrations:" << query.lastError().text();
        // A failure also answers 0, so the caller cannot tell it from having nothing to remove;
        // the log has the difference.
        return 0;
    }
    return query.numRowsAffected();
}

int kvSessionVerifierStore::count() const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // COUNT(*) gives one row even for an empty table, so a missing row is treated like a failed
    // query, and both answer 0.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM registrations")) || !query.next())
        return 0;
    return query.value(0).toInt();
}
