/*
 * Takes clients that have joined a session through a lost connection and checks what they and the
 * others see afterwards. The connection is lost either by a proxy placed in front of one client,
 * which leaves the server and the other client alone, or by stopping the server for everyone.
 * Signal spies are set up after joining and before the break, so they count only what the break
 * causes. The grace period given to the server decides whether a return is the same seat or a
 * leave followed by an arrival. Other tests cover a session ended on purpose, a protected session,
 * and a server that refuses the returning client.
 */
#include "kvDerivationHold.h"
#include "kvFreezableProxy.h"
#include "kvNetworkSessionService.h"
#include "kvScramKeyJob.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"
#include "kvSessionTestServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

// A dropped connection taken up again: the seat kept for the grace period,
// a restarted server, and where no retry is made.
class tst_kvSessionReconnect : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aShortDropKeepsTheSeatAndTheModes();
    void fiveSecondsAwayIsTheSameSeat();
    void aLongDropIsALeaveAndAnArrival();
    void aRestartedServerGetsTheSessionBackAsItWas();
    void noRetryAfterTheSessionEnded();
    void aProtectedSeatIsTakenBackByANewExchange();
    void aMisreadAddressIsTriedAFewTimes_data();
    void aMisreadAddressIsTriedAFewTimes();

private:
    // The fast test options with only the grace period replaced, so that each test can choose how
    // long a lost seat is held.
    kvSessionServerOptions options(int graceMs) const;
    // The same session as the direct link, reached through the proxy's port. Only a client that
    // joins this way is affected when the proxy is cut.
    QString viaProxy(const kvFreezableProxy& proxy) const
    {
        return QStringLiteral("127.0.0.1:%1/team").arg(proxy.port());
    }

    kvSessionTestServer m_server;
};

kvSessionServerOptions tst_kvSessionReconnect::options(int graceMs) const
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.seatGraceMs = graceMs;
    return options;
}

void tst_kvSessionReconnect::init()
{
    // Five seconds of grace suit the tests with a short break; those that need another period
    // start the server again themselves.
    QVERIFY(m_server.start(options(5000)));
}

void tst_kvSessionReconnect::cleanup()
{
    m_server.reset();
}

void tst_kvSessionReconnect::aShortDropKeepsTheSeatAndTheModes()
{
    kvFreezableProxy proxy(m_server.server()->serverPort());
    kvNetworkSessionService* ann = m_server.newClient();
    kvNetworkSessionService* bob = m_server.newClient();
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    // The colour given here is fully transparent. The comparison after the return is with the
    // colour Bob holds once he has joined, not with this one.
    QVERIFY(m_server.join(bob, viaProxy(proxy), QStringLiteral("Bob"), QColor(0, 0, 0, 0)));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    const kvdSessionUser before = bob->getLocalUser();
    const quint32 annId = ann->getLocalUser().getUserId();
    bob->spectate(true, annId);
    bob->setPointerToolActive(true);
    // Waits until Ann sees Bob following, so the mode is known on the other side before the
    // connection is cut.
    QTRY_COMPARE(ann->followers(), QList<quint32>{before.getUserId()});

    // Created after both have joined, so the first arrivals are not counted and a single extra
    // signal would fail the test.
    QSignalSpy leaves(ann, &kvSessionService::userLeaves);
    QSignalSpy arrivals(ann, &kvSessionService::userArrives);
    QSignalSpy lost(bob, &kvNetworkSessionService::connectionLost);
    QSignalSpy back(bob, &kvNetworkSessionService::reconnected);
    QSignalSpy spectate(bob, &kvSessionService::spectateChanged);
    QSignalSpy pointer(bob, &kvSessionService::pointerToolActiveChanged);
    // Breaks the present connection only; the proxy goes on accepting, so the next attempt gets
    // through without further help.
    proxy.cut();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(bob->isConnected()); // still in the session while it returns
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);

    // Same seat: id and colour; the others saw no one leave or arrive.
    QCOMPARE(bob->getLocalUser().getUserId(), before.getUserId());
    // An equal id would not prove the same seat by itself, since a freed id can be given out
    // again; the silent spies below complete the proof.
    QCOMPARE(bob->getLocalUser().getUserColor(), before.getUserColor());
    QCOMPARE(leaves.count(), 0);
    QCOMPARE(arrivals.count(), 0);
    QTRY_COMPARE(ann->getUsers().size(), 2);
    // Following and the pointer go on, with no word about stopping.
    QCOMPARE(spectate.count(), 0);
    QCOMPARE(pointer.count(), 0);
    QVERIFY(bob->isSpectating());
    QCOMPARE(bob->spectatedUser(), annId);
    QVERIFY(bob->isPointerToolActive());
    // The list is asked for again because it must be right after the return too, not just before
    // the cut.
    QTRY_COMPARE(ann->followers(), QList<quint32>{before.getUserId()});
    for (const kvdSessionUser& user : ann->getUsers())
        QVERIFY2(!user.getUserName().contains(QStringLiteral("reconnecting")), qPrintable(user.getUserName()));
}

void tst_kvSessionReconnect::fiveSecondsAwayIsTheSameSeat()
{
    // The server's own default grace period.
    QVERIFY(m_server.start(options(kvSessionServerOptions().seatGraceMs)));
    kvFreezableProxy proxy(m_server.server()->serverPort());
    kvNetworkSessionService* ann = m_server.newClient();
    kvNetworkSessionService* bob = m_server.newClient();
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, viaProxy(proxy), QStringLiteral("Bob")));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    const quint32 bobId = bob->getLocalUser().getUserId();
    QSignalSpy leaves(ann, &kvSessionService::userLeaves);
    QSignalSpy back(bob, &kvNetworkSessionService::reconnected);
    // Unlike a cut, this keeps the way closed until setDown(false), so attempts made in between
    // fail.
    proxy.setDown(true);
    QTRY_VERIFY(bob->isReconnecting());
    // Meanwhile the panel keeps showing the session as it was.
    QCOMPARE(bob->getLocalUser().getUserId(), bobId);
    QCOMPARE(bob->getUsers().size(), 2);
    // Sending a scene now is refused with a word, not dropped silently.
    QSignalSpy refused(bob, &kvNetworkSessionService::sceneTransferFailed);
    // The refusal is expected within the call itself: the spy is read straight after it, without
    // running the event loop.
    bob->sendSceneToAll();
    QCOMPARE(refused.count(), 1);
    QElapsedTimer away;
    away.start();
    // Lets five seconds pass with the event loop running, so that the client's attempts and the
    // server's timers go on; a plain sleep would stop both. The 6000 ms is only the limit of this
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(away.elapsed() >= 5000, 6000);
    proxy.setDown(false);
    // Nothing to do for the user: the next attempt finds the way open.
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 15000);
    QCOMPARE(bob->getLocalUser().getUserId(), bobId);
    // Holds only if the default grace period outlasts the five seconds plus the wait for the next
    // attempt.
    QCOMPARE(leaves.count(), 0);
}

void tst_kvSessionReconnect::aLongDropIsALeaveAndAnArrival()
{
    // Replaces the server from init(). With 300 ms of grace the seat is given up while the proxy
    // is still down.
    QVERIFY(m_server.start(options(300)));
    kvFreezableProxy proxy(m_server.server()->serverPort());
    kvNetworkSessionService* ann = m_server.newClient();
    kvNetworkSessionService* bob = m_server.newClient();
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, viaProxy(proxy), QStringLiteral("Bob")));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    const quint32 bobId = bob->getLocalUser().getUserId();
    QSignalSpy leaves(ann, &kvSessionService::userLeaves);
    QSignalSpy arrivals(ann, &kvSessionService::userArrives);
    QSignalSpy back(bob, &kvNetworkSessionService::reconnected);

    proxy.setDown(true);
    // First away, under its name, then gone once the grace period is over.
    auto bobsName = [&] {
        for (const kvdSessionUser& user : ann->getUsers())
            if (user.getUserId() == bobId)
                return user.getUserName();
        // An empty name means that Bob is not in Ann's list, so the check for "reconnecting" fails
        // instead of matching a leftover.
        return QString();
    };
    // Has to come before the wait for the leave: the marked name is there only during the 300 ms
    // of grace.
    QTRY_VERIFY(bobsName().contains(QStringLiteral("reconnecting")));
    QTRY_COMPARE_WITH_TIMEOUT(leaves.count(), 1, 5000);
    QCOMPARE(ann->getUsers().size(), 1);
    // Losing the seat does not end the attempts; the client cannot know of it while the way is
    // closed.
    QVERIFY(bob->isReconnecting());

    proxy.setDown(false);
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 10000);
    // The counterpart of the leave above: to Ann this is a new arrival, though Bob's own client
    // reports a reconnection.
    QTRY_COMPARE(arrivals.count(), 1);
    // The id was free again, so the server gave it back.
    QCOMPARE(bob->getLocalUser().getUserId(), bobId);
}

void tst_kvSessionReconnect::aRestartedServerGetsTheSessionBackAsItWas()
{
    // Read before the server stops, because the clients go on trying this same port and the new
    // server has to listen on it.
    const quint16 port = m_server.server()->serverPort();
    kvNetworkSessionService* ann = m_server.newClient();
    kvNetworkSessionService* bob = m_server.newClient();
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann"), QColor(0, 0, 0, 0)));
    QVERIFY(m_server.join(bob, m_server.link(), QStringLiteral("Bob"), QColor(0, 0, 0, 0)));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    const kvdSessionUser annBefore = ann->getLocalUser();
    const kvdSessionUser bobBefore = bob->getLocalUser();
    QSignalSpy annBack(ann, &kvNetworkSessionService::reconnected);
    QSignalSpy bobBack(bob, &kvNetworkSessionService::reconnected);

    m_server.stop();
    // Both must have noticed the loss before the port is served again, otherwise one could still
    // count as connected to the old server.
    QTRY_VERIFY(ann->isReconnecting() && bob->isReconnecting());
    // The new process knows nothing of the session.
    kvSessionServer restarted(options(5000));
    QVERIFY(restarted.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE_WITH_TIMEOUT(annBack.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(bobBack.count(), 1, 10000);
    QCOMPARE(restarted.participantCount(QStringLiteral("team")), 2);
    // The new server holds no record of either seat, so ids and colours have to match whichever
    // client returns first.
    QCOMPARE(ann->getLocalUser().getUserId(), annBefore.getUserId());
    QCOMPARE(bob->getLocalUser().getUserId(), bobBefore.getUserId());
    QCOMPARE(ann->getLocalUser().getUserColor(), annBefore.getUserColor());
    QCOMPARE(bob->getLocalUser().getUserColor(), bobBefore.getUserColor());
    QTRY_COMPARE(ann->getUsers().size(), 2);
    // The new server is a local object and goes away at the end of this function, while the
    // clients last until cleanup(). Leaving first keeps them from taking its end for another lost
    // connection.
    for (kvNetworkSessionService* client : {ann, bob})
        client->leave();
}

void tst_kvSessionReconnect::noRetryAfterTheSessionEnded()
{
    kvNetworkSessionService* ann = m_server.newClient();
    kvNetworkSessionService* bob = m_server.newClient();
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    // Listens for the start of an attempt, so even one that was begun and given up again would be
    // counted.
    QSignalSpy retries(ann, &kvNetworkSessionService::reconnecting);
    QSignalSpy ended(ann, &kvNetworkSessionService::sessionEnded);
    bob->endSessionForAll();
    // Once the end has been reported the client must already be out of the session, hence the
    // plain checks that follow.
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(!ann->isConnected());
    QVERIFY(!ann->isReconnecting());
    QCOMPARE(retries.count(), 0);
}

void tst_kvSessionReconnect::aProtectedSeatIsTakenBackByANewExchange()
{
    // The password is not kept, and a proof holds for one connection only:
    // coming back runs the exchange again from the keys of the first one.
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    kvFreezableProxy proxy(m_server.server()->serverPort());
    const QString viaProxy =
        QStringLiteral("127.0.0.1:%1/").arg(proxy.port()) + session.link.section(QLatin1Char('/'), 1);
    kvNetworkSessionService* bob = m_server.newClient();
    QVERIFY(
        m_server.join(bob, viaProxy, QStringLiteral("Bob"), kvSessionTestServer::red(), QString(), session.password));
    QTRY_COMPARE(session.owner->getUsers().size(), 2);
    const quint32 bobId = bob->getLocalUser().getUserId();
    QSignalSpy back(bob, &kvNetworkSessionService::reconnected);
    QSignalSpy failed(bob, &kvNetworkSessionService::reconnectFailed);
    // Taken as a baseline, so that the check at the end sees only failures caused by the return.
    const int failuresBefore = m_server.server()->admission().failures(session.address.sessionId());
    // The kept keys answer: no PBKDF2 on the way back (one would wait in the held pool).
    kvDerivationHold hold;
    proxy.cut();
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);
    // A derivation started on the way back would be stuck in the held pool and counted here.
    QCOMPARE(kvScramKeyJob::pending(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(bob->getLocalUser().getUserId(), bobId);
    QCOMPARE(m_server.server()->participantCount(session.address.sessionId()), 2);
    // The exchange on return must not use up any of the attempts that the server counts for wrong
    // passwords.
    QCOMPARE(m_server.server()->admission().failures(session.address.sessionId()), failuresBefore);
}

void tst_kvSessionReconnect::aMisreadAddressIsTriedAFewTimes_data()
{
    QTest::addColumn<int>("misreadings");
    QTest::addColumn<bool>("back");
    QTest::newRow("once, then the server reads it right") << 1 << true;
    // Far more than the client will ever try, so in this row the misreading server is never taken
    // down.
    QTest::newRow("every time") << 1000 << false;
}

void tst_kvSessionReconnect::aMisreadAddressIsTriedAFewTimes()
{
    // A server once took a returning client's address for an invalid one (a
    // client port reused in a storm of reconnections); the address had been
    // good a moment before, so that is worth a few tries, not the end.
    QFETCH(int, misreadings);
    QFETCH(bool, back);
    const quint16 port = m_server.server()->serverPort();
    kvNetworkSessionService* ann = m_server.newClient();
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QSignalSpy reconnected(ann, &kvNetworkSessionService::reconnected);
    QSignalSpy failed(ann, &kvNetworkSessionService::reconnectFailed);
    m_server.stop();
    QTRY_VERIFY(ann->isReconnecting());

    // Held by pointer so that it can be destroyed in mid-test, which frees the port for the real
    // server.
    auto misreading = std::make_unique<QWebSocketServer>(QStringLiteral("misreading"), QWebSocketServer::NonSecureMode);
    QVERIFY(misreading->listen(QHostAddress::LocalHost, port));
    int refused = 0;
    connect(misreading.get(), &QWebSocketServer::newConnection, this, [&] {
        // One signal may stand for several waiting connections; nextPendingConnection() returns
        // null when none is left.
        while (QWebSocket* socket = misreading->nextPendingConnection()) {
            kvSessionMessage refusal;
            refusal.type = kvSessionMessage::Type::Refused;
            refusal.code = kvSessionProtocol::CloseBadRequest;
            refusal.reason = QStringLiteral("The session address is not valid.");
            refusal.version = kvSessionProtocol::Version;
            // The refusal goes out twice, as a message and as the close code with its reason, both
            // carrying the same code.
            socket->sendBinaryMessage(kvSessionCodec::encode(refusal));
            socket->close(QWebSocketProtocol::CloseCode(kvSessionProtocol::CloseBadRequest), refusal.reason);
            ++refused;
        }
    });
    // Waits for one refusal in the first row and for three in the second, as qMin(1000, 3) is 3. A
    // client that gives up earlier ends the wait too, and the checks below then decide.
    QTRY_VERIFY_WITH_TIMEOUT(refused >= qMin(misreadings, 3) || !failed.isEmpty(), 15000);
    // First row: 1 >= 1, so the port is freed. Second row: 3 >= 1000 is false, so the misreading
    // server stays and the real one never listens.
    if (refused >= misreadings)
        misreading.reset();
    kvSessionServer restarted(options(5000));
    if (!misreading)
        QVERIFY(restarted.listen(QHostAddress::LocalHost, port));
    if (back) {
        QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, 10000);
        QCOMPARE(failed.count(), 0);
        // Leaves while the local server still exists, so that its destruction does not start
        // another round of attempts.
        ann->leave();
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
        QVERIFY(!ann->isReconnecting());
        QVERIFY(!ann->isConnected());
        // Exact on purpose: the third refusal in a row is the last, and no fourth attempt may have
        // reached the server.
        QCOMPARE(refused, 3);
    }
}

QTEST_MAIN(tst_kvSessionReconnect)
#include "tst_kvSessionReconnect.moc"
