// End to end: a real server on a loopback port, real clients and raw ones
// that attack it. Whatever one participant does, what the server holds for
// it stays under a cap and the others go on.
#include "kvFreezableProxy.h"
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"
#include "kvTestFiles.h"

#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {
using Type = kvSessionMessage::Type;

// The raw client's own id once the server welcomed it.
quint32 uidOf(const kvRawSessionClient& raw)
{
    return raw.first(Type::Welcome).userId;
}

kvSessionMessage sceneLink(int length)
{
    kvSessionMessage link;
    link.type = Type::SceneLink;
    link.path = QString(length, QLatin1Char('p'));
    return link;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}
} // namespace

class tst_kvSessionLimits : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void profileFloodReachesOthersCoalesced();
    void readerThatStopsIsDroppedWithItsCloseCode_data();
    void readerThatStopsIsDroppedWithItsCloseCode();
    void receiverClaimingUnsentDataIsClosed();
    void receiverThatNeverAcknowledgesIsDroppedFromTheTransfer();
    void receiverThatClaimsButDoesNotReadHoldsOnlyAWindow();
    void timeOutsDoNotWaitForTheHeartbeat();
    void connectionsPerAddressAreCapped();
    void sessionsPerAddressAreCapped();

private:
    // Polls the server's queued bytes while `done` is false; the largest seen.
    qint64 peakQueueUntil(const std::function<bool()>& done, int timeoutMs);

    kvSessionTestServer m_server;
};

void tst_kvSessionLimits::cleanup()
{
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

qint64 tst_kvSessionLimits::peakQueueUntil(const std::function<bool()>& done, int timeoutMs)
{
    qint64 peak = 0;
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        peak = qMax(peak, m_server.server()->queuedBytes());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return qMax(peak, m_server.server()->queuedBytes());
}

void tst_kvSessionLimits::profileFloodReachesOthersCoalesced()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.profileIntervalMs = 100;
    QVERIFY(m_server.start(options));
    auto flooder = m_server.greetRaw();
    auto watcher = m_server.greetRaw();
    QTRY_VERIFY(flooder->has(Type::Welcome));
    QTRY_VERIFY(watcher->has(Type::Welcome));
    const quint32 flooderId = uidOf(*flooder);
    QTRY_VERIFY(flooder->has(Type::Participant)); // the watcher's arrival
    watcher->received.clear();

    QElapsedTimer elapsed;
    elapsed.start();
    constexpr int changes = 3000;
    for (int i = 0; i < changes; ++i) {
        kvSessionMessage profile;
        profile.type = Type::Profile;
        profile.profile.name = QStringLiteral("name %1").arg(i);
        profile.profile.room = QString(200, QLatin1Char('r'));
        flooder->send(profile);
    }
    // The newest state arrives.
    auto lastNameSeen = [&] {
        for (const kvSessionMessage& m : watcher->received)
            if (m.type == Type::Participant && m.profile.userId == flooderId
                && m.profile.name == QStringLiteral("name %1").arg(changes - 1))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastNameSeen(), 10000);
    // About one entry per interval reached the watcher, not one per change.
    // The intervals are counted here, not where the server counts them: a
    // few entries of slack, for a slow (sanitized) build.
    const int entries = watcher->count(Type::Participant);
    const qint64 intervals = elapsed.elapsed() / options.profileIntervalMs;
    QVERIFY2(entries <= intervals + 4,
             qPrintable(QStringLiteral("%1 entries in %2 intervals").arg(entries).arg(intervals)));
    QVERIFY2(entries < changes / 10, qPrintable(QString::number(entries)));
    // The flooder keeps its seat.
    QVERIFY(!flooder->closed);
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 2);
}

void tst_kvSessionLimits::readerThatStopsIsDroppedWithItsCloseCode_data()
{
    QTest::addColumn<qint64>("connectionCap");
    QTest::addColumn<qint64>("totalCap");
    QTest::newRow("its own queue passes its cap") << qint64(512 * 1024) << qint64(64 * 1024 * 1024);
    QTest::newRow("all queues together pass the server's cap") << qint64(64 * 1024 * 1024) << qint64(512 * 1024);
}

void tst_kvSessionLimits::readerThatStopsIsDroppedWithItsCloseCode()
{
    QFETCH(qint64, connectionCap);
    QFETCH(qint64, totalCap);
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.maxQueuedBytes = connectionCap;
    options.maxTotalQueuedBytes = totalCap;
    // Long enough for the thawed reader to read its close frame, also on a
    // slow (sanitized) build.
    options.closeGraceMs = 60000;
    options.heartbeatTimeoutMs = 30000;
    QVERIFY(m_server.start(options));
    const qint64 cap = qMin(options.maxQueuedBytes, options.maxTotalQueuedBytes);

    kvFreezableProxy proxy(m_server.server()->serverPort());
    auto stalled =
        std::make_unique<kvRawSessionClient>(QStringLiteral("127.0.0.1:%1").arg(proxy.port()), QStringLiteral("team"));
    QVERIFY(stalled->waitConnected());
    stalled->hello(QStringLiteral("team"));
    QTRY_VERIFY(stalled->has(Type::Welcome));
    kvNetworkSessionService* reader = m_server.newClient();
    QVERIFY(m_server.join(reader, m_server.link(), QStringLiteral("Reader")));
    auto sender = m_server.greetRaw();
    QTRY_VERIFY(sender->has(Type::Welcome));
    QTRY_COMPARE(reader->getUsers().size(), 3);
    QSignalSpy paths(reader, &kvNetworkSessionService::networkSceneReceived);
    QSignalSpy left(reader, &kvSessionService::userLeaves);

    // The stalled one stops reading; one who sends small messages to all
    // makes the server queue for it.
    proxy.freezeDownstream();
    // In batches that the reader keeps up with, so that only the stalled
    // one falls behind.
    const QString team = QStringLiteral("team");
    constexpr int batch = 50;
    int sent = 0;
    qint64 peak = 0;
    while (sent < 5000 && m_server.server()->participantCount(team) == 3) {
        for (int i = 0; i < batch; ++i, ++sent)
            sender->send(sceneLink(kvSessionProtocol::MaxPathLength));
        peak = qMax(peak, peakQueueUntil([&] { return paths.count() == sent; }, 10000));
    }
    QCOMPARE(m_server.server()->participantCount(team), 2);
    // What waited for the stalled one stayed under the cap, plus the one
    // message that passed it. The figure is the server's total: on a slow
    // machine the reader's queue holds some of a batch too. All 5,000
    // messages would be about forty times the cap.
    const qint64 message = kvSessionCodec::encode(sceneLink(kvSessionProtocol::MaxPathLength)).size() + 14;
    QVERIFY2(peak <= cap + (batch + 1) * message,
             qPrintable(QStringLiteral("peak %1, cap %2, message %3").arg(peak).arg(cap).arg(message)));
    // Reading again, the dropped one learns why.
    proxy.thaw();
    QTRY_VERIFY_WITH_TIMEOUT(stalled->closed, 10000);
    QCOMPARE(int(stalled->socket.closeCode()), int(kvSessionProtocol::CloseTooFarBehind));
    // The others got everything, heard that it left, and go on.
    QTRY_COMPARE_WITH_TIMEOUT(paths.count(), sent, 10000);
    QTRY_COMPARE(left.count(), 1);
    QCOMPARE(left.first().first().value<kvdSessionUser>().getUserId(), uidOf(*stalled));
    QVERIFY(reader->isConnected());
    QVERIFY(!sender->closed);
    // And the memory is given back.
    QTRY_VERIFY(m_server.server()->queuedBytes() < 64 * 1024);
}

void tst_kvSessionLimits::receiverClaimingUnsentDataIsClosed()
{
    QVERIFY(m_server.start());
    QTemporaryDir dir;
    const QString scenePath = dir.filePath(QStringLiteral("car.obj"));
    // More than a window: what was forwarded when the claim comes is less.
    const QByteArray scene = randomBytes(int(2 * kvSessionProtocol::SceneWindow) + 11);
    kvTestFiles::writeFile(scenePath, scene);
    kvNetworkSessionService* sender = m_server.newClient();
    kvNetworkSessionService* honest = m_server.newClient();
    honest->setDownloadDirectory(dir.path());
    QVERIFY(m_server.join(sender, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(honest, m_server.link(), QStringLiteral("Bob")));
    auto liar = m_server.greetRaw();
    QTRY_VERIFY(liar->has(Type::Welcome));
    QTRY_COMPARE(sender->getUsers().size(), 3);

    QSignalSpy sent(sender, &kvNetworkSessionService::sceneSent);
    QSignalSpy received(honest, &kvNetworkSessionService::sceneReceived);
    sender->setLocalScene(QStringLiteral("car"), 1, scenePath);
    sender->sendSceneToAll();
    // The liar says it has the whole scene as soon as it is offered.
    QTRY_VERIFY(liar->has(Type::SceneOffer));
    const kvSessionMessage offer = liar->first(Type::SceneOffer);
    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = offer.transferId;
    ack.from = offer.from;
    ack.offset = offer.size;
    liar->send(ack);
    QTRY_VERIFY(liar->closed);
    QCOMPARE(int(liar->socket.closeCode()), int(kvSessionProtocol::CloseBadRequest));
    QVERIFY(liar->first(Type::Refused).reason.contains(QLatin1String("never sent")));
    QCOMPARE(liar->first(Type::Refused).reasonCode, QLatin1String(kvSessionProtocol::ReasonUnsentDataAcknowledged));
    // The others go on.
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(kvTestFiles::readAll(received.first().first().toString()), scene);
    QTRY_COMPARE(sent.count(), 1);
}

void tst_kvSessionLimits::receiverThatNeverAcknowledgesIsDroppedFromTheTransfer()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.sceneTimeoutMs = 800;
    QVERIFY(m_server.start(options));
    QTemporaryDir dir;
    const QString scenePath = dir.filePath(QStringLiteral("car.obj"));
    // More than a window: the sender has to wait for the slowest receiver.
    const QByteArray scene = randomBytes(int(2 * kvSessionProtocol::SceneWindow) + 5);
    kvTestFiles::writeFile(scenePath, scene);
    kvNetworkSessionService* sender = m_server.newClient();
    kvNetworkSessionService* honest = m_server.newClient();
    honest->setDownloadDirectory(dir.path());
    QVERIFY(m_server.join(sender, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(honest, m_server.link(), QStringLiteral("Bob")));
    auto silent = m_server.greetRaw(); // reads, but never acknowledges
    QTRY_VERIFY(silent->has(Type::Welcome));
    QTRY_COMPARE(sender->getUsers().size(), 3);

    QSignalSpy sent(sender, &kvNetworkSessionService::sceneSent);
    QSignalSpy received(honest, &kvNetworkSessionService::sceneReceived);
    sender->setLocalScene(QStringLiteral("car"), 1, scenePath);
    sender->sendSceneToAll();
    QTRY_VERIFY_WITH_TIMEOUT(silent->has(Type::SceneAbort), 10000);
    QVERIFY(silent->first(Type::SceneAbort).reason.contains(QLatin1String("others go on")));
    // It got at most a window's worth before the sender had to wait.
    int chunks = 0;
    for (const kvSessionMessage& m : silent->received)
        chunks += m.type == Type::SceneChunk ? 1 : 0;
    QVERIFY2(chunks * qint64(kvSessionProtocol::SceneChunkSize)
                 <= kvSessionProtocol::SceneWindow + kvSessionProtocol::SceneChunkSize,
             qPrintable(QString::number(chunks)));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
    QCOMPARE(kvTestFiles::readAll(received.first().first().toString()), scene);
    QTRY_COMPARE(sent.count(), 1);
    // Dropped from the transfer, not from the session.
    QVERIFY(!silent->closed);
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 3);
}

void tst_kvSessionLimits::receiverThatClaimsButDoesNotReadHoldsOnlyAWindow()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.sceneTimeoutMs = 800;
    options.heartbeatTimeoutMs = 30000;
    QVERIFY(m_server.start(options));
    QTemporaryDir dir;
    const QString scenePath = dir.filePath(QStringLiteral("car.obj"));
    const int chunks = 48; // 12 MiB: three windows
    const QByteArray scene = randomBytes(chunks * kvSessionProtocol::SceneChunkSize);
    kvTestFiles::writeFile(scenePath, scene);
    kvNetworkSessionService* sender = m_server.newClient();
    kvNetworkSessionService* honest = m_server.newClient();
    honest->setDownloadDirectory(dir.path());
    QVERIFY(m_server.join(sender, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(honest, m_server.link(), QStringLiteral("Bob")));
    kvFreezableProxy proxy(m_server.server()->serverPort());
    kvRawSessionClient liar(QStringLiteral("127.0.0.1:%1").arg(proxy.port()), QStringLiteral("team"));
    QVERIFY(liar.waitConnected());
    liar.hello(QStringLiteral("team"));
    QTRY_VERIFY(liar.has(Type::Welcome));
    QTRY_COMPARE(sender->getUsers().size(), 3);
    const quint32 senderId = sender->getLocalUser().getUserId();

    // It reads nothing more, yet claims a chunk more every few milliseconds
    // of the transfer it knows the sender starts (our client counts from 1).
    proxy.freezeDownstream();
    qint64 claimed = 0;
    QTimer claims;
    connect(&claims, &QTimer::timeout, &liar, [&] {
        claimed = qMin<qint64>(claimed + kvSessionProtocol::SceneChunkSize, scene.size());
        kvSessionMessage ack;
        ack.type = Type::SceneAck;
        ack.transferId = 1;
        ack.from = senderId;
        ack.offset = claimed;
        liar.send(ack);
    });
    QSignalSpy sent(sender, &kvNetworkSessionService::sceneSent);
    QSignalSpy received(honest, &kvNetworkSessionService::sceneReceived);
    sender->setLocalScene(QStringLiteral("car"), 1, scenePath);
    sender->sendSceneToAll();
    claims.start(5);
    const qint64 peak = peakQueueUntil([&] { return received.count() == 1 && sent.count() == 1; }, 20000);
    claims.stop();
    // Whether it is caught lying or times out, it never had the server queue
    // more than the window (and a chunk in flight) for it. The figure is the
    // server's total, so the honest receiver's own window counts too (on a
    // slow machine its queue is not empty either); the whole scene, three
    // windows, would be far more.
    QCOMPARE(received.count(), 1);
    QCOMPARE(kvTestFiles::readAll(received.first().first().toString()), scene);
    QCOMPARE(sent.count(), 1);
    const qint64 perReceiver = kvSessionProtocol::SceneWindow + 2 * kvSessionProtocol::SceneChunkSize;
    QVERIFY2(peak <= 2 * perReceiver, qPrintable(QString::number(peak)));
    QVERIFY(2 * perReceiver < scene.size());
}

void tst_kvSessionLimits::timeOutsDoNotWaitForTheHeartbeat()
{
    // The heartbeat does not tick during the test: a scene's and a seat's
    // time-outs come in their own time, not on its tick.
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.heartbeatIntervalMs = 10 * 60 * 1000;
    options.heartbeatTimeoutMs = 3 * options.heartbeatIntervalMs;
    options.sceneTimeoutMs = 300;
    options.seatGraceMs = 300;
    QVERIFY(m_server.start(options));
    auto sender = m_server.greetRaw();
    auto other = m_server.greetRaw();
    QTRY_VERIFY(sender->has(Type::Welcome));
    QTRY_VERIFY(other->has(Type::Welcome));
    QTRY_VERIFY(sender->has(Type::Participant));

    // Offered, then nothing: the sender is stopped.
    kvSessionMessage offer;
    offer.type = Type::SceneOffer;
    offer.transferId = 1;
    offer.fileName = QStringLiteral("car.obj");
    offer.size = 1000;
    sender->send(offer);
    QTRY_VERIFY(sender->has(Type::SceneAbort));
    QVERIFY(sender->first(Type::SceneAbort).reason.contains(QLatin1String("stopped sending")));

    // Its connection lost, its seat is given up after the grace.
    const quint32 senderId = uidOf(*sender);
    sender->socket.abort();
    QTRY_VERIFY(other->has(Type::ParticipantLeft));
    QCOMPARE(other->first(Type::ParticipantLeft).userId, senderId);
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 1);
}

void tst_kvSessionLimits::connectionsPerAddressAreCapped()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.maxConnectionsPerAddress = 3;
    QVERIFY(m_server.start(options));
    std::vector<std::unique_ptr<kvRawSessionClient>> raws;
    for (int i = 0; i < 3; ++i)
        raws.push_back(m_server.greetRaw());
    for (const auto& raw : raws)
        QTRY_VERIFY(raw->has(Type::Welcome));
    kvRawSessionClient fourth(m_server.url(), QStringLiteral("team"));
    QTRY_VERIFY(fourth.closed);
    QCOMPARE(fourth.first(Type::Refused).code, int(kvSessionProtocol::CloseTryAgainLater));
    QVERIFY(fourth.first(Type::Refused).reason.contains(QLatin1String("your network")));
    // A place that frees is taken again.
    raws.pop_back();
    QTRY_COMPARE(m_server.server()->connectionCount(), 2);
    auto again = m_server.greetRaw();
    QTRY_VERIFY(again->has(Type::Welcome));
}

void tst_kvSessionLimits::sessionsPerAddressAreCapped()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.maxSessionsPerAddress = 2;
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    kvNetworkSessionService* c = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(QStringLiteral("one")), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(QStringLiteral("two")), QStringLiteral("Bob")));
    QSignalSpy failed(c, &kvSessionService::joinFailed);
    QVERIFY(!m_server.join(c, m_server.link(QStringLiteral("three")), QStringLiteral("Cy")));
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("most sessions")),
             qPrintable(failed.last().first().toString()));
    // Joining a running session is no new one.
    QVERIFY(m_server.join(c, m_server.link(QStringLiteral("one")), QStringLiteral("Cy")));
    QCOMPARE(m_server.server()->sessionCount(), 2);
    // When one ends, its place is free.
    b->leave();
    QTRY_COMPARE(m_server.server()->sessionCount(), 1);
    kvNetworkSessionService* d = m_server.newClient();
    QVERIFY(m_server.join(d, m_server.link(QStringLiteral("three")), QStringLiteral("Dee")));
}

QTEST_MAIN(tst_kvSessionLimits)
#include "tst_kvSessionLimits.moc"
