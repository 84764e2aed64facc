/*
 * Drives a kvSessionSeat without a network: each test gives the seat a token, a list of lost
 * participants or derived keys, then looks at the greeting it builds or the SCRAM client it
 * offers. Greetings go through the codec first, so the checks see what survives encoding, not the
 * struct in memory. The key test plays both ends of the exchange in one process, handing byte
 * arrays from one to the other.
 */
#include "kvScram.h"
#include "kvScramClient.h"
#include "kvScramServer.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"
#include "kvSessionSeat.h"

#include <QtTest>

namespace {
const QString kSession = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
constexpr quint32 kAuto = 0;
constexpr quint32 kGiven = 0xFF1E88E5; // what the server chose for "Auto"
constexpr quint32 kChosen = 0xFFE53935;

kvSessionParticipant participant(quint32 id, quint32 color)
{
    kvSessionParticipant p;
    p.userId = id;
    p.name = QStringLiteral("P%1").arg(id);
    p.color = color;
    return p;
}

kvSessionMessage joinHello()
{
    kvSessionMessage hello;
    hello.type = kvSessionMessage::Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = kSession;
    // Filled on purpose: a hello() that merely copied its input would carry this along, and the
    // check for an empty field would catch it.
    hello.scram = QStringLiteral("n,,n=earlier,r=earlier-nonce");
    return hello;
}

// What the server reads of a message.
kvSessionMessage wire(const kvSessionMessage& message)
{
    kvSessionMessage read;
    QString error;
    // Only a warning, because QVERIFY returns without a value and cannot stand in a function that
    // returns a message.
    if (!kvSessionCodec::decode(kvSessionCodec::encode(message), &read, &error))
        qWarning() << "not a valid message:" << error;
    return read;
}
} // namespace

// What the client keeps to take its seat back, alone.
class tst_kvSessionSeat : public QObject
{
    Q_OBJECT
private slots:
    void theGreetingAsksForTheSeat_data();
    void theGreetingAsksForTheSeat();
    void keptKeysMakeTheExchange();
    void aClearedSeatAsksForNothing();
};

void tst_kvSessionSeat::theGreetingAsksForTheSeat_data()
{
    QTest::addColumn<quint32>("listedColor"); // 0: this host is not in the lost list
    QTest::addColumn<quint32>("profileColor");
    QTest::addColumn<quint32>("askedColor");
    // Here the profile says 0 while the list says 0xFF1E88E5 for user 5, so the greeting must ask
    // for 0xFF1E88E5.
    QTest::newRow("Auto asks for the colour the server gave") << kGiven << kAuto << kGiven;
    QTest::newRow("a chosen colour stays chosen") << kGiven << kChosen << kChosen;
    QTest::newRow("Auto, and no colour known") << quint32(0) << kAuto << kAuto;
}

void tst_kvSessionSeat::theGreetingAsksForTheSeat()
{
    QFETCH(quint32, listedColor);
    QFETCH(quint32, profileColor);
    QFETCH(quint32, askedColor);
    kvSessionSeat seat;
    const QByteArray token(kvSessionProtocol::SeatTokenSize, 't');
    seat.setToken(token);
    // Participant 2 comes first and has another colour, so a seat that took the first entry
    // instead of looking for id 5 would ask for the wrong one.
    QVector<kvSessionParticipant> lost{participant(2, 0xFF43A047)};
    if (listedColor != 0)
        lost.append(participant(5, listedColor));
    seat.remember(5, lost);

    kvSessionParticipant profile = participant(5, profileColor);
    // Differs from the "P5" in the lost list, which shows that the name comes from the profile and
    // not from what was remembered.
    profile.name = QStringLiteral("Ann, renamed while away");
    const kvSessionMessage hello = wire(seat.hello(joinHello(), profile));
    QCOMPARE(hello.type, kvSessionMessage::Type::Hello);
    QCOMPARE(hello.sessionId, kSession);
    QCOMPARE(hello.seat, token);
    QCOMPARE(hello.requestedUserId, 5u);
    // The old id travels in requestedUserId alone; the 5 in the profile passed in must not reach
    // the wire.
    QCOMPARE(hello.profile.userId, 0u);
    QCOMPARE(hello.profile.name, profile.name);
    QCOMPARE(hello.profile.color, askedColor);
    // The earlier exchange's first message is of no use to a new one.
    QVERIFY(hello.scram.isEmpty());
}

void tst_kvSessionSeat::keptKeysMakeTheExchange()
{
    kvSessionSeat seat;
    QVERIFY(!seat.scramClient(kSession));

    // The keys of a first exchange, as the handshake hands them over.
    constexpr int rounds = 4096;
    const kvScram::Verifier verifier =
        kvScram::makeVerifier(QStringLiteral("pw"), kvScram::randomBytes(kvScram::SaltSize), rounds);
    kvScram::ClientKeys keys;
    keys.salt = verifier.salt;
    keys.iterations = rounds;
    // Same password, salt and rounds as the verifier: if one of them differed, the server would
    // not accept the proof made from these keys.
    const QByteArray salted = kvScram::saltedPassword(QStringLiteral("pw"), verifier.salt, rounds);
    keys.clientKey = kvScram::clientKey(salted);
    keys.serverKey = kvScram::serverKey(salted);
    seat.setKeys(keys);
    QVERIFY(seat.hasKeys());

    std::unique_ptr<kvScramClient> client = seat.scramClient(kSession);
    QVERIFY(client);
    client->setAcceptedIterations(rounds, rounds);
    kvScramServer server;
    QByteArray serverFirst;
    // Each step feeds on the bytes of the one before: client first, server first, client final,
    // server final. The client gets no password, only what the seat kept.
    QCOMPARE(server.start(client->clientFirst(), kSession, verifier, kvScram::newNonce(), &serverFirst),
             kvScramServer::Result::Ok);
    QByteArray clientFinal;
    QString error;
    QVERIFY2(client->respond(serverFirst, &clientFinal, &error), qPrintable(error));
    QByteArray serverFinal;
    QCOMPARE(server.finish(clientFinal, &serverFinal), kvScramServer::Result::Ok);
    QVERIFY(client->verifyServer(serverFinal));
}

void tst_kvSessionSeat::aClearedSeatAsksForNothing()
{
    kvSessionSeat seat;
    seat.setToken(QByteArray(kvSessionProtocol::SeatTokenSize, 't'));
    kvScram::ClientKeys keys;
    // Filler is enough here, since no exchange is run with these keys; they only have to be gone
    // after clear().
    keys.clientKey = QByteArray(kvScram::KeySize, 'c');
    keys.serverKey = QByteArray(kvScram::KeySize, 's');
    seat.setKeys(keys);
    seat.remember(5, {participant(5, kGiven)});
    seat.clear();

    QVERIFY(!seat.hasKeys());
    QVERIFY(!seat.scramClient(kSession));
    // Id 9 and Auto differ from what was remembered, so a leftover would show as 5 or 0xFF1E88E5
    // where 0 is expected.
    const kvSessionMessage hello = wire(seat.hello(joinHello(), participant(9, kAuto)));
    QVERIFY(hello.seat.isEmpty());
    QCOMPARE(hello.requestedUserId, 0u);
    QCOMPARE(hello.profile.color, kAuto);
}

QTEST_MAIN(tst_kvSessionSeat)
#include "tst_kvSessionSeat.moc"
