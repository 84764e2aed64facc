/*
 * Checks how a session keeps the seat of a member who dropped, and which ids joiners get. A seat
 * goes through three stages: idFor gives an id, hold keeps the seat under a token for the grace,
 * and releaseExpired gives it up once the grace is over. Until then takeBack returns the seat
 * whole; afterwards the token brings back just the id, and that once. The table reads its time
 * through a lambda over m_now, so a test moves the clock first and then calls releaseExpired for
 * the expiry to take effect.
 */
#include "kvSessionSeats.h"

#include "kvSessionProtocol.h"

#include <QtTest>

// The seats of one session alone, on a clock the test moves.
class tst_kvSessionSeats : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void aHeldSeatIsGivenUpWhenItsGraceIsOver_data();
    void aHeldSeatIsGivenUpWhenItsGraceIsOver();
    void aSeatTakenBackIsAsItWasLeft();
    void idsForJoiners_data();
    void idsForJoiners();
    void givenUpSeatsAreBounded();
    void theNextExpiryIsTheNearestGrace_data();
    void theNextExpiryIsTheNearestGrace();
    void tokensDiffer();

private:
    kvSessionSeats seats(int graceMs = 30000, int maxParticipants = 64);
    static kvSessionParticipant member(quint32 userId, quint32 color = 0xff336699);

    qint64 m_now = 0;
};

void tst_kvSessionSeats::init()
{
    // Reset for each data row as well, since most tests leave the clock moved on.
    m_now = 1000000;
}

kvSessionSeats tst_kvSessionSeats::seats(int graceMs, int maxParticipants)
{
    kvSessionServerOptions options;
    options.seatGraceMs = graceMs;
    options.maxParticipantsPerSession = maxParticipants;
    // The lambda reads m_now whenever the table asks, so later changes of the clock reach a table
    // already built. It holds this, so the table must not outlive the test object.
    return kvSessionSeats(options, [this] { return m_now; });
}

kvSessionParticipant tst_kvSessionSeats::member(quint32 userId, quint32 color)
{
    kvSessionParticipant profile;
    profile.userId = userId;
    profile.name = QStringLiteral("Member %1").arg(userId);
    profile.color = color;
    return profile;
}

void tst_kvSessionSeats::aHeldSeatIsGivenUpWhenItsGraceIsOver_data()
{
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("kept");
    QTest::newRow("at once") << 30000 << qint64(0) << true;
    QTest::newRow("just before the grace is over") << 30000 << qint64(29999) << true;
    // The end of the grace belongs to "over": a seat held at 1000000 for 30000 ms is still kept at
    // 1029999 and released at 1030000.
    QTest::newRow("when the grace is over") << 30000 << qint64(30000) << false;
    QTest::newRow("long after") << 30000 << qint64(3600 * 1000) << false;
    QTest::newRow("a short grace") << 500 << qint64(501) << false;
}

void tst_kvSessionSeats::aHeldSeatIsGivenUpWhenItsGraceIsOver()
{
    QFETCH(int, graceMs);
    QFETCH(qint64, elapsed);
    QFETCH(bool, kept);
    kvSessionSeats table = seats(graceMs);
    // Id 1 has to be given out by the table itself, so that it counts as used when the seat is
    // held. Otherwise the last check could get 1 merely as the first new id.
    QCOMPARE(table.idFor({}, 0), 1u);
    table.hold("token-1", member(1), {}, false);
    m_now += elapsed;
    const QVector<quint32> released = table.releaseExpired();
    QCOMPARE(released.isEmpty(), kept);
    QCOMPARE(table.held().contains("token-1"), kept);
    kvSessionSeats::HeldSeat seat;
    // A held seat can be taken back whole; a released one cannot, even with the right token.
    QCOMPARE(table.takeBack("token-1", &seat), kept);
    if (!kept) {
        QCOMPARE(released, QVector<quint32>{1});
        // Late, but with its token: its own id again, as a new arrival.
        QCOMPARE(table.idFor("token-1", 0), 1u);
    }
}

void tst_kvSessionSeats::aSeatTakenBackIsAsItWasLeft()
{
    kvSessionSeats table = seats();
    kvSessionPose pose;
    pose.position = {{1, 2, 3}};
    pose.fieldOfView = 30;
    // The token is the key, and the pose with its flag is stored beside the profile. Holding marks
    // the profile as away, although member() did not set that, and fixes the end of the grace from
    // the clock at this moment.
    const kvSessionSeats::HeldSeat& kept = table.hold("token-7", member(7, 0xffaa0000), pose, true);
    QVERIFY(kept.profile.away);
    QCOMPARE(kept.until, m_now + 30000);

    kvSessionSeats::HeldSeat seat;
    QVERIFY(!table.takeBack("another", &seat));
    // An empty token never matches a seat, so a newcomer without one cannot land on a held seat.
    QVERIFY(!table.takeBack({}, &seat));
    QVERIFY(table.takeBack("token-7", &seat));
    QCOMPARE(seat.profile.userId, 7u);
    QCOMPARE(seat.profile.color, 0xffaa0000u);
    QCOMPARE(seat.lastPose, pose);
    QVERIFY(seat.hasPose);
    // Taken once: the token does not take it again, and nothing is given up.
    QVERIFY(!table.takeBack("token-7", &seat));
    // Twice the grace passes. Had takeBack left the entry in place, it would now be released and
    // remembered as given up, although its owner is back.
    m_now += 60000;
    QVERIFY(table.releaseExpired().isEmpty());
    QCOMPARE(table.givenUpCount(), 0);
}

namespace {
// A joiner: the token it brings, the id it asks for, the id it gets. One
// whose `drop` is set leaves its seat held right after it joined.
struct Joiner
{
    QByteArray token;
    quint32 requested;
    quint32 expected;
    bool drop;
};
} // namespace

Q_DECLARE_METATYPE(QVector<Joiner>)

void tst_kvSessionSeats::idsForJoiners_data()
{
    // Each joiner that drops holds its seat under "t<its id>", given up
    // (the grace runs out) before the next joiner comes.
    QTest::addColumn<QVector<Joiner>>("joiners");
    // A token the table does not know is no error: its bearer is treated as a newcomer and gets
    // the next id.
    QTest::newRow("new ids count up") << QVector<Joiner>{
        {{}, 0, 1, false}, {{}, 0, 2, false}, {"unknown", 0, 3, false}};
    // The counter moves past an id granted on request, so the next newcomer gets 10 and can't run
    // into 9 later.
    QTest::newRow("an id asked for that was never given") << QVector<Joiner>{{{}, 9, 9, false}, {{}, 0, 10, false}};
    QTest::newRow("an id asked for that was given goes to no one else")
        << QVector<Joiner>{{{}, 0, 1, false}, {{}, 1, 2, false}};
    QTest::newRow("a given-up seat's token brings its id back")
        << QVector<Joiner>{{{}, 0, 1, true}, {{}, 0, 2, false}, {"t1", 0, 1, false}};
    QTest::newRow("the token wins over the id asked for") << QVector<Joiner>{{{}, 0, 1, true}, {"t1", 5, 1, false}};
    // The first use of "t1" consumes the remembered id. The second finds nothing and gets 2, so
    // two members never share id 1.
    QTest::newRow("a given-up seat's id comes back once")
        << QVector<Joiner>{{{}, 0, 1, true}, {"t1", 0, 1, false}, {"t1", 0, 2, false}};
    // Without the token, asking for 1 is not enough even though nobody sits there: the id stays
    // reserved for the token's bearer.
    QTest::newRow("a given-up seat's id is not asked for by another")
        << QVector<Joiner>{{{}, 0, 1, true}, {{}, 1, 2, false}};
}

void tst_kvSessionSeats::idsForJoiners()
{
    QFETCH(QVector<Joiner>, joiners);
    kvSessionSeats table = seats();
    for (const Joiner& joiner : joiners) {
        const quint32 id = table.idFor(joiner.token, joiner.requested);
        QCOMPARE(id, joiner.expected);
        if (joiner.drop) {
            table.hold("t" + QByteArray::number(id), member(id), {}, false);
            // Exactly the default grace of seats(), which is just enough for the release in the
            // next line.
            m_now += 30000;
            QCOMPARE(table.releaseExpired(), QVector<quint32>{id});
        }
    }
}

void tst_kvSessionSeats::givenUpSeatsAreBounded()
{
    // A few full sessions' worth are remembered, the oldest forgotten first.
    const int maxParticipants = 2;
    kvSessionSeats table = seats(1000, maxParticipants);
    // With 2 participants the bound is 4 * 2 = 8, and 11 seats are given up, three more than fit.
    const int seatCount = 4 * maxParticipants + 3;
    for (int i = 0; i < seatCount; ++i) {
        // The seats are held but not yet given up, so they do not count against the bound until
        // releaseExpired runs, and the full 11 are reported there.
        const quint32 id = table.idFor({}, 0);
        table.hold("t" + QByteArray::number(id), member(id), {}, false);
    }
    m_now += 1000;
    QCOMPARE(table.releaseExpired().size(), seatCount);
    QCOMPARE(table.givenUpCount(), 4 * maxParticipants);
    // Which ones were forgotten depends on the order they were given up in;
    // a forgotten token gets a new id, a remembered one its own.
    int ownIds = 0;
    // Ids 1 to 11 are used up, so a forgotten token gets 12 or more and can't match its own number
    // by chance. The count is therefore exactly the number of remembered seats.
    for (int i = 1; i <= seatCount; ++i)
        if (table.idFor("t" + QByteArray::number(i), 0) == quint32(i))
            ++ownIds;
    QCOMPARE(ownIds, 4 * maxParticipants);
}

void tst_kvSessionSeats::theNextExpiryIsTheNearestGrace_data()
{
    QTest::addColumn<QVector<qint64>>("heldAt"); // ms after the start, grace 1000
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("wait");
    // -1 means there is nothing to wait for, as distinct from 0, which means a seat is due now.
    QTest::newRow("nothing held") << QVector<qint64>{} << qint64(0) << qint64(-1);
    QTest::newRow("one, at once") << QVector<qint64>{0} << qint64(0) << qint64(1000);
    QTest::newRow("one, half way") << QVector<qint64>{0} << qint64(400) << qint64(600);
    // The graces end at 1300, 1100 and 1200. At 300 the nearest is 800 ms away, though that seat
    // was neither the first nor the last one held.
    QTest::newRow("the earliest of several") << QVector<qint64>{300, 100, 200} << qint64(300) << qint64(800);
    // The first grace ended at 1000, 200 ms ago; the wait is clamped to 0 and not reported as
    // -200.
    QTest::newRow("one overdue") << QVector<qint64>{0, 500} << qint64(1200) << qint64(0);
}

void tst_kvSessionSeats::theNextExpiryIsTheNearestGrace()
{
    QFETCH(QVector<qint64>, heldAt);
    QFETCH(qint64, now);
    QFETCH(qint64, wait);
    const qint64 start = m_now;
    kvSessionSeats table = seats(1000);
    for (const qint64 at : heldAt) {
        // Holds follow the row's order, so the clock may step back between them. Each seat keeps
        // the end computed when it was held.
        m_now = start + at;
        const quint32 id = table.idFor({}, 0);
        table.hold("t" + QByteArray::number(id), member(id), {}, false);
    }
    m_now = start + now;
    QCOMPARE(table.msUntilNextExpiry(), wait);
}

void tst_kvSessionSeats::tokensDiffer()
{
    const QByteArray first = kvSessionSeats::newToken();
    // The cast gives QCOMPARE two operands of the same type, which it requires.
    QCOMPARE(first.size(), int(kvSessionProtocol::SeatTokenSize));
    QVERIFY(first != kvSessionSeats::newToken());
}

QTEST_GUILESS_MAIN(tst_kvSessionSeats)
#include "tst_kvSessionSeats.moc"
