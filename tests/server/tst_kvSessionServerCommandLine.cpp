/*
 * Checks what kvsession-server's arguments, config file and environment decide, by calling the
 * parser directly. Most tests flatten the parsed result into a map from field name to value and
 * compare it with the map for no arguments, so a setting that changes unasked is caught as well.
 * parse() returns an outcome: Run, Help, Version, BadSyntax for a line that can't be read, or
 * BadValue for one that can but asks for something unacceptable. The thread and password tests
 * change state of the whole test, the processor mask and an environment variable, and put it back
 * at their end.
 */
#include "kvSessionServerCommandLine.h"

#include "kvSessionDatabaseSetting.h"
#include "kvSessionProtocol.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sched.h>

using Outcome = kvSessionServerCommandLine::Outcome;
// Lets the outcome be a column of a data table.
Q_DECLARE_METATYPE(kvSessionServerCommandLine::Outcome)

// kvsession-server's command line alone, without starting a server.
class tst_kvSessionServerCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void goodCommandLines_data();
    void goodCommandLines();
    void refusedCommandLines_data();
    void refusedCommandLines();
    void helpAndVersionAreAnswered_data();
    void helpAndVersionAreAnswered();
    void theDefaultsInTheHelpAreTheOptions();
    void theDefaultThreadsAreTheProcessorsItMayUse();
    void theDatabasePasswordComesFromItsFileOrTheEnvironment();
    void aConfigFileGoesBeforeTheCommandLine_data();
    void aConfigFileGoesBeforeTheCommandLine();
};

namespace {
// What a command line decides, field by field, so that a table names only
// what a row changes and everything else must stay as it was.
QVariantMap decided(const kvSessionServerCommandLine& line)
{
    const kvSessionServerOptions& o = line.options;
    return {
        {"maxSessions", o.maxSessions},
        {"maxParticipantsPerSession", o.maxParticipantsPerSession},
        {"maxConnections", o.maxConnections},
        {"maxMessageSize", o.maxMessageSize},
        {"heartbeatIntervalMs", o.heartbeatIntervalMs},
        {"heartbeatTimeoutMs", o.heartbeatTimeoutMs},
        {"maxConnectionsPerAddress", o.maxConnectionsPerAddress},
        {"maxSessionsPerAddress", o.maxSessionsPerAddress},
        {"maxRegistrationsPerAddress", o.maxRegistrationsPerAddress},
        {"maxQueuedBytes", o.maxQueuedBytes},
        {"maxTotalQueuedBytes", o.maxTotalQueuedBytes},
        {"sceneTimeoutMs", o.sceneTimeoutMs},
        {"registrationExpiryMs", o.registrationExpiryMs},
        {"endedSessionMemoryMs", o.endedSessionMemoryMs},
        {"seatGraceMs", o.seatGraceMs},
        {"threads", o.threads},
        {"maxMessagesPerAddress", o.maxMessagesPerAddress},
        {"trustedProxies", o.trustedProxies},
        {"databasePath", o.databasePath},
        {"address", line.address.toString()},
        {"port", line.port},
        {"tls", line.tls},
        {"certificateFile", line.certificateFile},
        {"keyFile", line.keyFile},
        {"metrics", line.metrics},
        {"metricsAddress", line.metricsAddress.toString()},
        {"metricsPort", line.metricsPort},
    };
}

// Parses as the program would, with the program's name in front, since the parser skips the first
// entry. Anything but Run gives an empty map, which callers can tell from a real result because
// decided() always fills in the fields.
QVariantMap decidedBy(const QStringList& arguments)
{
    kvSessionServerCommandLine line;
    QString error;
    const Outcome outcome = line.parse(QStringList{"kvsession-server"} + arguments, &error);
    if (outcome != Outcome::Run)
        qWarning() << arguments << error;
    return outcome == Outcome::Run ? decided(line) : QVariantMap();
}

// The first factor is 64 bits wide, so the product and what is multiplied by it stay clear of int
// overflow: 30 days are 2592000000 ms, more than an int holds.
constexpr qint64 kDayMs = qint64(24) * 3600 * 1000;
} // namespace

void tst_kvSessionServerCommandLine::goodCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A row lists just the fields it expects to differ; the test fills in the rest from the
    // defaults.
    QTest::addColumn<QVariantMap>("changes"); // from what no arguments decide
    QTest::newRow("nothing") << QStringList{} << QVariantMap{};
    QTest::newRow("address and port, short and long")
        << QStringList{"-a", "0.0.0.0", "--port=7000"} << QVariantMap{{"address", "0.0.0.0"}, {"port", 7000}};
    QTest::newRow("an IPv6 address, port 0")
        << QStringList{"--address", "::1", "-p", "0"} << QVariantMap{{"address", "::1"}, {"port", 0}};
    QTest::newRow("the limits") << QStringList{"--max-sessions=5",
                                               "--max-participants=8",
                                               "--max-connections=99",
                                               "--max-connections-per-address=7",
                                               "--max-sessions-per-address=3",
                                               "--max-registrations-per-address=2"}
                                << QVariantMap{{"maxSessions", 5},           {"maxParticipantsPerSession", 8},
                                               {"maxConnections", 99},       {"maxConnectionsPerAddress", 7},
                                               {"maxSessionsPerAddress", 3}, {"maxRegistrationsPerAddress", 2}};
    // One option sets two fields: the time-out follows as three times the interval, 3 * 1000 =
    // 3000.
    QTest::newRow("the heartbeat sets its time-out too")
        << QStringList{"--heartbeat=1000"} << QVariantMap{{"heartbeatIntervalMs", 1000}, {"heartbeatTimeoutMs", 3000}};
    // The options differ in unit while the fields are all milliseconds: the scene time-out is
    // given in milliseconds already, the registration expiry in days, and the other two in
    // seconds, so 60 becomes 60000.
    QTest::newRow("times in their units")
        << QStringList{"--scene-timeout=500", "--registration-expiry-days=2", "--ended-memory=60", "--seat-grace=5"}
        << QVariantMap{{"sceneTimeoutMs", 500},
                       {"registrationExpiryMs", 2 * kDayMs},
                       {"endedSessionMemoryMs", 60000},
                       {"seatGraceMs", 5000}};
    // Both ends of a range are valid: 0 turns the grace off, and 86400 s, one day, is the longest
    // ended memory.
    QTest::newRow("no seat grace, the longest ended memory")
        << QStringList{"--seat-grace=0", "--ended-memory=86400"}
        << QVariantMap{{"seatGraceMs", 0}, {"endedSessionMemoryMs", 86400000}};
    // The bounds themselves are accepted. A queue must have room for the largest server message
    // plus two scene windows; one byte less is refused in the other table. A message must fit a
    // scene chunk and 4096 bytes more.
    QTest::newRow("the smallest queue and message")
        << QStringList{QStringLiteral("--max-queue=%1")
                           .arg(kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow),
                       QStringLiteral("--max-total-queue=%1")
                           .arg(kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow),
                       QStringLiteral("--max-message-size=%1").arg(4096 + kvSessionProtocol::SceneChunkSize)}
        << QVariantMap{
               {"maxQueuedBytes", kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow},
               {"maxTotalQueuedBytes", kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow},
               {"maxMessageSize", qint64(4096 + kvSessionProtocol::SceneChunkSize)}};
    // 8589934592 is 2^33, so the value has to be parsed and stored in 64 bits.
    QTest::newRow("a large total queue") << QStringList{"--max-total-queue=8589934592"}
                                         << QVariantMap{{"maxTotalQueuedBytes", qint64(8589934592)}};
    // The option adds to a list instead of replacing the value. The order given is kept, and
    // spaces around an address are dropped.
    QTest::newRow("trusted proxies, repeated and trimmed")
        << QStringList{"--trusted-proxy", "10.0.0.1", "--trusted-proxy= 10.0.0.2 "}
        << QVariantMap{{"trustedProxies", QStringList{"10.0.0.1", "10.0.0.2"}}};
    // The paths are stored without being opened, so files that don't exist still give Run here.
    QTest::newRow("certificate and key") << QStringList{"--tls-certificate", "/c.pem", "--tls-key", "/k.pem"}
                                         << QVariantMap{
                                                {"tls", true}, {"certificateFile", "/c.pem"}, {"keyFile", "/k.pem"}};
    QTest::newRow("the operator's endpoint")
        << QStringList{"--metrics=127.0.0.1:9470"}
        << QVariantMap{{"metrics", true}, {"metricsAddress", "127.0.0.1"}, {"metricsPort", 9470}};
    QTest::newRow("a database") << QStringList{"--database", "postgresql://kv@db:5432/kalvo"}
                                << QVariantMap{{"databasePath", "postgresql://kv@db:5432/kalvo"}};
    QTest::newRow("threads and the budget of messages") << QStringList{"--threads=3", "--max-messages-per-address=500"}
                                                        << QVariantMap{{"threads", 3}, {"maxMessagesPerAddress", 500}};
}

void tst_kvSessionServerCommandLine::goodCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, changes);
    QVariantMap expected = decidedBy({});
    // These checks pin a few defaults to known values. The comparison below is relative to the
    // defaults and would not notice if a default itself went wrong.
    QCOMPARE(expected.value("address").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(expected.value("port").toInt(), int(kvSessionProtocol::DefaultPort));
    QCOMPARE(expected.value("threads").toInt(), kvSessionServerCommandLine::usableProcessors());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Names a misspelt field of the table directly; otherwise it would turn up below as a
        // puzzling difference in value.
        QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
        expected.insert(it.key(), it.value());
    }
    const QVariantMap actual = decidedBy(arguments);
    // An empty map means that the arguments were refused, with the reason in the warning logged by
    // decidedBy().
    QVERIFY(!actual.isEmpty());
    // QVariant compares numbers by value, so a row can write a plain int for a field of a wider
    // integer type.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: %2, not %3")
                                .arg(it.key(), actual.value(it.key()).toString(), it.value().toString())));
}

void tst_kvSessionServerCommandLine::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("messagePart");
    // The two BadSyntax rows fail in reading the line itself, before a value is looked at. The
    // rows after them are well formed and fail on what they ask for.
    QTest::newRow("an unknown option") << QStringList{"--max-cats=3"} << Outcome::BadSyntax << "max-cats";
    QTest::newRow("a value missing") << QStringList{"--port"} << Outcome::BadSyntax << "port";
    QTest::newRow("port not a number") << QStringList{"--port", "abc"} << Outcome::BadValue << "not a port number";
    // 65535 is the largest port, so this is the first value too many.
    QTest::newRow("port too large") << QStringList{"-p", "65536"} << Outcome::BadValue << "not a port number";
    QTest::newRow("address not an address")
        << QStringList{"--address", "nowhere"} << Outcome::BadValue << "not an IP address";
    QTest::newRow("certificate without key")
        << QStringList{"--tls-certificate", "/c.pem"} << Outcome::BadValue << "go together";
    // The pair is checked from both sides, as either file alone can't serve TLS.
    QTest::newRow("key without certificate")
        << QStringList{"--tls-key", "/k.pem"} << Outcome::BadValue << "go together";
    QTest::newRow("zero participants") << QStringList{"--max-participants", "0"} << Outcome::BadValue
                                       << "--max-participants needs a positive";
    QTest::newRow("negative sessions") << QStringList{"--max-sessions=-1"} << Outcome::BadValue
                                       << "--max-sessions needs a positive";
    // Takes the protocol's own limit plus one, so the row stays at the edge if the limit changes.
    QTest::newRow("more participants than a list holds")
        << QStringList{"--max-participants", QString::number(kvSessionProtocol::MaxParticipants + 1)}
        << Outcome::BadValue << "at most";
    QTest::newRow("connections not a number")
        << QStringList{"--max-connections", "many"} << Outcome::BadValue << "positive";
    // 4294967296 is 2^32, whose low 32 bits are zero. It must be refused as it stands, not cut
    // down to an int and used.
    QTest::newRow("connections past an int")
        << QStringList{"--max-connections=4294967296"} << Outcome::BadValue << "positive";
    QTest::newRow("tiny message limit") << QStringList{"--max-message-size", "100"} << Outcome::BadValue << "at least";
    // One byte below the smallest queue accepted in the table of good command lines.
    QTest::newRow("a queue below the least")
        << QStringList{QStringLiteral("--max-queue=%1")
                           .arg(kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow - 1)}
        << Outcome::BadValue << "--max-queue must be at least";
    QTest::newRow("a total queue below one queue")
        << QStringList{"--max-total-queue=16777215"} << Outcome::BadValue << "--max-total-queue";
    QTest::newRow("no threads") << QStringList{"--threads=0"} << Outcome::BadValue << "positive";
    QTest::newRow("no ended memory") << QStringList{"--ended-memory", "0"} << Outcome::BadValue << "positive";
    QTest::newRow("an ended memory of days")
        << QStringList{"--ended-memory", "172800"} << Outcome::BadValue << "at most";
    // 0 is a valid grace, so the range starts there and -1 is the first value below it.
    QTest::newRow("a negative seat grace") << QStringList{"--seat-grace=-1"} << Outcome::BadValue << "--seat-grace";
    // One second more than an hour.
    QTest::newRow("a seat grace of hours") << QStringList{"--seat-grace=3601"} << Outcome::BadValue << "--seat-grace";
    // Proxies are given as IP addresses; a host name is refused and not looked up.
    QTest::newRow("a proxy by name") << QStringList{"--trusted-proxy=proxy.example.org"} << Outcome::BadValue
                                     << "proxy.example.org";
    QTest::newRow("metrics on a host name")
        << QStringList{"--metrics", "example.org:9470"} << Outcome::BadValue << "example.org";
    QTest::newRow("a password file that is not there") << QStringList{"--database-password-file=/nonexistent/password"}
                                                       << Outcome::BadValue << "/nonexistent/password";
}

void tst_kvSessionServerCommandLine::refusedCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(Outcome, outcome);
    QFETCH(QString, messagePart);
    kvSessionServerCommandLine line;
    QString error;
    QCOMPARE(line.parse(QStringList{"kvsession-server"} + arguments, &error), outcome);
    // The message has to name the option or value at fault, or say what was expected, so that the
    // user can correct the line.
    QVERIFY2(error.contains(messagePart), qPrintable(error));
}

void tst_kvSessionServerCommandLine::helpAndVersionAreAnswered_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("help") << QStringList{"--help"} << Outcome::Help;
    QTest::newRow("help, short") << QStringList{"-h"} << Outcome::Help;
    QTest::newRow("help with Qt's options") << QStringList{"--help-all"} << Outcome::Help;
    QTest::newRow("version") << QStringList{"-v"} << Outcome::Version;
    // As the parser answers them: the version first.
    QTest::newRow("both") << QStringList{"--help", "--version"} << Outcome::Version;
    // Asked for help, one gets it, whatever else is wrong.
    QTest::newRow("help beside a bad value") << QStringList{"--port=x", "--help"} << Outcome::Help;
}

void tst_kvSessionServerCommandLine::helpAndVersionAreAnswered()
{
    QFETCH(QStringList, arguments);
    QFETCH(Outcome, outcome);
    kvSessionServerCommandLine line;
    QString error;
    QCOMPARE(line.parse(QStringList{"kvsession-server"} + arguments, &error), outcome);
}

void tst_kvSessionServerCommandLine::theDefaultsInTheHelpAreTheOptions()
{
    // Each default the help shows, given on the command line, decides what
    // no arguments decide.
    const QString help = kvSessionServerCommandLine::helpText().simplified();
    const QVariantMap defaults = decidedBy({});
    // Matches a number followed by a closing bracket or a semicolon, as in "(default 30)" or
    // "(default 30; 0 for none)". Defaults shown in another form are passed over.
    const QRegularExpression shownDefault(QStringLiteral("\\(default (\\d+)[;)]"));
    QStringList checked;
    for (const QCommandLineOption& option : kvSessionServerCommandLine::commandLineOptions()) {
        // The last name is taken as the long one, which the "--name=value" form below needs.
        const QString name = option.names().constLast();
        const QRegularExpressionMatch match = shownDefault.match(option.description());
        if (!match.hasMatch())
            continue;
        QVERIFY2(help.contains(option.description().simplified()), qPrintable(name));
        const QStringList arguments{QStringLiteral("--%1=%2").arg(name, match.captured(1))};
        // A default shown as 30 is given back as "--name=30" and must decide the same as no
        // arguments. This catches a help text left behind after a change, and a number shown in
        // the wrong unit.
        QVERIFY2(decidedBy(arguments) == defaults, qPrintable(arguments.constFirst()));
        checked.append(name);
    }
    // Keeps the test from passing emptily: if the descriptions no longer fitted the pattern, the
    // loop would skip them without a failure.
    for (const char* name : {"max-sessions", "max-queue", "seat-grace", "registration-expiry-days"})
        QVERIFY2(checked.contains(QLatin1String(name)), name);
}

void tst_kvSessionServerCommandLine::theDefaultThreadsAreTheProcessorsItMayUse()
{
    cpu_set_t before;
    CPU_ZERO(&before);
    // Process id 0 means the calling thread, and the mask holds the processors it may run on. It
    // is kept so that it can be put back below.
    QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
    // With a single processor allowed, the narrowed mask would equal the first and the test would
    // show nothing.
    if (CPU_COUNT(&before) < 2)
        QSKIP("this test runs on one processor only");
    QCOMPARE(kvSessionServerCommandLine::usableProcessors(), CPU_COUNT(&before));
    // Allowed one of them (as taskset or a container's cpuset does), the
    // server starts one thread, not one per processor of the machine.
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the lowest processor from the allowed ones, as processor 0 need not be among them:
    // from {2, 3, 6} it takes 2.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
    // usableProcessors() was already called with the wider mask, so a result of 1 also shows that
    // the count is taken afresh.
    const int threads = kvSessionServerCommandLine::defaultOptions().threads;
    // The mask is put back before the result is compared. A failed QCOMPARE returns at once and
    // would leave the later tests on one processor.
    QCOMPARE(sched_setaffinity(0, sizeof before, &before), 0);
    QCOMPARE(threads, 1);
}

void tst_kvSessionServerCommandLine::theDatabasePasswordComesFromItsFileOrTheEnvironment()
{
    const QByteArray variable(kvSessionDatabaseSetting::PasswordVariable);
    // Null is taken to mean that the variable was not set, as opposed to set but empty, and
    // decides at the end between unsetting and restoring it.
    const QByteArray saved = qgetenv(variable);
    qputenv(variable, "from the environment");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("password"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Just the first line is the password. Its carriage return goes along with the line break,
    // while the space inside stays.
    file.write("s3cret pass\r\nsecond line\n");
    file.close();

    kvSessionServerCommandLine line;
    QString error;
    // The variable is set as well, so this shows that the file wins over the environment.
    QCOMPARE(line.parse({"kvsession-server", "--database-password-file", file.fileName()}, &error), Outcome::Run);
    QCOMPARE(line.options.databasePassword, QStringLiteral("s3cret pass"));
    // The same object parses again without the file option. The password from the file must not
    // linger; the environment's takes its place.
    QCOMPARE(line.parse({"kvsession-server"}, &error), Outcome::Run);
    QCOMPARE(line.options.databasePassword, QStringLiteral("from the environment"));

    if (saved.isNull())
        qunsetenv(variable);
    else
        qputenv(variable, saved);
}

void tst_kvSessionServerCommandLine::aConfigFileGoesBeforeTheCommandLine_data()
{
    // A null array and an empty one differ here: null leaves the file unwritten, while an empty
    // one would create an empty file.
    QTest::addColumn<QByteArray>("file"); // null: no file there
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("changes"); // empty with a message: refused
    QTest::addColumn<QString>("messagePart");
    // Keys are the long option names without dashes. Comments and blank lines are skipped, and
    // spaces around the equals sign don't count.
    QTest::newRow("the file's settings") << QByteArray("# a comment\nmax-sessions = 7\n\nport = 0\n") << QStringList{}
                                         << QVariantMap{{"maxSessions", 7}, {"port", 0}} << QString();
    // The file's settings are read as if they stood first on the command line, and for a single
    // value the later one holds: 7, then 3, gives 3.
    QTest::newRow("the command line wins") << QByteArray("max-sessions = 7\n") << QStringList{"--max-sessions=3"}
                                           << QVariantMap{{"maxSessions", 3}} << QString();
    // The same order seen with a list option: nothing is overridden, and the file's entry comes
    // first.
    QTest::newRow("repeated settings add up, the file's first")
        << QByteArray("trusted-proxy = 10.0.0.1\n") << QStringList{"--trusted-proxy=10.0.0.2"}
        << QVariantMap{{"trustedProxies", QStringList{"10.0.0.1", "10.0.0.2"}}} << QString();
    QTest::newRow("a file's value is checked as the command line's")
        << QByteArray("max-sessions = 0\n") << QStringList{} << QVariantMap{} << "--max-sessions needs a positive";
    // Refused with BadValue, unlike an unknown option on the command line, which is BadSyntax.
    QTest::newRow("a key that is no setting")
        << QByteArray("port = 0\nbogus = 1\n") << QStringList{} << QVariantMap{} << "bogus";
    QTest::newRow("a file that is not there") << QByteArray() << QStringList{} << QVariantMap{} << "server.conf";
}

void tst_kvSessionServerCommandLine::aConfigFileGoesBeforeTheCommandLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, changes);
    QFETCH(QString, messagePart);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("server.conf");
    if (!file.isNull()) {
        // The file object ends with this block, which closes it and writes out its buffer before
        // parse() reads the file.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    kvSessionServerCommandLine line;
    QString error;
    const Outcome outcome = line.parse(QStringList{"kvsession-server", "--config", path} + arguments, &error);
    // A row with a message expects a refusal, so its empty map of changes is not compared.
    if (!messagePart.isEmpty()) {
        QCOMPARE(outcome, Outcome::BadValue);
        QVERIFY2(error.contains(messagePart), qPrintable(error));
        return;
    }
    QCOMPARE(outcome, Outcome::Run);
    // The defaults come from a parse without a config file, so a setting the file changes without
    // naming it shows up as a difference.
    QVariantMap expected = decidedBy({});
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        expected.insert(it.key(), it.value());
    const QVariantMap actual = decided(line);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(actual.value(it.key()) == it.value(), qPrintable(it.key()));
}

// No widgets or windows are involved, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_kvSessionServerCommandLine)
#include "tst_kvSessionServerCommandLine.moc"
