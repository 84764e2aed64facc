#include "kvNetworkSessionService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <unistd.h>

// Three kvsession-server processes behind Debian's nginx with the shipped
// location configuration: sessions spread over the servers, each session
// whole in one of them, and a stopped server takes only its own sessions.
class tst_nginxscaleout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionsSpreadAndStayWhole();
    void aStoppedServerTakesOnlyItsOwnSessions();

private:
    struct Server
    {
        std::unique_ptr<QProcess> process;
        quint16 port = 0;
        quint16 metricsPort = 0;
    };
    struct Member
    {
        std::unique_ptr<kvNetworkSessionService> service;
        int session = 0;
    };

    bool startServer(Server* server);
    static quint16 freePort();
    static qint64 metric(quint16 port, const QString& name);
    QString address(int session) const;

    QTemporaryDir m_dir;
    std::vector<Server> m_servers;
    std::unique_ptr<QProcess> m_nginx;
    quint16 m_proxyPort = 0;
    std::vector<Member> m_members;
    static constexpr int kSessions = 30;
    static constexpr int kPerSession = 3;
};

quint16 tst_nginxscaleout::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool tst_nginxscaleout::startServer(Server* server)
{
    server->process = std::make_unique<QProcess>();
    server->process->setProcessChannelMode(QProcess::SeparateChannels);
    server->process->start(QStringLiteral(KV_SERVER), {QStringLiteral("--port"), QStringLiteral("0"),
                                                      QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    QByteArray out;
    const QRegularExpression serving(QStringLiteral("serving sessions at [^:]+:(\\d+)"));
    const QRegularExpression metrics(QStringLiteral("metrics at http://[^:]+:(\\d+)/"));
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
    return server->port != 0;
}

qint64 tst_nginxscaleout::metric(quint16 port, const QString& name)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(3000))
        reply += socket.readAll();
    reply += socket.readAll();
    const QRegularExpression line(QLatin1Char('^') + QRegularExpression::escape(name) + QStringLiteral(" (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromUtf8(reply));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QString tst_nginxscaleout::address(int session) const
{
    return QStringLiteral("127.0.0.1:%1/review-%2").arg(m_proxyPort).arg(session);
}

void tst_nginxscaleout::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_servers.resize(3);
    for (Server& server : m_servers)
        QVERIFY(startServer(&server));

    m_proxyPort = freePort();
    QString upstreams;
    for (const Server& server : m_servers)
        upstreams += QStringLiteral("        server 127.0.0.1:%1 max_fails=1 fail_timeout=30s;\n").arg(server.port);
    const QString dir = m_dir.path();
    QDir().mkpath(dir + QStringLiteral("/temp"));
    const QString conf = QStringLiteral(
        "%1"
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
}

void tst_nginxscaleout::sessionsSpreadAndStayWhole()
{
    for (int session = 0; session < kSessions; ++session) {
        for (int i = 0; i < kPerSession; ++i) {
            Member member;
            member.service = std::make_unique<kvNetworkSessionService>();
            member.service->setJoinTimeout(5000);
            member.session = session;
            member.service->join(address(session), QStringLiteral("P%1-%2").arg(session).arg(i),
                                 QColor(0, 0, 0, 0), QString(), QString(), 0);
            QVERIFY2(member.service->isConnected(), qPrintable(address(session)));
            m_members.push_back(std::move(member));
        }
    }
    for (const Member& member : m_members)
        QTRY_COMPARE(member.service->getUsers().size(), kPerSession);

    qint64 sessions = 0;
    qint64 participants = 0;
    for (const Server& server : m_servers) {
        const qint64 own = metric(server.metricsPort, QStringLiteral("kvsession_sessions"));
        QVERIFY2(own > 0, "every server holds some of the sessions");
        sessions += own;
        participants += metric(server.metricsPort, QStringLiteral("kvsession_participants"));
    }
    // A session split over two servers would count twice.
    QCOMPARE(sessions, qint64(kSessions));
    QCOMPARE(participants, qint64(kSessions * kPerSession));
}

void tst_nginxscaleout::aStoppedServerTakesOnlyItsOwnSessions()
{
    QVERIFY(!m_members.empty());
    Server& stopped = m_servers.back();
    const qint64 itsSessions = metric(stopped.metricsPort, QStringLiteral("kvsession_sessions"));
    QVERIFY(itsSessions > 0);
    std::vector<std::unique_ptr<QSignalSpy>> lost;
    for (const Member& member : m_members)
        lost.push_back(std::make_unique<QSignalSpy>(member.service.get(), &kvNetworkSessionService::connectionLost));
    stopped.process->kill();
    QVERIFY(stopped.process->waitForFinished(5000));

    // Exactly its sessions' participants lose their connection, and they come
    // back by themselves through the proxy to a server that remains, in
    // their seats: the same user ids, so each session is whole again.
    std::vector<quint32> idsBefore;
    for (const Member& member : m_members)
        idsBefore.push_back(member.service->getLocalUser().getUserId());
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
    QTRY_COMPARE_WITH_TIMEOUT(lostCount(), int(itsSessions * kPerSession), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(reconnecting() == 0, 30000);
    int dropped = 0;
    for (int session = 0; session < kSessions; ++session) {
        int inSession = 0;
        for (std::size_t k = 0; k < m_members.size(); ++k)
            if (m_members[k].session == session)
                inSession += lost[k]->count() > 0 ? 1 : 0;
        QVERIFY2(inSession == 0 || inSession == kPerSession, qPrintable(QString::number(session)));
        dropped += inSession;
    }
    QCOMPARE(dropped, int(itsSessions * kPerSession));
    for (std::size_t k = 0; k < m_members.size(); ++k) {
        QVERIFY(m_members[k].service->isConnected());
        QTRY_COMPARE(m_members[k].service->getUsers().size(), kPerSession);
        QCOMPARE(m_members[k].service->getLocalUser().getUserId(), idsBefore[k]);
    }
    qint64 sessions = 0;
    for (int i = 0; i < 2; ++i)
        sessions += metric(m_servers[i].metricsPort, QStringLiteral("kvsession_sessions"));
    QCOMPARE(sessions, qint64(kSessions));
}

QTEST_MAIN(tst_nginxscaleout)
#include "tst_nginxscaleout.moc"
