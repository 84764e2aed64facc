// End to end: a real server on a loopback port and real clients in one process.
// Faults of the network and of peers: bad messages, stuck or silent servers and clients, lost connections, TLS.
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"

#include "kvFreezableProxy.h"
#include "kvGuiWatchdog.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QApplication>
#include <QCborMap>
#include <QCborValue>
#include <QElapsedTimer>
#include <QMaskGenerator>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketProtocol>
#include <QtTest>

namespace {
using Type = kvSessionMessage::Type;
const QColor kRed = kvSessionTestServer::red();

// Qt's WebSocket leaves a frame unmasked when its mask is 0.
class kvNoMask : public QMaskGenerator
{
public:
    bool seed() noexcept override { return true; }
    quint32 nextMask() noexcept override { return 0; }
};
} // namespace

class tst_kvSessionRobustness : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void badMessagesCloseOnlyTheirSender_data();
    void badMessagesCloseOnlyTheirSender();
    void unmaskedFramesFailTheConnection_data();
    void unmaskedFramesFailTheConnection();
    void aLongRequestHeadIsAnswered_data();
    void aLongRequestHeadIsAnswered();
    void abortDuringASlowConnectReturnsPromptly();
    void serviceDestroyedDuringJoin();
    void silentServerTimesOut();
    void malformedHandshakeDoesNotHangTheGuiThread_data();
    void malformedHandshakeDoesNotHangTheGuiThread();
    void killedServerTurnsClientsNotConnected();
    void silentPeersAreDroppedByHeartbeat();
    void tlsEndToEnd();

private:
    kvSessionTestServer m_server;
};

void tst_kvSessionRobustness::init()
{
    QVERIFY(m_server.start());
}

void tst_kvSessionRobustness::cleanup()
{
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionRobustness::badMessagesCloseOnlyTheirSender_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("closeCode");
    const int bad = kvSessionProtocol::CloseBadRequest;
    const int frames = 512 * 1024;
    QTest::newRow("not CBOR") << QByteArray("\xff\x00\x13", 3) << frames << bad;
    QTest::newRow("unknown type") << QCborValue(QCborMap{{QStringLiteral("t"), QStringLiteral("root")}}).toCbor()
                                  << frames << bad;
    QTest::newRow("a second hello") << QByteArray("hello") << frames << bad;
    // Refused with the protocol's code at the frame that passes the limit,
    // never assembled: a refusal a client does not retry.
    const QByteArray large(int(kvSessionProtocol::DefaultMaxMessageSize) + 100, 'a');
    QTest::newRow("larger than the message limit, in frames") << large << frames << bad;
    QTest::newRow("larger than the message limit, in one frame")
        << large << int(2 * kvSessionProtocol::DefaultMaxMessageSize) << bad;
    // Only a frame beyond the WebSocket layer's room is cut off by it.
    QTest::newRow("one frame beyond twice the limit")
        << QByteArray(int(2 * kvSessionProtocol::DefaultMaxMessageSize) + 100, 'a')
        << int(4 * kvSessionProtocol::DefaultMaxMessageSize) << int(QWebSocketProtocol::CloseCodeTooMuchData);
    // The sender is still writing long after the server refused the frame:
    // what it sends meanwhile must not cost it the close code.
    QTest::newRow("one frame far beyond what the network holds")
        << QByteArray(64 * 1024 * 1024, 'a') << 64 * 1024 * 1024 << int(QWebSocketProtocol::CloseCodeTooMuchData);
}

void tst_kvSessionRobustness::badMessagesCloseOnlyTheirSender()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, frameSize);
    QFETCH(int, closeCode);
    kvNetworkSessionService* a = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    const auto raw = m_server.greetRaw(QStringLiteral("team"));
    QTRY_VERIFY(raw->has(Type::Welcome));
    QTRY_COMPARE(a->getUsers().size(), 2);
    raw->socket.setOutgoingFrameSize(quint64(frameSize));
    if (bytes == "hello")
        raw->hello(QStringLiteral("team"));
    else
        raw->socket.sendBinaryMessage(bytes);
    QTRY_VERIFY(raw->closed);
    QCOMPARE(int(raw->socket.closeCode()), closeCode);
    QTRY_COMPARE(a->getUsers().size(), 1);
    QVERIFY(a->isConnected());
    // The server still serves.
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
}

void tst_kvSessionRobustness::unmaskedFramesFailTheConnection_data()
{
    QTest::addColumn<bool>("admittedFirst");
    QTest::newRow("an unmasked greeting") << false;
    QTest::newRow("an unmasked message from a member") << true;
}

void tst_kvSessionRobustness::unmaskedFramesFailTheConnection()
{
    // RFC 6455: a client masks every frame, and a server fails a connection
    // that sends one unmasked; nothing of that frame is read.
    QFETCH(bool, admittedFirst);
    kvNetworkSessionService* a = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    kvNoMask noMask;
    auto raw = m_server.connectRaw(QStringLiteral("team"));
    if (admittedFirst) {
        raw->hello(QStringLiteral("team"));
        QTRY_VERIFY(raw->has(Type::Welcome));
        QTRY_COMPARE(a->getUsers().size(), 2);
    }
    raw->socket.setMaskGenerator(&noMask);
    if (admittedFirst) {
        kvSessionMessage profile;
        profile.type = Type::Profile;
        profile.profile.name = QStringLiteral("unmasked");
        profile.profile.room = QStringLiteral("Lab");
        raw->send(profile);
    } else {
        raw->hello(QStringLiteral("team"));
    }
    QTRY_VERIFY(raw->closed);
    QCOMPARE(int(raw->socket.closeCode()), int(kvSessionProtocol::CloseBadRequest));
    QCOMPARE(raw->first(Type::Refused).code, int(kvSessionProtocol::CloseBadRequest));
    QCOMPARE(raw->has(Type::Welcome), admittedFirst);
    QTRY_COMPARE(a->getUsers().size(), 1);
    for (const kvdSessionUser& user : a->getUsers())
        QVERIFY(user.getUserName() != QStringLiteral("unmasked"));
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 1);
}

void tst_kvSessionRobustness::aLongRequestHeadIsAnswered_data()
{
    QTest::addColumn<int>("padding");
    QTest::newRow("a short head") << 10;
    // Cookies or a proxy's headers: beyond what a WebSocket library keeps
    // of a frame, within the head limit of 8 KiB.
    QTest::newRow("a head of several KiB") << 6000;
}

void tst_kvSessionRobustness::aLongRequestHeadIsAnswered()
{
    QFETCH(int, padding);
    QWebSocket socket;
    QNetworkRequest request(QUrl(QStringLiteral("ws://%1/session/team").arg(m_server.url())));
    request.setRawHeader("X-Padding", QByteArray(padding, 'p'));
    QList<kvSessionMessage> received;
    connect(&socket, &QWebSocket::binaryMessageReceived, this, [&received](const QByteArray& bytes) {
        kvSessionMessage message;
        if (kvSessionCodec::decode(bytes, &message, nullptr, kvSessionProtocol::MaxServerMessageSize))
            received.append(message);
    });
    socket.open(request);
    QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
    kvSessionMessage hello;
    hello.type = kvSessionMessage::Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = QStringLiteral("team");
    hello.profile.name = QStringLiteral("Padded");
    hello.profile.room = QStringLiteral("Lab");
    socket.sendBinaryMessage(kvSessionCodec::encode(hello));
    QTRY_VERIFY(!received.isEmpty());
    QCOMPARE(received.first().type, kvSessionMessage::Type::Welcome);
}

void tst_kvSessionRobustness::abortDuringASlowConnectReturnsPromptly()
{
    // Accepts TCP and never answers the upgrade: a slow or stuck server.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService* client = m_server.newClient();
    client->setJoinTimeout(60000);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    // Like the progress dialog's Abort button: a slot run inside join().
    bool aborted = false;
    connect(client, &kvSessionService::progressChanged, client, [client, &aborted] {
        QTimer::singleShot(200, client, [client, &aborted] {
            aborted = true;
            client->abortConnecting();
        });
    });
    QElapsedTimer timer;
    timer.start();
    client->join(QStringLiteral("127.0.0.1:%1/team").arg(silent.serverPort()), QStringLiteral("Ann"), kRed, QString(),
                 QString(), 0);
    QVERIFY(aborted);
    QVERIFY(timer.elapsed() < 60000); // returned on the abort, not on the time-out
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    // The service can join again afterwards.
    QVERIFY(m_server.join(client, m_server.link(), QStringLiteral("Ann")));
}

void tst_kvSessionRobustness::serviceDestroyedDuringJoin()
{
    // The host may shut down while a join waits for a slow server.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QPointer<kvNetworkSessionService> client = new kvNetworkSessionService;
    client->setJoinTimeout(60000);
    // The modal progress window must not stay open.
    QSignalSpy finished(client.data(), &kvSessionService::progressFinished);
    connect(client.data(), &kvSessionService::progressChanged, this,
            [client] { QTimer::singleShot(100, [client] { delete client.data(); }); });
    client->join(QStringLiteral("127.0.0.1:%1/team").arg(silent.serverPort()), QStringLiteral("Ann"), kRed, QString(),
                 QString(), 0);
    QVERIFY(client.isNull());
    QCOMPARE(finished.count(), 1);
}

void tst_kvSessionRobustness::silentServerTimesOut()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService* client = m_server.newClient();
    client->setJoinTimeout(300);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    client->join(QStringLiteral("127.0.0.1:%1/team").arg(silent.serverPort()), QStringLiteral("Ann"), kRed, QString(),
                 QString(), 0);
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("did not answer")),
             qPrintable(failed.first().first().toString()));
}

void tst_kvSessionRobustness::malformedHandshakeDoesNotHangTheGuiThread_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    const QByteArray status("HTTP/1.1 101 Switching Protocols\r\n");
    QTest::newRow("upgrade in pieces without the blank line") << QList<QByteArray>{
        status.left(9), status.mid(9), QByteArray("Upgrade: websocket\r\n"), QByteArray("Connection: Upgrade\r\n")};
    QTest::newRow("header line cut in the middle") << QList<QByteArray>{status, QByteArray("Upgrade: webs")};
    QTest::newRow("not HTTP") << QList<QByteArray>{QByteArray("SSH-2.0-OpenSSH\r\n")};
    QTest::newRow("wrong status") << QList<QByteArray>{QByteArray("HTTP/1.1 200 OK\r\n\r\n")};
    QTest::newRow("upgrade without accept key")
        << QList<QByteArray>{status, QByteArray("Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n")};
}

void tst_kvSessionRobustness::malformedHandshakeDoesNotHangTheGuiThread()
{
    QFETCH(QList<QByteArray>, pieces);
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    connect(&fake, &QTcpServer::newConnection, &fake, [&] {
        QTcpSocket* socket = fake.nextPendingConnection();
        accepted.append(socket);
        // Answer once the request is in, one piece every 50 ms.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, pieces] {
            socket->readAll();
            for (int i = 0; i < pieces.size(); ++i) {
                const QByteArray piece = pieces.at(i);
                QTimer::singleShot(50 * (i + 1), socket, [socket, piece] { socket->write(piece); });
            }
        });
    });
    kvNetworkSessionService* client = m_server.newClient();
    client->setJoinTimeout(1500);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    {
        kvGuiWatchdog watchdog(30);
        client->join(QStringLiteral("127.0.0.1:%1/team").arg(fake.serverPort()), QStringLiteral("Ann"), kRed, QString(),
                     QString(), 0);
        // Nothing is awaited: the rest of the answer and the clean-up of the
        // failed attempt arrive after join() returned, and must not hang
        // the GUI thread either.
        QTest::qWait(200);
    }
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 1);
}

void tst_kvSessionRobustness::killedServerTurnsClientsNotConnected()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    // Noticing the loss; taking the seat back has its own suite.
    a->setReconnectEnabled(false);
    b->setReconnectEnabled(false);
    QSignalSpy aStatus(a, &kvSessionService::statusChanged);
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);
    m_server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!a->isConnected(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!b->isConnected(), 2000);
    QCOMPARE(aStatus.count(), 1);
    QCOMPARE(bStatus.count(), 1);
    QVERIFY(a->getUsers().isEmpty());
}

void tst_kvSessionRobustness::silentPeersAreDroppedByHeartbeat()
{
    // b's connection goes through a proxy that then stops passing anything,
    // like a cable pulled out: no FIN, no RST, only silence.
    kvFreezableProxy proxy(m_server.server()->serverPort());
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, QStringLiteral("127.0.0.1:%1/team").arg(proxy.port()), QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    b->setReconnectEnabled(false);
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);
    proxy.freeze();
    // The client notices the silent server, the server the silent client.
    QTRY_VERIFY_WITH_TIMEOUT(!b->isConnected(), 6000);
    QCOMPARE(bStatus.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(a->getUsers().size(), 1, 6000);
    QVERIFY(a->isConnected());
    // (Its seat was kept for the grace period first: see the reconnection suite.)
}

void tst_kvSessionRobustness::tlsEndToEnd()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed; no certificate to test with");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certificate = dir.filePath(QStringLiteral("server.pem"));
    const QString key = dir.filePath(QStringLiteral("server.key"));
    QProcess process;
    process.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), certificate, QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);

    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.heartbeatTimeoutMs = 2000;
    QString error;
    QVERIFY2(m_server.startTls(certificate, key, &error, options), qPrintable(error));
    const QString link = m_server.url() + QStringLiteral("/secure");
    QVERIFY(link.startsWith(QLatin1String("wss://127.0.0.1:")));

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates(QSslCertificate::fromPath(certificate));
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    a->setSslConfiguration(trusting);
    b->setSslConfiguration(trusting);
    QVERIFY(m_server.join(a, link, QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, link, QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    b->setRoom(QStringLiteral("Vault"));
    QTRY_VERIFY(a->getUsers().last().getRoom() == QStringLiteral("Vault")
                || a->getUsers().first().getRoom() == QStringLiteral("Vault"));

    // A client that does not trust the certificate is not let through.
    kvNetworkSessionService* stranger = m_server.newClient();
    QSignalSpy failed(stranger, &kvSessionService::joinFailed);
    QVERIFY(!m_server.join(stranger, link, QStringLiteral("Eve")));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(a->getUsers().size(), 2);
}

QTEST_MAIN(tst_kvSessionRobustness)
#include "tst_kvSessionRobustness.moc"
