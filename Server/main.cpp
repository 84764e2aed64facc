// kvsession-server: the collaboration server as a process of its own.
#include "kvAsioEventDispatcher.h"
#include "kvOperatorEndpoint.h"
#include "kvServerLogWriter.h"
#include "kvSessionDatabaseSetting.h"
#include "kvSessionServer.h"
#include "kvSessionServerCommandLine.h"

#include "kvSessionProtocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv)
{
    // The main loop on an io context, as the worker threads' are, so that
    // with one thread its clients' WebSockets are Beast streams too (and
    // not glib's loop, which scans every socket's watch on each wake-up).
    QCoreApplication::setEventDispatcher(new kvAsioEventDispatcher);
    // One line per event with its time and category, for log collectors;
    // QT_MESSAGE_PATTERN still wins.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzzt} %{type} %{category}: %{message}"));
    // Log lines leave from a thread of their own: a standard error that
    // nobody reads must not stop the sessions.
    kvServerLogWriter logWriter(STDERR_FILENO);
    kvServerLogWriter::install(&logWriter);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvsession-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1").arg(kvSessionProtocol::Version));

    auto fail = [](const QString& message) {
        std::fprintf(stderr, "kvsession-server: %s\n", qPrintable(message));
        return 2;
    };

    kvSessionServerCommandLine commandLine;
    QString error;
    switch (commandLine.parse(QCoreApplication::arguments(), &error)) {
    case kvSessionServerCommandLine::Outcome::Run:
        break;
    case kvSessionServerCommandLine::Outcome::Help:
    case kvSessionServerCommandLine::Outcome::Version: {
        // Answered and left as the parser itself does it.
        QCommandLineParser parser;
        kvSessionServerCommandLine::setUp(&parser);
        parser.process(app);
        return 0;
    }
    case kvSessionServerCommandLine::Outcome::BadSyntax:
        // As the parser itself reports it.
        std::fprintf(stderr, "kvsession-server: %s\n", qPrintable(error));
        return 1;
    case kvSessionServerCommandLine::Outcome::BadValue:
        return fail(error);
    }
    // Not handed down to anything the server might start.
    qunsetenv(kvSessionDatabaseSetting::PasswordVariable);
    kvSessionServerOptions options = commandLine.options;

    QString limitMessage;
    options.maxConnections = raiseFileLimit(options.maxConnections, &limitMessage);
    if (!limitMessage.isEmpty())
        std::fprintf(stderr, "kvsession-server: %s\n", qPrintable(limitMessage));
    if (options.maxConnections <= 0)
        return fail(
            QCoreApplication::translate("kvsession-server", "The open-file limit leaves no room for connections."));

    kvSessionServer server(options);
    if (commandLine.tls && !server.setTlsFiles(commandLine.certificateFile, commandLine.keyFile, &error))
        return fail(error);
    if (!server.openDatabase(&error))
        return fail(error);
    if (!server.listen(commandLine.address, commandLine.port))
        return fail(QCoreApplication::translate("kvsession-server", "Cannot listen on %1:%2: %3")
                        .arg(commandLine.addressText, commandLine.portText, server.errorString()));
    std::unique_ptr<kvOperatorEndpoint> endpoint;
    if (commandLine.metrics) {
        endpoint = std::make_unique<kvOperatorEndpoint>([&server] { return server.metricsText(); },
                                                        [&server] { return server.isListening(); });
        if (!endpoint->listen(commandLine.metricsAddress, commandLine.metricsPort, &error))
            return fail(QCoreApplication::translate("kvsession-server", "Cannot serve --metrics at %1: %2")
                            .arg(commandLine.metricsText, error));
        std::fprintf(stdout, "kvsession-server: metrics at http://%s:%u/metrics\n",
                     qPrintable(commandLine.metricsAddress.toString()), unsigned(endpoint->port()));
    }
    std::fprintf(stdout, "kvsession-server: serving sessions at %s\n", qPrintable(server.serverUrl()));
    std::fflush(stdout);
    return app.exec();
}
