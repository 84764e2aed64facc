/*
 * Drives the server's admission policy without sockets or real waiting: a test builds a policy
 * from its options, feeds it requests or events, and compares the verdicts, delays and record
 * counts that come back. The policy reads the time through a callback on m_now, so adding
 * milliseconds to that field ages its records. Methods ending in _data supply the rows for the
 * test of the same name. A wrong password leaves an answer held until answered() releases it, so
 * tests that are not about held answers call the two together.
 */
#include "kvSessionAdmission.h"

#include <QtTest>

using Verdict = kvSessionAdmission::Verdict;
// QTest::addColumn and QFETCH move values by metatype, so the enum must be known to the metatype
// system before it can be a column.
Q_DECLARE_METATYPE(kvSessionAdmission::Verdict)

namespace {
// The session under test; other ids appear where a test shows that its state stays its own.
const QString kSession = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
} // namespace

// The admission alone, on a clock the test moves.
class tst_kvSessionAdmission : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void greetingVerdicts_data();
    void greetingVerdicts();
    void admissionVerdicts_data();
    void admissionVerdicts();
    void slowDownGrowsToItsLimit_data();
    void slowDownGrowsToItsLimit();
    void heldAnswersTurnFurtherGuessesAway();
    void failuresArePerSession();
    void failureRecordsAreBoundedAndForgotten();
    void registrationsPerAddressAndHour();
    void registrationRecordsAreBounded();
    void endedSessionsAreRemembered_data();
    void endedSessionsAreRemembered();
    void endedSessionMemoryIsBounded_data();
    void endedSessionMemoryIsBounded();
    void aSessionEndedAgainCountsFromItsLastEnd();

private:
    kvSessionAdmission admission(const kvSessionServerOptions& options);

    // Milliseconds. Policies made by admission() read this field at each call, so a change here
    // moves their clock at once.
    qint64 m_now = 0;
};

void tst_kvSessionAdmission::init()
{
    // QTest runs init before each test function and each data row on the same object; without the
    // reset, time added by one row would carry into the next.
    m_now = 1000000;
}

kvSessionAdmission tst_kvSessionAdmission::admission(const kvSessionServerOptions& options)
{
    // The lambda captures this, not the time, so the policy sees later changes to m_now. It must
    // not outlive the test object, which holds because each policy is a local of a test method.
    return kvSessionAdmission(options, [this] { return m_now; });
}

void tst_kvSessionAdmission::greetingVerdicts_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("open session, no password") << false << false << Verdict::Admit;
    QTest::newRow("protected session, the exchange") << true << true << Verdict::Admit;
    QTest::newRow("protected session, address without its mark") << true << false << Verdict::PasswordRequired;
    // An unregistered id is otherwise admitted as an open session; a password offered for it must
    // not fall into that case, so it has its own verdict.
    QTest::newRow("a password for an id the server does not know") << false << true << Verdict::UnknownProtected;
}

void tst_kvSessionAdmission::greetingVerdicts()
{
    QFETCH(bool, registered);
    QFETCH(bool, withPassword);
    QFETCH(Verdict, verdict);
    kvSessionAdmission policy = admission({});
    kvSessionAdmission::Request request;
    request.sessionId = kSession;
    request.registered = registered;
    request.withPassword = withPassword;
    QCOMPARE(policy.checkGreeting(request), verdict);
}

void tst_kvSessionAdmission::admissionVerdicts_data()
{
    QTest::addColumn<bool>("sessionRuns");
    QTest::addColumn<int>("members");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<int>("ofAddress");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<Verdict>("verdict");
    // Limits of these rows: 2 participants per session, 3 sessions, 2 per address.
    QTest::newRow("new session") << false << 0 << 0 << 0 << false << Verdict::Admit;
    // Sessions stand at 3 of 3 and the address at 2 of 2, yet joining adds no session: only the
    // members matter, 1 of 2.
    QTest::newRow("running session") << true << 1 << 3 << 2 << false << Verdict::Admit;
    QTest::newRow("session full") << true << 2 << 1 << 0 << false << Verdict::SessionFull;
    // The address runs nothing, so the refusal can come only from the 3 of 3 sessions.
    QTest::newRow("server full") << false << 0 << 3 << 0 << false << Verdict::ServerFull;
    QTest::newRow("a running session takes no new share") << true << 1 << 3 << 5 << false << Verdict::Admit;
    // The server still has room, 2 of 3, so the refusal can come only from the address at 2 of 2.
    QTest::newRow("address runs its share") << false << 0 << 2 << 2 << false << Verdict::AddressFull;
    QTest::newRow("address below its share") << false << 0 << 2 << 1 << false << Verdict::Admit;
    QTest::newRow("ended") << false << 0 << 0 << 0 << true << Verdict::SessionEnded;
    // Server and address are both at their limits and would refuse too; the row fixes which
    // verdict wins when several apply.
    QTest::newRow("ended beats full") << false << 0 << 3 << 2 << true << Verdict::SessionEnded;
}

void tst_kvSessionAdmission::admissionVerdicts()
{
    QFETCH(bool, sessionRuns);
    QFETCH(int, members);
    QFETCH(int, sessions);
    QFETCH(int, ofAddress);
    QFETCH(bool, ended);
    QFETCH(Verdict, verdict);
    kvSessionServerOptions options;
    options.maxParticipantsPerSession = 2;
    options.maxSessions = 3;
    options.maxSessionsPerAddress = 2;
    kvSessionAdmission policy = admission(options);
    // That a session ended is kept in the policy, not passed in the request, so it must be
    // recorded before the check.
    if (ended)
        policy.sessionEnded(kSession);
    kvSessionAdmission::Request request;
    request.sessionId = kSession;
    request.sessionRuns = sessionRuns;
    request.members = members;
    request.sessions = sessions;
    request.sessionsOfAddress = ofAddress;
    QCOMPARE(policy.checkAdmission(request), verdict);
}

void tst_kvSessionAdmission::slowDownGrowsToItsLimit_data()
{
    QTest::addColumn<int>("freeAttempts");
    QTest::addColumn<QList<qint64>>("waits"); // for the 1st, 2nd, ... wrong password
    // After the free attempts the wait starts at 1000 ms and doubles with each failure up to a
    // cap: the 8th failure would give 16000 but waits 10000, and so does the 9th.
    QTest::newRow("defaults") << 3 << QList<qint64>{0, 0, 0, 1000, 2000, 4000, 8000, 10000, 10000};
    QTest::newRow("none free") << 0 << QList<qint64>{1000, 2000, 4000, 8000, 10000};
}

void tst_kvSessionAdmission::slowDownGrowsToItsLimit()
{
    QFETCH(int, freeAttempts);
    QFETCH(QList<qint64>, waits);
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = freeAttempts;
    // At most one answer is held at a time here, so a limit of 100 keeps the hold rule out of a
    // test about delays.
    options.maxHeldGuessesPerSession = 100;
    kvSessionAdmission policy = admission(options);
    for (int i = 0; i < waits.size(); ++i) {
        QCOMPARE(policy.wrongPassword(kSession), waits.at(i));
        policy.answered(kSession);
        // Releasing the answer does not take back the failure: the count goes on rising, and the
        // next wait is derived from it.
        QCOMPARE(policy.failures(kSession), i + 1);
        // Time between guesses earns nothing back within the memory.
        m_now += 60 * 1000;
    }
}

void tst_kvSessionAdmission::heldAnswersTurnFurtherGuessesAway()
{
    kvSessionServerOptions options;
    // With no free attempts even the first failure has a delay, so the loop below can expect a
    // wait above zero each time.
    options.wrongPasswordFreeAttempts = 0;
    options.maxHeldGuessesPerSession = 3;
    kvSessionAdmission policy = admission(options);
    for (int i = 0; i < 3; ++i) {
        // Asking takes no place; wrongPassword does. Three rounds of both therefore fill the limit
        // of 3 exactly, and the next question is refused.
        QVERIFY(policy.mayTryPassword(kSession));
        QVERIFY(policy.wrongPassword(kSession) > 0);
    }
    QCOMPARE(policy.heldAnswers(kSession), 3);
    // However many connections and addresses a guesser uses.
    QVERIFY(!policy.mayTryPassword(kSession));
    QVERIFY(policy.mayTryPassword(QStringLiteral("another-session")));
    // One answer sent frees one place: 3 held become 2, below the limit, so a guess may be tried
    // again.
    policy.answered(kSession);
    QVERIFY(policy.mayTryPassword(kSession));
    QCOMPARE(policy.heldAnswers(kSession), 2);
    // An answer too many (a peer that went) does not go below zero.
    for (int i = 0; i < 5; ++i)
        policy.answered(kSession);
    // Two were held and five more answers came in. A count of -3 would let three extra guesses
    // through before the limit took hold again.
    QCOMPARE(policy.heldAnswers(kSession), 0);
}

void tst_kvSessionAdmission::failuresArePerSession()
{
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    kvSessionAdmission policy = admission(options);
    QCOMPARE(policy.wrongPassword(kSession), qint64(0));
    policy.answered(kSession);
    QCOMPARE(policy.wrongPassword(kSession), qint64(1000));
    policy.answered(kSession);
    // Another session has its own count.
    QCOMPARE(policy.wrongPassword(QStringLiteral("other")), qint64(0));
    // A count shared by all sessions would have made the other id's guess the third failure, with
    // a wait instead of 0.
    QCOMPARE(policy.failures(kSession), 2);
    QCOMPARE(policy.failures(QStringLiteral("other")), 1);
}

void tst_kvSessionAdmission::failureRecordsAreBoundedAndForgotten()
{
    kvSessionServerOptions options;
    options.maxFailureRecords = 50;
    options.failureMemoryMs = 1000;
    kvSessionAdmission policy = admission(options);
    // Guesses at made-up sessions: the table never grows past its cap.
    for (int i = 0; i < 500; ++i) {
        // Answered at once, no made-up id keeps an answer held, so its record may be dropped to
        // make room.
        policy.wrongPassword(QString::number(i));
        policy.answered(QString::number(i));
        // A step per record gives each its own time, so there is a definite oldest one.
        m_now += 1;
        QVERIFY(policy.failureRecords() <= 50);
    }
    // The loop spans 500 ms, under the memory of 1000, so age removes nothing here and the cap
    // alone brings 500 ids down to 50.
    QCOMPARE(policy.failureRecords(), 50);
    // The newest survive; the oldest went first.
    QCOMPARE(policy.failures(QStringLiteral("499")), 1);
    QCOMPARE(policy.failures(QStringLiteral("0")), 0);
    // One with an answer still waiting is kept until it is answered.
    policy.wrongPassword(kSession);
    // Now each record is older than the memory. forgetOld drops the answered ones, and only
    // kSession stays, because its answer is still held.
    m_now += 2000;
    policy.forgetOld();
    QCOMPARE(policy.failureRecords(), 1);
    QCOMPARE(policy.failures(kSession), 1);
    policy.answered(kSession);
    // The answer alone removes nothing; the record goes once it is past the memory again and
    // forgetOld runs.
    m_now += 2000;
    policy.forgetOld();
    QCOMPARE(policy.failureRecords(), 0);
}

void tst_kvSessionAdmission::registrationsPerAddressAndHour()
{
    kvSessionServerOptions options;
    options.maxRegistrationsPerAddress = 3;
    kvSessionAdmission policy = admission(options);
    const QString address = QStringLiteral("10.0.0.7");
    for (int i = 0; i < 3; ++i) {
        QVERIFY(policy.mayRegister(address));
        // mayRegister only asks; this call is what counts against the address. If asking counted
        // too, the limit of 3 would be reached before the third round.
        policy.registered(address);
    }
    QVERIFY(!policy.mayRegister(address));
    QVERIFY(policy.mayRegister(QStringLiteral("10.0.0.8")));
    // All three registrations were made at the same time, so one step past the window frees them
    // together.
    m_now += kvSessionAdmission::RegistrationWindowMs + 1;
    QVERIFY(policy.mayRegister(address));
    policy.forgetOld();
    QCOMPARE(policy.registrationRecords(), 0);
}

void tst_kvSessionAdmission::registrationRecordsAreBounded()
{
    kvSessionAdmission policy = admission({});
    for (int i = 0; i < kvSessionAdmission::MaxRegistrationRecords + 100; ++i) {
        // Splitting i by 256 gives each turn its own address: 300 becomes 10.1.44.1. A repeated
        // address would not add a record and the cap might not be reached.
        policy.registered(QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256));
        m_now += 1;
    }
    QCOMPARE(policy.registrationRecords(), kvSessionAdmission::MaxRegistrationRecords);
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
    // Without pruning the record may still be stored, so isEnded has to judge its age itself. The
    // edge belongs to the memory: 3600000 ms still counts as ended, 3600001 does not.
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
    request.sessionId = kSession;
    // The request is otherwise plain, so the verdict depends on the ended memory alone and must
    // agree with isEnded.
    QCOMPARE(policy.checkAdmission(request), ended ? Verdict::SessionEnded : Verdict::Admit);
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
    // With a limit of 2 and 50 sessions, kept is 2 and only ids 48 and 49 are still ended. With a
    // limit of 0 it is 1, so id 2 of three remains.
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
    // No forgetOld has run since the first end, so its stale record may still be there; this call
    // must renew the time all the same.
    policy.sessionEnded(kSession);
    m_now += 500;
    // 500 ms after the second end but 1501 after the first: a memory that still ran from the first
    // end would lose the id here.
    policy.forgetOld();
    QVERIFY(policy.isEnded(kSession));
    m_now += 501;
    policy.forgetOld();
    QVERIFY(!policy.isEnded(kSession));
}

// The class is declared in a source file, so its moc output is included below it; without that the
// Q_OBJECT parts would not link.
QTEST_MAIN(tst_kvSessionAdmission)
#include "tst_kvSessionAdmission.moc"
