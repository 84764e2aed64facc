// End to end: a real server on a loopback port and real clients in one process.
// Who is kept out: passwords, ended sessions, limits, and what the logs keep to themselves.
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"

#include "kvScram.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QApplication>
#include <QCborMap>
#include <QCborValue>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
using Type = kvSessionMessage::Type;
const QColor kRed = kvSessionTestServer::red();
const QColor kAuto(0, 0, 0, 0);

// Speaks the upgrade by hand, since QUrl would decode escapes in the path,
// and sends `firstMessage`: the close code of the first close frame the
// server sends, kWelcomed when it welcomes, 0 for neither.
constexpr int kWelcomed = 1;
// Results below zero mean the check never got that far: -1 when the TCP connection failed, -2 when
// the answer to the upgrade was not a 101. Neither can be mistaken for a close code, kWelcomed or
// 0, so a failed comparison shows which stage went wrong.
int closeCodeFor(quint16 port, const QByteArray& target, const QByteArray& firstMessage = QByteArray())
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET " + target
                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
    QByteArray data;
    bool upgraded = false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        // Waits by processing events, not by blocking on the socket: the server lives in this same
        // process and needs the event loop to accept, read and answer.
        QTest::qWait(5);
        data += socket.readAll();
        if (!upgraded) {
            // The answer may come in pieces, so nothing is judged before the blank line that ends
            // the HTTP headers has arrived.
            const int end = data.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            if (!data.startsWith("HTTP/1.1 101"))
                return -2;
            // Whatever followed the headers in the same read is kept, because the server may send
            // its first frame right behind them.
            data = data.mid(end + 4);
            upgraded = true;
            if (!firstMessage.isEmpty()) {
                // One masked binary frame (mask 0: the payload as it is).
                QByteArray frame("\x82", 1);
                // The first byte, 0x82, marks a complete binary frame. In the second, 0x80 says
                // that a mask follows, which a client must send, and the low seven bits hold a
                // length up to 125. Above that they hold 126 and the length follows in two bytes,
                // high byte first: 300 bytes give 0xFE 0x01 0x2C.
                if (firstMessage.size() < 126) {
                    frame += char(0x80 | firstMessage.size());
                } else {
                    frame += char(0x80 | 126);
                    frame += char(firstMessage.size() >> 8);
                    frame += char(firstMessage.size() & 0xff);
                }
                frame += QByteArray(4, '\0');
                socket.write(frame + firstMessage);
            }
        }
        // Server frames are not masked; lengths here are small.
        int at = 0;
        // Each pass parses again from the first frame, since `data` is never trimmed after the
        // upgrade. That is harmless because a frame that matters ends the function. A frame that
        // is not complete yet breaks out of this inner loop only, and the next read carries on.
        while (at + 2 <= data.size()) {
            const int opcode = data.at(at) & 0x0f;
            int length = data.at(at + 1) & 0x7f;
            int head = 2;
            if (length == 126) {
                if (at + 4 > data.size())
                    break;
                length = (uchar(data.at(at + 2)) << 8) | uchar(data.at(at + 3));
                head = 4;
            }
            if (at + head + length > data.size())
                break;
            // A close payload begins with its status code, high byte first: 0x03 0xF0 is 1008. A
            // close frame without a code is stepped over like any other and ends as 0 once the
            // socket is down.
            if (opcode == 0x8 && length >= 2)
                return (uchar(data.at(at + head)) << 8) | uchar(data.at(at + head + 1));
            // The payload is not decoded. CBOR stores text as plain UTF-8, so the name of the
            // message type can be found in the raw bytes.
            if (opcode == 0x2 && data.mid(at + head, length).contains("welcome"))
                return kWelcomed;
            at += head + length;
        }
        // Tested only after the frames at hand were parsed, so a close frame that arrives together
        // with the disconnect still yields its code.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            return 0;
    }
    return 0;
}

// Where captureLog() writes; null means that messages are dropped. It points to a local list of
// the running test, so it has to be cleared before that list goes away.
QStringList* g_log = nullptr;
// A plain function with a global behind it, because qInstallMessageHandler() takes a function
// pointer that cannot carry state. The category goes in front of the text, so a search of the log
// covers category names too.
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (g_log)
        g_log->append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message);
}
} // namespace

// QtTest calls init() and cleanup() around each data row, not just each test, so rows share no
// sessions, although m_server itself is one object for the whole run. A slot ending in _data fills
// the table that the slot of the same name reads with QFETCH.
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
    void heldWrongPasswordsAreAnsweredWhenTheWaitIsOver();
    void endedSessionsAreRememberedWithinALimit();
    void sessionAndServerLimits();
    void logsKeepSecrets();
    void requestTargetIsTakenAsSent_data();
    void requestTargetIsTakenAsSent();
    void strictGreetings_data();
    void strictGreetings();
    void eachRefusalSaysWhichCaseItIs_data();
    void eachRefusalSaysWhichCaseItIs();

private:
    kvSessionTestServer m_server;
};

// Starts a server with the default options. Tests that need other limits call start() again with
// their own options before they create a client. If this check fails, QtTest skips the test
// itself.
void tst_kvSessionRefusals::init()
{
    QVERIFY(m_server.start());
}

// Runs after a failed test as well. The reset comes first, so that the check after it sees only
// windows that outlived their clients, such as a progress window that was never closed.
void tst_kvSessionRefusals::cleanup()
{
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// `kind` picks the branch in refusals() and must match the text there exactly: a kind without a
// branch keeps the right link and password, and the join would then succeed. `messagePart` is a
// piece of the sentence shown to the user.
void tst_kvSessionRefusals::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<bool>("versionMismatch");

    QTest::newRow("wrong password") << "wrong password"
                                    << "password is wrong" << false;
    QTest::newRow("link without password postfix") << "no postfix"
                                                   << "protected by a password" << false;
    QTest::newRow("different protocol version") << "version"
                                                << "version 99" << true;
    QTest::newRow("unreachable server") << "unreachable"
                                        << "Cannot connect" << false;
    QTest::newRow("invalid address") << "invalid"
                                     << "names no session" << false;
    QTest::newRow("protected mark for an id the server does not know") << "mismatch"
                                                                       << "knows no protected session" << false;
    QTest::newRow("address of an earlier version") << "earlier"
                                                   << "earlier version" << false;
}

// Takes a link and password that would work and spoils one thing per row, then checks everything
// the client reports. The protected session runs in every row, also where the client goes
// elsewhere, so that the owner's user list can be checked at the end.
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
        // Keeps what stands before the first '~': "host/id~pw" becomes "host/id". The session is
        // still the protected one, only the link no longer says so.
        link = secure.section(QLatin1Char('~'), 0, 0);
    } else if (kind == QLatin1String("earlier")) {
        link = secure.section(QLatin1Char('~'), 0, 0) + QStringLiteral("~SGWBQii-FEtoTTYOmui4VQ");
    } else if (kind == QLatin1String("version")) {
        client->setProtocolVersion(99);
    } else if (kind == QLatin1String("unreachable")) {
        // Port 0 lets the system pick a free port. Closing the probe leaves a port where nobody
        // listens, so the connection is refused quickly instead of running into a timeout.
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
        // The id exists on the server, but as an open session. The postfix claims a password that
        // the server has no record of.
        link = m_server.link() + QStringLiteral("~pw");
    }

    // The spies must be in place before join(), which emits its signals while it runs.
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy progress(client, &kvSessionService::progressChanged);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    QSignalSpy status(client, &kvSessionService::statusChanged);
    // The checks below follow without waiting: join() has to have succeeded or failed, and to have
    // reported it, by the time it returns.
    client->join(link, QStringLiteral("Bob"), kRed, QString(), password, 0);
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 1);
    const QString message = failed.first().at(0).toString();
    QVERIFY2(message.contains(messagePart), qPrintable(message));
    QCOMPARE(failed.first().at(1).toBool(), versionMismatch);
    // The message has to name both versions, the client's 99 and the server's own, so that the
    // user can tell which side is behind.
    if (versionMismatch)
        QVERIFY2(message.contains(QString::number(kvSessionProtocol::Version)), qPrintable(message));
    // The modal progress window opens and closes exactly once, or never.
    if (kind != QLatin1String("invalid") && kind != QLatin1String("earlier")) {
        // A link that is rejected as text never leads to a connection, so those two kinds must
        // show no progress at all. The others get as far as trying to connect.
        QVERIFY(progress.count() >= 1);
        QCOMPARE(finished.count(), 1);
    } else {
        QCOMPARE(progress.count(), 0);
        QCOMPARE(finished.count(), 0);
    }
    // A refused join must not look like a short connection: no status change and no users left
    // behind.
    QCOMPARE(status.count(), 0);
    QVERIFY(client->getUsers().isEmpty());
    // The refused client never reached the others.
    QCOMPARE(owner->getUsers().size(), 1);
    // And the password went nowhere in the message.
    QVERIFY(!message.contains(QLatin1String("guess")));
}

// Separates a well-formed answer that is wrong, which counts as a wrong password, from one that
// breaks the rules of the exchange, which is a bad request.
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

// Uses the raw client, which sends what it is told, so that the refusal has to come from the
// server and not from checks in kvNetworkSessionService.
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
        // Everything before the proof stays as in a well-formed guess, nonce included. Only the
        // proof is replaced, by one of 31 bytes, so the length is the one reason left to refuse
        // it.
        raw->helloWithAnswer(id, [](const QByteArray& serverFirst) {
            const QByteArray guess = kvRawSessionClient::guess(serverFirst);
            return guess.left(guess.indexOf(",p=")) + ",p=" + QByteArray(31, 'p').toBase64();
        });
    } else {
        // The greeting is a SCRAM first message that carries the user name "someone". The answer
        // after it is an ordinary guess, but the code expected is that of a bad request, not of a
        // wrong password.
        raw->helloWithAnswer(id, &kvRawSessionClient::guess, "n,,n=someone,r=abcdefgh");
    }
    QTRY_VERIFY(raw->closed);
    QVERIFY(raw->has(Type::Refused));
    // The code travels twice, in the Refused message and in the close frame, and both have to
    // agree.
    QCOMPARE(raw->first(Type::Refused).code, code);
    QCOMPARE(int(raw->socket.closeCode()), code);
    // Someone without the password must learn nothing about the session, not even who is in it.
    // The owner is the one participant before and after.
    QVERIFY(!raw->has(Type::Welcome));
    QVERIFY(!raw->has(Type::Participants));
    QCOMPARE(m_server.server()->participantCount(id), 1);
    QCOMPARE(session.owner->getUsers().size(), 1);
}

// Works on one session in three steps that build on each other: a free wrong guess, two held
// guesses with the right password passing them, and a third held guess that fills the limit so
// that the next is turned away.
void tst_kvSessionRefusals::wrongPasswordsAreSlowedPerSessionButNotTheRightOne()
{
    // How long each wait is is tested on the admission alone; here the
    // server has to hold the answers back whatever the connection. The wait
    // is far longer than the test, so that what is held stays held however
    // slowly the machine runs.
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 10 * 60 * 1000;
    // With the maximum equal to the first delay the wait cannot grow: it is 600000 ms, ten
    // minutes, for each held guess.
    options.wrongPasswordMaxDelayMs = options.wrongPasswordDelayMs;
    options.maxHeldGuessesPerSession = 3;
    QVERIFY(m_server.start(options));
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    // Returns as soon as the guess is started, without waiting for an answer. The caller has to
    // keep the returned client, since its connection ends with it.
    auto guessOn = [&] {
        auto raw = m_server.connectRaw(id);
        raw->helloWithAnswer(id, &kvRawSessionClient::guess);
        return raw;
    };
    // The first wrong one is free.
    auto first = guessOn();
    QTRY_VERIFY(first->closed);
    QCOMPARE(first->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));

    // While wrong answers wait, the right password is let in at once.
    std::vector<std::unique_ptr<kvRawSessionClient>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(guessOn());
    // Both guesses must be on hold before the right password is sent, or the test could pass
    // without anything waiting.
    QTRY_COMPARE(m_server.server()->admission().heldAnswers(id), 2);
    auto right = m_server.greetRaw(session.address, session.password);
    QTRY_VERIFY(right->has(Type::Welcome));
    // Letting the right password in neither answers nor drops the guesses that wait.
    QCOMPARE(m_server.server()->admission().heldAnswers(id), 2);

    // Guesses on several connections at once are all held back; while three
    // wait, a further guess is turned away unread, however it comes.
    held.push_back(guessOn());
    // The third guess has to have its place before the next one starts. Otherwise the two could
    // arrive in either order, and the wrong one would be turned away.
    QTRY_COMPARE(m_server.server()->admission().heldAnswers(id), 3);
    auto turnedAway = guessOn();
    QTRY_VERIFY(turnedAway->closed);
    QCOMPARE(turnedAway->first(Type::Refused).code, int(kvSessionProtocol::CloseTryAgainLater));
    QCOMPARE(turnedAway->first(Type::Refused).reasonCode, QLatin1String(kvSessionProtocol::ReasonPasswordAttempts));
    // No challenge means that the refusal came at the greeting, before the server spent an
    // exchange on the guess.
    QVERIFY(!turnedAway->has(Type::Challenge));
    for (const auto& raw : held) {
        QVERIFY2(!raw->closed, "a held guess was answered before its wait was over");
        QVERIFY(!raw->has(Type::Refused));
    }
}

// The counterpart to the test before: a wait short enough to run out. Of the four guesses one is
// free and the rest may be held for 300 ms.
void tst_kvSessionRefusals::heldWrongPasswordsAreAnsweredWhenTheWaitIsOver()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 300;
    options.wrongPasswordMaxDelayMs = 300;
    QVERIFY(m_server.start(options));
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const QString id = session.address.sessionId();
    std::vector<std::unique_ptr<kvRawSessionClient>> guesses;
    for (int i = 0; i < 4; ++i) {
        guesses.push_back(m_server.connectRaw(id));
        guesses.back()->helloWithAnswer(id, &kvRawSessionClient::guess);
    }
    // Each gets its refusal, however long it waited, and none is forgotten.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(guesses.begin(), guesses.end(), [](const auto& raw) { return raw->closed; }),
                             10000);
    // All four need the code for a wrong password. A guess turned away for too many attempts would
    // close as well, but with another code.
    for (const auto& raw : guesses)
        QCOMPARE(raw->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
    // The places of the answered guesses must be free again, or the session would in time turn
    // every new guess away.
    QCOMPARE(m_server.server()->admission().heldAnswers(id), 0);
}

// With room for two ended ids, ending "one", "two" and "three" in that order pushes out "one".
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
        // Ending a session reaches the server over the connection, so the loop waits until it is
        // gone. This keeps the order of the endings certain, which decides the id that is
        // forgotten.
        QTRY_COMPARE(m_server.server()->sessionCount(), 0);
    }
    // The two latest stay ended; the oldest was forgotten to keep the memory bounded.
    QVERIFY(!m_server.join(client, server + QStringLiteral("/three"), QStringLiteral("Ann")));
    QVERIFY(!m_server.join(client, server + QStringLiteral("/two"), QStringLiteral("Ann")));
    // Comes last because it succeeds: the id is free again, and the client is then in a session,
    // while the refused joins before left it outside.
    QVERIFY(m_server.join(client, server + QStringLiteral("/one"), QStringLiteral("Ann")));
}

// Two limits on one server: two participants fill the session, and that one session fills the
// server. The same third client runs into both, one after the other.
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
    // Another id would need a second session. The text looked for is longer here, since "full"
    // alone would not tell the server's limit from the session's.
    QVERIFY(!m_server.join(c, m_server.url() + QStringLiteral("/other"), QStringLiteral("Cy")));
    QCOMPARE(failed.count(), 2);
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("server is full")),
             qPrintable(failed.last().first().toString()));
    // The two refused joins added nobody: Ann still sees just herself and Bob.
    QTRY_COMPARE(a->getUsers().size(), 2);
}

// Collects all log output while passwords are used, guessed and garbled, then searches it for
// anything that should have stayed private.
void tst_kvSessionRefusals::logsKeepSecrets()
{
    QStringList log;
    g_log = &log;
    // Turns on the debug level of these categories as well, so that the most talkative output is
    // what gets searched.
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    // A failed QVERIFY returns from the function at once, so the clean-up sits in a guard. It is
    // declared after `log` and therefore runs before the list is destroyed. The handler goes back
    // first, then the pointer is cleared.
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
    // The wrong password takes both ways that a client has, joining and only checking.
    QVERIFY(!m_server.join(guesser, session.link, QStringLiteral("Eve"), kRed, QString(), guess));
    QVERIFY(!guesser->checkPassword(guess, session.link));
    // A greeting that the server cannot read: a protocol error that says why.
    auto raw = m_server.connectRaw(parsed.sessionId());
    // The text itself is among the secrets below: an error about unreadable input must not quote
    // that input.
    raw->helloWithAnswer(parsed.sessionId(), [](const QByteArray&) { return QByteArray("p=xyz"); });
    QTRY_VERIFY(raw->closed);
    session.owner->leave();
    QTRY_COMPARE(m_server.server()->sessionCount(), 0);

    // Without this the search would also pass if nothing had been captured at all.
    QVERIFY(!log.isEmpty());
    const QString all = log.join(QLatin1Char('\n'));
    // The session id counts as a secret too, not just the passwords. The Base64 and hex forms
    // catch a password that was logged as encoded bytes, and ignoring case finds hex in capitals.
    QStringList secrets{password, guess, parsed.sessionId(), QStringLiteral("p=xyz")};
    secrets << QString::fromLatin1(password.toUtf8().toBase64()) << QString::fromLatin1(password.toUtf8().toHex());
    for (const QString& secret : qAsConst(secrets))
        QVERIFY2(!all.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
}

void tst_kvSessionRefusals::requestTargetIsTakenAsSent_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("served");
    // A proxy that routes by the raw path would send these elsewhere than
    // "/session/abc-N": the server must not take them for that session.
    QTest::newRow("plain") << QByteArray("/session/abc-N") << true;
    // %63 is the letter c, so a server that decodes the path would read "abc-N" here and serve it.
    QTest::newRow("an escaped letter") << QByteArray("/session/ab%63-N") << false;
    QTest::newRow("an escaped slash") << QByteArray("/session/a%2Fb") << false;
    QTest::newRow("a query") << QByteArray("/session/abc-N?x=1") << false;
    QTest::newRow("an empty query") << QByteArray("/session/abc-N?") << false;
    QTest::newRow("more path") << QByteArray("/session/abc-N/more") << false;
    QTest::newRow("a double slash") << QByteArray("//session/abc-N") << false;
    QTest::newRow("another prefix") << QByteArray("/Session/abc-N") << false;
    // HTTP allows a full URL as the request target. Its path is the right one, yet it is not the
    // target that the server takes.
    QTest::newRow("a full URL") << QByteArray("http://127.0.0.1/session/abc-N") << false;
}

// The hello is valid and names "abc-N" in every row, so the target alone decides. A bad target is
// still upgraded and then closed with a code; a plain HTTP error would come back as -2.
void tst_kvSessionRefusals::requestTargetIsTakenAsSent()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, served);
    kvSessionMessage hello;
    hello.type = Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = QStringLiteral("abc-N");
    const int code = closeCodeFor(m_server.server()->serverPort(), target, kvSessionCodec::encode(hello));
    QCOMPARE(code, served ? kWelcomed : int(kvSessionProtocol::CloseBadRequest));
    // No waiting here: the helper's socket is already destroyed, and processing events now could
    // let the server notice that before the session is counted.
    QCOMPARE(m_server.server()->sessionCount(), served ? 1 : 0);
}

// Builds the greetings as CBOR maps by hand, because the codec's own message type could not
// express these mistakes. The first row shows that the base map is fine, so each later row fails
// for its one change.
void tst_kvSessionRefusals::strictGreetings_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<int>("code");
    QCborMap hello;
    hello.insert(QStringLiteral("t"), QStringLiteral("hello"));
    hello.insert(QStringLiteral("v"), kvSessionProtocol::Version);
    hello.insert(QStringLiteral("sid"), QStringLiteral("abc-N"));
    hello.insert(QStringLiteral("name"), QStringLiteral("Ann"));
    hello.insert(QStringLiteral("color"), 0);
    hello.insert(QStringLiteral("room"), QString());
    QTest::newRow("a plain hello is served") << QCborValue(hello).toCbor() << kWelcomed;
    // The same map with a second "sid": malformed, whichever one was meant.
    QByteArray twice = QCborValue(hello).toCbor();
    // A QCborMap cannot hold a key twice, so the bytes are edited. The first byte of a small map
    // is 0xa0 plus its number of entries: six make 0xa6, which becomes 0xa7, and the extra pair is
    // simply appended.
    twice[0] = char(0xa0 | (hello.size() + 1));
    twice += QCborValue(QStringLiteral("sid")).toCbor() + QCborValue(QStringLiteral("other")).toCbor();
    QTest::newRow("a session id twice") << twice << int(kvSessionProtocol::CloseBadRequest);
    // The insert replaces the version already in the map. The answer has to be a version mismatch,
    // not a bad request, although the fields of that version come along.
    QCborMap versionTwo = hello;
    versionTwo.insert(QStringLiteral("v"), 2);
    versionTwo.insert(QStringLiteral("ver"), QByteArray(16, 'v'));
    versionTwo.insert(QStringLiteral("proof"), QByteArray(32, 'p'));
    QTest::newRow("an earlier version's protected hello")
        << QCborValue(versionTwo).toCbor() << int(kvSessionProtocol::CloseVersionMismatch);
    QCborMap longGreeting = hello;
    longGreeting.insert(QStringLiteral("scram"), QString(2000, 'r'));
    QTest::newRow("a password greeting too long")
        << QCborValue(longGreeting).toCbor() << int(kvSessionProtocol::CloseBadRequest);
}

void tst_kvSessionRefusals::strictGreetings()
{
    QFETCH(QByteArray, hello);
    QFETCH(int, code);
    // The path is the valid one in every row, so the result depends on the greeting alone.
    QCOMPARE(closeCodeFor(m_server.server()->serverPort(), "/session/abc-N", hello), code);
}

void tst_kvSessionRefusals::eachRefusalSaysWhichCaseItIs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reasonCode");
    using namespace kvSessionProtocol;
    // Leaving out the last argument expects an empty reason code, so a row also fails if the
    // server sends one where none is due.
    auto row = [](const char* tag, const char* kind, int code, const char* reasonCode = "") {
        QTest::newRow(tag) << QString::fromLatin1(kind) << code << QString::fromLatin1(reasonCode);
    };
    // Cases that share a close code carry a reason code, so that a client
    // can tell the user which one it is in the user's language.
    row("a full session", "session full", CloseTryAgainLater, ReasonSessionFull);
    row("the most sessions", "sessions", CloseTryAgainLater, ReasonServerFull);
    row("the most connections", "connections", CloseTryAgainLater, ReasonServerFull);
    row("the most connections of one address", "address connections", CloseTryAgainLater, ReasonAddressConnections);
    row("the most sessions of one address", "address sessions", CloseTryAgainLater, ReasonAddressSessions);
    row("the most registrations of one address", "address registrations", CloseTryAgainLater,
        ReasonAddressRegistrations);
    row("an address that is not valid", "bad address", CloseBadRequest, ReasonBadAddress);
    row("a message a client may not send", "bad message", CloseBadRequest, ReasonBadMessage);
    // A code of one case needs none.
    row("another version", "version", CloseVersionMismatch);
    row("no password for a protected session", "no password", ClosePasswordRequired);
    row("a wrong password", "wrong password", CloseWrongPassword);
    row("a password for an open session", "unknown protected", CloseAddressMismatch);
    row("no greeting in time", "silent", CloseTimedOut);
    row("a taken session id", "taken", CloseSessionTaken);
    row("an ended session", "ended", CloseSessionEnded);
}

// Runs in three steps: set the options, bring about the state that leads to the refusal, then open
// the connection that is refused. The checks at the end are the same for all kinds.
void tst_kvSessionRefusals::eachRefusalSaysWhichCaseItIs()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, reasonCode);
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // Only the limit under test drops to 1. The others stay well above what a row uses, so that no
    // other limit can answer first.
    options.maxParticipantsPerSession = kind == QLatin1String("session full") ? 1 : 8;
    options.maxSessions = kind == QLatin1String("sessions") ? 1 : 8;
    options.maxConnections = kind == QLatin1String("connections") ? 1 : 16;
    options.maxConnectionsPerAddress = kind == QLatin1String("address connections") ? 1 : 16;
    options.maxSessionsPerAddress = kind == QLatin1String("address sessions") ? 1 : 8;
    options.maxRegistrationsPerAddress = kind == QLatin1String("address registrations") ? 1 : 8;
    if (kind == QLatin1String("silent"))
        options.helloTimeoutMs = 200;
    QVERIFY(m_server.start(options));
    // Salt and keys are filler of the right sizes and the iterations are the least allowed, so the
    // registration is well formed and can only fail for the reason under test.
    auto registration = [](const QString& id) {
        kvSessionMessage message;
        message.type = Type::Register;
        message.version = kvSessionProtocol::Version;
        message.sessionId = id;
        message.salt = QByteArray(kvScram::SaltSize, 's');
        message.iterations = kvScram::MinIterations;
        message.storedKey = QByteArray(kvScram::KeySize, 'k');
        message.serverKey = QByteArray(kvScram::KeySize, 'v');
        return message;
    };

    // What comes before the refused connection.
    std::unique_ptr<kvRawSessionClient> first;
    const QStringList needsAMember{"session full",        "sessions",         "connections",
                                   "address connections", "address sessions", "bad message"};
    // `first` stays connected until the test ends and so keeps the single place taken. For "bad
    // message" it is the connection that gets refused later on.
    if (needsAMember.contains(kind)) {
        first = m_server.greetRaw();
        QTRY_VERIFY(first->has(Type::Welcome));
    } else if (kind == QLatin1String("address registrations") || kind == QLatin1String("taken")) {
        first = m_server.connectRaw(QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA"));
        first->send(registration(QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA")));
        QTRY_VERIFY(first->has(Type::Registered));
    } else if (kind == QLatin1String("ended")) {
        kvNetworkSessionService* ender = m_server.newClient();
        QVERIFY(m_server.join(ender, m_server.link(), QStringLiteral("Ann")));
        ender->endSessionForAll();
        // The id must have ended on the server before the next client asks for it, or that client
        // would just join the running session.
        QTRY_COMPARE(m_server.server()->sessionCount(), 0);
    }
    kvSessionTestServer::ProtectedSession session;
    if (kind == QLatin1String("no password") || kind == QLatin1String("wrong password")) {
        session = m_server.startProtectedSession();
        QVERIFY(session.owner);
    }

    std::unique_ptr<kvRawSessionClient> refused;
    if (kind == QLatin1String("bad address")) {
        // The target is wrong and no message is sent: the address alone has to bring the refusal.
        refused = std::make_unique<kvRawSessionClient>(m_server.url(), QString(), QStringLiteral("/session/a%2Fb"));
    } else if (kind == QLatin1String("bad message")) {
        // A member that was welcomed properly now sends a message that belongs to the server. That
        // is why the last check of this test lets this kind have a Welcome.
        refused = std::move(first);
        kvSessionMessage welcome;
        welcome.type = Type::Welcome;
        welcome.version = kvSessionProtocol::Version;
        welcome.userId = 1;
        refused->send(welcome);
    } else if (kind == QLatin1String("sessions") || kind == QLatin1String("address sessions")) {
        refused = m_server.connectRaw(QStringLiteral("other"));
        refused->hello(QStringLiteral("other"));
    } else if (kind == QLatin1String("address registrations") || kind == QLatin1String("taken")) {
        // "taken" registers the same id again. The other kind uses a fresh id, so that the limit
        // on registrations refuses it and not the id.
        const QString id = kind == QLatin1String("taken") ? QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA")
                                                          : QStringLiteral("R8ac1Ly4U0nSx3MtZd5AlB");
        refused = m_server.connectRaw(id);
        refused->send(registration(id));
    } else if (kind == QLatin1String("version")) {
        refused = m_server.connectRaw();
        kvSessionMessage hello;
        hello.type = Type::Hello;
        hello.version = 99;
        hello.sessionId = QStringLiteral("team");
        refused->send(hello);
    } else if (kind == QLatin1String("no password")) {
        refused = m_server.connectRaw(session.address.sessionId());
        refused->hello(session.address.sessionId());
    } else if (kind == QLatin1String("wrong password")) {
        refused = m_server.connectRaw(session.address.sessionId());
        refused->helloWithAnswer(session.address.sessionId(), &kvRawSessionClient::guess);
    } else if (kind == QLatin1String("unknown protected")) {
        refused = m_server.connectRaw();
        refused->helloWithPassword(QStringLiteral("team"), QStringLiteral("pw"));
    } else if (kind == QLatin1String("silent")) {
        // Connects and says nothing; the shortened greeting timeout of 200 ms ends it well within
        // the wait below.
        refused = m_server.connectRaw();
    } else {
        // The rest send an ordinary hello for "team": the full session, both connection limits and
        // the ended session. Nothing is wrong with the request itself, only with the state it
        // meets.
        refused = m_server.connectRaw();
        refused->hello(QStringLiteral("team"));
    }
    QTRY_VERIFY(refused->closed);
    QVERIFY(refused->has(Type::Refused));
    const kvSessionMessage refusal = refused->first(Type::Refused);
    QCOMPARE(refusal.code, code);
    QCOMPARE(refusal.reasonCode, reasonCode);
    // The flag has to be set for a version mismatch and for no other code.
    QCOMPARE(refusal.versionMismatch, code == int(kvSessionProtocol::CloseVersionMismatch));
    // The sentence stays for clients without texts of their own.
    QVERIFY(!refusal.reason.isEmpty());
    // Qt 5's QWebSocket reads a close with 1013, which it does not know, as 1002.
    if (code != int(kvSessionProtocol::CloseTryAgainLater))
        QCOMPARE(int(refused->socket.closeCode()), code);
    // A refused connection must not have been welcomed first.
    QVERIFY(!refused->has(Type::Welcome) || kind == QLatin1String("bad message"));
}

// The test needs a QApplication and not just a core application, since the client shows a progress
// window and cleanup() looks at top-level widgets. The moc file is included because the class with
// Q_OBJECT is declared in a source file.
QTEST_MAIN(tst_kvSessionRefusals)
#include "tst_kvSessionRefusals.moc"
