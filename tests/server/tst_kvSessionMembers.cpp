/*
 * Checks that a session's members and its kept seats are counted, listed, coloured and addressed
 * as one table. A Fixture fills the table from two maps of user id to colour: kept seats go in
 * through seats().hold, members as peers that the fixture owns. Its send callback notes just the
 * receiver's id, so a broadcast can be checked without a socket. The clock stands at 0, so nothing
 * ages during a test.
 */
#include "kvSessionMembers.h"
#include "kvSessionPalette.h"

#include <QtTest>

#include <memory>
#include <vector>

// One session's members and kept seats alone, without a network.
class tst_kvSessionMembers : public QObject
{
    Q_OBJECT
private slots:
    void autoTakesAColourNoOneElseWears_data();
    void autoTakesAColourNoOneElseWears();
    void theListAndThePosesHoldKeptSeatsToo();
    void aMessageGoesToAllButTheOneLeftOut();
};

using Colours = QMap<quint32, quint32>; // user id -> colour

namespace {
quint32 palette(int index)
{
    // Sets the alpha byte to opaque; a colour with alpha 0 would not count as worn.
    return 0xFF000000u | kvSessionPalette::entries().at(index).rgb;
}

// A session with members (id -> colour) and kept seats (id -> colour).
struct Fixture
{
    // The callback captures this to reach sentTo, so a fixture must stay where it was built.
    explicit Fixture(const Colours& members, const Colours& kept = {})
        : table(
            kvSessionServerOptions(), [] { return qint64(0); },
            [this](kvSessionServerPeer* peer, const QByteArray&) { sentTo.append(peer->userId); })
    {
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            kvSessionParticipant profile;
            profile.userId = it.key();
            profile.color = it.value();
            kvSessionPose pose;
            // A kept seat has a pose from the start, while a member has one only after a test sets
            // pose.known.
            pose.position = {{double(it.key()), 0, 0}};
            table.seats().hold(QByteArray::number(it.key()), profile, pose, true);
        }
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            auto peer = std::make_unique<kvSessionServerPeer>();
            peer->userId = it.key();
            peer->profile.userId = it.key();
            peer->profile.color = it.value();
            // User 5 sits on "seat5", the name bySeat is asked for later. Kept seats use the bare
            // number, so the two kinds cannot collide.
            peer->seat = "seat" + QByteArray::number(it.key());
            table.insert(peer.get());
            // The table already has the raw pointer; moving the unique_ptr does not move the peer,
            // so that pointer stays valid.
            peers.push_back(std::move(peer));
        }
    }
    // Declared before the table and so destroyed after it: the peers outlive the table that points
    // to them.
    std::vector<std::unique_ptr<kvSessionServerPeer>> peers;
    kvSessionMembers table;
    QVector<quint32> sentTo;
};
} // namespace

// The comma in QMap<quint32, quint32> would split a macro argument, hence the alias here and in
// QFETCH.
Q_DECLARE_METATYPE(Colours)

void tst_kvSessionMembers::autoTakesAColourNoOneElseWears_data()
{
    QTest::addColumn<Colours>("members");
    QTest::addColumn<Colours>("kept");
    QTest::addColumn<quint32>("userId");
    // 0 asks for an automatic colour; another value is a choice to be kept.
    QTest::addColumn<quint32>("requested");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("a chosen colour stays, even when worn")
        << Colours{{1, palette(0)}} << Colours{} << 2u << palette(0) << palette(0);
    QTest::newRow("auto in an empty session: the first") << Colours{} << Colours{} << 1u << 0u << palette(0);
    QTest::newRow("auto skips the members' colours")
        << Colours{{1, palette(0)}, {2, palette(1)}} << Colours{} << 3u << 0u << palette(2);
    QTest::newRow("auto skips a kept seat's colour")
        << Colours{{1, palette(0)}} << Colours{{2, palette(1)}} << 3u << 0u << palette(2);
    // User 1 itself wears entry 0. Were that counted, entries 0 and 1 would both be taken and it
    // would move to entry 2.
    QTest::newRow("its own colour does not count against it")
        << Colours{{1, palette(0)}, {2, palette(1)}} << Colours{} << 1u << 0u << palette(0);
    QTest::newRow("a transparent colour is no colour worn")
        << Colours{{1, 0x00123456u}} << Colours{} << 2u << 0u << palette(0);
}

void tst_kvSessionMembers::autoTakesAColourNoOneElseWears()
{
    QFETCH(Colours, members);
    QFETCH(Colours, kept);
    QFETCH(quint32, userId);
    QFETCH(quint32, requested);
    QFETCH(quint32, expected);
    Fixture fixture(members, kept);
    QCOMPARE(fixture.table.colorFor(userId, requested), expected);
}

void tst_kvSessionMembers::theListAndThePosesHoldKeptSeatsToo()
{
    Fixture fixture({{5, palette(0)}, {2, palette(1)}}, {{3, palette(2)}});
    QCOMPARE(fixture.table.seatsTaken(), 3);
    QVector<quint32> ids;
    for (const kvSessionParticipant& profile : fixture.table.list())
        ids.append(profile.userId);
    // The kept seat 3 was stored first, then members 2 and 5, so this order shows a list sorted by
    // user id across both kinds.
    QCOMPARE(ids, (QVector<quint32>{2, 3, 5}));

    // Only who has a pose, and never the one it is for.
    kvSessionServerPeer* five = fixture.table.value(5);
    kvSessionServerPeer* two = fixture.table.value(2);
    five->pose.known = true;
    five->pose.last.position = {{5, 0, 0}};
    QVector<quint32> posed;
    for (const kvSessionMessage::PoseOf& pose : fixture.table.poses(two))
        posed.append(pose.from);
    std::sort(posed.begin(), posed.end());
    QCOMPARE(posed, (QVector<quint32>{3, 5}));
    // Its own pose is left out and user 2 has none, which leaves the kept seat 3.
    QCOMPARE(fixture.table.poses(five).size(), 1);

    // The second argument is the peer to pass over, so a peer asking about its own seat finds
    // nobody else there.
    QCOMPARE(fixture.table.bySeat("seat5", two), five);
    QCOMPARE(fixture.table.bySeat("seat5", five), nullptr);
    QVERIFY(fixture.table.remove(five));
    // A second removal finds nothing and says so; the fixture still owns the peer, so the pointer
    // remains valid.
    QVERIFY(!fixture.table.remove(five));
    QCOMPARE(fixture.table.seatsTaken(), 2);
}

void tst_kvSessionMembers::aMessageGoesToAllButTheOneLeftOut()
{
    Fixture fixture({{1, 0}, {2, 0}, {3, 0}});
    kvSessionMessage left;
    left.type = kvSessionMessage::Type::ParticipantLeft;
    left.userId = 9;
    // The message names user 9, who is no member, so leaving out user 2 can come only from the
    // pointer passed here.
    fixture.table.broadcast(left, fixture.table.value(2));
    std::sort(fixture.sentTo.begin(), fixture.sentTo.end());
    QCOMPARE(fixture.sentTo, (QVector<quint32>{1, 3}));
}

// A QCoreApplication is enough, since nothing here opens a window.
QTEST_GUILESS_MAIN(tst_kvSessionMembers)
#include "tst_kvSessionMembers.moc"
