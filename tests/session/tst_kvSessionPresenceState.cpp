/*
 * Runs a presence state object with no server, network or real clock behind it: the fixture
 * supplies the function that sends, the flag that says whether there is a connection, and the
 * time. Each message sent makes a round trip through the codec before it is recorded, so the tests
 * compare what a receiver would decode. Tests move the clock by hand to decide whether a pose goes
 * at once or has to wait, and then run the event loop to let a waiting pose leave. The remaining
 * tests cover the pointer tool, the poses and following of other participants, and the two
 * distances.
 */
#include "kvSessionCodec.h"
#include "kvSessionPresenceState.h"
#include "kvSessionProtocol.h"

#include <QtTest>

#include <memory>

namespace {
// A pose told apart by its x; "pointing" ones carry a picked point.
kvSessionPose pose(double x, bool pointing = false)
{
    // The picked point is filled in even when the pose is not pointing, so the flag alone tells
    // the two kinds apart.
    kvSessionPose p;
    p.position = {{x, 200, 3000}};
    p.pointing = pointing;
    p.pointer = {{x, 0, 0}};
    return p;
}

kvSessionParticipant participant(quint32 id)
{
    kvSessionParticipant p;
    p.userId = id;
    p.name = QStringLiteral("P%1").arg(id);
    return p;
}
} // namespace

// The presence state alone: the test is the connection and moves the clock.
class tst_kvSessionPresenceState : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void posesAreThrottledToTheNewest_data();
    void posesAreThrottledToTheNewest();
    void nothingGoesOutWithoutAConnectionOrAView();
    void aNewConnectionGetsThePoseAgain();
    void thePointGoesOnlyWithThePointerTool_data();
    void thePointGoesOnlyWithThePointerTool();
    void aListKeepsThePosesOfItsMembers_data();
    void aListKeepsThePosesOfItsMembers();
    void followingChangesOnlyWhenItDoes();
    void distances_data();
    void distances();

private:
    // x of every pose sent, as the server reads them.
    QVector<double> sentX() const;
    // Runs the event loop until no pose is waiting. The fixture's clock stands still meanwhile, so
    // a pose that leaves here is stamped with the m_now of the last step.
    void waitForTheSlot() { QTRY_VERIFY(!m_state->isPoseWaiting()); }

    // Built anew by init() for each test function and each data row, so no pose, mode or distance
    // carries over.
    std::unique_ptr<kvSessionPresenceState> m_state;
    QVector<kvSessionMessage> m_sent;
    bool m_connected = true;
    // Milliseconds, moved only by the tests. The state reads it through a lambda, so a new value
    // counts from its next look at the clock.
    qint64 m_now = 0;
};

void tst_kvSessionPresenceState::init()
{
    m_sent.clear();
    m_connected = true;
    m_now = 1000;
    m_state = std::make_unique<kvSessionPresenceState>(
        [this](const kvSessionMessage& message) {
            // A message that the codec cannot read back is left out of m_sent, so it shows up as a
            // missing pose in the test that sent it.
            kvSessionMessage read;
            QString error;
            if (kvSessionCodec::decode(kvSessionCodec::encode(message), &read, &error))
                m_sent.append(read);
            else
                qWarning() << "not a valid message:" << error;
        },
        [this] { return m_connected; });
    m_state->setClock([this] { return m_now; });
}

QVector<double> tst_kvSessionPresenceState::sentX() const
{
    QVector<double> xs;
    for (const kvSessionMessage& message : m_sent) {
        if (message.type == kvSessionMessage::Type::Pose)
            xs.append(message.pose.position[0]);
    }
    return xs;
}

void tst_kvSessionPresenceState::posesAreThrottledToTheNewest_data()
{
    // Steps: "<ms>:<x>" sets the pose with that x at that time; "wait" lets
    // a waiting pose go out in its slot.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QVector<double>>("sent");
    // Rounds up, so that the allowed rate is never exceeded: a limit of 30 a second would give
    // 1029 / 30 = 34 ms, where plain division gives 33.
    const int interval = (1000 + kvSessionProtocol::MaxPosesPerSecond - 1) / kvSessionProtocol::MaxPosesPerSecond;
    QTest::newRow("the first pose goes at once") << "0:1" << QVector<double>{1};
    QTest::newRow("within the interval only the newest follows, in the next slot")
        << "0:1 10:2 20:3 wait" << QVector<double>{1, 3};
    // One millisecond short of the interval is the last moment that must still hold the pose back;
    // the next row takes the first moment that must not. There is no "wait" here, so pose 2 is
    // still waiting at the comparison.
    QTest::newRow("within the interval nothing goes before the slot")
        << QStringLiteral("0:1 %1:2").arg(interval - 1) << QVector<double>{1};
    QTest::newRow("a whole interval later it goes at once")
        << QStringLiteral("0:1 %1:2").arg(interval) << QVector<double>{1, 2};
    QTest::newRow("the same pose again is not sent") << "0:1 100:1" << QVector<double>{1};
    // Pose 2 waits from 10 ms on, then pose 1 replaces it at 20 ms. That equals the last pose
    // sent, so the slot passes without a message.
    QTest::newRow("back to the sent pose before the slot: nothing to send")
        << "0:1 10:2 20:1 wait" << QVector<double>{1};
    // The clock still reads 10 when pose 2 leaves in its slot, so pose 3 at interval + 10 comes
    // exactly one interval after it.
    QTest::newRow("the slot counts from the pose it sent")
        << QStringLiteral("0:1 10:2 wait %1:3 wait").arg(interval + 10) << QVector<double>{1, 2, 3};
}

void tst_kvSessionPresenceState::posesAreThrottledToTheNewest()
{
    QFETCH(QString, steps);
    QFETCH(QVector<double>, sent);
    // Step times count from here: init() sets the clock to 1000, so "10:2" sets pose 2 at 1010.
    const qint64 start = m_now;
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        if (step == QLatin1String("wait")) {
            waitForTheSlot();
            continue;
        }
        m_now = start + step.section(QLatin1Char(':'), 0, 0).toLongLong();
        m_state->setLocalPose(pose(step.section(QLatin1Char(':'), 1).toDouble()));
    }
    QCOMPARE(sentX(), sent);
}

void tst_kvSessionPresenceState::nothingGoesOutWithoutAConnectionOrAView()
{
    // Connected, but no view has told a pose yet.
    m_state->schedulePose();
    QVERIFY(!m_state->isPoseWaiting());
    QVERIFY(m_sent.isEmpty());

    m_connected = false;
    m_state->setLocalPose(pose(1));
    // The pose is refused for sending but still stored, which is what lets schedulePose() send it
    // once there is a connection.
    QVERIFY(m_sent.isEmpty());
    QCOMPARE(m_state->localPose(), pose(1));
    // The join's end sends what the view told meanwhile.
    m_connected = true;
    m_state->schedulePose();
    QCOMPARE(sentX(), QVector<double>{1});

    // A pose waiting for its slot when the connection goes stays home.
    m_now += 10;
    // Pose 1 went out at 1000 and the clock now reads 1010, inside the interval, so this one has
    // to wait.
    m_state->setLocalPose(pose(2));
    QVERIFY(m_state->isPoseWaiting());
    m_connected = false;
    // The connection is looked at again when the slot comes: the waiting ends, but nothing is
    // sent.
    waitForTheSlot();
    QCOMPARE(sentX(), QVector<double>{1});
}

void tst_kvSessionPresenceState::aNewConnectionGetsThePoseAgain()
{
    m_state->setLocalPose(pose(1));
    m_now += 10;
    m_state->setLocalPose(pose(2));
    QVERIFY(m_state->isPoseWaiting());
    // Drops the waiting pose 2 without sending it; the local pose itself stays, ready for the next
    // schedulePose().
    m_state->stopSending();
    QVERIFY(!m_state->isPoseWaiting());
    QCOMPARE(sentX(), QVector<double>{1});
    // The next connection keeps to the interval of the last pose sent.
    m_state->schedulePose();
    // The clock has not moved since 1010 and pose 1 left at 1000, so stopSending() must not have
    // cleared the time of the last pose.
    QVERIFY(m_state->isPoseWaiting());
    waitForTheSlot();
    QCOMPARE(sentX(), (QVector<double>{1, 2}));
    // Its server knows nothing yet: the unchanged pose goes again.
    m_state->stopSending();
    // Moves past the interval, so that the repeated pose goes at once and the comparison needs no
    // wait.
    m_now += 100;
    m_state->schedulePose();
    QCOMPARE(sentX(), (QVector<double>{1, 2, 2}));
}

void tst_kvSessionPresenceState::thePointGoesOnlyWithThePointerTool_data()
{
    QTest::addColumn<bool>("tool");
    QTest::addColumn<bool>("viewPoints");
    QTest::addColumn<bool>("sentPointing");
    QTest::newRow("tool on, the view points") << true << true << true;
    QTest::newRow("tool off, the view points") << false << true << false;
    QTest::newRow("tool on, nothing under the pointer") << true << false << false;
    QTest::newRow("tool off, nothing under the pointer") << false << false << false;
}

void tst_kvSessionPresenceState::thePointGoesOnlyWithThePointerTool()
{
    QFETCH(bool, tool);
    QFETCH(bool, viewPoints);
    QFETCH(bool, sentPointing);
    // The setter returns whether the value changed. A new state has the tool off, so switching it
    // on gives true and switching it off gives false.
    QCOMPARE(m_state->setPointerToolActive(tool), tool);
    m_state->setLocalPose(pose(1, viewPoints));
    QCOMPARE(m_sent.size(), 1);
    QCOMPARE(m_sent.last().pose.pointing, sentPointing);
    // What the host shows of its own pointer is what the others got.
    QCOMPARE(m_state->sharedPose(), m_sent.last().pose);

    // Switching the tool changes what the others see of the same pose.
    m_now += 100;
    QVERIFY(m_state->setPointerToolActive(!tool));
    QVERIFY(!m_state->setPointerToolActive(!tool));
    const bool pointingNow = !tool && viewPoints;
    // Only a pointing view makes the switch visible to others. With nothing under the pointer the
    // shared pose stays equal to the one sent, and no second message goes out.
    QCOMPARE(m_sent.size(), viewPoints ? 2 : 1);
    QCOMPARE(m_sent.last().pose.pointing, viewPoints ? pointingNow : sentPointing);
    QCOMPARE(m_state->sharedPose().pointing, pointingNow);
    // The local pose keeps what the view said.
    QCOMPARE(m_state->localPose().pointing, viewPoints);
}

void tst_kvSessionPresenceState::aListKeepsThePosesOfItsMembers_data()
{
    QTest::addColumn<QVector<quint32>>("listed");
    QTest::addColumn<quint32>("followed");
    QTest::addColumn<bool>("followedGone");
    QTest::newRow("everyone stays") << QVector<quint32>{1, 2, 3} << 2u << false;
    QTest::newRow("one left, not the followed") << QVector<quint32>{1, 2} << 2u << false;
    QTest::newRow("the followed left") << QVector<quint32>{1, 3} << 2u << true;
    QTest::newRow("following nobody in particular") << QVector<quint32>{1} << 0u << false;
    QTest::newRow("an empty list") << QVector<quint32>{} << 3u << true;
}

void tst_kvSessionPresenceState::aListKeepsThePosesOfItsMembers()
{
    QFETCH(QVector<quint32>, listed);
    QFETCH(quint32, followed);
    QFETCH(bool, followedGone);
    // Participant 1 gets no pose, so being listed must not be enough to create one.
    for (quint32 id : {2u, 3u})
        m_state->setRemotePose(id, pose(id));
    QVERIFY(m_state->setSpectating(true, followed));
    QVector<kvSessionParticipant> list;
    for (quint32 id : listed)
        list.append(participant(id));
    // True only when the followed participant is missing from the list. Following id 0 means
    // nobody in particular, so the list {1} loses no one.
    QCOMPARE(m_state->keepOnly(list), followedGone);
    for (quint32 id : {2u, 3u}) {
        kvSessionPose kept;
        QCOMPARE(m_state->remotePose(id, &kept), listed.contains(id));
        if (listed.contains(id))
            QCOMPARE(kept, pose(id));
    }
    // Counts only the listed ids that had a pose: the list {1, 3} leaves 0 + 1 = 1.
    QCOMPARE(m_state->remotePoses().size(), int(listed.contains(2)) + int(listed.contains(3)));
}

void tst_kvSessionPresenceState::followingChangesOnlyWhenItDoes()
{
    QVERIFY(!m_state->setSpectating(false, 0));
    QVERIFY(m_state->setSpectating(true, 4));
    QVERIFY(!m_state->setSpectating(true, 4));
    QCOMPARE(m_state->spectatedUser(), 4u);
    QVERIFY(m_state->follows(4));
    QVERIFY(!m_state->follows(5));
    // Following the view without anyone in particular follows no id.
    QVERIFY(m_state->setSpectating(true, 0));
    QVERIFY(!m_state->follows(0));
    QVERIFY(m_state->isSpectating());
    QVERIFY(m_state->setSpectating(false, 0));
    QCOMPARE(m_state->spectatedUser(), 0u);
}

void tst_kvSessionPresenceState::distances_data()
{
    QTest::addColumn<float>("opaque");
    QTest::addColumn<float>("transparent");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<float>("opaqueAfter");
    QTest::addColumn<float>("transparentAfter");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("new distances") << 2500.0f << 800.0f << true << 2500.0f << 800.0f;
    QTest::newRow("zero is a distance") << 0.0f << 0.0f << true << 0.0f << 0.0f;
    QTest::newRow("the defaults again") << 1000.0f << 400.0f << false << 1000.0f << 400.0f;
    // Refused values return false and leave the defaults of 1000 and 400 in place; zero, two rows
    // up, is still accepted.
    QTest::newRow("negative") << -1.0f << -400.0f << false << 1000.0f << 400.0f;
    QTest::newRow("not a number") << nan << nan << false << 1000.0f << 400.0f;
}

void tst_kvSessionPresenceState::distances()
{
    QFETCH(float, opaque);
    QFETCH(float, transparent);
    QFETCH(bool, changed);
    QFETCH(float, opaqueAfter);
    QFETCH(float, transparentAfter);
    QCOMPARE(m_state->setOpaqueDistance(opaque), changed);
    QCOMPARE(m_state->setTransparentDistance(transparent), changed);
    QCOMPARE(m_state->opaqueDistance(), opaqueAfter);
    QCOMPARE(m_state->transparentDistance(), transparentAfter);
}

QTEST_MAIN(tst_kvSessionPresenceState)
#include "tst_kvSessionPresenceState.moc"
