// End to end: a server that spreads its sessions over several threads, and
// real clients in one process.
#include "kvNetworkSessionService.h"
#include "kvScram.h"
#include "kvSessionCodec.h"
#include "kvSessionLink.h"
#include "kvSessionProtocol.h"
#include "kvSessionTestServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Only x varies, so a receiver can tell one pose from another by position[0] alone.
kvSessionPose poseAt(double x)
{
    kvSessionPose pose;
    pose.position = {{x, 200, 3000}};
    pose.orientation = {{0, 0, 0, 1}};
    pose.fieldOfView = 50;
    return pose;
}

kvSessionServerOptions threaded(int threads)
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.threads = threads;
    return options;
}
} // namespace

// Each test starts m_server itself, as each needs its own thread count and limits; cleanup() takes
// everything down again before the next test or data row.
class tst_kvSessionThreads : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void sessionsOnSeveralThreadsWorkAtOnce_data();
    void sessionsOnSeveralThreadsWorkAtOnce();
    void aPoseFloodFromOneAddressDoesNotStopAnotherJoin();
    void aDatabaseThatDoesNotAnswerStallsNoSession();

private:
    // Raw connections that claim, through the trusted proxy's header, to
    // come from `address`, each greeted into `sessionId`.
    void openFlooders(int count, const QString& sessionId, const QByteArray& address);

    kvSessionTestServer m_server;
    // Owns the raw sockets. Declared after m_server, so that they are destroyed before it, the
    // same order as in cleanup().
    std::vector<std::unique_ptr<QWebSocket>> m_flooders;
};

// Runs after a failed test too, so a check that returns early leaves no server or socket to the
// next one.
void tst_kvSessionThreads::cleanup()
{
    m_flooders.clear();
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionThreads::sessionsOnSeveralThreadsWorkAtOnce_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("ws") << false;
    QTest::newRow("wss") << true;
}

void tst_kvSessionThreads::sessionsOnSeveralThreadsWorkAtOnce()
{
    QFETCH(bool, tls);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The "ws" row hands this to its clients unchanged; the "wss" row adds its own certificate
    // first.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    if (tls) {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("openssl is not installed; no certificate to test with");
        const QString certificate = dir.filePath(QStringLiteral("server.pem"));
        const QString key = dir.filePath(QStringLiteral("server.key"));
        // The address stands in subjectAltName because TLS compares the host a client dialled with
        // the names in the certificate. -nodes leaves the key without a passphrase, so nothing
        // prompts for one.
        QCOMPARE(QProcess::execute(openssl,
                                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                    key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                                    QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                    QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}),
                 0);
        QString error;
        QVERIFY2(m_server.startTls(certificate, key, &error, threaded(4)), qPrintable(error));
        // A self-signed certificate is its own issuer, so the clients accept the server only with
        // this very file as their CA.
        trusting.setCaCertificates(QSslCertificate::fromPath(certificate));
    } else {
        QVERIFY(m_server.start(threaded(4)));
    }
    QCOMPARE(m_server.server()->threadCount(), 4);

    const QString scenePath = dir.filePath(QStringLiteral("scene.kvscene"));
    QByteArray content;
    // Three full chunks and 77 bytes more, so the transfer takes several chunks and ends on a
    // partial one. The bytes start 0, 32, 65, 98 for i = 0 to 3.
    for (int i = 0; i < 3 * kvSessionProtocol::SceneChunkSize + 77; ++i)
        content.append(char((i * 131) >> 2));
    QFile file(scenePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes what is still buffered; a scene read before that could come up short.
    file.close();

    // Eight sessions of two, all joined before any of them does anything.
    constexpr int Sessions = 8;
    QVector<kvNetworkSessionService*> senders;
    QVector<kvNetworkSessionService*> receivers;
    for (int i = 0; i < Sessions; ++i) {
        const QString link = m_server.link(QStringLiteral("room%1").arg(i));
        kvNetworkSessionService* a = m_server.newClient();
        kvNetworkSessionService* b = m_server.newClient();
        a->setSslConfiguration(trusting);
        b->setSslConfiguration(trusting);
        a->setLocalScene(QStringLiteral("scene"), 7, scenePath);
        // A directory for each receiver, as all eight scenes come from the same file and could
        // otherwise land on the same name.
        b->setDownloadDirectory(dir.filePath(QStringLiteral("in%1").arg(i)));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("in%1").arg(i))));
        QVERIFY(m_server.join(a, link, QStringLiteral("Ann%1").arg(i)));
        QVERIFY(m_server.join(b, link, QStringLiteral("Bob%1").arg(i)));
        senders.append(a);
        receivers.append(b);
    }
    QTRY_COMPARE(m_server.server()->sessionCount(), Sessions);
    QVector<QSharedPointer<QSignalSpy>> received;
    for (int i = 0; i < Sessions; ++i) {
        // The list counts the user itself, so 2 means the sender knows of its receiver before it
        // sends anything.
        QTRY_COMPARE(senders.at(i)->getUsers().size(), 2);
        QCOMPARE(m_server.server()->participantCount(QStringLiteral("room%1").arg(i)), 2);
        // The spy must exist before the scene is sent, or a quick transfer could signal before
        // anyone counts.
        received.append(QSharedPointer<QSignalSpy>::create(receivers.at(i), &kvNetworkSessionService::sceneReceived));
        // Each session its own pose and scene, all at the same time.
        senders.at(i)->setLocalPose(poseAt(100 + i));
        senders.at(i)->sendSceneToAll();
    }
    for (int i = 0; i < Sessions; ++i) {
        const quint32 sender = senders.at(i)->getLocalUser().getUserId();
        kvSessionPose seen;
        QTRY_VERIFY(receivers.at(i)->remotePose(sender, &seen));
        // Session 3 must show 103, for example; another value would mean that a pose crossed from
        // one session into another.
        QCOMPARE(seen.position[0], 100.0 + i);
        QTRY_COMPARE_WITH_TIMEOUT(received.at(i)->count(), 1, 20000);
        // The signal's first argument is used as the path of the file that arrived.
        QFile arrived(received.at(i)->first().first().toString());
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), content);
    }
    // Leaving is seen by the others, and an empty session goes.
    for (int i = 0; i < Sessions; ++i)
        receivers.at(i)->leave();
    for (int i = 0; i < Sessions; ++i)
        QTRY_COMPARE(senders.at(i)->getUsers().size(), 1);
    for (int i = 0; i < Sessions; ++i)
        senders.at(i)->leave();
    QTRY_COMPARE(m_server.server()->sessionCount(), 0);
    QTRY_COMPARE(m_server.server()->connectionCount(), 0);
}

// Returns while the sockets are still connecting: the greetings go out later from the event loop,
// so a caller has to wait for the participants to appear.
void tst_kvSessionThreads::openFlooders(int count, const QString& sessionId, const QByteArray& address)
{
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* raw = socket.get();
        // The greeting waits for the connected signal, as a QWebSocket cannot send before it is
        // open. The lambda may hold the bare pointer because the connection ends with the socket
        // that emits it.
        connect(raw, &QWebSocket::connected, this, [raw, sessionId, i] {
            kvSessionMessage hello;
            hello.type = kvSessionMessage::Type::Hello;
            hello.version = kvSessionProtocol::Version;
            hello.sessionId = sessionId;
            hello.profile.name = QStringLiteral("Flood%1").arg(i);
            raw->sendBinaryMessage(kvSessionCodec::encode(hello));
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://%1/session/%2").arg(m_server.url(), sessionId)));
        request.setRawHeader("X-Forwarded-For", address);
        raw->open(request);
        // Moving the owner leaves the socket where it is on the heap, so `raw` in the lambda stays
        // valid while the vector grows.
        m_flooders.push_back(std::move(socket));
    }
}

void tst_kvSessionThreads::aPoseFloodFromOneAddressDoesNotStopAnotherJoin()
{
    // The flood claims another address through the proxy's header; the
    // honest clients come from the proxy itself. Two threads, so that the
    // flood shares one with some session whichever it is.
    kvSessionServerOptions options = threaded(2);
    options.trustedProxies = QStringList{QStringLiteral("127.0.0.1")};
    // One tick of the timer below sends 8 × 50 = 400 poses from the claimed address, so the second
    // tick, at 800, is already past this.
    options.maxMessagesPerAddress = 600;
    QVERIFY(m_server.start(options));
    constexpr int Flooders = 8;
    openFlooders(Flooders, QStringLiteral("flood"), "10.9.9.9");
    // All eight are seated before the flood starts, so that the check at the end can compare with
    // the full number.
    QTRY_COMPARE(m_server.server()->participantCount(QStringLiteral("flood")), Flooders);

    // Far more poses than the budget, for as long as the test runs.
    const QByteArray pose = [] {
        kvSessionMessage message;
        message.type = kvSessionMessage::Type::Pose;
        message.pose = poseAt(1);
        return kvSessionCodec::encode(message);
    }();
    // Declared after `pose`, which its lambda holds by reference: the timer is destroyed first,
    // also when a failed check leaves the function early.
    QTimer flood;
    connect(&flood, &QTimer::timeout, this, [this, &pose] {
        for (const auto& socket : m_flooders)
            for (int i = 0; i < 50; ++i)
                socket->sendBinaryMessage(pose);
    });
    flood.start(2);
    // Waits until the server has really counted messages over the budget; joining sooner would
    // prove nothing about a flood.
    QTRY_VERIFY(m_server.server()->metrics().messagesOverBudget() > 1000);

    // Another session starts and works while the flood goes on.
    for (int round = 0; round < 3; ++round) {
        // A new session each round, so joining is tried three times under load and not just once.
        const QString link = m_server.link(QStringLiteral("calm%1").arg(round));
        kvNetworkSessionService* ann = m_server.newClient();
        kvNetworkSessionService* bob = m_server.newClient();
        QVERIFY(m_server.join(ann, link, QStringLiteral("Ann")));
        QVERIFY(m_server.join(bob, link, QStringLiteral("Bob")));
        QTRY_COMPARE(ann->getUsers().size(), 2);
        ann->setLocalPose(poseAt(42 + round));
        kvSessionPose seen;
        // QTRY_VERIFY runs the event loop while it waits, which also keeps the flood timer firing.
        // The x of 42, 43 or 44 tells this round's pose from another.
        QTRY_VERIFY(bob->remotePose(ann->getLocalUser().getUserId(), &seen) && seen.position[0] == 42.0 + round);
    }
    // The flooders lost poses, not their seats.
    flood.stop();
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("flood")), Flooders);
    for (const auto& socket : m_flooders)
        QVERIFY(socket->state() == QAbstractSocket::ConnectedState);
}

void tst_kvSessionThreads::aDatabaseThatDoesNotAnswerStallsNoSession()
{
    // One thread: were the database on it, every session would wait with it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kvSessionServerOptions options = threaded(1);
    options.databasePath = dir.filePath(QStringLiteral("sessions.sqlite"));
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* ann = m_server.newClient();
    kvNetworkSessionService* bob = m_server.newClient();
    // Both are seated before the database is locked, so what follows concerns a session already
    // running.
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(ann->getUsers().size(), 2);

    // Another program holds the database: each write the server tries waits
    // for SQLite's busy time-out, and then again when tried anew.
    bool released = false;
    {
        // A connection name of its own keeps this apart from the default connection. The block
        // around it matters: `blocker` and `lock` must be gone before removeDatabase() may be
        // called.
        QSqlDatabase blocker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blocker"));
        blocker.setDatabaseName(options.databasePath);
        QVERIFY(blocker.open());
        QSqlQuery lock(blocker);
        // EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first access and
        // block nobody yet.
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        kvSessionMessage registration;
        registration.type = kvSessionMessage::Type::Register;
        registration.version = kvSessionProtocol::Version;
        registration.sessionId = kvSessionLink::newSessionId();
        // Salt and keys are filler of the full size: nobody logs in with them, the test only needs
        // a registration that has to be written.
        registration.salt = QByteArray(kvScram::SaltSize, 's');
        registration.iterations = kvScram::MinIterations;
        registration.storedKey = QByteArray(kvScram::KeySize, 'k');
        registration.serverKey = QByteArray(kvScram::KeySize, 'v');
        auto raw = m_server.connectRaw(registration.sessionId);
        QVERIFY(raw->waitConnected());
        raw->send(registration);
        // From here on a registration is known to be waiting; without this check the steps below
        // could run before the server had tried to write.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.server()->waitingRegistrations(), 1, 20000);

        // Meanwhile the session goes on as ever.
        const quint32 annId = ann->getLocalUser().getUserId();
        // Each pose must arrive before the next is sent, so a stall at any of the five steps fails
        // there and is not hidden by a later pose.
        for (int step = 1; step <= 5; ++step) {
            ann->setLocalPose(poseAt(step));
            kvSessionPose seen;
            QTRY_VERIFY(bob->remotePose(annId, &seen) && seen.position[0] == double(step));
        }
        ann->setRoom(QStringLiteral("Vault"));
        // Fetches the user list anew at each call, since QTRY_VERIFY asks again and again until
        // the change has come through.
        const auto inVault = [bob] {
            const QList<kvdSessionUser> users = bob->getUsers();
            return std::any_of(users.cbegin(), users.cend(),
                               [](const kvdSessionUser& user) { return user.getRoom() == QLatin1String("Vault"); });
        };
        QTRY_VERIFY(inVault());
        // Still open, so the registration was not turned away while the database was held.
        QVERIFY(!raw->closed);

        // Let go, and the registration gets through.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QTRY_VERIFY_WITH_TIMEOUT(raw->closed, 20000);
        // Kept for later instead of checked here: the answer is read once the connection has
        // closed, and the named connection is removed before a missing answer fails the test.
        released = raw->has(kvSessionMessage::Type::Registered);
        blocker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("blocker"));
    QVERIFY(released);
}

QTEST_MAIN(tst_kvSessionThreads)
#include "tst_kvSessionThreads.moc"
