/*
 * Checks how a rate limit lets poses through and how a tick batches the members who moved, without
 * a server or a socket. Each test builds a relay whose clock is a lambda over m_now, so time
 * passes just where the test assigns it. A pose is offered together with its sender's token
 * bucket, which the caller owns. One that passes marks the sender as moved, and takeTick then
 * collects the movers, asking the caller for their newest pose.
 */
#include "kvSessionPoseRelay.h"

#include <QtTest>

#include <algorithm>

// The pose relay alone, on a clock the test moves.
class tst_kvSessionPoseRelay : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void theBucketPassesBurstsAndTheRate_data();
    void theBucketPassesBurstsAndTheRate();
    void aTickBatchesEachMoverOnce_data();
    void aTickBatchesEachMoverOnce();
    void aDroppedPoseIsNoMove();

private:
    qint64 m_now = 0;
};

void tst_kvSessionPoseRelay::init()
{
    // Runs before each data row too, so no row starts at the time an earlier one left behind.
    m_now = 1000000;
}

namespace {
// A pose sent this many ms after the start, and whether it passes.
struct Send
{
    qint64 at;
    bool passes;
};

QVector<Send> burst(qint64 at, int passing, int dropped = 0)
{
    QVector<Send> sends(passing, Send{at, true});
    sends.append(QVector<Send>(dropped, Send{at, false}));
    return sends;
}

kvSessionPose poseAt(double x)
{
    kvSessionPose pose;
    pose.position = {{x, 0, 0}};
    return pose;
}
} // namespace

// QFETCH and addColumn carry the list in a QVariant, which needs the type declared here, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(QVector<Send>)

void tst_kvSessionPoseRelay::theBucketPassesBurstsAndTheRate_data()
{
    // 30 a second with bursts of 10: one token comes back every 33.3 ms.
    QTest::addColumn<QVector<Send>>("sends");
    QTest::newRow("a burst passes, what goes beyond it is dropped") << burst(0, 10, 3);
    // 30 tokens a second are 0.03 a millisecond: 33 ms give 0.99, too little, and 34 ms give 1.02.
    // The drop at 33 must not cost the fraction gathered so far. The pass leaves 0.02, so 35
    // fails.
    QTest::newRow("an empty bucket has a token again after a third of 100 ms")
        << burst(0, 10) + QVector<Send>{{33, false}, {34, true}, {35, false}};
    // Sends 34 ms apart earn 1.02 tokens for each one spent, so the emptied bucket keeps up.
    QTest::newRow("at the rate, every pose passes") << [] {
        QVector<Send> sends = burst(0, 10);
        for (int i = 1; i <= 90; ++i)
            sends.append({i * 34, true});
        return sends;
    }();
    // 60 s would earn 1800 tokens; the cap of 10 makes the eleventh pose fail.
    QTest::newRow("a long pause refills no more than a burst") << burst(0, 10) + burst(60000, 10, 1);
    // One of ten tokens is spent, 1 ms adds 0.03, nine more go, and 0.03 is left for the last.
    QTest::newRow("a fraction of a token lets no pose through") << burst(0, 1) + burst(1, 9, 1);
}

void tst_kvSessionPoseRelay::theBucketPassesBurstsAndTheRate()
{
    QFETCH(QVector<Send>, sends);
    const qint64 start = m_now;
    kvSessionPoseRelay relay([this] { return m_now; });
    kvSessionPoseRelay::Bucket bucket;
    for (int i = 0; i < sends.size(); ++i) {
        m_now = start + sends.at(i).at;
        QVERIFY2(relay.offer(&bucket, 1) == sends.at(i).passes, qPrintable(QString::number(i)));
    }
}

void tst_kvSessionPoseRelay::aTickBatchesEachMoverOnce_data()
{
    QTest::addColumn<QVector<quint32>>("senders"); // in the order they send
    QTest::addColumn<QVector<quint32>>("present"); // members at the tick
    QTest::addColumn<QVector<quint32>>("batch");   // who is in it
    QTest::newRow("nobody moved") << QVector<quint32>{} << QVector<quint32>{1, 2} << QVector<quint32>{};
    QTest::newRow("each mover once, however often it sent")
        << QVector<quint32>{1, 2, 1, 1, 3} << QVector<quint32>{1, 2, 3, 4} << QVector<quint32>{1, 2, 3};
    QTest::newRow("one who left before the tick is left out")
        << QVector<quint32>{1, 2} << QVector<quint32>{2} << QVector<quint32>{2};
    QTest::newRow("all movers gone") << QVector<quint32>{5} << QVector<quint32>{1} << QVector<quint32>{};
}

void tst_kvSessionPoseRelay::aTickBatchesEachMoverOnce()
{
    QFETCH(QVector<quint32>, senders);
    QFETCH(QVector<quint32>, present);
    QFETCH(QVector<quint32>, batch);
    kvSessionPoseRelay relay([this] { return m_now; });
    QHash<quint32, kvSessionPoseRelay::Bucket> buckets;
    QHash<quint32, kvSessionPose> newest;
    for (int i = 0; i < senders.size(); ++i) {
        QVERIFY(relay.offer(&buckets[senders.at(i)], senders.at(i)));
        // The x is the index of the send: for 1, 2, 1, 1, 3 the newest pose of sender 1 has x = 3.
        newest[senders.at(i)] = poseAt(i);
    }
    QCOMPARE(relay.hasMoved(), !senders.isEmpty());
    // Null stands for a member who is gone, and the relay leaves that one out of the batch.
    const auto poseOf = [&](quint32 userId) -> const kvSessionPose* {
        return present.contains(userId) ? &newest[userId] : nullptr;
    };
    const QVector<kvSessionMessage::PoseOf> poses = relay.takeTick(poseOf);
    QVector<quint32> ids;
    for (const kvSessionMessage::PoseOf& entry : poses) {
        ids.append(entry.from);
        // The newest pose at the tick, not the first of the interval.
        QCOMPARE(entry.pose, newest.value(entry.from));
    }
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, batch);
    // A tick takes what waited: the next one has nothing until someone moves.
    QVERIFY(!relay.hasMoved());
    QVERIFY(relay.takeTick(poseOf).isEmpty());
}

void tst_kvSessionPoseRelay::aDroppedPoseIsNoMove()
{
    kvSessionPoseRelay relay([this] { return m_now; });
    kvSessionPoseRelay::Bucket bucket;
    // Empty and refilled just now, so no elapsed time can earn a token. The lookup below has a
    // pose for anyone, so the empty batch shows that the refused offer marked nobody.
    bucket.tokens = 0;
    bucket.refilled = m_now;
    QVERIFY(!relay.offer(&bucket, 7));
    QVERIFY(!relay.hasMoved());
    const kvSessionPose pose = poseAt(1);
    QVERIFY(relay.takeTick([&](quint32) { return &pose; }).isEmpty());
}

QTEST_GUILESS_MAIN(tst_kvSessionPoseRelay)
#include "tst_kvSessionPoseRelay.moc"
