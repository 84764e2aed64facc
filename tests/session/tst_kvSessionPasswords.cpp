// End to end: protected sessions. The server keeps the SCRAM verifiers; the
// address says only that there is a password; a captured exchange opens
// nothing; the verifiers survive a restart of the server.
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"

#include "kvDerivationHold.h"
#include "kvScram.h"
#include "kvScramKeyJob.h"
#include "kvSessionProtocol.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using Type = kvSessionMessage::Type;

// Asks the system for a free port by listening on port 0, then gives it up: probe is destroyed on
// return and stops listening, so a connection to the returned address finds nobody. The address
// has the form host:port, without a scheme.
QString unusedServer()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
}

// The caller owns the client and has to delete it. keysThatComeTooLateAreDropped() needs that,
// because it destroys the client in the middle of a call.
kvNetworkSessionService* unlistedClient()
{
    auto* client = new kvNetworkSessionService;
    client->setJoinTimeout(5000);
    client->setHeartbeatTimeout(1500);
    return client;
}
} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so no test
// sees the registrations of another. A slot ending in _data fills the table for the slot of the
// same name without that ending, which reads its row with QFETCH.
class tst_kvSessionPasswords : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void secureLinkRegistersAndCarriesNothingOfThePassword();
    void secureLinkReportsAServerThatCannotBeReached();
    void checkPassword_data();
    void checkPassword();
    void aCapturedExchangeCannotBeReplayed();
    void verifiersSurviveARestart();
    void unusedRegistrationsExpire();
    void registrationsAreStrict_data();
    void registrationsAreStrict();
    void registrationsPerAddressAreCapped();
    void theThreadServesOthersWhileAJoinWorksOutThePassword();
    void keysThatComeTooLateAreDropped_data();
    void keysThatComeTooLateAreDropped();

private:
    // Runs with the fixture's default options after init(). Tests that need other options call
    // start(options) over the running server. After stop() there may be no server() to ask, so
    // code that can run then has to check it or return first.
    kvSessionTestServer m_server;
};

// A failure here makes Qt Test skip the test function, so the tests can use m_server.server()
// without checking it first.
void tst_kvSessionPasswords::init()
{
    QVERIFY(m_server.start());
}

// Runs after a failed test too. The reset comes first, so that a widget still open afterwards,
// such as a forgotten dialog, counts as left behind by the test.
void tst_kvSessionPasswords::cleanup()
{
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionPasswords::secureLinkRegistersAndCarriesNothingOfThePassword()
{
    kvNetworkSessionService* owner = m_server.newClient();
    // The spies have to be in place before createSecureLink(), which reports its progress and its
    // end before it returns. That is why the counts below are compared at once, without waiting.
    QSignalSpy progress(owner, &kvSessionService::progressChanged);
    QSignalSpy finished(owner, &kvSessionService::progressFinished);
    QSignalSpy failed(owner, &kvSessionService::joinFailed);
    const QString password = QStringLiteral("Blue-Falcon-42");
    const QString link = owner->createSecureLink(m_server.url(), password);
    // The pattern is anchored at both ends, so the address has room for the server, the id and the
    // mark ~pw, but for no salt, key or hint of the password. 22 characters from an alphabet of 64
    // carry 132 bits, just enough for 16 bytes without padding. The server part is escaped because
    // its dots would otherwise match any character.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^%1/[A-Za-z0-9_-]{22}~pw$").arg(QRegularExpression::escape(m_server.url())))
            .match(link)
            .hasMatch(),
        qPrintable(link));
    QCOMPARE(failed.count(), 0);
    QVERIFY(progress.count() >= 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_server.server()->registrationCount(), 1);
    // Two addresses of the same password have nothing in common.
    const QString second = owner->createSecureLink(m_server.url(), password);
    // The count of 2 below shows that the second call made a registration of its own and did not
    // replace the first.
    QVERIFY(second != link);
    QCOMPARE(m_server.server()->registrationCount(), 2);

    QVERIFY(m_server.join(owner, link, QStringLiteral("Ann"), kvSessionTestServer::red(), QString(), password));
    // Eve's password differs from the right one only in upper and lower case. The same client
    // object then joins as Bob, so a refused password must leave the client fit for another
    // attempt.
    kvNetworkSessionService* guest = m_server.newClient();
    QVERIFY(!m_server.join(guest, link, QStringLiteral("Eve"), kvSessionTestServer::red(), QString(),
                           QStringLiteral("blue-falcon-42")));
    QVERIFY(m_server.join(guest, link, QStringLiteral("Bob"), kvSessionTestServer::red(), QString(), password));
    // Bob's join returns when Bob is in; the owner hears of it through the server a little later,
    // hence the wait.
    QTRY_COMPARE(owner->getUsers().size(), 2);

    // Without a password nothing is registered and the server is not asked.
    const int registrations = m_server.server()->registrationCount();
    // Drops the reports of the calls above, so that the zero below speaks of the open address
    // alone.
    progress.clear();
    // Nobody listens at this address, so an attempt to register there would fail and yield no
    // link. Getting one shows that an open address is made without the network.
    const QString open = owner->createSecureLink(unusedServer(), QString());
    QVERIFY(open.endsWith(open.section(QLatin1Char('/'), 1)));
    QVERIFY(!open.contains(QLatin1Char('~')));
    QCOMPARE(progress.count(), 0);
    QCOMPARE(m_server.server()->registrationCount(), registrations);
}

void tst_kvSessionPasswords::secureLinkReportsAServerThatCannotBeReached()
{
    kvNetworkSessionService* owner = m_server.newClient();
    QSignalSpy failed(owner, &kvSessionService::joinFailed);
    QSignalSpy finished(owner, &kvSessionService::progressFinished);
    // A failed registration yields an empty address, one joinFailed with the reason and still one
    // progressFinished, so a host that shows progress can take it down on this path as well.
    QCOMPARE(owner->createSecureLink(unusedServer(), QStringLiteral("pw")), QString());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("could not be registered")),
             qPrintable(failed.first().first().toString()));
    QCOMPARE(finished.count(), 1);
}

// The check says no only when it knows better: the server refused the password, or a protected
// address came with none. Otherwise it says yes and leaves the explanation to the join, even for
// an address that cannot be parsed. The last column tells which cases may use the network: a
// missing password, an open address and an invalid one are decided locally.
void tst_kvSessionPasswords::checkPassword_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("asksTheServer");
    // The ü takes the password beyond ASCII, so this row also covers its encoding on the way to
    // the keys. The next row differs in just that letter.
    QTest::newRow("the right password") << "protected"
                                        << "pw ü" << true << true;
    QTest::newRow("a wrong password") << "protected"
                                      << "pw u" << false << true;
    QTest::newRow("no password for a protected address") << "protected"
                                                         << "" << false << false;
    QTest::newRow("no password, server gone") << "protected, server gone"
                                              << "" << false << false;
    // The join then says why.
    QTest::newRow("a password, server gone") << "protected, server gone"
                                             << "x" << true << true;
    QTest::newRow("an open address") << "open"
                                     << "" << true << false;
    QTest::newRow("an invalid address") << "invalid"
                                        << "x" << true << false;
}

void tst_kvSessionPasswords::checkPassword()
{
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(bool, expected);
    QFETCH(bool, asksTheServer);
    kvNetworkSessionService* client = m_server.newClient();
    // Every row registers a protected session first, while the server still runs. The branches
    // below then swap the address for another one or stop the server, so "gone" means an address
    // that was once good.
    QString link = client->createSecureLink(m_server.url(), QStringLiteral("pw ü"));
    QVERIFY(!link.isEmpty());
    if (kind == QLatin1String("open"))
        link = m_server.link();
    else if (kind == QLatin1String("invalid"))
        link = QStringLiteral("just-a-name");
    else if (kind.contains(QLatin1String("gone")))
        m_server.stop();
    // Created after createSecureLink(), whose own progress would otherwise be counted as that of
    // the check.
    QSignalSpy progress(client, &kvSessionService::progressChanged);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    QCOMPARE(client->checkPassword(password, link), expected);
    // A check that asks the server finishes its progress exactly once, also when the server is
    // gone. A check decided locally emits neither signal, so no progress display flashes up.
    QCOMPARE(finished.count(), asksTheServer ? 1 : 0);
    QCOMPARE(progress.isEmpty(), !asksTheServer);
    // The rows that stopped the server have nothing to count.
    if (m_server.server()) {
        // A check joins nobody.
        QCOMPARE(m_server.server()->sessionCount(), 0);
    }
}

void tst_kvSessionPasswords::aCapturedExchangeCannotBeReplayed()
{
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    // A raw connection keeps the messages it sent and received, which a real client does not
    // offer. The welcome has to arrive before they are read, since only then is the exchange
    // complete.
    auto honest = m_server.greetRaw(session.address, session.password);
    QTRY_VERIFY(honest->has(Type::Welcome));
    // Everything an eavesdropper saw of that join, played back.
    const QByteArray first = honest->clientFirst;
    const QByteArray answer = honest->clientFinal;
    QVERIFY(!answer.isEmpty());
    auto replay = m_server.connectRaw(id);
    // Sends the old first message again and answers the new challenge with the old proof, ignoring
    // what the server asks. A SCRAM proof covers the server's nonce, so one computed for an
    // earlier challenge does not fit this one.
    replay->helloWithAnswer(
        id, [answer](const QByteArray&) { return answer; }, first);
    QTRY_VERIFY(replay->closed);
    QCOMPARE(replay->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
    QVERIFY(!replay->has(Type::Welcome));
    // Its challenge was new: the server's nonce differs though the client's is the same.
    QVERIFY(replay->first(Type::Challenge).scram != honest->first(Type::Challenge).scram);
    // The owner and the honest connection; the replayed one was not added.
    QCOMPARE(m_server.server()->participantCount(id), 2);
}

void tst_kvSessionPasswords::verifiersSurviveARestart()
{
    QTemporaryDir dir;
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // Nothing in this test creates the folder "state", so the server has to do it before it can
    // open the database.
    options.databasePath = dir.filePath(QStringLiteral("state/sessions.sqlite"));
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* owner = m_server.newClient();
    const QString link = owner->createSecureLink(m_server.url(), QStringLiteral("Sesame"));
    QVERIFY(!link.isEmpty());
    // Private to the server's user: what is in it costs an attacker PBKDF2
    // per guess, but is still no one else's business.
    const QFileDevice::Permissions permissions = QFileInfo(options.databasePath).permissions();
    QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner));
    // The mask picks the six group and other bits, so one comparison with 0 covers them all. The
    // cast to int lets a failure print the bits that were set.
    QCOMPARE(int(permissions
                 & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                    | QFileDevice::WriteOther | QFileDevice::ExeOther)),
             0);

    // The process goes and comes back on another port.
    m_server.stop();
    // The options name the same file, so the one registration counted next can only have been read
    // from disk.
    QVERIFY(m_server.start(options));
    QCOMPARE(m_server.server()->registrationCount(), 1);
    const QString moved = m_server.url() + QLatin1Char('/') + link.section(QLatin1Char('/'), 1);
    // The wrong spelling goes first. Its refusal shows that the restored verifiers are really
    // compared, and not merely that the session is known.
    QVERIFY(!m_server.join(owner, moved, QStringLiteral("Ann"), kvSessionTestServer::red(), QString(),
                           QStringLiteral("sesame")));
    QVERIFY(m_server.join(owner, moved, QStringLiteral("Ann"), kvSessionTestServer::red(), QString(),
                          QStringLiteral("Sesame")));
    // Without the mark the address is incomplete, as before the restart.
    kvNetworkSessionService* other = m_server.newClient();
    // Cutting at the tilde leaves server and id without ~pw. The client then holds an address that
    // looks open, and the join has to fail with a message that names the password.
    QSignalSpy failed(other, &kvSessionService::joinFailed);
    QVERIFY(!m_server.join(other, moved.section(QLatin1Char('~'), 0, 0), QStringLiteral("Bob")));
    QVERIFY(failed.last().first().toString().contains(QLatin1String("protected by a password")));
}

void tst_kvSessionPasswords::unusedRegistrationsExpire()
{
    QTemporaryDir dir;
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.databasePath = dir.filePath(QStringLiteral("sessions.sqlite"));
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* owner = m_server.newClient();
    const QString link = owner->createSecureLink(m_server.url(), QStringLiteral("pw"));
    QVERIFY(!link.isEmpty());
    // Read after the registration was made, so the true age is never less than the one measured
    // from here. The wait below therefore leaves the registration more than 20 ms old, well past
    // the 10 ms set for the next start.
    const qint64 registered = QDateTime::currentMSecsSinceEpoch();
    m_server.stop();
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > registered + 20);
    // Changed only for the second start. With 10 ms from the beginning, the registration could
    // expire before the test got to the restart.
    options.registrationExpiryMs = 10;
    QVERIFY(m_server.start(options));
    // Compared without waiting: expired registrations have to be gone by the time start() returns.
    QCOMPARE(m_server.server()->registrationCount(), 0);
    QSignalSpy failed(owner, &kvSessionService::joinFailed);
    const QString moved = m_server.url() + QLatin1Char('/') + link.section(QLatin1Char('/'), 1);
    QVERIFY(!m_server.join(owner, moved, QStringLiteral("Ann"), kvSessionTestServer::red(), QString(),
                           QStringLiteral("pw")));
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("knows no protected session")),
             qPrintable(failed.last().first().toString()));
}

// Each row but the first spoils one property of a valid registration. The code is expected twice,
// in the refusal message and as the close code of the socket. A valid registration ends with a
// close as well, the normal one, since the connection has then served its purpose.
void tst_kvSessionPasswords::registrationsAreStrict_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("a valid registration") << "valid" << int(kvSessionProtocol::CloseNormal);
    QTest::newRow("an id people type") << "typed id" << int(kvSessionProtocol::CloseBadRequest);
    QTest::newRow("too few rounds") << "weak" << int(kvSessionProtocol::CloseBadRequest);
    QTest::newRow("too many rounds") << "endless" << int(kvSessionProtocol::CloseBadRequest);
    QTest::newRow("a stored key of 31 bytes") << "short key" << int(kvSessionProtocol::CloseBadRequest);
    QTest::newRow("an id already registered") << "taken" << int(kvSessionProtocol::CloseSessionTaken);
    QTest::newRow("an id of a running session") << "running" << int(kvSessionProtocol::CloseSessionTaken);
    QTest::newRow("another protocol version") << "version" << int(kvSessionProtocol::CloseVersionMismatch);
}

void tst_kvSessionPasswords::registrationsAreStrict()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QString id = kvSessionLink::newSessionId();
    kvSessionMessage registration;
    registration.type = Type::Register;
    registration.version = kvSessionProtocol::Version;
    // Filler bytes will do. The server cannot tell them from derived keys and judges their length,
    // as the valid row shows by being accepted.
    registration.salt = QByteArray(kvScram::SaltSize, 's');
    registration.iterations = kvScram::MinIterations;
    registration.storedKey = QByteArray(kvScram::KeySize, 'k');
    registration.serverKey = QByteArray(kvScram::KeySize, 'v');
    // One change per kind, so a refusal has a single cause. The upper limit is exceeded by just 1
    // and the key is short by just 1 byte, which catches a comparison that is off by one. The
    // version row needs a number other than kvSessionProtocol::Version.
    if (kind == QLatin1String("typed id"))
        id = QStringLiteral("team");
    else if (kind == QLatin1String("weak"))
        registration.iterations = 4096;
    else if (kind == QLatin1String("endless"))
        registration.iterations = kvScram::MaxIterations + 1;
    else if (kind == QLatin1String("short key"))
        registration.storedKey.chop(1);
    else if (kind == QLatin1String("version"))
        registration.version = 2;
    // Both kinds end in the same refusal by different ways: "taken" uses the id of a registration
    // made by a real client, "running" opens an unprotected session under the fresh id and
    // registers nothing.
    if (kind == QLatin1String("taken")) {
        const QString link = m_server.newClient()->createSecureLink(m_server.url(), QStringLiteral("pw"));
        id = kvSessionLink::parse(link).sessionId();
    } else if (kind == QLatin1String("running")) {
        QVERIFY(m_server.join(m_server.newClient(), m_server.link(id), QStringLiteral("Ann")));
    }
    // Counted after the preparation above, because the "taken" row has already added a
    // registration of its own.
    const int before = m_server.server()->registrationCount();
    // Set only here, since two of the branches above replace the id.
    registration.sessionId = id;
    auto raw = m_server.connectRaw(id);
    raw->send(registration);
    QTRY_VERIFY(raw->closed);
    QCOMPARE(int(raw->socket.closeCode()), code);
    if (code == int(kvSessionProtocol::CloseNormal)) {
        QCOMPARE(raw->first(Type::Registered).sessionId, id);
        QCOMPARE(m_server.server()->registrationCount(), before + 1);
    } else {
        QCOMPARE(raw->first(Type::Refused).code, code);
        QCOMPARE(m_server.server()->registrationCount(), before);
    }
}

void tst_kvSessionPasswords::registrationsPerAddressAreCapped()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // All clients of this test connect from the same local address, so they share one allowance:
    // "a" and "b" use it up and "c" is refused, though each call asks for a new session.
    options.maxRegistrationsPerAddress = 2;
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* owner = m_server.newClient();
    QVERIFY(!owner->createSecureLink(m_server.url(), QStringLiteral("a")).isEmpty());
    QVERIFY(!owner->createSecureLink(m_server.url(), QStringLiteral("b")).isEmpty());
    // Watches from the third attempt on, so the single failure belongs to that one.
    QSignalSpy failed(owner, &kvSessionService::joinFailed);
    QCOMPARE(owner->createSecureLink(m_server.url(), QStringLiteral("c")), QString());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("within an hour")),
             qPrintable(failed.first().first().toString()));
    QCOMPARE(m_server.server()->registrationCount(), 2);
}

// Supplies main() with a QApplication. The moc file has to be included because the Q_OBJECT class
// is declared in a .cpp file; the tests defined further down need only the declaration above.
QTEST_MAIN(tst_kvSessionPasswords)
#include "tst_kvSessionPasswords.moc"

void tst_kvSessionPasswords::theThreadServesOthersWhileAJoinWorksOutThePassword()
{
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    kvNetworkSessionService* bob = m_server.newClient();
    kvNetworkSessionService* cy = m_server.newClient();
    // Has to exist before Bob joins: it holds back the keys for his password and runs the action
    // while he waits for them.
    kvDerivationHold hold;
    // The starting values are the failing ones, so an action that never ran cannot pass for a
    // success.
    bool cyJoined = false;
    bool bobWaited = false;
    int listed = 0;
    // Runs nested inside Bob's join() below. The results are stored and verified later, because a
    // failing QVERIFY in a lambda would leave only the lambda and the test would go on.
    hold.whenWaiting([&] {
        // Bob's proof is outstanding; the server and the clients of this
        // thread serve Cy's whole join (another session) meanwhile.
        cyJoined = m_server.join(cy, m_server.link(), QStringLiteral("Cy"));
        bobWaited = !bob->isConnected();
        listed = m_server.server()->participantCount(id);
        hold.release();
    });
    // Returns only after release() has let Bob's keys through, so all that the action recorded is
    // complete by the next line.
    QVERIFY(m_server.join(bob, session.link, QStringLiteral("Bob"), kvSessionTestServer::red(), QString(),
                          session.password));
    QVERIFY(hold.actionRan());
    QVERIFY(cyJoined);
    QVERIFY(bobWaited);
    // While his proof was outstanding, Bob was not yet a participant: only the owner was counted.
    // Afterwards there are two.
    QCOMPARE(listed, 1);
    QCOMPARE(m_server.server()->participantCount(id), 2);
    QTRY_COMPARE(session.owner->getUsers().size(), 2);
    QVERIFY(cy->isConnected());
}

void tst_kvSessionPasswords::keysThatComeTooLateAreDropped_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("meanwhile");
    // Three operations with two interruptions each, and the lost connection for the join alone,
    // make seven rows.
    for (const char* operation : {"join", "registration", "check"}) {
        QTest::addRow("%s: the client is destroyed", operation) << operation << "destroyed";
        QTest::addRow("%s: the user cancels", operation) << operation << "cancelled";
    }
    QTest::newRow("join: the connection is lost") << "join"
                                                  << "lost";
}

void tst_kvSessionPasswords::keysThatComeTooLateAreDropped()
{
    QFETCH(QString, operation);
    QFETCH(QString, meanwhile);
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    // Taken after the protected session was set up, so its own registration is part of the number
    // compared later.
    const int registrations = m_server.server()->registrationCount();

    // Turns null when the client is destroyed, which is how the rest of the test tells that case
    // from the others.
    QPointer<kvNetworkSessionService> bob = unlistedClient();
    // Deletes the client on every way out, a failed QVERIFY included. If the action has already
    // deleted it, the pointer is null and the delete does nothing.
    const auto cleanup = qScopeGuard([&] { delete bob.data(); });
    QSignalSpy failed(bob.data(), &kvSessionService::joinFailed);
    kvDerivationHold hold;
    // The action interrupts Bob while his own call is still on the stack. In the "destroyed" rows
    // that call returns into an object that no longer exists, so the methods of the service must
    // not touch their members after such a wait.
    hold.whenWaiting([&] {
        if (meanwhile == QLatin1String("destroyed"))
            delete bob.data();
        else if (meanwhile == QLatin1String("cancelled"))
            bob->abortConnecting();
        else
            m_server.stop();
    });
    QString link;
    bool checked = false;
    if (operation == QLatin1String("join"))
        bob->join(session.link, QStringLiteral("Bob"), kvSessionTestServer::red(), QString(), session.password, 0);
    else if (operation == QLatin1String("registration"))
        link = bob->createSecureLink(m_server.url(), QStringLiteral("pw2"));
    else
        checked = bob->checkPassword(session.password, session.link);
    QVERIFY(hold.actionRan());
    QCOMPARE(bob.isNull(), meanwhile == QLatin1String("destroyed"));
    // The keys come now, to nobody.
    hold.drain();
    // An abandoned job still has to finish and be cleared away; none may stay counted.
    QCOMPARE(kvScramKeyJob::pending(), 0);
    QVERIFY(link.isEmpty());
    // Unanswered, a check does not call the password wrong: the join says why.
    QCOMPARE(checked, operation == QLatin1String("check"));
    // Returns here because this row stopped the server, and the counts below would ask it.
    if (meanwhile == QLatin1String("lost")) {
        QVERIFY(!bob->isConnected());
        QCOMPARE(failed.count(), 1);
        return;
    }
    // Only the owner: a join that was broken off must not leave Bob in the session.
    QCOMPARE(m_server.server()->participantCount(id), 1);
    QCOMPARE(m_server.server()->registrationCount(), registrations);
    if (!bob)
        return;
    // Cancelled: no failure to report, and the next attempt starts afresh.
    QCOMPARE(failed.count(), 0);
    QVERIFY(!bob->isConnected());
    // The same client repeats the operation, this time without the hold, to show that the
    // cancelled one left nothing behind that blocks or spoils it.
    if (operation == QLatin1String("join")) {
        QVERIFY(m_server.join(bob, session.link, QStringLiteral("Bob"), kvSessionTestServer::red(), QString(),
                              session.password));
        QCOMPARE(m_server.server()->participantCount(id), 2);
    } else if (operation == QLatin1String("registration")) {
        QVERIFY(!bob->createSecureLink(m_server.url(), QStringLiteral("pw2")).isEmpty());
        QCOMPARE(m_server.server()->registrationCount(), registrations + 1);
    } else {
        // The wrong password matters most here. An unanswered check also returns true, so only a
        // false proves that the server was asked again.
        QVERIFY(!bob->checkPassword(QStringLiteral("wrong"), session.link));
        QVERIFY(bob->checkPassword(session.password, session.link));
    }
}
