#include "kvSessionChannel.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>
#include <vector>

Q_DECLARE_METATYPE(kvSessionMessage)

// What the server tells the members of a session as people come, change and
// go, seen by clients that speak the protocol directly.
class tst_kvSessionServerMembership : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void joinerGetsTheListOthersTheEntry();
    void aChangeTravelsAsOneEntry();
    void aDepartureTravelsAsOneEntry();
    void aHeldSeatKeepsItsColour_data();
    void aHeldSeatKeepsItsColour();
    void anIdIsGivenOnceWhileTheSessionLives();
    void aSeatGivenUpKeepsItsIdForItsToken();

private:
    struct Member
    {
        std::unique_ptr<kvSessionChannel> channel;
        std::vector<kvSessionMessage> received;
        quint32 userId = 0;
        QByteArray seat;
    };

    // A hello as `name`, asking for `color` (0: "Auto"), with the token of a
    // seat to take back and the id it had (`ruid`) when given.
    Member* join(const QString& name, quint32 color = 0, const QByteArray& seat = QByteArray(),
                 quint32 requestedUserId = 0);
    static quint32 colorOf(const Member* member, quint32 userId);
    static int countOf(const Member* member, kvSessionMessage::Type type);

    std::unique_ptr<kvSessionServer> m_server;
    std::vector<std::unique_ptr<Member>> m_members;
};

void tst_kvSessionServerMembership::init()
{
    qRegisterMetaType<kvSessionMessage>();
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void tst_kvSessionServerMembership::cleanup()
{
    m_members.clear();
    m_server.reset();
}

tst_kvSessionServerMembership::Member*
tst_kvSessionServerMembership::join(const QString& name, quint32 color, const QByteArray& seat, quint32 requestedUserId)
{
    auto member = std::make_unique<Member>();
    Member* m = member.get();
    m->channel = std::make_unique<kvSessionChannel>(kvSessionProtocol::MaxServerMessageSize);
    connect(m->channel.get(), &kvSessionChannel::messageReceived, this, [m](const kvSessionMessage& message) {
        m->received.push_back(message);
        if (message.type == kvSessionMessage::Type::Welcome) {
            m->userId = message.userId;
            m->seat = message.seat;
        }
    });
    connect(m->channel.get(), &kvSessionChannel::connected, this, [m, name, color, seat, requestedUserId] {
        kvSessionMessage hello;
        hello.type = kvSessionMessage::Type::Hello;
        hello.version = kvSessionProtocol::Version;
        hello.sessionId = QStringLiteral("review");
        hello.profile.name = name;
        hello.profile.room = QStringLiteral("Lab");
        hello.profile.color = color;
        hello.seat = seat;
        hello.requestedUserId = requestedUserId;
        m->channel->send(hello);
    });
    m->channel->open(QUrl(QStringLiteral("ws://") + m_server->serverUrl() + QLatin1String(kvSessionProtocol::PathPrefix)
                          + QStringLiteral("review")));
    m_members.push_back(std::move(member));
    return m;
}

quint32 tst_kvSessionServerMembership::colorOf(const Member* member, quint32 userId)
{
    // The newest word on that member: its entry, or its line in the list.
    for (auto it = member->received.rbegin(); it != member->received.rend(); ++it) {
        if (it->type == kvSessionMessage::Type::Participant && it->profile.userId == userId)
            return it->profile.color;
        if (it->type == kvSessionMessage::Type::Participants)
            for (const kvSessionParticipant& p : it->participants)
                if (p.userId == userId)
                    return p.color;
    }
    return 0;
}

int tst_kvSessionServerMembership::countOf(const Member* member, kvSessionMessage::Type type)
{
    return int(std::count_if(member->received.begin(), member->received.end(),
                             [type](const kvSessionMessage& m) { return m.type == type; }));
}

void tst_kvSessionServerMembership::joinerGetsTheListOthersTheEntry()
{
    Member* ann = join(QStringLiteral("Ann"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participants), 1);
    Member* bob = join(QStringLiteral("Bob"));
    QTRY_COMPARE(countOf(bob, kvSessionMessage::Type::Participants), 1);
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participant), 1);

    // Bob's list holds both; Ann learns of Bob alone, and no second list.
    // (The session's notes follow the list.)
    const auto listAt = std::find_if(bob->received.begin(), bob->received.end(), [](const kvSessionMessage& m) {
        return m.type == kvSessionMessage::Type::Participants;
    });
    QVERIFY(listAt != bob->received.end());
    const kvSessionMessage& list = *listAt;
    QCOMPARE(list.participants.size(), 2);
    QCOMPARE(list.participants.at(1).name, QStringLiteral("Bob"));
    QCOMPARE(list.participants.at(1).userId, bob->userId);
    const kvSessionMessage& entry = ann->received.back();
    QCOMPARE(entry.profile.userId, bob->userId);
    QCOMPARE(entry.profile.name, QStringLiteral("Bob"));
    // The server chose Bob's colour, and says which.
    QVERIFY(qAlpha(entry.profile.color) != 0);
    QCOMPARE(entry.profile.color, list.participants.at(1).color);
    QCOMPARE(countOf(ann, kvSessionMessage::Type::Participants), 1);
    QCOMPARE(countOf(bob, kvSessionMessage::Type::Participant), 0);
}

void tst_kvSessionServerMembership::aChangeTravelsAsOneEntry()
{
    std::vector<Member*> room;
    for (const char* name : {"Ann", "Bob", "Cem", "Dee"}) {
        room.push_back(join(QString::fromLatin1(name)));
        QTRY_COMPARE(countOf(room.back(), kvSessionMessage::Type::Participants), 1);
    }
    // Every member has heard of everyone who came after it: each connection
    // gets the arrivals in its own time, so none of them may follow the
    // change below.
    for (int i = 0; i < int(room.size()); ++i)
        QTRY_COMPARE(countOf(room[i], kvSessionMessage::Type::Participant), int(room.size()) - 1 - i);
    for (Member* m : room)
        m->received.clear();

    kvSessionMessage rename;
    rename.type = kvSessionMessage::Type::Profile;
    rename.profile.name = QStringLiteral("Bea");
    rename.profile.room = QStringLiteral("Lab");
    rename.profile.color = 0xff123456;
    room[1]->channel->send(rename);
    for (Member* m : room) {
        // The renamed one hears it too: it learns the colour the server kept.
        QTRY_COMPARE(countOf(m, kvSessionMessage::Type::Participant), 1);
        const kvSessionMessage& entry = m->received.back();
        QCOMPARE(entry.profile.userId, room[1]->userId);
        QCOMPARE(entry.profile.name, QStringLiteral("Bea"));
        QCOMPARE(entry.profile.color, 0xff123456u);
        QCOMPARE(countOf(m, kvSessionMessage::Type::Participants), 0);
    }

    // Sending the same profile again changes nothing, so nothing is sent.
    room[1]->channel->send(rename);
    kvSessionMessage other = rename;
    other.profile.name = QStringLiteral("Dora");
    room[3]->channel->send(other);
    QTRY_COMPARE(countOf(room[0], kvSessionMessage::Type::Participant), 2);
    QCOMPARE(room[0]->received.back().profile.name, QStringLiteral("Dora"));
}

void tst_kvSessionServerMembership::aDepartureTravelsAsOneEntry()
{
    Member* ann = join(QStringLiteral("Ann"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participants), 1);
    Member* bob = join(QStringLiteral("Bob"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participant), 1);
    const quint32 bobId = bob->userId;
    kvSessionMessage leave;
    leave.type = kvSessionMessage::Type::Leave;
    bob->channel->send(leave);
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::ParticipantLeft), 1);
    QCOMPARE(ann->received.back().userId, bobId);

    // A connection that just ends keeps its seat: first it is away.
    Member* cem = join(QStringLiteral("Cem"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participant), 2);
    const quint32 cemId = cem->userId;
    cem->channel->close(kvSessionProtocol::CloseNormal);
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participant), 3);
    QCOMPARE(ann->received.back().profile.userId, cemId);
    QVERIFY(ann->received.back().profile.away);
    QCOMPARE(countOf(ann, kvSessionMessage::Type::ParticipantLeft), 1);
}

void tst_kvSessionServerMembership::aHeldSeatKeepsItsColour_data()
{
    QTest::addColumn<quint32>("askedOnReturn");
    QTest::newRow("back asking for Auto") << 0u;
    QTest::newRow("back asking for another colour") << 0xff102030u;
}

void tst_kvSessionServerMembership::aHeldSeatKeepsItsColour()
{
    QFETCH(quint32, askedOnReturn);
    Member* ann = join(QStringLiteral("Ann"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participants), 1);
    Member* bob = join(QStringLiteral("Bob"));
    QTRY_COMPARE(countOf(bob, kvSessionMessage::Type::Participants), 1);
    const quint32 bobId = bob->userId;
    const quint32 bobColor = colorOf(bob, bobId);
    QVERIFY(qAlpha(bobColor) != 0);
    const QByteArray bobSeat = bob->seat;
    QVERIFY(!bobSeat.isEmpty());
    bob->channel->abort();
    QTRY_VERIFY(colorOf(ann, bobId) == bobColor && ann->received.back().profile.away);

    // While the seat waits, its colour is worn: a newcomer on "Auto" gets another.
    Member* cem = join(QStringLiteral("Cem"));
    QTRY_COMPARE(countOf(cem, kvSessionMessage::Type::Participants), 1);
    QVERIFY(colorOf(cem, cem->userId) != bobColor);

    // Back in the seat, the seat's colour, whatever the hello asks for.
    Member* back = join(QStringLiteral("Bob"), askedOnReturn, bobSeat);
    QTRY_COMPARE(countOf(back, kvSessionMessage::Type::Participants), 1);
    QCOMPARE(back->userId, bobId);
    QCOMPARE(colorOf(back, bobId), bobColor);
    QTRY_VERIFY(!ann->received.back().profile.away && ann->received.back().profile.userId == bobId);
    QCOMPARE(colorOf(ann, bobId), bobColor);
}

void tst_kvSessionServerMembership::anIdIsGivenOnceWhileTheSessionLives()
{
    Member* ann = join(QStringLiteral("Ann"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participants), 1);
    Member* bob = join(QStringLiteral("Bob"));
    QTRY_COMPARE(countOf(bob, kvSessionMessage::Type::Participants), 1);
    const quint32 bobId = bob->userId;
    kvSessionMessage leave;
    leave.type = kvSessionMessage::Type::Leave;
    bob->channel->send(leave);
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::ParticipantLeft), 1);

    // Bob's id went with him: whoever asks for it gets a new one.
    Member* cem = join(QStringLiteral("Cem"), 0, QByteArray(), bobId);
    QTRY_COMPARE(countOf(cem, kvSessionMessage::Type::Participants), 1);
    QVERIFY(cem->userId != bobId);
    QVERIFY(cem->userId != ann->userId);

    // An id this session never gave is given when asked for (members coming
    // back to a server that restarted), above the ids given so far and
    // below them; and then never again.
    const quint32 ahead = cem->userId + 5;
    Member* dee = join(QStringLiteral("Dee"), 0, QByteArray(), ahead);
    QTRY_COMPARE(countOf(dee, kvSessionMessage::Type::Participants), 1);
    QCOMPARE(dee->userId, ahead);
    Member* eve = join(QStringLiteral("Eve"), 0, QByteArray(), ahead - 2);
    QTRY_COMPARE(countOf(eve, kvSessionMessage::Type::Participants), 1);
    QCOMPARE(eve->userId, ahead - 2);
    Member* fay = join(QStringLiteral("Fay"), 0, QByteArray(), ahead - 2);
    QTRY_COMPARE(countOf(fay, kvSessionMessage::Type::Participants), 1);
    QVERIFY(fay->userId != ahead - 2);
    const std::vector<quint32> ids = {ann->userId, bobId, cem->userId, dee->userId, eve->userId, fay->userId};
    QCOMPARE(int(std::set<quint32>(ids.begin(), ids.end()).size()), int(ids.size()));
}

void tst_kvSessionServerMembership::aSeatGivenUpKeepsItsIdForItsToken()
{
    kvSessionServerOptions options;
    options.seatGraceMs = 200;
    options.heartbeatIntervalMs = 50;
    m_server = std::make_unique<kvSessionServer>(options);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    Member* ann = join(QStringLiteral("Ann"));
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::Participants), 1);
    Member* bob = join(QStringLiteral("Bob"));
    QTRY_COMPARE(countOf(bob, kvSessionMessage::Type::Participants), 1);
    const quint32 bobId = bob->userId;
    const QByteArray bobSeat = bob->seat;
    bob->channel->abort();
    QTRY_COMPARE(countOf(ann, kvSessionMessage::Type::ParticipantLeft), 1);

    // Another asking for Bob's id does not get it; Bob, with the token of the
    // seat he lost, does: the others see him leave and come again.
    Member* cem = join(QStringLiteral("Cem"), 0, QByteArray(), bobId);
    QTRY_COMPARE(countOf(cem, kvSessionMessage::Type::Participants), 1);
    QVERIFY(cem->userId != bobId);
    Member* back = join(QStringLiteral("Bob"), 0, bobSeat, bobId);
    QTRY_COMPARE(countOf(back, kvSessionMessage::Type::Participants), 1);
    QCOMPARE(back->userId, bobId);
    QTRY_VERIFY(!ann->received.empty() && ann->received.back().type == kvSessionMessage::Type::Participant
                && ann->received.back().profile.userId == bobId);
}

QTEST_GUILESS_MAIN(tst_kvSessionServerMembership)
#include "tst_kvSessionServerMembership.moc"
