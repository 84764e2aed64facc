/*
 * Turns the command line of the session server, and a settings file it may name, into filled-in
 * server options and listening settings. The option lists built here serve both the parser and the
 * help text, and the long names also go to the reader of the settings file. Parsing runs first
 * over the arguments alone, then, if a settings file is named, again over its settings and the
 * arguments together. Only then is the object reset to the defaults, and limits, storage and
 * listening are read in that order, stopping at the first bad value. A failure comes back as an
 * outcome with its message in the error string, so the caller decides what to print and when to
 * exit.
 */
#include "kvSessionServerCommandLine.h"

#include "kvServerConfigFile.h"
#include "kvSessionDatabaseSetting.h"
#include "kvSessionListener.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"
#include "kvSessionStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <limits>

#include <sched.h>

namespace {

// 86,400,000. It is 64-bit because a count of days soon outgrows an int: 25 days are already
// 2,160,000,000 ms, above the int limit of 2,147,483,647.
constexpr qint64 MsPerDay = qint64(24) * 3600 * 1000;

// Gives the free functions here and the parsing code one translation context, "kvsession-server".
// Without a matching translation Qt returns the text itself.
QString tr(const char* text)
{
    return QCoreApplication::translate("kvsession-server", text);
}

// Reads one option into `value`. An option that is not given counts as success and leaves `value`
// alone, which is how the defaults survive; on a bad value `value` also stays as it was and only
// `error` is set.
template <typename Number>
bool readPositive(const QCommandLineParser& parser, const QString& option, Number* value, QString* error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qlonglong number = parser.value(option).toLongLong(&ok);
    // The text is parsed as 64-bit and compared with the limit of the target type before the cast.
    // So 3000000000 for an int option is refused instead of wrapping to a negative number.
    if (ok && number > qlonglong(std::numeric_limits<Number>::max()))
        ok = false;
    if (!ok || number <= 0) {
        *error = tr("--%1 needs a positive number.").arg(option);
        return false;
    }
    *value = Number(number);
    return true;
}

} // namespace

namespace {

// Address and port carry their defaults in the option itself, so readListening() can call value()
// without asking whether they were given. The others have no default and read as empty when
// absent.
QList<QCommandLineOption> listenOptions()
{
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     tr("Listen on <address> (default 127.0.0.1; "
                                        "0.0.0.0 for every interface)."),
                                     QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  tr("Listen on <port> (default %1).").arg(kvSessionProtocol::DefaultPort),
                                  QStringLiteral("port"), QString::number(kvSessionProtocol::DefaultPort));
    const QCommandLineOption certificate(QStringLiteral("tls-certificate"),
                                         tr("Serve wss with the PEM certificate <file>."), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"), tr("The PEM private key of the certificate."),
                                 QStringLiteral("file"));
    const QCommandLineOption operatorEndpoint(QStringLiteral("metrics"),
                                              tr("Serve GET /metrics (Prometheus text format) and GET /health over "
                                                 "plain HTTP at <address:port> (off by default; keep it on an "
                                                 "operator's network)."),
                                              QStringLiteral("address:port"));
    const QCommandLineOption trustedProxy(QStringLiteral("trusted-proxy"),
                                          tr("A reverse proxy at <address> (repeat for several) whose "
                                             "X-Forwarded-For names the client: the per-address limits and "
                                             "the password slow-down then go by that client."),
                                          QStringLiteral("address"));
    return {trustedProxy, address, port, certificate, key, operatorEndpoint};
}

// The defaults appear only in the help text here; the parser does not know them. readLimits()
// therefore starts from the values in the options and overwrites just what was given. A new limit
// needs both an entry here and a line there.
QList<QCommandLineOption> limitOptions(const kvSessionServerOptions& defaults)
{
    const QCommandLineOption maxSessions(QStringLiteral("max-sessions"),
                                         tr("Most sessions at once (default %1).").arg(defaults.maxSessions),
                                         QStringLiteral("n"));
    const QCommandLineOption maxParticipants(
        QStringLiteral("max-participants"),
        tr("Most participants per session (default %1).").arg(defaults.maxParticipantsPerSession), QStringLiteral("n"));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            tr("Most connections at once (default %1); the open-file limit is "
                                               "raised to match at start.")
                                                .arg(defaults.maxConnections),
                                            QStringLiteral("n"));
    const QCommandLineOption maxMessage(QStringLiteral("max-message-size"),
                                        tr("Largest message in bytes (default %1).").arg(defaults.maxMessageSize),
                                        QStringLiteral("bytes"));
    const QCommandLineOption heartbeat(QStringLiteral("heartbeat"),
                                       tr("Heartbeat interval in milliseconds (default %1); a peer "
                                          "silent for three intervals is dropped.")
                                           .arg(defaults.heartbeatIntervalMs),
                                       QStringLiteral("ms"));
    const QCommandLineOption queue(QStringLiteral("max-queue"),
                                   tr("Most bytes waiting for one connection; a slower reader is "
                                      "dropped (default %1).")
                                       .arg(defaults.maxQueuedBytes),
                                   QStringLiteral("bytes"));
    const QCommandLineOption totalQueue(QStringLiteral("max-total-queue"),
                                        tr("Most bytes waiting for all connections together (default "
                                           "%1).")
                                            .arg(defaults.maxTotalQueuedBytes),
                                        QStringLiteral("bytes"));
    const QCommandLineOption sceneTimeout(QStringLiteral("scene-timeout"),
                                          tr("A scene transfer goes on without a side that made no "
                                             "progress for <ms> milliseconds (default %1).")
                                              .arg(defaults.sceneTimeoutMs),
                                          QStringLiteral("ms"));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        tr("Spread the sessions over <n> threads (default %1; one per core).").arg(defaults.threads),
        QStringLiteral("n"));
    return {maxSessions, maxParticipants, maxConnections, maxMessage, heartbeat,
            queue,       totalQueue,      sceneTimeout,   threads};
}

// What one client address may take.
QList<QCommandLineOption> shareOptions(const kvSessionServerOptions& defaults)
{
    const QCommandLineOption perAddressConnections(
        QStringLiteral("max-connections-per-address"),
        tr("Most connections from one client address (default %1).").arg(defaults.maxConnectionsPerAddress),
        QStringLiteral("n"));
    const QCommandLineOption perAddressSessions(QStringLiteral("max-sessions-per-address"),
                                                tr("Most running sessions that one client address started "
                                                   "(default %1).")
                                                    .arg(defaults.maxSessionsPerAddress),
                                                QStringLiteral("n"));
    const QCommandLineOption perAddressRegistrations(QStringLiteral("max-registrations-per-address"),
                                                     tr("Most protected sessions one client address creates in an "
                                                        "hour (default %1).")
                                                         .arg(defaults.maxRegistrationsPerAddress),
                                                     QStringLiteral("n"));
    const QCommandLineOption messages(QStringLiteral("max-messages-per-address"),
                                      tr("Most messages a second from one client address, all its connections "
                                         "together; the rest is dropped unread (default %1).")
                                          .arg(defaults.maxMessagesPerAddress),
                                      QStringLiteral("n"));
    return {perAddressConnections, perAddressSessions, perAddressRegistrations, messages};
}

// The times are held in milliseconds but shown and read in days or seconds, so the help divides by
// the same factors that readLimits() and readStore() multiply by.
QList<QCommandLineOption> storeOptions(const kvSessionServerOptions& defaults)
{
    const QCommandLineOption database(
        QStringLiteral("database"),
        tr("Keep the protected and the ended sessions in the SQLite "
           "<file> (default %1), or in PostgreSQL, shared by several "
           "servers: postgresql://user@host:port/dbname (the password from "
           "%2 or --database-password-file).")
            .arg(kvSessionStore::defaultPath(), QLatin1String(kvSessionDatabaseSetting::PasswordVariable)),
        QStringLiteral("file|url"));
    const QCommandLineOption databasePassword(QStringLiteral("database-password-file"),
                                              tr("Read the PostgreSQL password from <file> (its first line)."),
                                              QStringLiteral("file"));
    const QCommandLineOption expiry(QStringLiteral("registration-expiry-days"),
                                    tr("Forget a protected session no one joined for <days> days "
                                       "(default %1).")
                                        .arg(defaults.registrationExpiryMs / MsPerDay),
                                    QStringLiteral("days"));
    const QCommandLineOption endedMemory(QStringLiteral("ended-memory"),
                                         tr("Refuse joins of a session ended for all for <seconds> (default "
                                            "%1), then free its name.")
                                             .arg(defaults.endedSessionMemoryMs / 1000),
                                         QStringLiteral("seconds"));
    const QCommandLineOption seatGrace(QStringLiteral("seat-grace"),
                                       tr("Keep the seat of a participant whose connection dropped for "
                                          "<seconds> (default %1; 0: none).")
                                           .arg(defaults.seatGraceMs / 1000),
                                       QStringLiteral("seconds"));
    return {endedMemory, seatGrace, database, databasePassword, expiry};
}

} // namespace

// The options that may also stand in a settings file: parse() takes the permitted keys from this
// list. "config", "help" and "version" are added in setUp() instead and so are not among those
// keys.
QList<QCommandLineOption> kvSessionServerCommandLine::commandLineOptions()
{
    // The defaults shown are the options' own, so that help cannot drift from them.
    const kvSessionServerOptions defaults = defaultOptions();
    return listenOptions() + limitOptions(defaults) + shareOptions(defaults) + storeOptions(defaults);
}

kvSessionServerOptions kvSessionServerCommandLine::defaultOptions()
{
    kvSessionServerOptions defaults;
    // A server of its own takes every core; a host that serves keeps one.
    defaults.threads = usableProcessors();
    return defaults;
}

// Gives at least 1, so that the default thread count is always usable.
int kvSessionServerCommandLine::usableProcessors()
{
    // The processors this process may run on (taskset, a container's
    // cpuset), not all the machine has: more threads than those only
    // take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    // With two of sixteen cores allowed by taskset this gives 2. The call can fail, for instance
    // when the kernel's processor mask is larger than cpu_set_t, and then Qt's own count is taken.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return qMax(1, QThread::idealThreadCount());
}

// Shared by helpText() and parse(), so that the help describes the same options the parser
// accepts.
void kvSessionServerCommandLine::setUp(QCommandLineParser* parser)
{
    parser->setApplicationDescription(tr("Keeps Kalvo collaboration sessions and relays them between hosts."));
    parser->addHelpOption();
    parser->addVersionOption();
    parser->addOptions(commandLineOptions());
    parser->addOption(configOption());
}

// Kept apart from commandLineOptions(), whose names become the keys of the settings file, so
// "config" is not offered as a key inside such a file.
QCommandLineOption kvSessionServerCommandLine::configOption()
{
    return QCommandLineOption(QStringLiteral("config"),
                              tr("Read settings from <file>: lines of key = value, the keys "
                                 "being the long options above; the command line overrides them."),
                              QStringLiteral("file"));
}

QString kvSessionServerCommandLine::helpText()
{
    QCommandLineParser parser;
    setUp(&parser);
    return parser.helpText();
}

// `arguments` starts with the program name, as QCommandLineParser::parse() expects. The fields are
// meant to be used after Outcome::Run only: version, help and a failure to read the settings file
// return before the reset and leave earlier values, while a bad value found later leaves them
// partly filled.
kvSessionServerCommandLine::Outcome kvSessionServerCommandLine::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    setUp(&parser);
    // parse() rather than process(), which would print and end the process by itself; here a host
    // program can go on after an error.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return Outcome::BadSyntax;
    }
    // In the order QCommandLineParser::process() answers them.
    if (parser.isSet(QStringLiteral("version")))
        return Outcome::Version;
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return Outcome::Help;

    // The file's settings go before the command line's, so that those win.
    if (parser.isSet(QStringLiteral("config"))) {
        // Version and help have been answered by now, so they work even when the settings file is
        // missing or broken.
        QStringList fileArguments;
        if (!kvServerConfigFile(kvServerConfigFile::longNames(commandLineOptions()))
                 .read(parser.value(QStringLiteral("config")), &fileArguments, error))
            return Outcome::BadValue;
        // Parsing again replaces the results of the first pass. For an option that occurs more
        // than once value() returns the last occurrence, which is why the order of the two sources
        // decides who wins. An option read with values(), such as "trusted-proxy", collects its
        // occurrences instead.
        if (!parser.parse(kvServerConfigFile::withFileArguments(arguments, fileArguments))) {
            *error = parser.errorText();
            return Outcome::BadSyntax;
        }
    }

    // Nothing of an earlier parse stays.
    *this = kvSessionServerCommandLine();
    // The readers change only what they find set, so the defaults have to be in place before them.
    // The chain stops at the first failure, and `error` holds that one message.
    options = defaultOptions();
    if (!readLimits(parser, error) || !readStore(parser, error) || !readListening(parser, error))
        return Outcome::BadValue;
    return Outcome::Run;
}

// Reads the numeric limits, then checks them against each other and against the protocol. The
// checks run on the final values, so they also cover a default that clashes with a given option.
bool kvSessionServerCommandLine::readLimits(const QCommandLineParser& parser, QString* error)
{
    auto fail = [error](const QString& message) {
        *error = message;
        return false;
    };
    // Locals for values whose type or unit differs from the option field, or that are checked
    // before they are stored. They are written back even when the option was not given, so a
    // default should be a whole number of days or seconds: an ended-session memory of 1500 ms
    // would come back as 1000.
    int messageSize = int(options.maxMessageSize);
    qint64 queueSize = options.maxQueuedBytes;
    qint64 totalQueueSize = options.maxTotalQueuedBytes;
    int expiryDays = int(options.registrationExpiryMs / MsPerDay);
    int endedSeconds = options.endedSessionMemoryMs / 1000;
    // The type behind `value` picks the upper limit in readPositive(): int for most options,
    // 64-bit for the two queue sizes.
    const auto positive = [&parser, error](const char* name, auto* value) {
        return readPositive(parser, QLatin1String(name), value, error);
    };
    if (!positive("max-sessions", &options.maxSessions)
        || !positive("max-participants", &options.maxParticipantsPerSession)
        || !positive("max-connections", &options.maxConnections) || !positive("max-message-size", &messageSize)
        || !positive("heartbeat", &options.heartbeatIntervalMs)
        || !positive("max-connections-per-address", &options.maxConnectionsPerAddress)
        || !positive("max-sessions-per-address", &options.maxSessionsPerAddress)
        || !positive("max-registrations-per-address", &options.maxRegistrationsPerAddress)
        || !positive("max-queue", &queueSize) || !positive("max-total-queue", &totalQueueSize)
        || !positive("scene-timeout", &options.sceneTimeoutMs) || !positive("registration-expiry-days", &expiryDays)
        || !positive("ended-memory", &endedSeconds) || !positive("threads", &options.threads)
        || !positive("max-messages-per-address", &options.maxMessagesPerAddress))
        return false;
    // Room for the largest message the server sends and the scene window.
    const qint64 leastQueue = kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow;
    // With a smaller queue a connection could be dropped as a slow reader over traffic the
    // protocol itself permits.
    if (queueSize < leastQueue)
        return fail(tr("--max-queue must be at least %1.").arg(leastQueue));
    // Raising --max-queue alone above the default total is refused as well; the total then has to
    // be raised with it.
    if (totalQueueSize < queueSize)
        return fail(tr("--max-total-queue must be at least --max-queue."));
    options.maxQueuedBytes = queueSize;
    options.maxTotalQueuedBytes = totalQueueSize;
    // Needs no upper limit: even the largest int number of days, times 86,400,000, fits in 64
    // bits.
    options.registrationExpiryMs = qint64(expiryDays) * MsPerDay;
    // One scene chunk has to fit in a message, with 4096 bytes left for what goes with it.
    if (messageSize < 4096 + kvSessionProtocol::SceneChunkSize)
        return fail(tr("--max-message-size must be at least %1.").arg(4096 + kvSessionProtocol::SceneChunkSize));
    if (options.maxParticipantsPerSession > kvSessionProtocol::MaxParticipants)
        return fail(tr("--max-participants can be at most %1.").arg(kvSessionProtocol::MaxParticipants));
    options.maxMessageSize = messageSize;
    // Has to come before the multiplication below. 86400 seconds give 86,400,000 ms, which fits an
    // int, while 2,147,484 seconds would not.
    if (endedSeconds > 24 * 3600)
        return fail(tr("--ended-memory can be at most 86400."));
    options.endedSessionMemoryMs = endedSeconds * 1000;
    // Has no option of its own but follows the interval, given or default: 5000 ms give 15000. The
    // help text of --heartbeat promises the same three intervals, so change both together.
    options.heartbeatTimeoutMs = 3 * options.heartbeatIntervalMs;
    return true;
}

bool kvSessionServerCommandLine::readStore(const QCommandLineParser& parser, QString* error)
{
    auto fail = [error](const QString& message) {
        *error = message;
        return false;
    };
    // Not read through readPositive(), since 0 is a valid value here and means that no seat is
    // kept. The limit of 3600 also keeps the product at 3,600,000 ms, well inside an int.
    if (parser.isSet(QStringLiteral("seat-grace"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("seat-grace")).toInt(&ok);
        if (!ok || seconds < 0 || seconds > 3600)
            return fail(tr("--seat-grace needs a number of seconds from 0 to 3600."));
        options.seatGraceMs = seconds * 1000;
    }
    if (parser.isSet(QStringLiteral("database")))
        options.databasePath = parser.value(QStringLiteral("database"));
    // The password never on the command line, where every local user sees it.
    if (parser.isSet(QStringLiteral("database-password-file"))) {
        QFile file(parser.value(QStringLiteral("database-password-file")));
        // A file that was asked for but cannot be opened is an error; there is no fallback to the
        // environment variable, which could hide a mistyped path behind another password.
        if (!file.open(QIODevice::ReadOnly))
            return fail(tr("Cannot read the database password file %1: %2").arg(file.fileName(), file.errorString()));
        // Takes the first line only, up to 4096 bytes, read as UTF-8. The line end is removed, in
        // Unix or Windows form, because it would otherwise count as part of the password; spaces
        // are kept. An empty file gives an empty password, not an error.
        options.databasePassword =
            QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    } else {
        // Consulted only when no password file is given. An unset variable gives a null string,
        // which is no error at this point.
        options.databasePassword = qEnvironmentVariable(kvSessionDatabaseSetting::PasswordVariable);
    }
    return true;
}

// Reads who may connect and where to listen. It only checks and stores: no socket is opened, and
// the certificate and key files are not touched.
bool kvSessionServerCommandLine::readListening(const QCommandLineParser& parser, QString* error)
{
    auto fail = [error](const QString& message) {
        *error = message;
        return false;
    };
    // values() returns each occurrence of the option, so several proxies add up. One that is not
    // an IP address fails the whole parse instead of being passed over.
    for (const QString& proxy : parser.values(QStringLiteral("trusted-proxy"))) {
        QHostAddress proxyAddress;
        if (!proxyAddress.setAddress(proxy.trimmed()))
            return fail(tr("--trusted-proxy: \"%1\" is not an IP address.").arg(proxy));
        // Stored in the form addressKey() gives, not as typed, so different spellings of an
        // address do not have to be dealt with here.
        options.trustedProxies.append(kvSessionListener::addressKey(proxyAddress));
    }
    addressText = parser.value(QStringLiteral("address"));
    // Accepts literal addresses only and looks up no names, so "localhost" is refused.
    if (!address.setAddress(addressText))
        return fail(tr("\"%1\" is not an IP address.").arg(addressText));
    portText = parser.value(QStringLiteral("port"));
    bool ok = false;
    const uint portNumber = portText.toUInt(&ok);
    // The range is checked before narrowing to 16 bits: 70000 would otherwise turn into port 4464.
    // Text such as "-1" already fails in toUInt(), while 0 passes.
    if (!ok || portNumber > 65535)
        return fail(tr("\"%1\" is not a port number.").arg(portText));
    port = quint16(portNumber);

    certificateFile = parser.value(QStringLiteral("tls-certificate"));
    keyFile = parser.value(QStringLiteral("tls-key"));
    tls = parser.isSet(QStringLiteral("tls-certificate"));
    // Catches either option given without the other, so after this check `tls` means that both
    // were given.
    if (tls != parser.isSet(QStringLiteral("tls-key")))
        return fail(tr("--tls-certificate and --tls-key go together."));
    metrics = parser.isSet(QStringLiteral("metrics"));
    metricsText = parser.value(QStringLiteral("metrics"));
    // Parsed only when the option is set. parseListenSpec() also accepts an empty text, so without
    // the test of `metrics` an absent option would still fill in an address and port. It writes
    // its own message to `error`, hence the plain return.
    if (metrics && !kvSessionServer::parseListenSpec(metricsText, &metricsAddress, &metricsPort, error))
        return false;
    return true;
}
