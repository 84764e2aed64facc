#include "kvSessionAdmission.h"
#include "kvSessionProof.h"
#include "kvSessionProtocol.h"

#include <QtTest>

using Verdict = kvSessionAdmission::Verdict;
Q_DECLARE_METATYPE(kvSessionAdmission::Verdict)

namespace {

// A proof and its verifier without the slow derivation: the admission only
// compares them.
const QByteArray kProof(kvSessionProtocol::ProofSize, 'p');
const QByteArray kOtherProof(kvSessionProtocol::ProofSize, 'q');
const QByteArray kVerifier = kvSessionProof::verifierFor(kProof);
const QByteArray kOtherVerifier = kvSessionProof::verifierFor(kOtherProof);

const QString kAddress = QStringLiteral("10.0.0.7");
const QString kSession = QStringLiteral("team");

} // namespace

// The admission alone, on a clock the test moves.
class tst_kvSessionAdmission : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void verdicts_data();
    void verdicts();
    void slowDownGrowsToItsLimit_data();
    void slowDownGrowsToItsLimit();
    void waitRunsDownWithTheClock();
    void countIsPerAddressAndSession_data();
    void countIsPerAddressAndSession();
    void aJoinElsewhereDoesNotClearTheCount();
    void parallelAttemptsTakeTheirTurns();
    void onlyPasswordFailuresCount_data();
    void onlyPasswordFailuresCount();
    void failureCountsAreForgotten();
    void endedSessionsAreRemembered_data();
    void endedSessionsAreRemembered();
    void endedSessionMemoryIsBounded_data();
    void endedSessionMemoryIsBounded();
    void aSessionEndedAgainCountsFromItsLastEnd();

private:
    kvSessionAdmission admission(const kvSessionServerOptions& options);
    kvSessionAdmission::Request joinRunning(const QByteArray& proof) const;
    // Wrong passwords from `address` to `sessionId` until `failures` in a row.
    static void fail(kvSessionAdmission& admission, int failures, const QString& address = kAddress,
                     const QString& sessionId = kSession);

    qint64 m_now = 0;
};

void tst_kvSessionAdmission::init()
{
    m_now = 1000000;
}

kvSessionAdmission tst_kvSessionAdmission::admission(const kvSessionServerOptions& options)
{
    return kvSessionAdmission(options, [this] { return m_now; });
}

kvSessionAdmission::Request tst_kvSessionAdmission::joinRunning(const QByteArray& proof) const
{
    kvSessionAdmission::Request request;
    request.address = kAddress;
    request.sessionId = kSession;
    request.verifier = kVerifier;
    request.proof = proof;
    request.sessionRuns = true;
    request.sessionVerifier = kVerifier;
    request.members = 1;
    request.sessions = 1;
    return request;
}

void tst_kvSessionAdmission::fail(kvSessionAdmission& admission, int failures,
                                  const QString& address, const QString& sessionId)
{
    kvSessionAdmission::Request wrong;
    wrong.address = address;
    wrong.sessionId = sessionId;
    wrong.verifier = kVerifier;
    wrong.proof = kOtherProof;
    for (int i = 0; i < failures && admission.failures(address, sessionId) < failures; ++i)
        QCOMPARE(admission.decide(wrong), Verdict::WrongPassword);
}

void tst_kvSessionAdmission::verdicts_data()
{
    QTest::addColumn<bool>("sessionRuns");
    QTest::addColumn<QByteArray>("sessionVerifier");
    QTest::addColumn<int>("members");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QByteArray>("verifier");
    QTest::addColumn<QByteArray>("proof");
    QTest::addColumn<Verdict>("verdict");

    const QByteArray none;
    // Limits of these rows: 2 participants per session, 3 sessions.
    QTest::newRow("new open session") << false << none << 0 << 0 << false << none << none
                                      << Verdict::Admit;
    QTest::newRow("new protected session, its proof")
        << false << none << 0 << 0 << false << kVerifier << kProof << Verdict::Admit;
    QTest::newRow("new protected session, another proof")
        << false << none << 0 << 0 << false << kVerifier << kOtherProof << Verdict::WrongPassword;
    QTest::newRow("new protected session, no proof")
        << false << none << 0 << 0 << false << kVerifier << none << Verdict::WrongPassword;
    QTest::newRow("open session") << true << none << 1 << 1 << false << none << none
                                  << Verdict::Admit;
    QTest::newRow("protected session, the proof")
        << true << kVerifier << 1 << 1 << false << kVerifier << kProof << Verdict::Admit;
    QTest::newRow("protected session, address without its password")
        << true << kVerifier << 1 << 1 << false << none << none << Verdict::PasswordRequired;
    QTest::newRow("open session, address with a password")
        << true << none << 1 << 1 << false << kVerifier << kProof << Verdict::AddressMismatch;
    QTest::newRow("protected session, another password's address")
        << true << kVerifier << 1 << 1 << false << kOtherVerifier << kOtherProof
        << Verdict::WrongPassword;
    QTest::newRow("protected session, no proof")
        << true << kVerifier << 1 << 1 << false << kVerifier << none << Verdict::WrongPassword;
    QTest::newRow("protected session, the verifier as proof")
        << true << kVerifier << 1 << 1 << false << kVerifier << kVerifier + kVerifier
        << Verdict::WrongPassword;
    QTest::newRow("protected session, proof of another password")
        << true << kVerifier << 1 << 1 << false << kVerifier << kOtherProof
        << Verdict::WrongPassword;
    QTest::newRow("protected session, proof of the wrong size")
        << true << kVerifier << 1 << 1 << false << kVerifier << kProof + "x"
        << Verdict::WrongPassword;
    // A full session says so before it looks at the password.
    QTest::newRow("full session") << true << kVerifier << 2 << 1 << false << kVerifier << kOtherProof
                                  << Verdict::SessionFull;
    QTest::newRow("full server, new session") << false << none << 0 << 3 << false << none << none
                                              << Verdict::ServerFull;
    QTest::newRow("full server, running session") << true << none << 1 << 3 << false << none
                                                  << none << Verdict::Admit;
    // An ended session stays closed whatever the joiner brings.
    QTest::newRow("ended session, the proof")
        << false << none << 0 << 0 << true << kVerifier << kProof << Verdict::SessionEnded;
    QTest::newRow("ended open session") << false << none << 0 << 0 << true << none << none
                                        << Verdict::SessionEnded;
}

void tst_kvSessionAdmission::verdicts()
{
    QFETCH(bool, sessionRuns);
    QFETCH(QByteArray, sessionVerifier);
    QFETCH(int, members);
    QFETCH(int, sessions);
    QFETCH(bool, ended);
    QFETCH(QByteArray, verifier);
    QFETCH(QByteArray, proof);
    QFETCH(Verdict, verdict);

    kvSessionServerOptions options;
    options.maxParticipantsPerSession = 2;
    options.maxSessions = 3;
    kvSessionAdmission policy = admission(options);
    if (ended)
        policy.sessionEnded(kSession);
    kvSessionAdmission::Request request;
    request.address = kAddress;
    request.sessionId = kSession;
    request.verifier = verifier;
    request.proof = proof;
    request.sessionRuns = sessionRuns;
    request.sessionVerifier = sessionVerifier;
    request.members = members;
    request.sessions = sessions;
    QCOMPARE(policy.decide(request), verdict);
    // Only a wrong password counts against the address.
    QCOMPARE(policy.failures(kAddress, kSession), verdict == Verdict::WrongPassword ? 1 : 0);
}

void tst_kvSessionAdmission::slowDownGrowsToItsLimit_data()
{
    QTest::addColumn<int>("freeAttempts");
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("wait");

    // 1 s, doubling, at most 10 s.
    QTest::newRow("first free attempt") << 3 << 1 << qint64(0);
    QTest::newRow("last free attempt") << 3 << 3 << qint64(0);
    QTest::newRow("first slowed") << 3 << 4 << qint64(1000);
    QTest::newRow("second slowed") << 3 << 5 << qint64(2000);
    QTest::newRow("fourth slowed") << 3 << 7 << qint64(8000);
    QTest::newRow("at the limit") << 3 << 8 << qint64(10000);
    QTest::newRow("far past the limit, no overflow") << 3 << 80 << qint64(10000);
    QTest::newRow("no free attempts") << 0 << 1 << qint64(1000);
}

void tst_kvSessionAdmission::slowDownGrowsToItsLimit()
{
    QFETCH(int, freeAttempts);
    QFETCH(int, failures);
    QFETCH(qint64, wait);

    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = freeAttempts;
    options.wrongPasswordDelayMs = 1000;
    options.wrongPasswordMaxDelayMs = 10000;
    kvSessionAdmission policy = admission(options);
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), qint64(0));
    fail(policy, failures);
    QCOMPARE(policy.failures(kAddress, kSession), failures);
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), wait);
}

void tst_kvSessionAdmission::waitRunsDownWithTheClock()
{
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 1500;
    kvSessionAdmission policy = admission(options);
    fail(policy, 2);
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), qint64(1500));
    m_now += 1000;
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), qint64(500));
    m_now += 500;
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), qint64(0));
    // The right proof then gets in, and a success clears the count: the next
    // wrong password is a free one again.
    QCOMPARE(policy.decide(joinRunning(kProof)), Verdict::Admit);
    QCOMPARE(policy.failures(kAddress, kSession), 0);
    QCOMPARE(policy.decide(joinRunning(kOtherProof)), Verdict::WrongPassword);
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), qint64(0));
}

void tst_kvSessionAdmission::countIsPerAddressAndSession_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<bool>("slowed");

    QTest::newRow("same address, same session") << kAddress << kSession << true;
    QTest::newRow("another address") << QStringLiteral("10.0.0.8") << kSession << false;
    QTest::newRow("another session") << kAddress << QStringLiteral("other") << false;
}

void tst_kvSessionAdmission::countIsPerAddressAndSession()
{
    QFETCH(QString, address);
    QFETCH(QString, sessionId);
    QFETCH(bool, slowed);

    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    kvSessionAdmission policy = admission(options);
    fail(policy, 2);
    QCOMPARE(policy.waitBeforeAttempt(address, sessionId) > 0, slowed);
    QCOMPARE(policy.failures(address, sessionId), slowed ? 2 : 0);
}

void tst_kvSessionAdmission::aJoinElsewhereDoesNotClearTheCount()
{
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    kvSessionAdmission policy = admission(options);
    fail(policy, 2);
    // The guesser joins a protected session of its own, whose password it
    // knows, from the same address: that does not clear the count at the
    // session it guesses at.
    kvSessionAdmission::Request own;
    own.address = kAddress;
    own.sessionId = QStringLiteral("own");
    own.verifier = kOtherVerifier;
    own.proof = kOtherProof;
    QCOMPARE(policy.waitBeforeAttempt(own.address, own.sessionId), qint64(0));
    QCOMPARE(policy.decide(own), Verdict::Admit);
    QCOMPARE(policy.failures(kAddress, kSession), 2);
    QVERIFY(policy.waitBeforeAttempt(kAddress, kSession) > 0);
}

void tst_kvSessionAdmission::parallelAttemptsTakeTheirTurns()
{
    // Three guesses that arrived together while blocked each look again when
    // their wait is over: only the first is answered then, and its failure
    // makes the others wait anew.
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 300;
    options.wrongPasswordMaxDelayMs = 1000;
    kvSessionAdmission policy = admission(options);
    fail(policy, 2);
    QVector<qint64> answered;
    QVector<bool> pending{true, true, true};
    for (int step = 0; step < 10 && pending.contains(true); ++step) {
        qint64 next = -1;
        for (int i = 0; i < pending.size(); ++i) {
            if (!pending.at(i))
                continue;
            const qint64 wait = policy.waitBeforeAttempt(kAddress, kSession);
            if (wait == 0) {
                QCOMPARE(policy.decide(joinRunning(kOtherProof)), Verdict::WrongPassword);
                pending[i] = false;
                answered.append(m_now);
            } else if (next < 0 || wait < next) {
                next = wait;
            }
        }
        if (next > 0)
            m_now += next;
    }
    const qint64 start = 1000000;
    QCOMPARE(answered, (QVector<qint64>{start + 300, start + 900, start + 1900}));
}

void tst_kvSessionAdmission::onlyPasswordFailuresCount_data()
{
    QTest::addColumn<bool>("sessionRuns");
    QTest::addColumn<QByteArray>("sessionVerifier");
    QTest::addColumn<QByteArray>("verifier");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("incomplete address") << true << kVerifier << QByteArray()
                                        << Verdict::PasswordRequired;
    QTest::newRow("address of an open session") << true << QByteArray() << kVerifier
                                                << Verdict::AddressMismatch;
}

void tst_kvSessionAdmission::onlyPasswordFailuresCount()
{
    // A refusal for the address itself neither counts as a guess nor clears
    // the count.
    QFETCH(bool, sessionRuns);
    QFETCH(QByteArray, sessionVerifier);
    QFETCH(QByteArray, verifier);
    QFETCH(Verdict, verdict);
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    kvSessionAdmission policy = admission(options);
    fail(policy, 2);
    kvSessionAdmission::Request request = joinRunning(kProof);
    request.sessionRuns = sessionRuns;
    request.sessionVerifier = sessionVerifier;
    request.verifier = verifier;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(policy.decide(request), verdict);
    QCOMPARE(policy.failures(kAddress, kSession), 2);
}

void tst_kvSessionAdmission::failureCountsAreForgotten()
{
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    kvSessionAdmission policy = admission(options);
    fail(policy, 2);
    m_now += kvSessionAdmission::FailureMemoryMs;
    policy.forgetOld();
    QCOMPARE(policy.failures(kAddress, kSession), 2);
    m_now += 1;
    policy.forgetOld();
    QCOMPARE(policy.failures(kAddress, kSession), 0);
    // Forgotten: the next wrong password is free again.
    fail(policy, 1);
    QCOMPARE(policy.waitBeforeAttempt(kAddress, kSession), qint64(0));
}

void tst_kvSessionAdmission::endedSessionsAreRemembered_data()
{
    QTest::addColumn<qint64>("later");
    QTest::addColumn<bool>("pruned");
    QTest::addColumn<bool>("ended");
    const qint64 memory = 3600 * 1000;
    QTest::newRow("at once") << qint64(0) << false << true;
    QTest::newRow("at the end of the memory") << memory << false << true;
    QTest::newRow("at the end of the memory, pruned") << memory << true << true;
    QTest::newRow("after the memory") << memory + 1 << false << false;
    QTest::newRow("after the memory, pruned") << memory + 1 << true << false;
}

void tst_kvSessionAdmission::endedSessionsAreRemembered()
{
    QFETCH(qint64, later);
    QFETCH(bool, pruned);
    QFETCH(bool, ended);
    kvSessionServerOptions options;
    options.endedSessionMemoryMs = 3600 * 1000;
    kvSessionAdmission policy = admission(options);
    policy.sessionEnded(kSession);
    m_now += later;
    if (pruned)
        policy.forgetOld();
    QCOMPARE(policy.isEnded(kSession), ended);
    QVERIFY(!policy.isEnded(QStringLiteral("other")));
    kvSessionAdmission::Request request;
    request.address = kAddress;
    request.sessionId = kSession;
    QCOMPARE(policy.decide(request), ended ? Verdict::SessionEnded : Verdict::Admit);
}

void tst_kvSessionAdmission::endedSessionMemoryIsBounded_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("sessions");
    QTest::newRow("within the limit") << 3 << 3;
    QTest::newRow("one over") << 3 << 4;
    QTest::newRow("many over") << 2 << 50;
    QTest::newRow("a limit of one") << 1 << 3;
    QTest::newRow("a limit of zero keeps one") << 0 << 3;
}

void tst_kvSessionAdmission::endedSessionMemoryIsBounded()
{
    QFETCH(int, limit);
    QFETCH(int, sessions);
    kvSessionServerOptions options;
    options.maxEndedSessions = limit;
    kvSessionAdmission policy = admission(options);
    for (int i = 0; i < sessions; ++i) {
        policy.sessionEnded(QString::number(i));
        m_now += 1;
    }
    // The latest stay ended; the oldest are forgotten first.
    const int kept = qMin(sessions, qMax(1, limit));
    for (int i = 0; i < sessions; ++i)
        QCOMPARE(policy.isEnded(QString::number(i)), i >= sessions - kept);
}

void tst_kvSessionAdmission::aSessionEndedAgainCountsFromItsLastEnd()
{
    // Forgotten by time, the id can start a session again; when that one
    // ends too, the memory runs from the second end.
    kvSessionServerOptions options;
    options.endedSessionMemoryMs = 1000;
    kvSessionAdmission policy = admission(options);
    policy.sessionEnded(kSession);
    m_now += 1001;
    QVERIFY(!policy.isEnded(kSession));
    policy.sessionEnded(kSession);
    m_now += 500;
    policy.forgetOld();
    QVERIFY(policy.isEnded(kSession));
    m_now += 501;
    policy.forgetOld();
    QVERIFY(!policy.isEnded(kSession));
}

QTEST_MAIN(tst_kvSessionAdmission)
#include "tst_kvSessionAdmission.moc"
