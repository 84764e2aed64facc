/*
 * Exercises the joining side of the session greeting, for open and password-protected addresses,
 * without a network. start() builds a handshake whose send callback and signals fill the member
 * lists, small builders make the challenge, welcome, list and refusal, and deliver() feeds them
 * in. Protected runs answer through a real kvScramServer, so both the Auth message and the proof
 * in the welcome come from an actual exchange. The order matters: challenge() reads the hello that
 * start() sent, and checkAuth() needs the answer as second message. Keys from a password are
 * derived on a pool thread, so those tests must run the event loop before the answer appears.
 */
#include "kvScram.h"
#include "kvScramClient.h"
#include "kvScramKeyJob.h"
#include "kvScramServer.h"
#include "kvSessionCodec.h"
#include "kvSessionHandshake.h"
#include "kvSessionProtocol.h"

#include <QThreadPool>
#include <QtTest>

#include <memory>

using Type = kvSessionMessage::Type;

namespace {
// The hello, the client's SCRAM state and the server's check all take this same id.
const QString kSession = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
const QString kPassword = QStringLiteral("correct horse battery");
const QString kServer = QStringLiteral("127.0.0.1:7470");
// Fewer rounds than a real registration, so that the exchange is quick.
constexpr int kRounds = 4096;
// Not 0, because a welcome with id 0 counts as a failure, and not Bob's 3, so that list() can
// leave us out.
constexpr quint32 kOurId = 7;

kvSessionParticipant participant(quint32 id, const QString& name)
{
    kvSessionParticipant p;
    p.userId = id;
    p.name = name;
    p.color = 0xFF43A047;
    return p;
}

// What the other end reads: the message encoded and decoded again.
kvSessionMessage wire(const kvSessionMessage& message)
{
    kvSessionMessage decoded;
    QString error;
    // A decoding error only warns, and the caller gets whatever decoded holds, so it shows up as a
    // mismatch in a later check. The server's size limit is applied in both directions, since the
    // client's own messages pass through here too.
    if (!kvSessionCodec::decode(kvSessionCodec::encode(message), &decoded, &error,
                                kvSessionProtocol::MaxServerMessageSize))
        qWarning() << "not a valid message:" << error;
    return decoded;
}

// Each value changes one step of the exchange in greetings(); the other steps go as they do for
// None.
enum class Twist {
    None,
    WrongProof,         // the welcome signs another exchange
    NoProof,            // a protected session welcomed without a signature
    OtherVersion,       // the welcome names another protocol version
    NoUserId,           // a welcome without an id
    UnaskedChallenge,   // a challenge for an open address
    MalformedChallenge, // a challenge that is not SCRAM
    ListWithoutUs,      // the list does not name us yet
};
// Waiting means that neither complete nor failed was emitted and isFinished() is still false.
enum class End { Complete, Failed, Waiting };
// What happens while the password's keys are worked out.
enum class Meanwhile { Destroyed, Stopped, Refused, ChallengedAgain };

// Every derivation done on its worker and what it posted delivered.
void drainDerivations()
{
    // The order counts: the workers must be done before their posted results can be delivered.
    // DeferredDelete needs a call of its own, because a plain sendPostedEvents() holds
    // deleteLater() back until control returns to the event loop.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

// QFETCH and addColumn carry these enums in a QVariant, which needs the declaration. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Twist)
Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(Meanwhile)

// The client's greeting alone: the test plays the server and hands every
// message through the codec, as the connection would.
class tst_kvSessionHandshake : public QObject
{
    Q_OBJECT
private slots:
    void init();

    // Qt Test finds the rows of a test through the slot of the same name with _data added, so the
    // two have to be renamed together.
    void refusals_data();
    void refusals();
    void greetings_data();
    void greetings();
    void keptKeysAnswerTheNextExchange_data();
    void keptKeysAnswerTheNextExchange();
    void answerWaitsForTheKeysOffThisThread();
    void aHandshakeEndedMeanwhileDropsTheKeys_data();
    void aHandshakeEndedMeanwhileDropsTheKeys();
    void heartbeatIsBounded_data();
    void heartbeatIsBounded();

private:
    // A handshake as a join (or a return) starts it; the hello is sent.
    void start(std::unique_ptr<kvScramClient> scram, bool returning = false);
    std::unique_ptr<kvScramClient> client() const;
    void deliver(const kvSessionMessage& message) { m_handshake->handle(wire(message)); }
    // The server's challenge to the hello that was sent, and its check of the answer.
    void challenge(kvScramServer* server, const kvScram::Verifier& verifier);
    // Returns the server's final message, which goes into the welcome as proof, or an empty array
    // if there is no Auth message yet or the server rejects it.
    QByteArray checkAuth(kvScramServer* server);
    kvSessionMessage welcome(const QByteArray& proof) const;
    kvSessionMessage list(bool withUs) const;
    kvSessionMessage refusal(int code, const QString& reason = QString(), const QString& reasonCode = QString()) const;
    // Counts complete and failed signals together; a handshake may bring this to 1 and no further.
    int ends() const { return m_results.size() + m_failures.size(); }

    std::unique_ptr<kvSessionHandshake> m_handshake;
    // Holds the messages as decoded from their encoded form, not as the handshake built them.
    // Index 0 is the hello, index 1 the Auth answer.
    QVector<kvSessionMessage> m_sent;
    QVector<kvSessionHandshake::Result> m_results;
    QVector<kvSessionHandshake::Failure> m_failures;
    QVector<kvSessionHandshake::Welcome> m_welcomes;
    int m_authenticating = 0;
    // Made anew with a random salt by each init(), so keys derived in one run do not fit the
    // verifier of the next.
    kvScram::Verifier m_verifier;
};

void tst_kvSessionHandshake::init()
{
    // The old handshake goes first, as its callbacks write into the lists cleared below.
    m_handshake.reset();
    m_sent.clear();
    m_results.clear();
    m_failures.clear();
    m_welcomes.clear();
    m_authenticating = 0;
    m_verifier = kvScram::makeVerifier(kPassword, kvScram::randomBytes(kvScram::SaltSize), kRounds);
}

std::unique_ptr<kvScramClient> tst_kvSessionHandshake::client() const
{
    auto scram = std::make_unique<kvScramClient>(kSession, kPassword);
    // Both bounds are kRounds, so this client goes only with verifiers of that count.
    // answerWaitsForTheKeysOffThisThread() uses MinIterations and therefore builds its own client.
    scram->setAcceptedIterations(kRounds, kRounds);
    return scram;
}

// A null scram stands for an open address: the hello then carries no SCRAM text.
void tst_kvSessionHandshake::start(std::unique_ptr<kvScramClient> scram, bool returning)
{
    kvSessionMessage hello;
    hello.type = Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = kSession;
    // The id stays 0 in the hello; ours, 7 in these tests, comes with the welcome.
    hello.profile = participant(0, QStringLiteral("Ann"));
    m_handshake = std::make_unique<kvSessionHandshake>(hello, std::move(scram),
                                                       [this](const kvSessionMessage& m) { m_sent.append(wire(m)); });
    m_handshake->setServer(kServer);
    m_handshake->setReturning(returning);
    // All signals are connected before start(), so nothing emitted during that call is lost. The
    // connections end with the handshake, so replacing m_handshake leaves none behind.
    kvSessionHandshake* handshake = m_handshake.get();
    connect(handshake, &kvSessionHandshake::authenticating, this, [this] { ++m_authenticating; });
    connect(handshake, &kvSessionHandshake::welcomed, this,
            [this](const kvSessionHandshake::Welcome& w) { m_welcomes.append(w); });
    connect(handshake, &kvSessionHandshake::complete, this,
            [this](const kvSessionHandshake::Result& r) { m_results.append(r); });
    connect(handshake, &kvSessionHandshake::failed, this,
            [this](const kvSessionHandshake::Failure& f) { m_failures.append(f); });
    m_handshake->start();
    // A failed QCOMPARE returns from this helper only. The test is marked as failed, but the
    // calling function runs on.
    QCOMPARE(m_sent.size(), 1);
    QCOMPARE(m_sent.first().type, Type::Hello);
    QCOMPARE(m_sent.first().sessionId, kSession);
}

// The server object keeps the state of the exchange, so the same one must be passed to checkAuth()
// afterwards.
void tst_kvSessionHandshake::challenge(kvScramServer* server, const kvScram::Verifier& verifier)
{
    QByteArray serverFirst;
    // Takes the client's opening from the recorded hello, so an open handshake, whose hello has
    // none, cannot be challenged this way.
    QCOMPARE(server->start(m_sent.first().scram.toUtf8(), kSession, verifier, kvScram::newNonce(), &serverFirst),
             kvScramServer::Result::Ok);
    kvSessionMessage message;
    message.type = Type::Challenge;
    message.scram = QString::fromLatin1(serverFirst);
    deliver(message);
}

QByteArray tst_kvSessionHandshake::checkAuth(kvScramServer* server)
{
    QByteArray serverFinal;
    // Exactly two messages are expected, hello and answer. An Auth that was sent twice also gives
    // an empty result.
    if (m_sent.size() != 2 || m_sent.last().type != Type::Auth)
        return serverFinal;
    if (server->finish(m_sent.last().scram.toUtf8(), &serverFinal) != kvScramServer::Result::Ok)
        serverFinal.clear();
    return serverFinal;
}

kvSessionMessage tst_kvSessionHandshake::welcome(const QByteArray& proof) const
{
    kvSessionMessage message;
    message.type = Type::Welcome;
    message.version = kvSessionProtocol::Version;
    message.userId = kOurId;
    // Lies inside the range that heartbeatIsBounded() checks, 50 to 600000, so it reaches the
    // welcomed signal unchanged.
    message.heartbeatMs = 5000;
    message.seat = QByteArray(kvSessionProtocol::SeatTokenSize, 's');
    message.scram = QString::fromLatin1(proof);
    return message;
}

// Our own entry is appended last; greetings() relies on that when it looks at participants.last().
kvSessionMessage tst_kvSessionHandshake::list(bool withUs) const
{
    kvSessionMessage message;
    message.type = Type::Participants;
    message.participants.append(participant(3, QStringLiteral("Bob")));
    if (withUs)
        message.participants.append(participant(kOurId, QStringLiteral("Ann")));
    return message;
}

kvSessionMessage tst_kvSessionHandshake::refusal(int code, const QString& reason, const QString& reasonCode) const
{
    kvSessionMessage message;
    message.type = Type::Refused;
    message.version = kvSessionProtocol::Version;
    message.code = code;
    message.reasonCode = reasonCode;
    message.reason = reason;
    return message;
}

void tst_kvSessionHandshake::refusals_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("messagePart");
    // Expected false for CloseTryAgainLater, CloseTooBig and CloseTooFarBehind, where another
    // attempt may succeed, and true in the other rows.
    QTest::addColumn<bool>("final");
    QTest::addColumn<bool>("versionMismatch");
    QTest::addColumn<QString>("reasonCode");

    using namespace kvSessionProtocol;
    // The sentence depends on the reason code as well as on the close code: CloseBadRequest alone
    // gives "as malformed", while the same code with ReasonBadAddress, in the next row, speaks of
    // the session address. The casts to int are needed because Qt Test checks each value against
    // its column's type at run time.
    QTest::newRow("bad request") << int(CloseBadRequest) << ""
                                 << "as malformed" << true << false << "";
    QTest::newRow("bad address") << int(CloseBadRequest) << "The session address is not valid."
                                 << "does not accept this session address" << true << false << ReasonBadAddress;
    QTest::newRow("full session") << int(CloseTryAgainLater)
                                  << "This session is full (64 "
                                     "participants). Try again later."
                                  << "This session is full" << false << false << ReasonSessionFull;
    QTest::newRow("a known code with the server's sentence: ours is shown")
        << int(CloseWrongPassword) << "Falsch!"
        << "password is wrong" << true << false << "";
    QTest::newRow("version") << int(CloseVersionMismatch) << "" << QStringLiteral("this program: %1").arg(Version)
                             << true << true << "";
    QTest::newRow("password required") << int(ClosePasswordRequired) << ""
                                       << "protected by a password" << true << false << "";
    QTest::newRow("wrong password") << int(CloseWrongPassword) << ""
                                    << "password is wrong" << true << false << "";
    QTest::newRow("unknown protected address") << int(CloseAddressMismatch) << ""
                                               << "knows no protected session" << true << false << "";
    QTest::newRow("timed out") << int(CloseTimedOut) << ""
                               << "greeting in time" << true << false << "";
    QTest::newRow("session ended") << int(CloseSessionEnded) << ""
                                   << "has ended" << true << false << "";
    QTest::newRow("server full") << int(CloseTryAgainLater) << ""
                                 << "Try again later" << false << false << "";
    QTest::newRow("too big") << int(CloseTooBig) << ""
                             << "too large" << false << false << "";
    QTest::newRow("too far behind") << int(CloseTooFarBehind) << ""
                                    << "too far behind" << false << false << "";
    // With no sentence of its own for 4499, the client has to show the server's text, and it
    // treats the refusal as final.
    QTest::newRow("a code this program does not know, with the server's reason")
        << 4499 << "Closed for maintenance."
        << "Closed for maintenance." << true << false << "";
}

void tst_kvSessionHandshake::refusals()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(QString, messagePart);
    QFETCH(bool, final);
    QFETCH(bool, versionMismatch);
    QFETCH(QString, reasonCode);

    // The refusal answers the hello directly, before any challenge, so an open and a protected
    // handshake must report it alike.
    for (const bool protect : {false, true}) {
        // Qt Test calls init() once per row; the second pass needs the lists emptied again, or it
        // would find the first pass's failure.
        init();
        start(protect ? client() : nullptr);
        deliver(refusal(code, reason, reasonCode));
        // Returns from the test on a mismatch, so first() is not reached with an empty list.
        QCOMPARE(m_failures.size(), 1);
        const kvSessionHandshake::Failure failure = m_failures.first();
        QVERIFY2(failure.message.contains(messagePart), qPrintable(failure.message));
        QCOMPARE(failure.final, final);
        QCOMPARE(failure.versionMismatch, versionMismatch);
        // Nothing follows a refusal, whatever comes after it.
        deliver(welcome(QByteArray()));
        deliver(list(true));
        QCOMPARE(ends(), 1);
        // Still only the hello: the refused handshake sent no answer of any kind.
        QCOMPARE(m_sent.size(), 1);
        QVERIFY(m_welcomes.isEmpty());
    }
}

void tst_kvSessionHandshake::greetings_data()
{
    QTest::addColumn<bool>("protect");
    QTest::addColumn<bool>("returning");
    QTest::addColumn<Twist>("twist");
    QTest::addColumn<End>("end");
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<bool>("versionMismatch");

    const QString version = QString::number(kvSessionProtocol::Version);
    const QString other = QString::number(kvSessionProtocol::Version + 1);
    QTest::newRow("open: welcome, then the list") << false << false << Twist::None << End::Complete << "" << false;
    QTest::newRow("protected: challenge, answer, welcome with the proof, the list")
        << true << false << Twist::None << End::Complete << "" << false;
    QTest::newRow("returning to a protected seat") << true << true << Twist::None << End::Complete << "" << false;
    QTest::newRow("a welcome with a wrong server proof")
        << true << false << Twist::WrongProof << End::Failed << "could not prove" << false;
    QTest::newRow("a welcome without a proof for a protected address")
        << true << false << Twist::NoProof << End::Failed << "could not prove" << false;
    QTest::newRow("a challenge for an open address")
        << false << false << Twist::UnaskedChallenge << End::Failed << "does not need" << false;
    QTest::newRow("a challenge that is not SCRAM")
        << true << false << Twist::MalformedChallenge << End::Failed << "malformed" << false;
    QTest::newRow("a welcome of another version")
        << false << false << Twist::OtherVersion << End::Failed
        << QStringLiteral("speaks version %1 of the session protocol, this program version %2").arg(other, version)
        << true;
    // The returning flag changes the wording: a host coming back is told that the server "now
    // speaks" another version, while a first join names both versions.
    QTest::newRow("a welcome of another version to a returning host")
        << true << true << Twist::OtherVersion << End::Failed << QStringLiteral("now speaks version %1").arg(other)
        << true;
    // The version in this welcome is ours, yet an id of 0 is expected to be reported as a version
    // mismatch, with versionMismatch set.
    QTest::newRow("a welcome without a user id")
        << false << false << Twist::NoUserId << End::Failed << "this program version" << true;
    // Not an error: the handshake stays open for a later list that names us.
    QTest::newRow("a list without our own participant")
        << false << false << Twist::ListWithoutUs << End::Waiting << "" << false;
    QTest::newRow("a protected list without our own participant")
        << true << false << Twist::ListWithoutUs << End::Waiting << "" << false;
}

void tst_kvSessionHandshake::greetings()
{
    QFETCH(bool, protect);
    QFETCH(bool, returning);
    QFETCH(Twist, twist);
    QFETCH(End, end);
    QFETCH(QString, messagePart);
    QFETCH(bool, versionMismatch);

    start(protect ? client() : nullptr, returning);
    // Only a protected join puts the client's SCRAM opening into its hello.
    QCOMPARE(m_sent.first().scram.isEmpty(), !protect);

    kvScramServer server;
    QByteArray proof;
    if (twist == Twist::MalformedChallenge || twist == Twist::UnaskedChallenge) {
        kvSessionMessage message;
        message.type = Type::Challenge;
        // The malformed text has a nonce but no salt and no iteration count. The other has all
        // three, so what is wrong with it is only that an open address did not ask for it.
        message.scram = twist == Twist::MalformedChallenge ? QStringLiteral("r=only-a-nonce")
                                                           : QStringLiteral("r=abc,s=c2FsdA==,i=4096");
        deliver(message);
    } else if (protect) {
        challenge(&server, m_verifier);
        // Already counted when deliver() returns, before the keys are ready, so the signal can
        // announce the wait.
        QCOMPARE(m_authenticating, 1);
        // Runs the event loop until the worker's keys are back and the answer is sent; a plain
        // QCOMPARE here would come too early.
        QTRY_COMPARE(m_sent.size(), 2);
        proof = checkAuth(&server);
        QVERIFY2(!proof.isEmpty(), "the answer does not prove the password");
    }
    // The replacement keeps the form of a server's final message, "v=" and base64, so the
    // handshake has to compare the signature itself to notice it. The real exchange has been
    // completed before, which leaves the proof as the only thing wrong.
    if (twist == Twist::WrongProof)
        proof = "v=" + kvScram::randomBytes(32).toBase64();
    else if (twist == Twist::NoProof)
        proof.clear();

    kvSessionMessage greeting = welcome(proof);
    if (twist == Twist::OtherVersion)
        greeting.version = kvSessionProtocol::Version + 1;
    else if (twist == Twist::NoUserId)
        greeting.userId = 0;
    // The welcome and the list are delivered even where a bad challenge has already ended the
    // handshake; they must then have no effect.
    deliver(greeting);
    deliver(list(twist != Twist::ListWithoutUs));

    QCOMPARE(m_results.size(), end == End::Complete ? 1 : 0);
    QCOMPARE(m_failures.size(), end == End::Failed ? 1 : 0);
    QCOMPARE(m_handshake->isFinished(), end != End::Waiting);
    if (end == End::Failed) {
        const kvSessionHandshake::Failure failure = m_failures.first();
        QVERIFY2(failure.message.contains(messagePart), qPrintable(failure.message));
        // A server that cannot be trusted or does not fit will not be tried again.
        QVERIFY(failure.final);
        QCOMPARE(failure.versionMismatch, versionMismatch);
        // The welcome must pass its checks before it is announced: one with a wrong proof, version
        // or id emits failed and no welcomed.
        QVERIFY(m_welcomes.isEmpty());
    } else {
        // Holds for Waiting as well, since welcomed is emitted for the welcome itself and does not
        // wait for the list.
        QCOMPARE(m_welcomes.size(), 1);
        QCOMPARE(m_welcomes.first().userId, kOurId);
        QCOMPARE(m_welcomes.first().seat, greeting.seat);
        QCOMPARE(m_welcomes.first().heartbeatMs, 5000);
    }
    if (end == End::Complete) {
        const kvSessionHandshake::Result result = m_results.first();
        QCOMPARE(result.welcome.userId, kOurId);
        QCOMPARE(result.welcome.seat, greeting.seat);
        QCOMPARE(result.participants.size(), 2);
        QCOMPARE(result.participants.last().userId, kOurId);
        // An open session has no password and so hands no keys on.
        QCOMPARE(result.keys.isValid(), protect);
    }
    // The password itself went into no message.
    for (const kvSessionMessage& sent : qAsConst(m_sent))
        QVERIFY(!kvSessionCodec::encode(sent).contains(kPassword.toUtf8()));

    // Exactly one end: a waiting handshake still takes a refusal, an ended one nothing more.
    deliver(refusal(kvSessionProtocol::CloseWrongPassword));
    deliver(list(true));
    QCOMPARE(ends(), 1);
    // In the Waiting rows the refusal above supplies the one failure, 0 + 1. In the Failed rows it
    // is ignored, 1 + 0, and a completed handshake stays at 0 failures and one result.
    QCOMPARE(m_failures.size(), end == End::Complete ? 0 : 1);
}

void tst_kvSessionHandshake::keptKeysAnswerTheNextExchange_data()
{
    QTest::addColumn<bool>("reregistered");
    QTest::newRow("the same verifier") << false;
    QTest::newRow("the session registered again with another salt") << true;
}

// Joins once with the password, then returns with only the keys from that result. They depend on
// the salt, so they answer a challenge from the same verifier and must fail against a newly salted
// one, even though the password is the same.
void tst_kvSessionHandshake::keptKeysAnswerTheNextExchange()
{
    QFETCH(bool, reregistered);
    start(client());
    kvScramServer first;
    challenge(&first, m_verifier);
    QTRY_COMPARE(m_sent.size(), 2);
    deliver(welcome(checkAuth(&first)));
    deliver(list(true));
    QCOMPARE(m_results.size(), 1);
    const kvScram::ClientKeys keys = m_results.first().keys;
    QVERIFY(keys.isValid());

    // Taking the seat back: the keys answer without the password.
    const kvScram::Verifier verifier =
        reregistered ? kvScram::makeVerifier(kPassword, kvScram::randomBytes(kvScram::SaltSize), kRounds) : m_verifier;
    // Has to follow the copies of the keys and the verifier: it empties m_results and replaces
    // m_verifier.
    init();
    auto scram = std::make_unique<kvScramClient>(kSession, keys);
    scram->setAcceptedIterations(kRounds, kRounds);
    start(std::move(scram), true);
    kvScramServer second;
    challenge(&second, verifier);
    // The failure is checked without waiting, as the mismatch is noticed while the challenge is
    // handled. It is final because this client has no password to derive new keys from, and no
    // Auth may go out with the old ones.
    if (reregistered) {
        QCOMPARE(m_failures.size(), 1);
        QVERIFY(m_failures.first().final);
        QVERIFY2(m_failures.first().message.contains("changed"), qPrintable(m_failures.first().message));
        QCOMPARE(m_sent.size(), 1);
        return;
    }
    // No PBKDF2 to wait for: the answer goes out at once.
    QCOMPARE(m_sent.size(), 2);
    // If the server rejected the answer, checkAuth() returns an empty proof, the welcome fails and
    // the checks below catch it.
    deliver(welcome(checkAuth(&second)));
    deliver(list(true));
    QCOMPARE(m_failures.size(), 0);
    QCOMPARE(m_results.size(), 1);
}

void tst_kvSessionHandshake::answerWaitsForTheKeysOffThisThread()
{
    // A registration's real count: long enough to stall every connection of
    // the thread if it ran here.
    const kvScram::Verifier verifier =
        kvScram::makeVerifier(kPassword, kvScram::randomBytes(kvScram::SaltSize), kvScram::MinIterations);
    // Keeps the default range of accepted iterations, which has to admit MinIterations.
    start(std::make_unique<kvScramClient>(kSession, kPassword));
    // Queued before the challenge comes: it runs before the answer only if
    // the challenge hands PBKDF2 on instead of doing it.
    bool servedBeforeTheAnswer = false;
    // Records whether the hello was still the only message when the event loop first got to run.
    // The lambda refers to a local variable, which is still alive when the timer fires inside the
    // QTRY_COMPARE below.
    QTimer::singleShot(0, this, [&] { servedBeforeTheAnswer = m_sent.size() == 1; });
    kvScramServer server;
    challenge(&server, verifier);
    QCOMPARE(m_authenticating, 1);
    // The challenge returned without an answer, so the derivation did not finish inside the call.
    QCOMPARE(m_sent.size(), 1);
    QTRY_COMPARE(m_sent.size(), 2);
    QVERIFY(servedBeforeTheAnswer);
    QCOMPARE(m_sent.last().type, Type::Auth);
    // The answer proves the password, and the keys are kept for a return.
    const QByteArray proof = checkAuth(&server);
    QVERIFY2(!proof.isEmpty(), "the answer does not prove the password");
    deliver(welcome(proof));
    deliver(list(true));
    QCOMPARE(m_results.size(), 1);
    QVERIFY(m_results.first().keys.isValid());
    QCOMPARE(m_results.first().keys.iterations, kvScram::MinIterations);
}

void tst_kvSessionHandshake::aHandshakeEndedMeanwhileDropsTheKeys_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    // An end brought about by the owner, by destroying or stopping, reports no failure; one caused
    // by the server's messages reports exactly one.
    QTest::addColumn<int>("failures");
    QTest::newRow("destroyed (the connection went)") << Meanwhile::Destroyed << 0;
    QTest::newRow("stopped by its owner") << Meanwhile::Stopped << 0;
    QTest::newRow("refused by the server") << Meanwhile::Refused << 1;
    QTest::newRow("a second challenge") << Meanwhile::ChallengedAgain << 1;
}

void tst_kvSessionHandshake::aHandshakeEndedMeanwhileDropsTheKeys()
{
    QFETCH(Meanwhile, meanwhile);
    QFETCH(int, failures);
    start(client());
    kvScramServer server;
    challenge(&server, m_verifier);
    QCOMPARE(m_sent.size(), 1);
    // No events are processed between the challenge and drainDerivations(). Even if the worker is
    // done early, its keys are still undelivered when the chosen case takes effect.
    switch (meanwhile) {
    case Meanwhile::Destroyed:
        // The derivation may still be running; its result then has to be dropped rather than
        // delivered to the destroyed handshake.
        m_handshake.reset();
        break;
    case Meanwhile::Stopped:
        m_handshake->stop();
        break;
    case Meanwhile::Refused:
        deliver(refusal(kvSessionProtocol::CloseTryAgainLater));
        break;
    case Meanwhile::ChallengedAgain: {
        kvScramServer again;
        // This challenge is well formed, built by a second server from the same hello. It is
        // refused because the first is still being answered.
        challenge(&again, m_verifier);
        break;
    }
    }
    // Without this the checks below would pass merely because the late keys had not arrived yet.
    drainDerivations();
    // The late keys answered nothing and ended nothing more.
    QCOMPARE(m_sent.size(), 1);
    QCOMPARE(m_failures.size(), failures);
    QVERIFY(m_results.isEmpty());
    if (meanwhile == Meanwhile::ChallengedAgain)
        QVERIFY2(m_failures.first().message.contains("malformed"), qPrintable(m_failures.first().message));
    // Null after the Destroyed case, where there is no handshake left to ask.
    if (m_handshake)
        QVERIFY(m_handshake->isFinished());
}

void tst_kvSessionHandshake::heartbeatIsBounded_data()
{
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<int>("used");
    // Values outside the range are moved to its nearest end: 1 becomes 50, and a day, 24 * 3600 *
    // 1000 = 86400000, becomes 600000.
    QTest::newRow("too short") << qint64(1) << 50;
    QTest::newRow("as announced") << qint64(2500) << 2500;
    QTest::newRow("too long") << qint64(24) * 3600 * 1000 << 600000;
}

void tst_kvSessionHandshake::heartbeatIsBounded()
{
    QFETCH(qint64, announced);
    QFETCH(int, used);
    // An open address, so that the welcome is accepted without a challenge or a proof.
    start(nullptr);
    kvSessionMessage greeting = welcome(QByteArray());
    greeting.heartbeatMs = announced;
    deliver(greeting);
    QCOMPARE(m_welcomes.size(), 1);
    QCOMPARE(m_welcomes.first().heartbeatMs, used);
}

// Supplies main() with an application object, which the timers and queued deliveries need. The
// .moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_kvSessionHandshake)
#include "tst_kvSessionHandshake.moc"
