/*
 * Runs the session servers, nginx and PostgreSQL as real processes and drives them with real
 * clients, reading the outcome from the clients, the servers' logs and their metrics.
 * initTestCase() starts the database first, then the servers, whose printed ports go into the
 * nginx configuration, and nginx last. The order of the tests matters:
 * sessionsSpreadAndStayWhole() leaves its clients connected in m_members, two later tests use
 * them, and the last one kills a server that nothing starts again. Without PostgreSQL each server
 * gets an SQLite file of its own, and the three tests that need shared knowledge are skipped.
 */
#include "kvNetworkSessionService.h"
#include "kvSessionLink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// Three kvsession-server processes behind Debian's nginx with the shipped
// location configuration, sharing one PostgreSQL database that the test
// starts itself: sessions spread over the servers, each session whole in one
// of them, protected and ended sessions known to all of them, a database
// that goes away and comes back, and a stopped server takes only its own
// sessions.
class tst_nginxscaleout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionsSpreadAndStayWhole();
    void aProtectedSessionIsJoinedThroughTheProxy();
    void anEndForAllIsRefusedByEveryServer();
    void runningSessionsOutliveTheDatabase();
    void aStoppedServerTakesOnlyItsOwnSessions();

private:
    // The log handler set up by startServer() holds a pointer to this object, so it must not move
    // once its process has started.
    struct Server
    {
        std::unique_ptr<QProcess> process;
        quint16 port = 0;
        quint16 metricsPort = 0;
        // Grows through a signal handler while events are processed, so a test that expects a line
        // has to wait with QTRY_ macros rather than look once.
        QByteArray log; // standard error
    };
    struct Member
    {
        std::unique_ptr<kvNetworkSessionService> service;
        int session = 0;
    };

    bool startServer(Server* server, int index);
    // PostgreSQL in a folder of its own on a loopback port, as a user that
    // is not root (it refuses root); false with the reason when it cannot run.
    bool startPostgres(QString* why);
    bool pgCtl(const QStringList& arguments);
    bool pgStart();
    QString proxied(const QString& link) const;
    int serverOf(const QString& sessionId) const;
    static quint16 freePort();
    static qint64 metric(quint16 port, const QString& name);
    QString address(int session) const;

    QTemporaryDir m_dir;
    std::vector<Server> m_servers;
    std::unique_ptr<QProcess> m_nginx;
    quint16 m_proxyPort = 0;
    std::vector<Member> m_members;
    QString m_pgDir; // owned by the database's user
    QString m_pgBin = QStringLiteral("/usr/lib/postgresql/15/bin");
    // 0 means that there is no database: startServer() then falls back to SQLite, and the tests
    // that need shared knowledge skip.
    quint16 m_pgPort = 0;
    QString m_pgRunAs; // empty: this user
    QString m_pgSkip;  // why there is no database
    // New for each run, and given both to initdb and to the servers.
    const QString m_pgPassword = QStringLiteral("kv-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
    // Enough for each of the three servers to get a share: with an even hash, a given server stays
    // empty with a chance of (2/3)^30, about 5 in a million.
    static constexpr int kSessions = 30;
    static constexpr int kPerSession = 3;
};

// Binding to port 0 makes the system choose. The probe closes when it goes out of scope, which the
// real listener needs; nothing reserves the port in between, so callers use it soon.
quint16 tst_nginxscaleout::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool tst_nginxscaleout::pgCtl(const QStringList& arguments)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command =
        QStringList{m_pgBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_pgDir + QStringLiteral("/data")}
        + arguments;
    // Everything that touches the data folder has to run as its owner, so for root the command
    // becomes runuser -u nobody -- pg_ctl and so on.
    if (!m_pgRunAs.isEmpty())
        command = QStringList{QStringLiteral("-u"), m_pgRunAs, QStringLiteral("--")} + command;
    // start() takes the arguments by reference and so sees the list after takeFirst() has removed
    // the program from it. With runuser the list already begins at its first argument.
    ctl.start(m_pgRunAs.isEmpty() ? command.takeFirst() : QStringLiteral("runuser"), command);
    // A time-out or a failed start gives false from the wait; the exit code means something only
    // after a normal exit, hence the order of the checks.
    if (!ctl.waitForFinished(20000) || ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0) {
        qWarning() << "pg_ctl" << arguments << "failed:" << ctl.readAll();
        return false;
    }
    return true;
}

// Looks for the programs and the driver before it creates anything. A later failure can leave the
// folder, and even a chosen port, behind: the caller resets the port, and cleanupTestCase()
// removes the folder.
bool tst_nginxscaleout::startPostgres(QString* why)
{
    if (!QFileInfo::exists(m_pgBin + QStringLiteral("/initdb"))) {
        *why = QStringLiteral("PostgreSQL 15 is not installed (scripts/deps.sh installs postgresql-15)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *why = QStringLiteral("the Qt PostgreSQL driver is missing (scripts/deps.sh installs libqt5sql5-psql)");
        return false;
    }
    // Its own folder outside the test's private one, which only we may enter.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kvsession-pg-XXXXXX";
    // mkdtemp() writes the final name into the pattern itself and creates the folder for its owner
    // alone.
    if (!mkdtemp(pattern.data())) {
        *why = QStringLiteral("cannot make a folder for the database");
        return false;
    }
    m_pgDir = QString::fromLocal8Bit(pattern);
    if (getuid() == 0) {
        // PostgreSQL does not run as root: as nobody, in a folder it owns.
        const passwd* user = getpwnam("nobody");
        if (!user || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) {
            *why = QStringLiteral("running as root without a user \"nobody\" and runuser to run PostgreSQL as");
            return false;
        }
        m_pgRunAs = QStringLiteral("nobody");
        // Has to come before initdb, which runs as nobody and could not even enter the folder
        // while root owns it.
        if (chown(pattern.constData(), user->pw_uid, user->pw_gid) != 0) {
            *why = QStringLiteral("cannot hand the database folder to nobody");
            return false;
        }
    }
    QFile passwordFile(m_pgDir + QStringLiteral("/password"));
    if (!passwordFile.open(QIODevice::WriteOnly)) {
        *why = passwordFile.errorString();
        return false;
    }
    // initdb takes the first line of this file as the password. The first server is later given
    // the same file.
    passwordFile.write(m_pgPassword.toUtf8() + '\n');
    passwordFile.close();
    if (!m_pgRunAs.isEmpty()) {
        // Looked up again instead of kept from above, because getpwnam() returns a pointer to
        // storage that later lookups may overwrite.
        const passwd* user = getpwnam("nobody");
        if (chown(QFile::encodeName(passwordFile.fileName()).constData(), user->pw_uid, user->pw_gid) != 0) {
            *why = QStringLiteral("cannot hand the password file to nobody");
            return false;
        }
    }
    // Password authentication is demanded even on the loopback address, so a server that lost its
    // password would fail to connect instead of getting in unnoticed. Not syncing saves time and
    // costs nothing, as the data is thrown away after the run.
    QStringList initdb{m_pgBin + QStringLiteral("/initdb"),
                       QStringLiteral("-D"),
                       m_pgDir + QStringLiteral("/data"),
                       QStringLiteral("-U"),
                       QStringLiteral("kalvo"),
                       QStringLiteral("--pwfile"),
                       passwordFile.fileName(),
                       QStringLiteral("--auth=scram-sha-256"),
                       QStringLiteral("-E"),
                       QStringLiteral("UTF8"),
                       QStringLiteral("--locale=C"),
                       QStringLiteral("--no-sync")};
    if (!m_pgRunAs.isEmpty())
        initdb = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), m_pgRunAs, QStringLiteral("--")} + initdb;
    QProcess init;
    init.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = initdb.takeFirst();
    init.start(program, initdb);
    if (!init.waitForFinished(30000) || init.exitCode() != 0) {
        *why = QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(init.readAll());
        return false;
    }
    // Chosen only after initdb, which can take a while, so that little time passes before
    // PostgreSQL binds it.
    m_pgPort = freePort();
    if (!pgStart()) {
        *why = QStringLiteral("PostgreSQL did not start; see %1/postgres.log").arg(m_pgDir);
        return false;
    }
    return true;
}

// Used for the first start and for the restart in the middle of a test, always with the same port
// and folder, so that the servers find the database where it was. The socket goes into that folder
// too, because the user may not be allowed to write to the default place. With -w the call returns
// only when the start has succeeded or failed.
bool tst_nginxscaleout::pgStart()
{
    return pgCtl({QStringLiteral("-l"), m_pgDir + QStringLiteral("/postgres.log"), QStringLiteral("-w"),
                  QStringLiteral("-o"),
                  QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off").arg(m_pgPort).arg(m_pgDir),
                  QStringLiteral("start")});
}

QString tst_nginxscaleout::proxied(const QString& link) const
{
    return QStringLiteral("127.0.0.1:%1/").arg(m_proxyPort) + link.section(QLatin1Char('/'), 1);
}

int tst_nginxscaleout::serverOf(const QString& sessionId) const
{
    // The one whose log names the session's digest as started.
    const QByteArray tag = QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    for (std::size_t i = 0; i < m_servers.size(); ++i)
        if (m_servers[i].log.contains("session " + tag + " started")
            || m_servers[i].log.contains("session \"" + tag + "\" started"))
            return int(i);
    // Also the answer while the line has not arrived yet, so callers wait for a value of 0 or more
    // before they use it.
    return -1;
}

bool tst_nginxscaleout::startServer(Server* server, int index)
{
    server->process = std::make_unique<QProcess>();
    server->process->setProcessChannelMode(QProcess::SeparateChannels);
    // With port 0 the server chooses both ports itself and prints them, which leaves no gap in
    // which another process could take them.
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--metrics"),
                          QStringLiteral("127.0.0.1:0")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (m_pgPort != 0) {
        // The address names the user but no password; that comes by one of the two ways below.
        arguments << QStringLiteral("--database")
                  << QStringLiteral("postgresql://kalvo@127.0.0.1:%1/postgres").arg(m_pgPort);
        // Both ways of giving the password.
        if (index == 0)
            arguments << QStringLiteral("--database-password-file") << m_pgDir + QStringLiteral("/password");
        else
            environment.insert(QStringLiteral("KVSESSION_DATABASE_PASSWORD"), m_pgPassword);
    } else {
        // One file for each server: they share nothing in this case, so no server knows of
        // another's protected or ended sessions.
        arguments << QStringLiteral("--database") << m_dir.filePath(QStringLiteral("sessions-%1.sqlite").arg(index));
    }
    server->process->setProcessEnvironment(environment);
    // Connected before the start so that the first lines are not missed. The process is also the
    // context object, which ends the connection together with it.
    QObject::connect(server->process.get(), &QProcess::readyReadStandardError, server->process.get(),
                     [server] { server->log += server->process->readAllStandardError(); });
    server->process->start(QStringLiteral(KV_SERVER), arguments);
    QByteArray out;
    const QRegularExpression serving(QStringLiteral("serving sessions at [^:]+:(\\d+)"));
    const QRegularExpression metrics(QStringLiteral("metrics at http://[^:]+:(\\d+)/"));
    // Waits up to 100 times 100 ms, about ten seconds, until both ports have been printed. The
    // whole output is matched anew in each round, because a line can arrive in pieces.
    for (int i = 0; i < 100 && server->port == 0; ++i) {
        server->process->waitForReadyRead(100);
        out += server->process->readAllStandardOutput();
        const auto s = serving.match(QString::fromUtf8(out));
        const auto m = metrics.match(QString::fromUtf8(out));
        if (s.hasMatch() && m.hasMatch()) {
            server->port = quint16(s.captured(1).toUInt());
            server->metricsPort = quint16(m.captured(1).toUInt());
        }
    }
    // The port is set only when both addresses were found, so this one check covers the metrics
    // port too.
    return server->port != 0;
}

// Asks a server directly, past nginx, as the figures are its own. Gives -1 when it cannot be
// reached or has no such line, which is distinct from a true count of 0.
qint64 tst_nginxscaleout::metric(quint16 port, const QString& name)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    // Reads until the server closes the connection or stays silent for three seconds; the length
    // of the reply is not looked at.
    while (socket.waitForReadyRead(3000))
        reply += socket.readAll();
    reply += socket.readAll();
    // Anchored at both ends of a line, so that kvsession_sessions matches neither its own comment
    // lines nor a longer name that begins with it.
    const QRegularExpression line(QLatin1Char('^') + QRegularExpression::escape(name) + QStringLiteral(" (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromUtf8(reply));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The path alone decides which server nginx picks, so all who use the same session number end up
// in the same one.
QString tst_nginxscaleout::address(int session) const
{
    return QStringLiteral("127.0.0.1:%1/review-%2").arg(m_proxyPort).arg(session);
}

void tst_nginxscaleout::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!startPostgres(&m_pgSkip)) {
        qWarning("No PostgreSQL, the servers keep files of their own: %s", qPrintable(m_pgSkip));
        // startPostgres() can fail after it has chosen a port. Setting it back makes the servers
        // and the tests agree that there is no database.
        m_pgPort = 0;
    }
    // Given its full size before any server starts: growing the vector later would move the
    // elements that the log handlers point to.
    m_servers.resize(3);
    for (std::size_t i = 0; i < m_servers.size(); ++i)
        QVERIFY2(startServer(&m_servers[i], int(i)), m_servers[i].log.constData());

    m_proxyPort = freePort();
    QString upstreams;
    // After one failed attempt nginx leaves a server out for 30 seconds and sends its requests to
    // the others. The last test depends on this when clients return after a kill.
    for (const Server& server : m_servers)
        upstreams += QStringLiteral("        server 127.0.0.1:%1 max_fails=1 fail_timeout=30s;\n").arg(server.port);
    const QString dir = m_dir.path();
    // nginx creates only the last folder of each of its temporary paths, so the one above them has
    // to exist.
    QDir().mkpath(dir + QStringLiteral("/temp"));
    // The consistent hash of the address keeps a session on one server and, when a server drops
    // out, moves mainly that server's sessions. With the daemon mode off nginx stays our child
    // process, so that terminate() reaches it. Run by root, its workers would switch to a user who
    // cannot enter the test's private folder, hence the user line.
    const QString conf =
        QStringLiteral("%1"
                       "worker_processes 1;\ndaemon off;\npid %2/nginx.pid;\nerror_log %2/error.log warn;\n"
                       "events { worker_connections 1024; }\n"
                       "http {\n    access_log off;\n"
                       "    client_body_temp_path %2/temp/body;\n    proxy_temp_path %2/temp/proxy;\n"
                       "    fastcgi_temp_path %2/temp/fastcgi;\n    uwsgi_temp_path %2/temp/uwsgi;\n"
                       "    scgi_temp_path %2/temp/scgi;\n"
                       "    upstream kvsession {\n        hash $request_uri consistent;\n%3    }\n"
                       "    server {\n        listen 127.0.0.1:%4;\n        include %5;\n    }\n}\n")
            .arg(getuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir, upstreams)
            .arg(m_proxyPort)
            .arg(QStringLiteral(KV_DEPLOY_DIR "/nginx/kvsession-locations.conf"));
    QFile file(dir + QStringLiteral("/nginx.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(conf.toUtf8());
    file.close();

    m_nginx = std::make_unique<QProcess>();
    m_nginx->setProcessChannelMode(QProcess::MergedChannels);
    m_nginx->start(QStringLiteral(KV_NGINX), {QStringLiteral("-p"), dir, QStringLiteral("-c"), file.fileName()});
    QVERIFY2(m_nginx->waitForStarted(5000), qPrintable(m_nginx->errorString()));
    // A started process need not listen yet, so the port is tried until it accepts a connection;
    // the first client would otherwise race with nginx.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_proxyPort);
            return probe.waitForConnected(200);
        }(),
        10000);
}

void tst_nginxscaleout::cleanupTestCase()
{
    // The clients go first, while all they talk to still runs; otherwise they would take the
    // shutdown for a lost connection and try to come back.
    m_members.clear();
    if (m_nginx) {
        m_nginx->terminate();
        m_nginx->waitForFinished(5000);
    }
    for (Server& server : m_servers) {
        if (server.process) {
            server.process->terminate();
            server.process->waitForFinished(5000);
        }
    }
    // After the servers, which use the database, and before its folder goes, where pg_ctl looks
    // for it. The immediate mode skips an orderly shutdown, as the data is not needed again.
    if (m_pgPort != 0)
        pgCtl({QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")});
    // Checked apart from the port, since the folder also exists when PostgreSQL could not be set
    // up or started.
    if (!m_pgDir.isEmpty())
        QDir(m_pgDir).removeRecursively();
}

void tst_nginxscaleout::sessionsSpreadAndStayWhole()
{
    for (int session = 0; session < kSessions; ++session) {
        for (int i = 0; i < kPerSession; ++i) {
            Member member;
            member.service = std::make_unique<kvNetworkSessionService>();
            member.service->setJoinTimeout(5000);
            member.session = session;
            member.service->join(address(session), QStringLiteral("P%1-%2").arg(session).arg(i), QColor(0, 0, 0, 0),
                                 QString(), QString(), 0);
            // Checked straight after the call, without waiting: join() has to return with the
            // outcome known, within the five seconds set above.
            QVERIFY2(member.service->isConnected(), qPrintable(address(session)));
            m_members.push_back(std::move(member));
        }
    }
    // A second round after all 90 have joined, because the first member of a session learns of the
    // others only later. Exactly three must be seen: fewer would mean a split session, more a
    // mixed one.
    for (const Member& member : m_members)
        QTRY_COMPARE(member.service->getUsers().size(), kPerSession);

    qint64 sessions = 0;
    qint64 participants = 0;
    for (const Server& server : m_servers) {
        const qint64 own = metric(server.metricsPort, QStringLiteral("kvsession_sessions"));
        // This also catches the -1 of a server that did not answer, before it can distort the sum.
        QVERIFY2(own > 0, "every server holds some of the sessions");
        sessions += own;
        participants += metric(server.metricsPort, QStringLiteral("kvsession_participants"));
    }
    // A session split over two servers would count twice.
    QCOMPARE(sessions, qint64(kSessions));
    // 30 sessions of three make 90 participants over all servers.
    QCOMPARE(participants, qint64(kSessions * kPerSession));
}

void tst_nginxscaleout::aProtectedSessionIsJoinedThroughTheProxy()
{
    if (m_pgPort == 0)
        QSKIP(qPrintable(m_pgSkip));
    // Registered with the first server itself, joined through the proxy,
    // which leads two ids in three to another server.
    bool elsewhere = false;
    // One success is enough. If an id stays on the first server with a chance of one in three,
    // twelve in a row do so about twice in a million runs.
    for (int attempt = 0; attempt < 12 && !elsewhere; ++attempt) {
        kvNetworkSessionService owner;
        owner.setJoinTimeout(5000);
        const QString link =
            owner.createSecureLink(QStringLiteral("127.0.0.1:%1").arg(m_servers[0].port), QStringLiteral("Sesame"));
        QVERIFY(!link.isEmpty());
        const QString id = kvSessionLink::parse(link).sessionId();
        kvNetworkSessionService eve;
        eve.setJoinTimeout(5000);
        // Only the case of the first letter is wrong, and that must be enough to keep her out. She
        // tries before the owner joins, so the answer has to come from the registration and not
        // from a running session.
        eve.join(proxied(link), QStringLiteral("Eve"), QColor(0, 0, 0, 0), QString(), QStringLiteral("sesame"), 0);
        QVERIFY(!eve.isConnected());
        owner.join(proxied(link), QStringLiteral("Ann"), QColor(0, 0, 0, 0), QString(), QStringLiteral("Sesame"), 0);
        QVERIFY(owner.isConnected());
        kvNetworkSessionService guest;
        guest.setJoinTimeout(5000);
        guest.join(proxied(link), QStringLiteral("Bob"), QColor(0, 0, 0, 0), QString(), QStringLiteral("Sesame"), 0);
        QVERIFY(guest.isConnected());
        // Two and not three: the refused attempt must not have left a participant behind.
        QTRY_COMPARE(owner.getUsers().size(), 2);
        QTRY_VERIFY(serverOf(id) >= 0);
        elsewhere = serverOf(id) != 0;
        // Ends the session in each round, as the last test expects exactly the sessions of
        // m_members to remain in the servers' counts.
        owner.endSessionForAll();
        QTRY_VERIFY(!guest.isConnected());
    }
    QVERIFY2(elsewhere, "no session id went to another server than the one it was registered with");
}

void tst_nginxscaleout::anEndForAllIsRefusedByEveryServer()
{
    if (m_pgPort == 0)
        QSKIP(qPrintable(m_pgSkip));
    kvNetworkSessionService ann;
    ann.setJoinTimeout(5000);
    ann.join(QStringLiteral("127.0.0.1:%1/finale").arg(m_proxyPort), QStringLiteral("Ann"), QColor(0, 0, 0, 0),
             QString(), QString(), 0);
    QVERIFY(ann.isConnected());
    QTRY_VERIFY(serverOf(QStringLiteral("finale")) >= 0);
    // Kept only for the message of a failure, to tell the server where the session ended from
    // those that know of it through the database alone.
    const int at = serverOf(QStringLiteral("finale"));
    ann.endSessionForAll();
    QTRY_VERIFY(!ann.isConnected());
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
        kvNetworkSessionService late;
        late.setJoinTimeout(5000);
        QSignalSpy failed(&late, &kvSessionService::joinFailed);
        // Goes to each server directly: through nginx the address would lead to the same one every
        // time, and the others would never be asked.
        late.join(QStringLiteral("127.0.0.1:%1/finale").arg(m_servers[i].port), QStringLiteral("Bob"),
                  QColor(0, 0, 0, 0), QString(), QString(), 0);
        QVERIFY2(!late.isConnected(), qPrintable(QStringLiteral("server %1 (ended on %2)").arg(i).arg(at)));
        QVERIFY(!failed.isEmpty());
        // The reason given matters as well: a server that was merely unreachable would also fail
        // the join.
        QVERIFY2(failed.last().first().toString().contains(QLatin1String("ended")),
                 qPrintable(failed.last().first().toString()));
    }
}

void tst_nginxscaleout::runningSessionsOutliveTheDatabase()
{
    if (m_pgPort == 0)
        QSKIP(qPrintable(m_pgSkip));
    QVERIFY(!m_members.empty());
    // The fast mode cuts off the connected servers instead of waiting for them to leave, and -w
    // makes sure that the database is really down before the test goes on.
    QVERIFY(pgCtl({QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")}));

    // The sessions that run go on: a change reaches the others, a newcomer gets in.
    kvNetworkSessionService* first = m_members.front().service.get();
    const quint32 firstId = first->getLocalUser().getUserId();
    first->setRoom(QStringLiteral("Basement"));
    for (const Member& member : m_members) {
        // Leaves the two others of the first session; the rest cannot see the change, and the
        // sender knows it already.
        if (member.session != m_members.front().session || member.service.get() == first)
            continue;
        // Also false while the user is missing from the list, so a participant lost with the
        // database does not pass for one who has not heard yet.
        QTRY_VERIFY([&] {
            for (const kvdSessionUser& user : member.service->getUsers())
                if (user.getUserId() == firstId)
                    return user.getRoom() == QLatin1String("Basement");
            return false;
        }());
    }
    kvNetworkSessionService newcomer;
    newcomer.setJoinTimeout(5000);
    newcomer.join(address(m_members.front().session), QStringLiteral("New"), QColor(0, 0, 0, 0), QString(), QString(),
                  0);
    QVERIFY(newcomer.isConnected());
    QTRY_COMPARE(first->getUsers().size(), kPerSession + 1);
    newcomer.leave();
    // Back to three, which the last test expects of every session.
    QTRY_COMPARE(first->getUsers().size(), kPerSession);

    // A registration waits for the database, which comes back once a server
    // has said so (a fixed pause could end before the key derivation of a
    // busy machine, and nothing would wait), or after 20 s at the latest.
    bool restarted = false;
    QElapsedTimer sinceStop;
    sinceStop.start();
    QTimer databaseBack;
    databaseBack.setInterval(50);
    // Runs on the thread that calls createSecureLink() below, so it can fire during that call only
    // if the call processes events while it waits.
    connect(&databaseBack, &QTimer::timeout, this, [this, &restarted, &databaseBack, &sinceStop] {
        const bool waits = std::any_of(m_servers.begin(), m_servers.end(),
                                       [](const Server& server) { return server.log.contains("waits ("); });
        if (!waits && sinceStop.elapsed() < 20000)
            return;
        // Stopped before the restart, so that pgStart() runs only once.
        databaseBack.stop();
        restarted = pgStart();
    });
    databaseBack.start();
    kvNetworkSessionService owner;
    owner.setJoinTimeout(5000);
    const QString link =
        owner.createSecureLink(QStringLiteral("127.0.0.1:%1").arg(m_proxyPort), QStringLiteral("Sesame"));
    QTRY_VERIFY(restarted);
    QVERIFY(!link.isEmpty());
    // Shows that the registration really met a missing database. Without it the test would also
    // pass when the 20 seconds ran out and nothing had waited.
    const bool told = std::any_of(m_servers.begin(), m_servers.end(), [](const Server& server) {
        return server.log.contains("is unreachable") && server.log.contains("waits (");
    });
    QVERIFY2(told, "no server said that a registration waits for the database");
    owner.join(proxied(link), QStringLiteral("Ann"), QColor(0, 0, 0, 0), QString(), QStringLiteral("Sesame"), 0);
    QVERIFY(owner.isConnected());
    owner.endSessionForAll();
}

void tst_nginxscaleout::aStoppedServerTakesOnlyItsOwnSessions()
{
    QVERIFY(!m_members.empty());
    // The server holding the most of the sessions goes.
    std::size_t busiest = 0;
    // Starts below zero so that the first server that answers is taken; on a tie the one with the
    // lower index stays.
    qint64 itsSessions = -1;
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
        const qint64 own = metric(m_servers[i].metricsPort, QStringLiteral("kvsession_sessions"));
        if (own > itsSessions) {
            itsSessions = own;
            busiest = i;
        }
    }
    Server& stopped = m_servers[busiest];
    QVERIFY(itsSessions > 0);
    // Set up before the kill so that no loss is missed. The spies and the ids below are in the
    // order of m_members, and one index serves all three.
    std::vector<std::unique_ptr<QSignalSpy>> lost;
    for (const Member& member : m_members)
        lost.push_back(std::make_unique<QSignalSpy>(member.service.get(), &kvNetworkSessionService::connectionLost));
    std::vector<quint32> idsBefore;
    for (const Member& member : m_members)
        idsBefore.push_back(member.service->getLocalUser().getUserId());
    // Killed rather than terminated: the server gets no chance to say goodbye, as in a crash, and
    // the clients have to notice by themselves.
    stopped.process->kill();
    QVERIFY(stopped.process->waitForFinished(5000));

    // Exactly its sessions' participants lose their connection, and they come
    // back by themselves through the proxy to a server that remains, in
    // their seats: the same user ids, so each session is whole again.
    auto reconnecting = [this] {
        int count = 0;
        for (const Member& member : m_members)
            count += member.service->isReconnecting() ? 1 : 0;
        return count;
    };
    auto lostCount = [&lost] {
        int count = 0;
        for (const auto& spy : lost)
            count += spy->count() > 0 ? 1 : 0;
        return count;
    };
    // The losses are awaited first, because reconnecting() is 0 before the kill is noticed too and
    // would end the second wait at once. A server with 12 sessions, for example, has to give 36
    // losses.
    QTRY_COMPARE_WITH_TIMEOUT(lostCount(), int(itsSessions * kPerSession), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(reconnecting() == 0, 30000);
    int dropped = 0;
    for (int session = 0; session < kSessions; ++session) {
        int inSession = 0;
        for (std::size_t k = 0; k < m_members.size(); ++k)
            if (m_members[k].session == session)
                inSession += lost[k]->count() > 0 ? 1 : 0;
        // Three or none: a session with only some of its members cut off would have been spread
        // over two servers.
        QVERIFY2(inSession == 0 || inSession == kPerSession, qPrintable(QString::number(session)));
        dropped += inSession;
    }
    // Counted again after the reconnecting, so a member of another session dropped in the meantime
    // would show up here.
    QCOMPARE(dropped, int(itsSessions * kPerSession));
    for (std::size_t k = 0; k < m_members.size(); ++k) {
        QVERIFY(m_members[k].service->isConnected());
        QTRY_COMPARE(m_members[k].service->getUsers().size(), kPerSession);
        // The same id as before means that the old seat was taken up again and the client did not
        // come back as a new participant.
        QCOMPARE(m_members[k].service->getLocalUser().getUserId(), idsBefore[k]);
    }
    // Leaves out the killed server, whose metric would be -1 and spoil the sum.
    auto remaining = [&] {
        qint64 sessions = 0;
        for (std::size_t i = 0; i < m_servers.size(); ++i)
            if (i != busiest)
                sessions += metric(m_servers[i].metricsPort, QStringLiteral("kvsession_sessions"));
        return sessions;
    };
    // All 30 sessions again on two servers. More would mean that the members of one session came
    // back to different servers.
    QTRY_COMPARE(remaining(), qint64(kSessions));
}

QTEST_MAIN(tst_nginxscaleout)
#include "tst_nginxscaleout.moc"
