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

#include <algorithm>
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
    void wrongPasswordsAreSlowedPerSessionButNotTheRightOne();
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
    QTest::newRow("protected mark for an id the server does not know")
        << "mismatch" << "knows no protected session" << false;
    QTest::newRow("address of an earlier version") << "earlier" << "earlier version" << false;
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
    } else if (kind == QLatin1String("earlier")) {
        link = secure.section(QLatin1Char('~'), 0, 0) + QStringLiteral("~SGWBQii-FEtoTTYOmui4VQ");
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
        // An open session runs under that id; nobody registered it.
        QVERIFY(m_server.join(m_server.newClient(), m_server.link(), QStringLiteral("Cy")));
        link = m_server.link() + QStringLiteral("~pw");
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
    if (kind != QLatin1String("invalid") && kind != QLatin1String("earlier")) {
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
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("no password exchange") << "none" << int(kvSessionProtocol::ClosePasswordRequired);
    QTest::newRow("a guessed proof") << "guess" << int(kvSessionProtocol::CloseWrongPassword);
    QTest::newRow("another password") << "other" << int(kvSessionProtocol::CloseWrongPassword);
    QTest::newRow("a proof of the wrong length") << "short" << int(kvSessionProtocol::CloseBadRequest);
    QTest::newRow("a greeting for another user name") << "user" << int(kvSessionProtocol::CloseBadRequest);
}

void tst_kvSessionRefusals::serverRefusesAClientThatSkipsThePasswordCheck()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession(QStringLiteral("pw"));
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    auto raw = m_server.connectRaw(id);
    if (kind == QLatin1String("none")) {
        raw->hello(id);
    } else if (kind == QLatin1String("guess")) {
        raw->helloWithAnswer(id, &kvRawSessionClient::guess);
    } else if (kind == QLatin1String("other")) {
        raw->helloWithPassword(id, QStringLiteral("pw2"));
    } else if (kind == QLatin1String("short")) {
        raw->helloWithAnswer(id, [](const QByteArray& serverFirst) {
            const QByteArray guess = kvRawSessionClient::guess(serverFirst);
            return guess.left(guess.indexOf(",p=")) + ",p=" + QByteArray(31, 'p').toBase64();
        });
    } else {
        raw->helloWithAnswer(id, &kvRawSessionClient::guess, "n,,n=someone,r=abcdefgh");
    }
    QTRY_VERIFY(raw->closed);
    QVERIFY(raw->has(Type::Refused));
    QCOMPARE(raw->first(Type::Refused).code, code);
    QCOMPARE(int(raw->socket.closeCode()), code);
    QVERIFY(!raw->has(Type::Welcome));
    QVERIFY(!raw->has(Type::Participants));
    QCOMPARE(m_server.server()->participantCount(id), 1);
    QCOMPARE(session.owner->getUsers().size(), 1);
}

void tst_kvSessionRefusals::wrongPasswordsAreSlowedPerSessionButNotTheRightOne()
{
    // How long each wait is is tested on the admission alone; here the
    // server has to hold the answers back whatever the connection.
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 1500;
    options.wrongPasswordMaxDelayMs = 1500;
    options.maxHeldGuessesPerSession = 3;
    QVERIFY(m_server.start(options));
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    auto guessOn = [&] {
        auto raw = m_server.connectRaw(id);
        raw->helloWithAnswer(id, &kvRawSessionClient::guess);
        return raw;
    };
    // The first wrong one is free.
    auto first = guessOn();
    QTRY_VERIFY(first->closed);
    QCOMPARE(first->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
    // Guesses on several connections at once are all held back.
    std::vector<std::unique_ptr<kvRawSessionClient>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(guessOn());
    QTRY_COMPARE(m_server.server()->admission().heldAnswers(id), 3);
    // Three wait: a further guess is turned away unread, however it comes.
    auto turnedAway = guessOn();
    QTRY_VERIFY(turnedAway->closed);
    QCOMPARE(turnedAway->first(Type::Refused).code, int(kvSessionProtocol::CloseTryAgainLater));
    QVERIFY(!turnedAway->has(Type::Challenge));
    for (const auto& raw : held)
        QVERIFY2(!raw->closed, "a held guess was answered at once");
    // The wait is over for all three together, each with its refusal.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(held.begin(), held.end(), [](const auto& raw) { return raw->closed; }),
                             5000);
    for (const auto& raw : held)
        QCOMPARE(raw->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));

    // While wrong answers wait, the right password is let in at once.
    std::vector<std::unique_ptr<kvRawSessionClient>> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.push_back(guessOn());
    QTRY_COMPARE(m_server.server()->admission().heldAnswers(id), 2);
    auto right = m_server.greetRaw(session.address, session.password);
    QTRY_VERIFY(right->has(Type::Welcome));
    QVERIFY2(m_server.server()->admission().heldAnswers(id) == 2,
             "the right password waited for the wrong ones");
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
    QVERIFY(!guesser->checkPassword(guess, session.link));
    // A greeting that the server cannot read: a protocol error that says why.
    auto raw = m_server.connectRaw(parsed.sessionId());
    raw->helloWithAnswer(parsed.sessionId(), [](const QByteArray&) { return QByteArray("p=xyz"); });
    QTRY_VERIFY(raw->closed);
    session.owner->leave();
    QTRY_COMPARE(m_server.server()->sessionCount(), 0);

    QVERIFY(!log.isEmpty());
    const QString all = log.join(QLatin1Char('\n'));
    QStringList secrets{password, guess, parsed.sessionId(), QStringLiteral("p=xyz")};
    secrets << QString::fromLatin1(password.toUtf8().toBase64())
            << QString::fromLatin1(password.toUtf8().toHex());
    for (const QString& secret : qAsConst(secrets))
        QVERIFY2(!all.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
}

QTEST_MAIN(tst_kvSessionRefusals)
#include "tst_kvSessionRefusals.moc"
