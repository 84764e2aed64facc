/*
 * Checks how session records are stored, from the text that names a database up to servers that
 * share one. The lower tests drive a store directly, on a temporary file or in memory, and use raw
 * SQL to lay out older or newer files before the store opens them. The last test goes through two
 * running servers and their clients, so that a record written by one has to change what the other
 * answers. Each test builds its own database and objects, so none depends on another having run.
 */
#include "kvSessionDatabaseSetting.h"
#include "kvSessionStore.h"
#include "kvSessionTestServer.h"

#include "kvNetworkSessionService.h"
#include "kvScram.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// The session database: the --database text, the layout the server makes
// and migrates, the ended sessions it shares, and two servers on one file.
class tst_kvSessionStore : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs this with the slot of the same name without the suffix: it runs first and
    // fills the table, then the test body runs once for each row.
    void databaseTexts_data();
    void databaseTexts();
    void aFirstLayoutFileIsMigratedKeepingItsRegistrations();
    void aNewerLayoutIsLeftAlone();
    void endedSessionsAreKeptWithinTimeAndNumber();
    void twoStoresOnOneFileSeeEachOthersRecords();
    void anEndForAllIsRefusedByEveryServerOfTheDatabase();

private:
    static kvScram::Verifier verifier(const QString& password);
    // Runs SQL past the store, on a connection of its own. True means the file opened and each
    // statement executed; rows a SELECT returns are not looked at.
    static bool rawExec(const QString& path, const QStringList& statements);
};

kvScram::Verifier tst_kvSessionStore::verifier(const QString& password)
{
    // The random salt makes two verifiers differ even for one password, so comparing stored keys
    // tells which registration was kept. The lowest iteration count keeps the tests quick.
    return kvScram::makeVerifier(password, kvScram::randomBytes(kvScram::SaltSize), kvScram::MinIterations);
}

bool tst_kvSessionStore::rawExec(const QString& path, const QStringList& statements)
{
    bool ok = true;
    {
        // The inner scope matters: the database handle and the query must both be gone before
        // removeDatabase below, or Qt warns that the connection is still in use. SQLite creates a
        // missing file on open, so a test can start from an empty folder.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        // After a first failure the remaining statements are skipped, since ok short-circuits the
        // call.
        for (const QString& statement : statements)
            ok = ok && query.exec(statement);
        db.close();
    }
    // Frees the fixed connection name, so the next call can register it again.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

void tst_kvSessionStore::databaseTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Compared with isShared() for valid rows alone; a refused row returns before that check.
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("describe"); // what a log shows, or a word of the error
    QTest::addColumn<QString>("options");

    QTest::newRow("a file") << "/var/lib/kv/sessions.sqlite" << true << false << "/var/lib/kv/sessions.sqlite"
                            << "";
    QTest::newRow("memory") << ":memory:" << true << false << ":memory:"
                            << "";
    QTest::newRow("full connection") << "postgresql://kalvo@db.example:6543/sessions" << true << true
                                     << "postgresql://kalvo@db.example:6543/sessions"
                                     << "connect_timeout=3";
    // Three things are filled in here: the port becomes 5432, the database takes the user's name,
    // and the short scheme is written out as postgresql.
    QTest::newRow("defaults: port, database named after the user")
        << "postgres://kalvo@db.example" << true << true << "postgresql://kalvo@db.example:5432/kalvo"
        << "connect_timeout=3";
    QTest::newRow("IPv6 host") << "postgresql://kalvo@[::1]:5433/s" << true << true << "postgresql://kalvo@[::1]:5433/s"
                               << "connect_timeout=3";
    // A connect_timeout in the text replaces the default of 3 seen in the other rows, and the
    // options come out joined by semicolons in the order given.
    QTest::newRow("TLS options")
        << "postgresql://kalvo@db/s?sslmode=verify-full&sslrootcert=/etc/kalvo/ca.pem&connect_timeout=9" << true << true
        << "postgresql://kalvo@db:5432/s"
        << "sslmode=verify-full;sslrootcert=/etc/kalvo/ca.pem;connect_timeout=9";
    // With no host before the path, the host option supplies it: the folder shows up as the host
    // in the description and is not repeated among the connect options.
    QTest::newRow("a socket folder") << "postgresql://kalvo@/s?host=/run/postgresql" << true << true
                                     << "postgresql://kalvo@/run/postgresql:5432/s"
                                     << "connect_timeout=3";
    // The error has to name the environment variable to use instead, and the test body checks that
    // it doesn't repeat the password.
    QTest::newRow("a password in the text")
        << "postgresql://kalvo:secret@db/s" << false << true << "KVSESSION_DATABASE_PASSWORD"
        << "";
    QTest::newRow("no user") << "postgresql://db/s" << false << true << "no user"
                             << "";
    QTest::newRow("an option not taken") << "postgresql://kalvo@db/s?options=-c%20x" << false << true << "options"
                                         << "";
    // A value with a space would add a libpq option of its own.
    QTest::newRow("a value that adds an option")
        << "postgresql://kalvo@db/s?sslmode=disable%20password%3Dx" << false << true << "sslmode"
        << "";
    QTest::newRow("a host option beside a host")
        << "postgresql://kalvo@db/s?host=/tmp" << false << true << "socket folder"
        << "";
    QTest::newRow("a further path") << "postgresql://kalvo@db/s/t" << false << true << "single"
                                    << "";
    QTest::newRow("another scheme") << "mysql://kalvo@db/s" << false << false << "neither"
                                    << "";
    QTest::newRow("empty") << "" << false << false << "empty"
                           << "";
}

void tst_kvSessionStore::databaseTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, postgres);
    QFETCH(QString, describe);
    QFETCH(QString, options);
    kvSessionDatabaseSetting setting;
    QString error;
    QCOMPARE(kvSessionDatabaseSetting::parse(text, &setting, &error), valid);
    if (!valid) {
        // For a refused text the describe column holds a fragment the error must contain, not a
        // description.
        QVERIFY2(error.contains(describe), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        return;
    }
    QCOMPARE(setting.isShared(), postgres);
    QCOMPARE(setting.describe(), describe);
    QCOMPARE(setting.connectOptions, options);
    // The password is set apart from the parsed text, and describe() must leave it out because its
    // result is meant for logs.
    setting.password = QStringLiteral("s3cr3t");
    QVERIFY(!setting.describe().contains(QLatin1String("s3cr3t")));
}

void tst_kvSessionStore::aFirstLayoutFileIsMigratedKeepingItsRegistrations()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sessions.sqlite"));
    // The layout of the first servers: the version in user_version alone.
    QVERIFY(rawExec(path,
                    {QStringLiteral("CREATE TABLE registrations (session_id TEXT PRIMARY KEY NOT NULL,"
                                    " salt BLOB NOT NULL, iterations INTEGER NOT NULL,"
                                    " stored_key BLOB NOT NULL, server_key BLOB NOT NULL,"
                                    " created INTEGER NOT NULL, last_used INTEGER NOT NULL)"),
                     QStringLiteral("INSERT INTO registrations VALUES ('old', x'0102', 60000, x'03', x'04', 5, 5)"),
                     QStringLiteral("PRAGMA user_version = 1")}));
    // Opening is what migrates: the store meets version 1 with one registration and no table for
    // ended sessions.
    kvSessionStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    kvScram::Verifier kept;
    QVERIFY(store.find(QStringLiteral("old"), &kept));
    QCOMPARE(kept.salt, QByteArray("\x01\x02", 2));
    QCOMPARE(kept.iterations, 60000);
    // Recording an end proves the migration added the place for it, beside the registration it
    // kept.
    QVERIFY(store.recordEnded(QStringLiteral("gone")));
    QCOMPARE(store.endedCount(), 1);
    store.close();
    // Opened again: nothing is migrated twice, nothing lost.
    QVERIFY2(store.open(path, &error), qPrintable(error));
    QCOMPARE(store.count(), 1);
    QCOMPARE(store.endedCount(), 1);
    store.close();
    QVERIFY(rawExec(path,
                    {QStringLiteral("SELECT 1 FROM kv_schema WHERE version = %1").arg(kvSessionStore::SchemaVersion)}));
}

void tst_kvSessionStore::aNewerLayoutIsLeftAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sessions.sqlite"));
    // One version above the store's own, with a registrations table whose columns it doesn't know,
    // so any attempt to use or migrate the file would show.
    QVERIFY(rawExec(path,
                    {QStringLiteral("CREATE TABLE kv_schema (version INTEGER NOT NULL)"),
                     QStringLiteral("INSERT INTO kv_schema VALUES (%1)").arg(kvSessionStore::SchemaVersion + 1),
                     QStringLiteral("CREATE TABLE registrations (x TEXT)")}));
    kvSessionStore store;
    QString error;
    QVERIFY(!store.open(path, &error));
    QVERIFY2(error.contains(QLatin1String("newer layout")), qPrintable(error));
    QVERIFY(!store.isOpen());
    // Untouched: no table of this server's was added to it.
    QVERIFY(!rawExec(path, {QStringLiteral("SELECT * FROM ended_sessions")}));

    // The same file given to a server: listen() must fail as a whole instead of starting without
    // its database, and pass the store's error on.
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.databasePath = path;
    kvSessionServer server(options);
    QVERIFY(!server.listen(QHostAddress::LocalHost, 0));
    QVERIFY2(server.errorString().contains(QLatin1String("newer layout")), qPrintable(server.errorString()));
}

void tst_kvSessionStore::endedSessionsAreKeptWithinTimeAndNumber()
{
    qint64 now = 1000000;
    // The store reads its time through this lambda, which holds now by reference, so changing the
    // variable below moves the store's clock without waiting.
    kvSessionStore store([&now] { return now; });
    QString error;
    QVERIFY(store.open(QStringLiteral(":memory:"), &error));
    const qint64 memory = 5000;
    QVERIFY(store.recordEnded(QStringLiteral("a")));
    now += 1000;
    QVERIFY(store.recordEnded(QStringLiteral("b")));
    now += 1000;
    QVERIFY(store.recordEnded(QStringLiteral("c")));
    QVERIFY(store.isEnded(QStringLiteral("a"), memory));
    QVERIFY(!store.isEnded(QStringLiteral("never"), memory));

    // An older end recorded late (a retry) does not shorten a later one.
    QVERIFY(store.recordEnded(QStringLiteral("c"), now - 4000));
    // The clock now stands at 1005500. Had the late record of 998000 replaced c's 1002000, c would
    // be 7500 old and past the 5000 limit, and the check on c below would fail.
    now += 3500; // a: 5.5 s ago, b: 4.5 s, c: 3.5 s
    QVERIFY(!store.isEnded(QStringLiteral("a"), memory));
    QVERIFY(store.isEnded(QStringLiteral("b"), memory));
    QVERIFY(store.isEnded(QStringLiteral("c"), memory));

    // Past its time, and the oldest beyond the number, go.
    QCOMPARE(store.forgetEnded(memory, 1), 2);
    // Of three records, a went by age (5500 is over 5000) and b as the older of the two left when
    // one may stay, which makes the 2 above.
    QCOMPARE(store.endedCount(), 1);
    QVERIFY(store.isEnded(QStringLiteral("c"), memory));
    QVERIFY(!store.isEnded(QStringLiteral("b"), memory));
}

void tst_kvSessionStore::twoStoresOnOneFileSeeEachOthersRecords()
{
    // Declared before the stores so that it is destroyed after them: the folder is removed once
    // both have let go of the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.sqlite"));
    kvSessionStore one;
    kvSessionStore two;
    QString error;
    QVERIFY2(one.open(path, &error), qPrintable(error));
    QVERIFY2(two.open(path, &error), qPrintable(error));
    const kvScram::Verifier first = verifier(QStringLiteral("pw"));
    QCOMPARE(one.add(QStringLiteral("s"), first), kvSessionStore::AddResult::Added);
    // The second registration of an id is refused wherever it comes.
    QCOMPARE(two.add(QStringLiteral("s"), verifier(QStringLiteral("other"))), kvSessionStore::AddResult::Exists);
    kvScram::Verifier seen;
    QVERIFY(two.find(QStringLiteral("s"), &seen));
    // Finding the first key through the second store shows two things: the record crossed over,
    // and the refused add did not overwrite it.
    QCOMPARE(seen.storedKey, first.storedKey);
    QVERIFY(one.recordEnded(QStringLiteral("e")));
    QVERIFY(two.isEnded(QStringLiteral("e"), 60000));
}

void tst_kvSessionStore::anEndForAllIsRefusedByEveryServerOfTheDatabase()
{
    QTemporaryDir dir;
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.databasePath = dir.filePath(QStringLiteral("shared.sqlite"));
    // Both servers get the same options, so they use one file and share the ended sessions in it.
    options.shareEndedInSqlite = true;
    kvSessionTestServer a;
    kvSessionTestServer b;
    QVERIFY(a.start(options));
    QVERIFY(b.start(options));

    // Registered through one, joined through the other.
    kvNetworkSessionService* owner = a.newClient();
    const QString link = owner->createSecureLink(a.url(), QStringLiteral("Sesame"));
    QVERIFY(!link.isEmpty());
    // Keeps all of the link after its first slash and puts it behind the other server's address,
    // so the same secure session is reached through b.
    const QString viaB = b.url() + QLatin1Char('/') + link.section(QLatin1Char('/'), 1);
    QVERIFY(
        b.join(owner, viaB, QStringLiteral("Ann"), kvSessionTestServer::red(), QString(), QStringLiteral("Sesame")));
    // The password differs only in the case of its first letter. Server b must refuse it although
    // the registration was made through a.
    kvNetworkSessionService* wrong = b.newClient();
    QVERIFY(
        !b.join(wrong, viaB, QStringLiteral("Eve"), kvSessionTestServer::red(), QString(), QStringLiteral("sesame")));

    // Ended on one: refused on the other, for a plain session too.
    kvNetworkSessionService* ann = a.newClient();
    QVERIFY(a.join(ann, a.link(QStringLiteral("review")), QStringLiteral("Ann")));
    ann->endSessionForAll();
    // Each end is awaited on the server where it was made before the other one is tried: the plain
    // session ends on a, the secure one on b, so both directions are covered.
    QTRY_COMPARE(a.server()->sessionCount(), 0);
    owner->endSessionForAll();
    QTRY_COMPARE(b.server()->sessionCount(), 0);
    auto refused = b.greetRaw(QStringLiteral("review"));
    // The refusal arrives asynchronously, so the code is read only once the connection has closed.
    QTRY_VERIFY(refused->closed);
    QCOMPARE(refused->first(kvSessionMessage::Type::Refused).code, int(kvSessionProtocol::CloseSessionEnded));
    // This client has the right password, so what keeps it out is the recorded end and not the
    // login.
    kvNetworkSessionService* late = a.newClient();
    QVERIFY(!a.join(late, a.url() + QLatin1Char('/') + link.section(QLatin1Char('/'), 1), QStringLiteral("Bob"),
                    kvSessionTestServer::red(), QString(), QStringLiteral("Sesame")));
    // A session of another id still starts on either.
    QVERIFY(b.join(b.newClient(), b.link(QStringLiteral("next")), QStringLiteral("Cem")));
}

QTEST_MAIN(tst_kvSessionStore)
#include "tst_kvSessionStore.moc"
