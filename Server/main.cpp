// kvsession-server: the collaboration server as a process of its own.
#include "kvOperatorEndpoint.h"
#include "kvServerConfigFile.h"
#include "kvSessionListener.h"
#include "kvSessionServer.h"
#include "kvSessionStore.h"

#include "kvSessionProtocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Descriptors the process needs besides one per connection: standard
// streams, the listening socket, the event loop's own, and connections
// that are being refused or closed.
constexpr rlim_t kSpareDescriptors = 32;

// Raises the soft open-file limit as far as `connections` need, up to the
// hard limit. Answers how many connections the limit allows (`connections`
// when it suffices) and, when it does not, why in `message`.
int raiseFileLimit(int connections, QString* message)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        *message = QCoreApplication::translate("kvsession-server", "Cannot read the open-file limit: %1.")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return connections;
    }
    const rlim_t needed = rlim_t(connections) + kSpareDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? needed : qMin(needed, limit.rlim_max);
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit.rlim_cur = wanted;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return connections;
    const int allowed = limit.rlim_cur > kSpareDescriptors ? int(limit.rlim_cur - kSpareDescriptors) : 0;
    *message = QCoreApplication::translate(
                   "kvsession-server",
                   "The open-file limit is %1 (hard limit %2), enough for %3 connections, not the %4 of "
                   "--max-connections: serving at most %3. Raise the limit (ulimit -n, or LimitNOFILE= for "
                   "a systemd service) to serve more.")
                   .arg(qulonglong(limit.rlim_cur))
                   .arg(limit.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited")
                                                        : QString::number(qulonglong(limit.rlim_max)))
                   .arg(allowed)
                   .arg(connections);
    return allowed;
}

template<typename Number>
bool readPositive(const QCommandLineParser& parser, const QCommandLineOption& option, Number* value,
                  QString* error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qlonglong number = parser.value(option).toLongLong(&ok);
    if (ok && number > qlonglong(std::numeric_limits<Number>::max()))
        ok = false;
    if (!ok || number <= 0) {
        *error = QCoreApplication::translate("kvsession-server", "--%1 needs a positive number.")
                     .arg(option.names().constFirst());
        return false;
    }
    *value = Number(number);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // One line per event with its time and category, for log collectors;
    // QT_MESSAGE_PATTERN still wins.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzzt} %{type} %{category}: %{message}"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvsession-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1").arg(kvSessionProtocol::Version));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "kvsession-server", "Keeps Kalvo collaboration sessions and relays them between hosts."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption address(
        {QStringLiteral("a"), QStringLiteral("address")},
        QCoreApplication::translate("kvsession-server", "Listen on <address> (default 127.0.0.1; "
                                                        "0.0.0.0 for every interface)."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QCoreApplication::translate("kvsession-server",
                                                              "Listen on <port> (default %1).")
                                      .arg(kvSessionProtocol::DefaultPort),
                                  QStringLiteral("port"),
                                  QString::number(kvSessionProtocol::DefaultPort));
    const QCommandLineOption certificate(
        QStringLiteral("tls-certificate"),
        QCoreApplication::translate("kvsession-server", "Serve wss with the PEM certificate <file>."),
        QStringLiteral("file"));
    const QCommandLineOption key(
        QStringLiteral("tls-key"),
        QCoreApplication::translate("kvsession-server", "The PEM private key of the certificate."),
        QStringLiteral("file"));
    const QCommandLineOption maxSessions(
        QStringLiteral("max-sessions"),
        QCoreApplication::translate("kvsession-server", "Most sessions at once (default 1000)."),
        QStringLiteral("n"));
    const QCommandLineOption maxParticipants(
        QStringLiteral("max-participants"),
        QCoreApplication::translate("kvsession-server", "Most participants per session (default 64)."),
        QStringLiteral("n"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QCoreApplication::translate("kvsession-server",
                                    "Most connections at once (default 4096); the open-file limit is "
                                    "raised to match at start."),
        QStringLiteral("n"));
    const QCommandLineOption maxMessage(
        QStringLiteral("max-message-size"),
        QCoreApplication::translate("kvsession-server", "Largest message in bytes (default %1).")
            .arg(kvSessionProtocol::DefaultMaxMessageSize),
        QStringLiteral("bytes"));
    const QCommandLineOption heartbeat(
        QStringLiteral("heartbeat"),
        QCoreApplication::translate("kvsession-server",
                                    "Heartbeat interval in milliseconds (default 5000); a peer "
                                    "silent for three intervals is dropped."),
        QStringLiteral("ms"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QCoreApplication::translate("kvsession-server",
                                    "Keep the protected and the ended sessions in the SQLite "
                                    "<file> (default %1), or in PostgreSQL, shared by several "
                                    "servers: postgresql://user@host:port/dbname (the password from "
                                    "%2 or --database-password-file).")
            .arg(kvSessionStore::defaultPath(), QLatin1String(kvSessionDatabaseSetting::PasswordVariable)),
        QStringLiteral("file|url"));
    const QCommandLineOption databasePassword(
        QStringLiteral("database-password-file"),
        QCoreApplication::translate("kvsession-server",
                                    "Read the PostgreSQL password from <file> (its first line)."),
        QStringLiteral("file"));
    const QCommandLineOption perAddressConnections(
        QStringLiteral("max-connections-per-address"),
        QCoreApplication::translate("kvsession-server",
                                    "Most connections from one client address (default 256)."),
        QStringLiteral("n"));
    const QCommandLineOption perAddressSessions(
        QStringLiteral("max-sessions-per-address"),
        QCoreApplication::translate("kvsession-server",
                                    "Most running sessions that one client address started "
                                    "(default 100)."),
        QStringLiteral("n"));
    const QCommandLineOption perAddressRegistrations(
        QStringLiteral("max-registrations-per-address"),
        QCoreApplication::translate("kvsession-server",
                                    "Most protected sessions one client address creates in an "
                                    "hour (default 100)."),
        QStringLiteral("n"));
    const QCommandLineOption queue(
        QStringLiteral("max-queue"),
        QCoreApplication::translate("kvsession-server",
                                    "Most bytes waiting for one connection; a slower reader is "
                                    "dropped (default 16777216)."),
        QStringLiteral("bytes"));
    const QCommandLineOption totalQueue(
        QStringLiteral("max-total-queue"),
        QCoreApplication::translate("kvsession-server",
                                    "Most bytes waiting for all connections together (default "
                                    "1073741824)."),
        QStringLiteral("bytes"));
    const QCommandLineOption sceneTimeout(
        QStringLiteral("scene-timeout"),
        QCoreApplication::translate("kvsession-server",
                                    "A scene transfer goes on without a side that made no "
                                    "progress for <ms> milliseconds (default 30000)."),
        QStringLiteral("ms"));
    const QCommandLineOption expiry(
        QStringLiteral("registration-expiry-days"),
        QCoreApplication::translate("kvsession-server",
                                    "Forget a protected session no one joined for <days> days "
                                    "(default 90)."),
        QStringLiteral("days"));
    const QCommandLineOption endedMemory(
        QStringLiteral("ended-memory"),
        QCoreApplication::translate("kvsession-server",
                                    "Refuse joins of a session ended for all for <seconds> (default "
                                    "300), then free its name."),
        QStringLiteral("seconds"));
    const QCommandLineOption seatGrace(
        QStringLiteral("seat-grace"),
        QCoreApplication::translate("kvsession-server",
                                    "Keep the seat of a participant whose connection dropped for "
                                    "<seconds> (default 30; 0: none)."),
        QStringLiteral("seconds"));
    const QCommandLineOption operatorEndpoint(
        QStringLiteral("metrics"),
        QCoreApplication::translate("kvsession-server",
                                    "Serve GET /metrics (Prometheus text format) and GET /health over "
                                    "plain HTTP at <address:port> (off by default; keep it on an "
                                    "operator's network)."),
        QStringLiteral("address:port"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QCoreApplication::translate("kvsession-server",
                                    "A reverse proxy at <address> (repeat for several) whose "
                                    "X-Forwarded-For names the client: the per-address limits and "
                                    "the password slow-down then go by that client."),
        QStringLiteral("address"));
    const QList<QCommandLineOption> settings{
        trustedProxy, address, port, certificate, key, maxSessions, maxParticipants, maxConnections,
        maxMessage, heartbeat, endedMemory, seatGrace, operatorEndpoint, database, databasePassword,
        perAddressConnections, perAddressSessions, perAddressRegistrations, queue, totalQueue,
        sceneTimeout, expiry};
    parser.addOptions(settings);
    const QCommandLineOption configFile(
        QStringLiteral("config"),
        QCoreApplication::translate("kvsession-server",
                                    "Read settings from <file>: lines of key = value, the keys "
                                    "being the long options above; the command line overrides them."),
        QStringLiteral("file"));
    parser.addOption(configFile);
    parser.process(app);

    auto fail = [](const QString& message) {
        std::fprintf(stderr, "kvsession-server: %s\n", qPrintable(message));
        return 2;
    };

    kvSessionServerOptions options;
    QString error;
    // The file's settings go before the command line's, so that those win.
    if (parser.isSet(configFile)) {
        QStringList fileArguments;
        if (!kvServerConfigFile(kvServerConfigFile::longNames(settings))
                 .read(parser.value(configFile), &fileArguments, &error))
            return fail(error);
        parser.process(kvServerConfigFile::withFileArguments(app.arguments(), fileArguments));
    }
    int messageSize = int(options.maxMessageSize);
    qint64 queueSize = options.maxQueuedBytes;
    qint64 totalQueueSize = options.maxTotalQueuedBytes;
    int expiryDays = int(options.registrationExpiryMs / (24 * 3600 * 1000));
    int endedSeconds = options.endedSessionMemoryMs / 1000;
    if (!readPositive(parser, maxSessions, &options.maxSessions, &error)
        || !readPositive(parser, maxParticipants, &options.maxParticipantsPerSession, &error)
        || !readPositive(parser, maxConnections, &options.maxConnections, &error)
        || !readPositive(parser, maxMessage, &messageSize, &error)
        || !readPositive(parser, heartbeat, &options.heartbeatIntervalMs, &error)
        || !readPositive(parser, perAddressConnections, &options.maxConnectionsPerAddress, &error)
        || !readPositive(parser, perAddressSessions, &options.maxSessionsPerAddress, &error)
        || !readPositive(parser, perAddressRegistrations, &options.maxRegistrationsPerAddress,
                         &error)
        || !readPositive(parser, queue, &queueSize, &error)
        || !readPositive(parser, totalQueue, &totalQueueSize, &error)
        || !readPositive(parser, sceneTimeout, &options.sceneTimeoutMs, &error)
        || !readPositive(parser, expiry, &expiryDays, &error)
        || !readPositive(parser, endedMemory, &endedSeconds, &error))
        return fail(error);
    // Room for the largest message the server sends and the scene window.
    const qint64 leastQueue = kvSessionProtocol::MaxServerMessageSize + 2 * kvSessionProtocol::SceneWindow;
    if (queueSize < leastQueue)
        return fail(QCoreApplication::translate("kvsession-server", "--max-queue must be at least %1.")
                        .arg(leastQueue));
    if (totalQueueSize < queueSize)
        return fail(QCoreApplication::translate("kvsession-server",
                                                "--max-total-queue must be at least --max-queue."));
    options.maxQueuedBytes = queueSize;
    options.maxTotalQueuedBytes = totalQueueSize;
    options.registrationExpiryMs = qint64(expiryDays) * 24 * 3600 * 1000;
    if (parser.isSet(database))
        options.databasePath = parser.value(database);
    // The password never on the command line, where every local user sees it.
    if (parser.isSet(databasePassword)) {
        QFile file(parser.value(databasePassword));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QCoreApplication::translate("kvsession-server", "Cannot read the database password file %1: %2")
                            .arg(file.fileName(), file.errorString()));
        options.databasePassword = QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    } else {
        options.databasePassword = qEnvironmentVariable(kvSessionDatabaseSetting::PasswordVariable);
    }
    // Not handed down to anything the server might start.
    qunsetenv(kvSessionDatabaseSetting::PasswordVariable);
    if (messageSize < 4096 + kvSessionProtocol::SceneChunkSize)
        return fail(QCoreApplication::translate("kvsession-server",
                                                "--max-message-size must be at least %1.")
                        .arg(4096 + kvSessionProtocol::SceneChunkSize));
    if (options.maxParticipantsPerSession > kvSessionProtocol::MaxParticipants)
        return fail(QCoreApplication::translate("kvsession-server",
                                                "--max-participants can be at most %1.")
                        .arg(kvSessionProtocol::MaxParticipants));
    options.maxMessageSize = messageSize;
    if (endedSeconds > 24 * 3600)
        return fail(QCoreApplication::translate("kvsession-server", "--ended-memory can be at most 86400."));
    options.endedSessionMemoryMs = endedSeconds * 1000;
    if (parser.isSet(seatGrace)) {
        bool ok = false;
        const int seconds = parser.value(seatGrace).toInt(&ok);
        if (!ok || seconds < 0 || seconds > 3600)
            return fail(QCoreApplication::translate("kvsession-server",
                                                    "--seat-grace needs a number of seconds from 0 to 3600."));
        options.seatGraceMs = seconds * 1000;
    }
    for (const QString& proxy : parser.values(trustedProxy)) {
        QHostAddress proxyAddress;
        if (!proxyAddress.setAddress(proxy.trimmed()))
            return fail(QCoreApplication::translate("kvsession-server", "--trusted-proxy: \"%1\" is not an IP address.")
                            .arg(proxy));
        options.trustedProxies.append(kvSessionListener::addressKey(proxyAddress));
    }
    options.heartbeatTimeoutMs = 3 * options.heartbeatIntervalMs;

    QHostAddress listenAddress;
    if (!listenAddress.setAddress(parser.value(address)))
        return fail(QCoreApplication::translate("kvsession-server", "\"%1\" is not an IP address.")
                        .arg(parser.value(address)));
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535)
        return fail(QCoreApplication::translate("kvsession-server", "\"%1\" is not a port number.")
                        .arg(parser.value(port)));

    QString limitMessage;
    options.maxConnections = raiseFileLimit(options.maxConnections, &limitMessage);
    if (!limitMessage.isEmpty())
        std::fprintf(stderr, "kvsession-server: %s\n", qPrintable(limitMessage));
    if (options.maxConnections <= 0)
        return fail(QCoreApplication::translate("kvsession-server",
                                                "The open-file limit leaves no room for connections."));

    kvSessionServer server(options);
    if (parser.isSet(certificate) != parser.isSet(key))
        return fail(QCoreApplication::translate("kvsession-server",
                                                "--tls-certificate and --tls-key go together."));
    if (parser.isSet(certificate)
        && !server.setTlsFiles(parser.value(certificate), parser.value(key), &error))
        return fail(error);
    if (!server.openDatabase(&error))
        return fail(error);
    if (!server.listen(listenAddress, quint16(portNumber)))
        return fail(QCoreApplication::translate("kvsession-server", "Cannot listen on %1:%2: %3")
                        .arg(parser.value(address), parser.value(port), server.errorString()));
    std::unique_ptr<kvOperatorEndpoint> endpoint;
    if (parser.isSet(operatorEndpoint)) {
        QHostAddress endpointAddress;
        quint16 endpointPort = 0;
        if (!kvSessionServer::parseListenSpec(parser.value(operatorEndpoint), &endpointAddress,
                                              &endpointPort, &error))
            return fail(error);
        endpoint = std::make_unique<kvOperatorEndpoint>([&server] { return server.metricsText(); },
                                                        [&server] { return server.isListening(); });
        if (!endpoint->listen(endpointAddress, endpointPort, &error))
            return fail(QCoreApplication::translate("kvsession-server", "Cannot serve --metrics at %1: %2")
                            .arg(parser.value(operatorEndpoint), error));
        std::fprintf(stdout, "kvsession-server: metrics at http://%s:%u/metrics\n",
                     qPrintable(endpointAddress.toString()), unsigned(endpoint->port()));
    }
    std::fprintf(stdout, "kvsession-server: serving sessions at %s\n", qPrintable(server.serverUrl()));
    std::fflush(stdout);
    return app.exec();
}
