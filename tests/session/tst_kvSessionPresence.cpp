/*
 * Runs real clients against a real server in one process and checks what each participant learns
 * of the others: where they look, whom they follow and what they point at. A pose goes in through
 * setLocalPose(), passes the server and comes out at the other clients as remotePoseChanged and
 * remotePose(). What a client does to itself shows at once and is compared directly; what has to
 * cross the server is awaited with QTRY. Where a real client would be too well behaved, a bare
 * channel sends the messages by hand. Server and clients are made anew for each test, and the
 * clients have to go before the server.
 */
#include "kvNetworkSessionService.h"
#include "kvSessionChannel.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

// Lets the message type travel in a QVariant, which initTestCase() needs to register it.
Q_DECLARE_METATYPE(kvSessionMessage)

namespace {
// The tests tell poses apart by x, which comes back unchanged in position[0]; the rest is fixed.
// The squares of the two orientation values that are not zero, about 0.146 and 0.854, add up to 1,
// so the rotation has unit length.
kvSessionPose poseAt(double x, double fov = 50)
{
    kvSessionPose pose;
    pose.position = {{x, 200, 3000}};
    pose.orientation = {{0, 0.38268343236, 0, 0.92387953251}};
    pose.fieldOfView = fov;
    return pose;
}
} // namespace

// Poses, following and the pointer between real clients through a real server.
class tst_kvSessionPresence : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void posesReachTheSessionsOthersOnly();
    void aNewcomerSeesEveryoneAtOnce();
    void posesAreCoalescedToTheNewest();
    void excessPosesAreDroppedNotTheSender();
    void aPoseCannotClaimAnotherId();
    void followingIsToldAndEnds();
    void thePointerTravelsWithThePose();
    void theOwnPointerIsTheOneTheOthersGet_data();
    void theOwnPointerIsTheOneTheOthersGet();
    void aSceneLoadedDuringTheJoinReachesTheOthers();

private:
    // Returns null if the join failed, so callers verify the pointer before use. The client stays
    // owned by m_clients and the pointer is good until cleanup().
    kvNetworkSessionService* joined(const QString& name, const QString& session = QStringLiteral("review"));
    // Gives the channel to the caller but keeps writing to inbox and userId, so both have to
    // outlive it. The tests declare them before the channel for that reason.
    std::unique_ptr<kvSessionChannel> rawMember(const QString& name, std::vector<kvSessionMessage>* inbox,
                                                quint32* userId);
    QString link(const QString& session) const;

    std::unique_ptr<kvSessionServer> m_server;
    // Declared after the server and so destroyed before it, in the same order as in cleanup(). The
    // vector may grow while tests hold raw pointers, since only the unique_ptrs move and not the
    // clients.
    std::vector<std::unique_ptr<kvNetworkSessionService>> m_clients;
};

void tst_kvSessionPresence::initTestCase()
{
    // The signal spies store arguments as QVariant; without the registration a recorded pose could
    // not be read back with value<kvSessionPose>().
    qRegisterMetaType<kvSessionMessage>();
    qRegisterMetaType<kvSessionPose>();
}

void tst_kvSessionPresence::init()
{
    // Port 0 lets the system choose a free one, so runs side by side do not collide. With a new
    // server each time, the session "review" starts empty in every test.
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void tst_kvSessionPresence::cleanup()
{
    // The clients go first, while the server they are connected to still exists.
    m_clients.clear();
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QString tst_kvSessionPresence::link(const QString& session) const
{
    return m_server->serverUrl() + QLatin1Char('/') + session;
}

kvNetworkSessionService* tst_kvSessionPresence::joined(const QString& name, const QString& session)
{
    auto client = std::make_unique<kvNetworkSessionService>();
    client->setJoinTimeout(5000);
    // Waits for the outcome, so isConnected() on the next line is final. A client that did not get
    // in is destroyed on return.
    client->join(link(session), name, QColor(0, 0, 0, 0), QStringLiteral("Lab"), QString(), 0);
    if (!client->isConnected())
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

// Joins "review" with a hand-made greeting, without the pose handling of a real client. It returns
// before the join is done: callers wait until userId is no longer 0, which happens when the
// welcome arrives.
std::unique_ptr<kvSessionChannel>
tst_kvSessionPresence::rawMember(const QString& name, std::vector<kvSessionMessage>* inbox, quint32* userId)
{
    auto channel = std::make_unique<kvSessionChannel>(kvSessionProtocol::MaxServerMessageSize);
    kvSessionChannel* raw = channel.get();
    connect(raw, &kvSessionChannel::messageReceived, this, [inbox, userId](const kvSessionMessage& m) {
        inbox->push_back(m);
        if (m.type == kvSessionMessage::Type::Welcome)
            *userId = m.userId;
    });
    // The greeting can only be sent once the socket is up. The lambda takes the raw pointer
    // because the unique_ptr is handed to the caller; the connection ends with the channel, so the
    // pointer is not used after it.
    connect(raw, &kvSessionChannel::connected, this, [raw, name] {
        kvSessionMessage hello;
        hello.type = kvSessionMessage::Type::Hello;
        hello.version = kvSessionProtocol::Version;
        hello.sessionId = QStringLiteral("review");
        hello.profile.name = name;
        raw->send(hello);
    });
    // Opened last, when both handlers are connected. The session is named here in the path and
    // again in the greeting.
    raw->open(QUrl(QStringLiteral("ws://") + m_server->serverUrl() + QStringLiteral("/session/review")));
    return channel;
}

void tst_kvSessionPresence::posesReachTheSessionsOthersOnly()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    kvNetworkSessionService* eve = joined(QStringLiteral("Eve"), QStringLiteral("elsewhere"));
    QVERIFY(ann && bob && eve);
    QSignalSpy atBob(bob, &kvNetworkSessionService::remotePoseChanged);
    QSignalSpy atEve(eve, &kvNetworkSessionService::remotePoseChanged);
    QSignalSpy atAnn(ann, &kvNetworkSessionService::remotePoseChanged);

    const kvSessionPose pose = poseAt(1234.5, 38);
    // Neither x nor the field of view has poseAt()'s usual value, so comparing the whole pose
    // below would notice a field that was lost on the way.
    ann->setLocalPose(pose);
    const quint32 annId = ann->getLocalUser().getUserId();
    QTRY_VERIFY(bob->remotePose(annId));
    kvSessionPose seen;
    QVERIFY(bob->remotePose(annId, &seen));
    QCOMPARE(seen, pose);
    QCOMPARE(atBob.last().at(0).toUInt(), annId);
    // Another session hears nothing, and nobody hears their own pose back.
    // (Relayed in one go, so by now it would have arrived.)
    QTest::qWait(50);
    QCOMPARE(atEve.count(), 0);
    QVERIFY(!ann->remotePose(annId));
    QCOMPARE(atAnn.count(), 0);

    // Gone with its participant.
    ann->leave();
    // After Ann has left, Bob must not keep her last pose, or his host would go on showing someone
    // who is gone.
    QTRY_VERIFY(!bob->remotePose(annId));
}

void tst_kvSessionPresence::aNewcomerSeesEveryoneAtOnce()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* cem = joined(QStringLiteral("Cem"));
    QVERIFY(ann && cem);
    ann->setLocalPose(poseAt(10));
    cem->setLocalPose(poseAt(20));
    // Each has the other's pose, so the server has both before Bob joins. Without this wait, Bob
    // could get them as ordinary updates and the test would prove nothing about newcomers.
    QTRY_VERIFY(ann->remotePose(cem->getLocalUser().getUserId()));
    QTRY_VERIFY(cem->remotePose(ann->getLocalUser().getUserId()));

    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(bob);
    // Nobody moved since Bob joined, yet he knows where both look.
    kvSessionPose seen;
    QTRY_VERIFY(bob->remotePose(ann->getLocalUser().getUserId(), &seen));
    QCOMPARE(seen.position[0], 10.0);
    QTRY_VERIFY(bob->remotePose(cem->getLocalUser().getUserId(), &seen));
    QCOMPARE(seen.position[0], 20.0);
}

void tst_kvSessionPresence::posesAreCoalescedToTheNewest()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(ann && bob);
    const quint32 annId = ann->getLocalUser().getUserId();
    QSignalSpy atBob(bob, &kvNetworkSessionService::remotePoseChanged);
    // The loop does not return to the event loop, so the client gets 200 poses before it can
    // handle anything else. The last one has to arrive in any case: x = 200 is what Bob is waited
    // for.
    for (int i = 1; i <= 200; ++i)
        ann->setLocalPose(poseAt(i));
    kvSessionPose seen;
    QTRY_VERIFY(bob->remotePose(annId, &seen) && seen.position[0] == 200.0);
    // Two hundred moves in one go are a pose or two on the wire, not a queue.
    QVERIFY2(atBob.count() <= 3, qPrintable(QString::number(atBob.count())));
    // An unchanged pose is not sent again.
    const int before = atBob.count();
    // The same values as the last pose of the loop, so the client has nothing new to tell.
    ann->setLocalPose(poseAt(200));
    QTest::qWait(100); // two pose slots: nothing may arrive
    QCOMPARE(atBob.count(), before);
}

void tst_kvSessionPresence::excessPosesAreDroppedNotTheSender()
{
    // Only the receiver is a real client. The sender is a bare channel, because a real one merges
    // its poses and would never exceed the limit.
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(bob);
    std::vector<kvSessionMessage> inbox;
    quint32 rawId = 0;
    auto raw = rawMember(QStringLiteral("Flood"), &inbox, &rawId);
    QTRY_VERIFY(rawId != 0);
    // Bob has to know the newcomer before the flood, and the spy starts only then, so it counts
    // nothing but the flood.
    QTRY_COMPARE(bob->getUsers().size(), 2);
    QSignalSpy atBob(bob, &kvNetworkSessionService::remotePoseChanged);

    QElapsedTimer clock;
    // Started before the first pose, so the measured time is rather too long than too short and
    // the limit computed from it is not too strict.
    clock.start();
    kvSessionMessage pose;
    pose.type = kvSessionMessage::Type::Pose;
    for (int i = 0; i < 300; ++i) {
        pose.pose = poseAt(i);
        raw->send(pose);
    }
    // The last pose is the sign that all were handled.
    pose.pose = poseAt(-1);
    // The pause lets the sender's allowance recover. Sent right behind the flood, the closing pose
    // could be dropped itself and the wait below would never end well. Its x of -1 does not occur
    // in the loop, which counts from 0 to 299.
    QTest::qWait(400);
    raw->send(pose);
    QTRY_VERIFY(bob->remotePose(rawId) && atBob.count() > 0
                && atBob.last().at(1).value<kvSessionPose>().position[0] == -1.0);
    const double seconds = clock.elapsed() / 1000.0;
    // One second's worth on top of the elapsed time leaves room for a burst at the start. After
    // 0.5 s, for example, one and a half times MaxPosesPerSecond would be allowed.
    const double allowed = kvSessionProtocol::MaxPosesPerSecond * (seconds + 1.0);
    QVERIFY2(atBob.count() < allowed, qPrintable(QStringLiteral("%1 relayed in %2 s").arg(atBob.count()).arg(seconds)));
    // Holds on a slow machine too, where the elapsed time makes the limit above generous. 301
    // poses were sent, so fewer than 300 means that at least two were dropped.
    QVERIFY(atBob.count() < 300);
    // Still there.
    QVERIFY(raw->isConnected());
    QCOMPARE(bob->getUsers().size(), 2);
}

void tst_kvSessionPresence::aPoseCannotClaimAnotherId()
{
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    kvNetworkSessionService* cem = joined(QStringLiteral("Cem"));
    QVERIFY(bob && cem);
    std::vector<kvSessionMessage> inbox;
    quint32 rawId = 0;
    auto raw = rawMember(QStringLiteral("Mallory"), &inbox, &rawId);
    QTRY_VERIFY(rawId != 0);
    QTRY_COMPARE(bob->getUsers().size(), 3);

    const quint32 cemId = cem->getLocalUser().getUserId();
    kvSessionMessage forged;
    forged.type = kvSessionMessage::Type::Pose;
    forged.pose = poseAt(666);
    // Names Cem as the sender. The server has to go by the connection the message came in on, not
    // by this field.
    forged.from = cemId;
    raw->send(forged);
    kvSessionPose seen;
    // Waits for the pose under its true sender first. Once it is there it has been relayed, and
    // looking for it under Cem's id means something.
    QTRY_VERIFY(bob->remotePose(rawId, &seen));
    QCOMPARE(seen.position[0], 666.0);
    // Cem has sent no pose, so normally there is none; if there is one, it must not be the forged
    // one.
    QVERIFY(!bob->remotePose(cemId, &seen) || seen.position[0] != 666.0);
}

void tst_kvSessionPresence::followingIsToldAndEnds()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    kvNetworkSessionService* cem = joined(QStringLiteral("Cem"));
    QVERIFY(ann && bob && cem);
    const quint32 annId = ann->getLocalUser().getUserId();
    const quint32 bobId = bob->getLocalUser().getUserId();
    const quint32 cemId = cem->getLocalUser().getUserId();
    QSignalSpy changes(ann, &kvNetworkSessionService::spectateChanged);

    // Ann's own state changes within the call, so her signal is counted without waiting. The
    // followers are told through the server and need QTRY.
    ann->spectate(true, bobId);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.last().at(0).toBool(), true);
    QCOMPARE(changes.last().at(1).toUInt(), bobId);
    // Bob's host can tell who follows him; Cem follows nobody's view.
    QTRY_COMPARE(bob->followers(), QList<quint32>{annId});
    QVERIFY(cem->followers().isEmpty());

    // Choosing a new target needs no spectate(false) in between: the one call adds Ann to Cem's
    // followers and takes her off Bob's.
    ann->spectate(true, cemId);
    QCOMPARE(changes.last().at(1).toUInt(), cemId);
    QTRY_COMPARE(cem->followers(), QList<quint32>{annId});
    QTRY_VERIFY(bob->followers().isEmpty());

    // Spectator mode without a target, then off.
    ann->spectate(true, 0);
    QCOMPARE(changes.last().at(0).toBool(), true);
    QCOMPARE(changes.last().at(1).toUInt(), 0u);
    ann->spectate(false, 0);
    QCOMPARE(changes.last().at(0).toBool(), false);
    QTRY_VERIFY(cem->followers().isEmpty());

    // The followed one leaving ends it.
    ann->spectate(true, cemId);
    // Taken after following has begun, so the next change can only come from Cem's leaving, and it
    // has to be exactly one.
    const int before = changes.count();
    cem->leave();
    QTRY_COMPARE(changes.count(), before + 1);
    QCOMPARE(changes.last().at(0).toBool(), false);
    QVERIFY(!ann->isSpectating());

    // So does the session ending.
    ann->spectate(true, bobId);
    // Bob was not the first to join, and yet he can end the session for everyone. Ann follows him
    // at that moment, so her connection and her following end together.
    bob->endSessionForAll();
    QTRY_VERIFY(!ann->isConnected());
    QCOMPARE(changes.last().at(0).toBool(), false);
}

void tst_kvSessionPresence::thePointerTravelsWithThePose()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(ann && bob);
    const quint32 annId = ann->getLocalUser().getUserId();
    QSignalSpy toolChanges(ann, &kvNetworkSessionService::pointerToolActiveChanged);

    // The host reports the point under the cursor all the time, tool or not. The service decides
    // whether it goes out.
    kvSessionPose pose = poseAt(5);
    pose.pointing = true;
    pose.pointer = {{100, 0, -40}};
    // Without the tool the point stays home.
    ann->setLocalPose(pose);
    kvSessionPose seen;
    QTRY_VERIFY(bob->remotePose(annId, &seen));
    QVERIFY(!seen.pointing);

    // No new setLocalPose() follows. Switching the tool has to send the last pose again, or a user
    // who holds still would point at nothing for the others.
    ann->setPointerToolActive(true);
    QCOMPARE(toolChanges.count(), 1);
    QTRY_VERIFY(bob->remotePose(annId, &seen) && seen.pointing);
    QCOMPARE(seen.pointer[2], -40.0);

    ann->setPointerToolActive(false);
    QCOMPARE(toolChanges.last().at(0).toBool(), false);
    QTRY_VERIFY(bob->remotePose(annId, &seen) && !seen.pointing);

    // Leaving switches the tool off and takes the pose away.
    ann->setPointerToolActive(true);
    // Waits until the pointer is really out, so that leaving has something to take away. The tool
    // then goes off within leave() itself, while Bob learns of it through the server.
    QTRY_VERIFY(bob->remotePose(annId, &seen) && seen.pointing);
    ann->leave();
    QCOMPARE(toolChanges.last().at(0).toBool(), false);
    QTRY_VERIFY(!bob->remotePose(annId));
}

// The pointer shows only if the tool is on and the cursor is on the scene, so just one of the four
// combinations expects it.
void tst_kvSessionPresence::theOwnPointerIsTheOneTheOthersGet_data()
{
    QTest::addColumn<bool>("tool");
    QTest::addColumn<bool>("onTheScene");
    QTest::addColumn<bool>("shown");
    QTest::newRow("tool off, cursor on the scene") << false << true << false;
    QTest::newRow("tool off, cursor elsewhere") << false << false << false;
    QTest::newRow("tool on, cursor on the scene") << true << true << true;
    QTest::newRow("tool on, cursor elsewhere") << true << false << false;
}

void tst_kvSessionPresence::theOwnPointerIsTheOneTheOthersGet()
{
    // The host draws its own pointer from sharedPose(): whatever it shows
    // there, the others get, and nothing more.
    QFETCH(bool, tool);
    QFETCH(bool, onTheScene);
    QFETCH(bool, shown);
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(ann && bob);
    const quint32 annId = ann->getLocalUser().getUserId();
    // Set before the pose, so that the first pose sent is already final. The other way round, Bob
    // could get the right position with the pointer still missing and the comparison below would
    // fail now and then.
    ann->setPointerToolActive(tool);
    kvSessionPose pose = poseAt(9);
    pose.pointing = onTheScene;
    if (onTheScene)
        pose.pointer = {{100, 0, -40}};
    ann->setLocalPose(pose);
    // Available at once, without a round trip, so the host can draw its pointer as the cursor
    // moves.
    const kvSessionPose own = ann->sharedPose();
    QCOMPARE(own.pointing, shown);
    QVERIFY(own.position == pose.position);

    kvSessionPose seen;
    // Waiting for the position as well makes sure that the pose from this test has arrived before
    // its pointer is judged.
    QTRY_VERIFY(bob->remotePose(annId, &seen) && seen.position == pose.position);
    QCOMPARE(seen.pointing, shown);
    if (shown)
        QVERIFY(seen.pointer == own.pointer);
}

void tst_kvSessionPresence::aSceneLoadedDuringTheJoinReachesTheOthers()
{
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(bob);
    // Not made with joined(), because the handler below has to be connected before the join
    // starts.
    auto ann = std::make_unique<kvNetworkSessionService>();
    // The host's scene load finishes while the join is under way, after the
    // greeting left with the old profile.
    bool loaded = false;
    // join() reports progress while it is still waiting, which gives the handler its chance to act
    // in the middle. The flag makes the scene load once, although later reports pass the same
    // threshold.
    connect(ann.get(), &kvSessionService::progressChanged, this, [&](const QString&, int progress) {
        if (progress >= 33 && !loaded) {
            loaded = true;
            ann->setLocalScene(QStringLiteral("assembly.gltf"), 0x1234u, QString());
        }
    });
    ann->join(link(QStringLiteral("review")), QStringLiteral("Ann"), QColor(0, 0, 0, 0), QString(), QString(), 0);
    QVERIFY(ann->isConnected());
    QVERIFY(loaded);
    const quint32 annId = ann->getLocalUser().getUserId();
    // Returns an empty name while Ann is missing from Bob's list, so QTRY_COMPARE keeps asking
    // until she appears with her scene.
    auto sceneOfAnn = [&] {
        for (const kvdSessionUser& user : bob->getUsers())
            if (user.getUserId() == annId)
                return user.getProjectName();
        return QString();
    };
    QTRY_COMPARE(sceneOfAnn(), QStringLiteral("assembly.gltf"));
    // Handed over so that cleanup() destroys her with the others, before the server.
    m_clients.push_back(std::move(ann));
}

// Supplies main() with the QApplication that cleanup() asks for open widgets. The moc file is
// included because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(tst_kvSessionPresence)
#include "tst_kvSessionPresence.moc"
