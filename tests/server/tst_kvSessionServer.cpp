/*
 * Tests the session server mostly from outside: the built kvsession-server runs as a child
 * process, and the tests judge it by exit code, standard error, its limits under /proc and what
 * clients see. A started server gets port 0 and prints the address it serves at, which the test
 * reads from standard output before it connects. Parsing of listen addresses and a failed listen
 * are checked in this process instead. The tests that run the server need its program next to the
 * test's own, and one of them needs /bin/sh and Linux's /proc.
 */
#include "kvNetworkSessionService.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QWebSocket>
#include <QtTest>

#include <sys/resource.h>

#include <memory>
#include <vector>

class tst_kvSessionServer : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void parsesListenSpecs_data();
    void parsesListenSpecs();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void connectionCapFollowsOptionAndFileLimit_data();
    void connectionCapFollowsOptionAndFileLimit();
    void killedServerProcessTurnsClientsNotConnected();
    void listenFailureIsReported();

private:
    QString serverPath() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/kvsession-server"); }
};

void tst_kvSessionServer::cleanup()
{
    // Runs after each data row, so a widget left open is reported with the row that leaked it.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionServer::parsesListenSpecs_data()
{
    QTest::addColumn<QString>("listenAddress");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    const int def = kvSessionProtocol::DefaultPort;
    // An address left out means loopback, so a server is reachable from other machines just when
    // an address says so.
    QTest::newRow("empty: loopback, default port") << "" << true << "127.0.0.1" << def;
    QTest::newRow("port only") << "9000" << true << "127.0.0.1" << 9000;
    QTest::newRow("address only") << "0.0.0.0" << true << "0.0.0.0" << def;
    QTest::newRow("address and port") << "192.168.1.5:8000" << true << "192.168.1.5" << 8000;
    QTest::newRow("localhost") << "localhost:8000" << true << "127.0.0.1" << 8000;
    // Brackets separate the address from the port. Without them, as in the next row, the colons
    // all belong to the address and the default port applies.
    QTest::newRow("IPv6 with port") << "[::1]:8000" << true << "::1" << 8000;
    QTest::newRow("bare IPv6") << "::1" << true << "::1" << def;
    QTest::newRow("port zero: any free port") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
    // A port has 16 bits, so 65535 is the largest. In the refused rows the address and port
    // columns are placeholders that the test does not read.
    QTest::newRow("port too large") << "127.0.0.1:70000" << false << "" << 0;
    QTest::newRow("port not a number") << "127.0.0.1:http" << false << "" << 0;
    QTest::newRow("host name") << "example.com:80" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1:80" << false << "" << 0;
}

void tst_kvSessionServer::parsesListenSpecs()
{
    QFETCH(QString, listenAddress);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    QFETCH(int, port);
    QHostAddress parsedAddress;
    // Starts at 1 so that the row expecting port 0 shows that the parser wrote it.
    quint16 parsedPort = 1;
    QString error;
    QCOMPARE(kvSessionServer::parseListenSpec(listenAddress, &parsedAddress, &parsedPort, &error), valid);
    // The error text is set exactly when parsing fails, so a caller may show it without further
    // checks.
    QCOMPARE(error.isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(parsedAddress, QHostAddress(address));
    QCOMPARE(int(parsedPort), port);
}

void tst_kvSessionServer::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("port not a number") << QStringList{"--port", "abc"} << "not a port number";
    QTest::newRow("address not an address") << QStringList{"--address", "nowhere"} << "not an IP address";
    // Port 0 keeps the rows that use it independent of whether the default port is taken on this
    // machine.
    QTest::newRow("certificate without key")
        << QStringList{"--tls-certificate", "/nonexistent.pem", "-p", "0"} << "go together";
    QTest::newRow("missing certificate file")
        << QStringList{"--tls-certificate", "/nonexistent.pem", "--tls-key", "/nonexistent.key", "-p", "0"}
        << "Cannot read the certificate";
    QTest::newRow("zero participants") << QStringList{"--max-participants", "0"} << "positive";
    QTest::newRow("more participants than a list holds") << QStringList{"--max-participants", "100000"} << "at most";
    QTest::newRow("zero connections") << QStringList{"--max-connections", "0"} << "positive";
    QTest::newRow("connections not a number") << QStringList{"--max-connections", "many"} << "positive";
    QTest::newRow("tiny message limit") << QStringList{"--max-message-size", "100"} << "at least";
    QTest::newRow("no ended memory") << QStringList{"--ended-memory", "0"} << "positive";
    QTest::newRow("an ended memory of days") << QStringList{"--ended-memory", "172800"} << "at most";
    QTest::newRow("metrics on a host name") << QStringList{"--metrics", "example.org:9470", "-p", "0"} << "example.org";
}

void tst_kvSessionServer::refusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, messagePart);
    QProcess process;
    process.start(serverPath(), arguments);
    // A server that accepted the arguments would keep running, so this wait is also what catches a
    // value wrongly let through.
    QVERIFY2(process.waitForFinished(10000), "the server should exit at once");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 2 is the exit code for unusable arguments. Checking NormalExit first matters because the
    // exit code means nothing after a crash.
    QCOMPARE(process.exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(messagePart), qPrintable(errors));
}

void tst_kvSessionServer::connectionCapFollowsOptionAndFileLimit_data()
{
    QTest::addColumn<QString>("limit");   // shell command run before the server
    QTest::addColumn<int>("cap");         // --max-connections
    QTest::addColumn<int>("served");      // connections taken before the next is refused; -1: not tried
    QTest::addColumn<int>("softLimit");   // the server's open-file limit at least
    QTest::addColumn<QString>("message"); // on standard error; empty: none about the limit
    QTest::newRow("cap within the limit") << "" << 3 << 3 << 0 << "";
    // Just the soft limit is lowered, so the server may raise it again by itself. It needs 32
    // files beyond the cap: 200 + 32 = 232.
    QTest::newRow("soft limit raised to what the cap needs") << "ulimit -S -n 64" << 200 << -1 << 232 << "";
    // Without -S the hard limit drops too and cannot be raised back by an ordinary process. Of 40
    // files 32 are set aside, which leaves 8 connections of the 1000 asked for.
    QTest::newRow("hard limit too low: fewer served, and said")
        << "ulimit -n 40" << 1000 << 8 << 40 << "serving at most 8";
}

void tst_kvSessionServer::connectionCapFollowsOptionAndFileLimit()
{
    QFETCH(QString, limit);
    QFETCH(int, cap);
    QFETCH(int, served);
    QFETCH(int, softLimit);
    QFETCH(QString, message);
    rlimit own{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
    // The child inherits this process's hard limit, and an ordinary process can't go above it. The
    // floor of 256 also covers rows with a small softLimit.
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(qMax(softLimit, 256)))
        QSKIP("the hard open-file limit here is too low for this case");

    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The shell sets the limit and exec then replaces it with the server, which inherits the limit
    // and keeps the process id. Without exec, the id used for /proc and kill() below would be the
    // shell's. The path comes in as $0, so spaces in it need no escaping.
    const QString command = (limit.isEmpty() ? QString() : limit + QStringLiteral("; "))
        + QStringLiteral("exec \"$0\" -p 0 --max-connections %1").arg(cap);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command, serverPath()});
    QVERIFY(process.waitForStarted());
    QString url;
    // peek leaves the output in the buffer, so each retry matches from the start again even if the
    // line arrives in pieces. The comma expression stores the address and then tests it.
    QTRY_VERIFY_WITH_TIMEOUT((url = QRegularExpression(QStringLiteral("serving sessions at (\\S+)"))
                                        .match(QString::fromLocal8Bit(process.peek(4096)))
                                        .captured(1),
                              !url.isEmpty()),
                             10000);

    QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    // The first number on that line is the soft limit, the one in force. It is read after the
    // server has announced its address, when any raising has been done.
    const QRegularExpressionMatch files =
        QRegularExpression(QStringLiteral("Max open files\\s+(\\d+)")).match(QString::fromLatin1(limits.readAll()));
    QVERIFY(files.hasMatch());
    QVERIFY2(files.captured(1).toInt() >= softLimit, qPrintable(files.captured(0)));

    if (served >= 0) {
        // The server takes `served` connections; a join beyond them is turned away.
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        for (int i = 0; i < served; ++i) {
            sockets.push_back(std::make_unique<QWebSocket>());
            // A bare socket that never joins still takes up one of the served connections, so
            // `served` of them fill the server.
            sockets.back()->open(QUrl(QStringLiteral("ws://%1/session/capacity").arg(url)));
            QTRY_COMPARE(sockets.back()->state(), QAbstractSocket::ConnectedState);
        }
        // The client is one beyond the cap. Its join returns once the outcome is known, so the
        // checks follow directly, and the time-out bounds the wait if no answer comes.
        kvNetworkSessionService client;
        QSignalSpy failures(&client, &kvSessionService::joinFailed);
        client.setJoinTimeout(5000);
        client.join(url + QStringLiteral("/capacity"), QStringLiteral("One too many"), Qt::red, QString(), QString(),
                    0);
        QVERIFY(!client.isConnected());
        QCOMPARE(failures.count(), 1);
        // Turning the extra one away must not cost an earlier connection its place.
        for (const auto& socket : sockets)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }

    process.kill();
    QVERIFY(process.waitForFinished(5000));
    // Read after the process has ended, so the text is complete and a missing message is really
    // missing.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (message.isEmpty())
        QVERIFY2(!errors.contains(QLatin1String("open-file limit")), qPrintable(errors));
    else
        QVERIFY2(errors.contains(message) && errors.contains(QLatin1String("ulimit")), qPrintable(errors));
}

void tst_kvSessionServer::killedServerProcessTurnsClientsNotConnected()
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The short heartbeat of 250 ms keeps the test quick.
    process.start(serverPath(),
                  {QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("--heartbeat"), QStringLiteral("250")});
    QVERIFY(process.waitForStarted());
    QString url;
    QTRY_VERIFY_WITH_TIMEOUT((url = QRegularExpression(QStringLiteral("serving sessions at (\\S+)"))
                                        .match(QString::fromLocal8Bit(process.peek(4096)))
                                        .captured(1),
                              !url.isEmpty()),
                             10000);
    kvNetworkSessionService a;
    kvNetworkSessionService b;
    // This is about noticing the loss; taking the seat back has its own suite.
    a.setReconnectEnabled(false);
    b.setReconnectEnabled(false);
    a.join(url + QStringLiteral("/team"), QStringLiteral("Ann"), Qt::red, QString(), QString(), 0);
    b.join(url + QStringLiteral("/team"), QStringLiteral("Bob"), Qt::blue, QString(), QString(), 0);
    QVERIFY(a.isConnected());
    QVERIFY(b.isConnected());
    // Bob's arrival reaches Ann through the event loop, so this has to wait. It also lets the
    // status settle before the spy is attached, so that the spy counts just the loss.
    QTRY_COMPARE(a.getUsers().size(), 2);
    QSignalSpy aStatus(&a, &kvSessionService::statusChanged);

    // kill() ends the process at once, so the server has no chance to take leave of its clients.
    process.kill();
    QVERIFY(process.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!a.isConnected(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.isConnected(), 3000);
    // One loss is one change of status, not one for each sign of it.
    QCOMPARE(aStatus.count(), 1);
}

void tst_kvSessionServer::listenFailureIsReported()
{
    kvSessionServer first;
    // Port 0 lets the system choose a free one. The second server then asks for that very port
    // while the first still holds it, which makes the failure certain to occur without a fixed
    // port number.
    QVERIFY(first.listen(QHostAddress::LocalHost, 0));
    QVERIFY(first.serverUrl().startsWith(QLatin1String("127.0.0.1:")));
    kvSessionServer second;
    QVERIFY(!second.listen(QHostAddress::LocalHost, first.serverPort()));
    QVERIFY(!second.errorString().isEmpty());
    QVERIFY(second.serverUrl().isEmpty());
}

// The full QApplication is needed because cleanup() asks it for widgets.
QTEST_MAIN(tst_kvSessionServer)
#include "tst_kvSessionServer.moc"
