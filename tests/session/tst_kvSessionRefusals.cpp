// End to end: a real server on a loopback port and real clients in one process.
// Who is kept out: passwords, ended sessions, limits, and what the logs keep to themselves.
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"

#include "kvSessionProtocol.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
using Type = kvSessionMessage::Type;
const QColor kRed = kvSessionTestServer::red();
const QColor kAuto(0, 0, 0, 0);

QStringList* g_log = nullptr;
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (g_log)
        g_log->append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ')
                      + message);
}
} // namespace

class tst_kvSessionRefusals : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void serverRefusesAClientThatSkipsThePasswordCheck_data();
    void serverRefusesAClientThatSkipsThePasswordCheck();
    void repeatedWrongPasswordsAreSlowedDown();
    void endedSessionsAreRememberedWithinALimit();
    void sessionAndServerLimits();
    void logsKeepSecrets();

private:
    kvSessionTestServer m_server;
};

void tst_kvSessionRefusals::init()
{
    QVERIFY(m_server.start());
}

void tst_kvSessionRefusals::cleanup()
{
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionRefusals::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<bool>("versionMismatch");

    QTest::newRow("wrong password") << "wrong password" << "password is wrong" << false;
    QTest::newRow("link without password postfix") << "no postfix" << "protected by a password" << false;
    QTest::newRow("different protocol version") << "version" << "version 99" << true;
    QTest::newRow("unreachable server") << "unreachable" << "Cannot connect" << false;
    QTest::newRow("invalid address") << "invalid" << "names no session" << false;
    QTest::newRow("password postfix on an open session") << "mismatch" << "without a password" << false;
}

void tst_kvSessionRefusals::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, messagePart);
    QFETCH(bool, versionMismatch);

    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    kvNetworkSessionService* owner = session.owner;
    QVERIFY(owner);
    const QString secure = session.link;

    kvNetworkSessionService* client = m_server.newClient();
    QString link = secure;
    QString password = session.password;
    if (kind == QLatin1String("wrong password")) {
        password = QStringLiteral("guess");
    } else if (kind == QLatin1String("no postfix")) {
        link = secure.section(QLatin1Char('~'), 0, 0);
    } else if (kind == QLatin1String("version")) {
        client->setProtocolVersion(99);
    } else if (kind == QLatin1String("unreachable")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        link = QStringLiteral("127.0.0.1:%1/team").arg(port);
    } else if (kind == QLatin1String("invalid")) {
        link = QStringLiteral("just-a-name");
    } else if (kind == QLatin1String("mismatch")) {
        // The owner's session is open; the joiner's address carries a verifier.
        owner->leave();
        QVERIFY(m_server.join(owner, secure.section(QLatin1Char('~'), 0, 0), QStringLiteral("Ann")));
    }

    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy progress(client, &kvSessionService::progressChanged);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    QSignalSpy status(client, &kvSessionService::statusChanged);
    client->join(link, QStringLiteral("Bob"), kRed, QString(), password, 0);
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 1);
    const QString message = failed.first().at(0).toString();
    QVERIFY2(message.contains(messagePart), qPrintable(message));
    QCOMPARE(failed.first().at(1).toBool(), versionMismatch);
    if (versionMismatch)
        QVERIFY2(message.contains(QString::number(kvSessionProtocol::Version)), qPrintable(message));
    // The modal progress window opens and closes exactly once, or never.
    if (kind != QLatin1String("invalid")) {
        QVERIFY(progress.count() >= 1);
        QCOMPARE(finished.count(), 1);
    } else {
        QCOMPARE(progress.count(), 0);
        QCOMPARE(finished.count(), 0);
    }
    QCOMPARE(status.count(), 0);
    QVERIFY(client->getUsers().isEmpty());
    // The refused client never reached the others.
    QCOMPARE(owner->getUsers().size(), 1);
    // And the password went nowhere in the message.
    QVERIFY(!message.contains(QLatin1String("guess")));
}

void tst_kvSessionRefusals::serverRefusesAClientThatSkipsThePasswordCheck_data()
{
    QTest::addColumn<QString>("proofKind");
    QTest::newRow("no proof") << "none";
    QTest::newRow("the verifier as proof") << "verifier";
    QTest::newRow("proof of another password") << "other";
    QTest::newRow("proof for another session id") << "other id";
}

void tst_kvSessionRefusals::serverRefusesAClientThatSkipsThePasswordCheck()
{
    QFETCH(QString, proofKind);
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession(QStringLiteral("pw"));
    QVERIFY(session.owner);
    const kvSessionLink& parsed = session.address;

    QByteArray proof;
    if (proofKind == QLatin1String("verifier"))
        proof = parsed.verifier() + parsed.verifier();
    else if (proofKind == QLatin1String("other"))
        proof = kvSessionLink::deriveProof(QStringLiteral("pw2"), parsed.sessionId());
    else if (proofKind == QLatin1String("other id"))
        proof = kvSessionLink::deriveProof(QStringLiteral("pw"), QStringLiteral("x"));
    const auto raw = m_server.greetRaw(parsed, proof);
    QTRY_VERIFY(raw->closed);
    QVERIFY(raw->has(Type::Refused));
    QCOMPARE(raw->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
    QCOMPARE(int(raw->socket.closeCode()), int(kvSessionProtocol::CloseWrongPassword));
    QVERIFY(!raw->has(Type::Welcome));
    QVERIFY(!raw->has(Type::Participants));
    QCOMPARE(m_server.server()->participantCount(parsed.sessionId()), 1);
    QCOMPARE(session.owner->getUsers().size(), 1);
}

void tst_kvSessionRefusals::repeatedWrongPasswordsAreSlowedDown()
{
    // How long each wait is, and what clears the count, is tested on the
    // admission alone; here the server has to hold the answers back.
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 100;
    options.wrongPasswordMaxDelayMs = 600;
    QVERIFY(m_server.start(options));
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const kvSessionLink& parsed = session.address;
    const QByteArray wrong(kvSessionProtocol::ProofSize, 'x');
    auto attempt = [&](const QByteArray& proof) { return m_server.greetRaw(parsed, proof); };
    for (int i = 0; i < 2; ++i) {
        auto raw = attempt(wrong);
        QTRY_VERIFY(raw->closed);
    }
    // Now blocked: guesses sent at once on several connections are answered
    // one per waiting time (100, 200, 400 ms), not all together when the
    // first wait is over.
    std::vector<std::unique_ptr<kvRawSessionClient>> guesses;
    for (int i = 0; i < 3; ++i)
        guesses.push_back(attempt(wrong));
    auto refused = [&] {
        int n = 0;
        for (const auto& raw : guesses)
            n += raw->closed ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused() >= 1, 5000);
    // Proves that the others are not answered with it: the next is due
    // 200 ms after the first.
    QTest::qWait(150);
    QVERIFY2(refused() < 3, "all parallel guesses were answered together");
    QTRY_COMPARE_WITH_TIMEOUT(refused(), 3, 10000);
    for (const auto& raw : guesses)
        QCOMPARE(raw->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));

    // Now even the right proof waits for the slow-down (600 ms) before it is let in.
    auto late = attempt(kvSessionLink::deriveProof(session.password, parsed.sessionId()));
    // Proves that it is not let in at once.
    QTest::qWait(150);
    QVERIFY(!late->has(Type::Welcome));
    QTRY_VERIFY_WITH_TIMEOUT(late->has(Type::Welcome), 5000);
    // A success clears the count.
    auto next = attempt(wrong);
    QTRY_VERIFY(next->closed);
    QCOMPARE(next->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
}

void tst_kvSessionRefusals::endedSessionsAreRememberedWithinALimit()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.maxEndedSessions = 2;
    QVERIFY(m_server.start(options));
    const QString server = m_server.url();
    kvNetworkSessionService* client = m_server.newClient();
    for (const char* id : {"one", "two", "three"}) {
        QVERIFY(m_server.join(client, server + QLatin1Char('/') + QLatin1String(id), QStringLiteral("Ann")));
        client->endSessionForAll();
        QTRY_COMPARE(m_server.server()->sessionCount(), 0);
    }
    // The two latest stay ended; the oldest was forgotten to keep the memory bounded.
    QVERIFY(!m_server.join(client, server + QStringLiteral("/three"), QStringLiteral("Ann")));
    QVERIFY(!m_server.join(client, server + QStringLiteral("/two"), QStringLiteral("Ann")));
    QVERIFY(m_server.join(client, server + QStringLiteral("/one"), QStringLiteral("Ann")));
}

void tst_kvSessionRefusals::sessionAndServerLimits()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.maxParticipantsPerSession = 2;
    options.maxSessions = 1;
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    kvNetworkSessionService* c = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QSignalSpy failed(c, &kvSessionService::joinFailed);
    QVERIFY(!m_server.join(c, m_server.link(), QStringLiteral("Cy")));
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("full")),
             qPrintable(failed.last().first().toString()));
    QVERIFY(!m_server.join(c, m_server.url() + QStringLiteral("/other"), QStringLiteral("Cy")));
    QCOMPARE(failed.count(), 2);
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("server is full")),
             qPrintable(failed.last().first().toString()));
    QTRY_COMPARE(a->getUsers().size(), 2);
}

void tst_kvSessionRefusals::logsKeepSecrets()
{
    QStringList log;
    g_log = &log;
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        g_log = nullptr;
    });

    const QString password = QStringLiteral("Sesame-Secret-42");
    const QString guess = QStringLiteral("Wrong-Guess-99");
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession(password);
    QVERIFY(session.owner);
    const kvSessionLink& parsed = session.address;
    kvNetworkSessionService* guesser = m_server.newClient();
    QVERIFY(!m_server.join(guesser, session.link, QStringLiteral("Eve"), kRed, QString(), guess));
    // A hello with a proof of the wrong size: a protocol error that names its field.
    const auto raw = m_server.greetRaw(parsed, QByteArray(40, 'p'));
    QTRY_VERIFY(raw->closed);
    session.owner->leave();
    QTRY_COMPARE(m_server.server()->sessionCount(), 0);

    QVERIFY(!log.isEmpty());
    const QString all = log.join(QLatin1Char('\n'));
    QStringList secrets{password, guess, parsed.sessionId()};
    for (const QString& pw : {password, guess}) {
        const QByteArray proof = kvSessionLink::deriveProof(pw, parsed.sessionId());
        secrets << QString::fromLatin1(proof.toHex())
                << QString::fromLatin1(proof.toBase64())
                << QString::fromLatin1(proof.toBase64(QByteArray::Base64UrlEncoding
                                                      | QByteArray::OmitTrailingEquals));
    }
    for (const QString& secret : qAsConst(secrets))
        QVERIFY2(!all.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
}

QTEST_MAIN(tst_kvSessionRefusals)
#include "tst_kvSessionRefusals.moc"
