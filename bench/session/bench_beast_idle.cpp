// A WebSocket server on Boost.Beast, each worker thread a Qt event loop on
// kvAsioEventDispatcher, measured as the session server is: what an idle
// crowd costs it while only the heartbeat runs, and what a relay of small
// messages costs it, each next to the Node `ws` relay in the same run.
// Prints figures; asserts nothing.
//
//   bench_beast_idle [idle] [relay] [--threads 6,1,15] [--tick 50] [--cork] [--quick]
//   bench_beast_idle serve <threads> <tick ms> [relay] [cork]     (the server alone)
//
// - idle: as many sessions of 5 as the open-file hard limit allows (run it
//   under `ulimit -n 20000`), joined from four `bench_session_peer crowd ...
//   plain` processes, then held: the server's processor time over 10 s in
//   which it pings every connection once per 5,000 ms, spread over the
//   interval, and counts the pongs; once per thread count given.
// - relay: 64 connections in one session, each sending 30 small binary
//   messages a second (bench_presence's worker clients, which send poses),
//   every message passed on to the 63 others: server CPU per message
//   received and per message sent.
//
// The server: one acceptor thread reads each request head and hands the
// connection, with the parsed request, to the thread of its request target
// (a session wholly on one thread), where a Beast stream on that thread's
// io_context takes it; a Qt timer on each thread drives its heartbeat and
// drops connections silent for three intervals.
#include "kvAsioEventDispatcher.h"
#include "kvBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kHeartbeatMs = 5000;
// The heartbeat pings a share of the connections every tick (milliseconds;
// `--tick`): shorter spreads the pongs more evenly, longer lets each wake-up
// of a thread take more of them at once.
int g_tickMs = 50;
// With `cork` the relay holds a connection's segments (TCP_CORK) while its
// queue drains, so that the messages of one pass leave in a few segments:
// loopback delivery per segment is most of a send's cost.
bool g_cork = false;
constexpr int kSilentBeats = 3;    // intervals without a word before a connection is dropped
constexpr int kOutboxLimit = 4096; // messages queued for a connection that does not read

void raiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// ------------------------------------------------------------------ server

struct Counters
{
    std::atomic<qint64> connections{0}, pings{0}, pongs{0}, dropped{0}, received{0}, sent{0}, receivedBytes{0},
        discarded{0};
};
Counters g_counters;

class Hub;

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(tcp::socket socket, Hub* hub, http::request<http::empty_body> request)
        : m_ws(std::move(socket))
        , m_hub(hub)
        , m_request(std::move(request))
    {
    }
    void start();
    void ping();
    void drop()
    {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }
    void send(const std::shared_ptr<const std::string>& message);
    qint64 lastHeardMs() const { return m_lastHeardMs; }
    const std::string& target() const { return m_target; }
    std::size_t index = 0; // in the hub's list

private:
    void read();
    void writeNext();

    websocket::stream<beast::tcp_stream> m_ws;
    Hub* m_hub;
    http::request<http::empty_body> m_request;
    std::string m_target;
    beast::flat_buffer m_in;
    std::deque<std::shared_ptr<const std::string>> m_outbox;
    qint64 m_lastHeardMs = 0;
    void cork(bool on);

    bool m_pinging = false;
    bool m_open = false;
    bool m_corked = false;
};

// The connections of one thread, and its heartbeat. Lives on that thread.
class Hub : public QObject
{
public:
    explicit Hub(bool relay)
        : m_relay(relay)
        , m_heartbeat(this) // a child, so that it moves to the hub's thread along with it
    {
        m_heartbeat.setInterval(g_tickMs);
        m_heartbeat.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_heartbeat, &QTimer::timeout, this, [this] { beat(); });
    }
    void start() { m_heartbeat.start(); }

    // A connection whose request head was read on the acceptor thread.
    void adopt(int fd, const http::request<http::empty_body>& request)
    {
        kvAsioEventDispatcher* dispatcher = kvAsioEventDispatcher::current();
        tcp::socket socket(dispatcher->ioContext());
        beast::error_code error;
        socket.assign(tcp::v4(), fd, error);
        if (error) {
            ::close(fd);
            return;
        }
        std::make_shared<Connection>(std::move(socket), this, request)->start();
    }
    void add(const std::shared_ptr<Connection>& connection)
    {
        connection->index = m_connections.size();
        m_connections.push_back(connection);
        if (m_relay)
            m_sessions[connection->target()].push_back(connection.get());
        ++g_counters.connections;
    }
    void remove(Connection* connection)
    {
        const std::size_t at = connection->index;
        if (at >= m_connections.size() || m_connections[at].get() != connection)
            return;
        if (m_relay) {
            auto session = m_sessions.find(connection->target());
            if (session != m_sessions.end()) {
                auto& members = session->second;
                members.erase(std::remove(members.begin(), members.end(), connection), members.end());
                if (members.empty())
                    m_sessions.erase(session);
            }
        }
        m_connections[at] = std::move(m_connections.back());
        m_connections[at]->index = at;
        m_connections.pop_back();
        --g_counters.connections;
    }
    void relay(Connection* from, const std::shared_ptr<const std::string>& message)
    {
        if (!m_relay)
            return;
        auto session = m_sessions.find(from->target());
        if (session == m_sessions.end())
            return;
        for (Connection* other : session->second)
            if (other != from)
                other->send(message);
    }

private:
    // Each tick pings its share of the connections, so that every one is
    // pinged once per interval and the pongs come back spread over it.
    void beat()
    {
        m_due += double(m_connections.size()) * g_tickMs / kHeartbeatMs;
        const qint64 now = kvEventLoopTimers::nowMs();
        while (m_due >= 1 && !m_connections.empty()) {
            m_due -= 1;
            if (m_cursor >= m_connections.size())
                m_cursor = 0;
            Connection* connection = m_connections[m_cursor++].get();
            if (now - connection->lastHeardMs() > qint64(kSilentBeats) * kHeartbeatMs) {
                ++g_counters.dropped;
                connection->drop(); // its read ends, and takes it out
            } else {
                connection->ping();
            }
        }
        if (m_connections.empty())
            m_due = 0;
    }

    const bool m_relay;
    QTimer m_heartbeat;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::unordered_map<std::string, std::vector<Connection*>> m_sessions;
    std::size_t m_cursor = 0;
    double m_due = 0;
};

void Connection::start()
{
    m_target = std::string(m_request.target());
    // The heartbeat is ours: no timers of Beast's per connection.
    m_ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    m_ws.read_message_max(64 * 1024);
    m_ws.binary(true);
    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) {
            ++g_counters.pongs;
            m_lastHeardMs = kvEventLoopTimers::nowMs();
        }
    });
    m_ws.async_accept(m_request, [self = shared_from_this()](beast::error_code error) {
        if (error)
            return;
        self->m_open = true;
        self->m_lastHeardMs = kvEventLoopTimers::nowMs();
        self->m_hub->add(self);
        self->read();
    });
}

void Connection::read()
{
    m_ws.async_read(m_in, [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
        if (error) {
            self->m_open = false;
            self->m_hub->remove(self.get());
            return;
        }
        self->m_lastHeardMs = kvEventLoopTimers::nowMs();
        ++g_counters.received;
        g_counters.receivedBytes += qint64(bytes);
        auto message = std::make_shared<const std::string>(beast::buffers_to_string(self->m_in.data()));
        self->m_in.consume(self->m_in.size());
        self->m_hub->relay(self.get(), message);
        self->read();
    });
}

void Connection::ping()
{
    if (m_pinging || !m_open)
        return; // the last one is not out yet
    m_pinging = true;
    ++g_counters.pings;
    m_ws.async_ping({}, [self = shared_from_this()](beast::error_code) { self->m_pinging = false; });
}

void Connection::send(const std::shared_ptr<const std::string>& message)
{
    if (!m_open)
        return;
    if (m_outbox.size() >= kOutboxLimit) {
        ++g_counters.discarded; // a reader this far behind gets the newest later
        return;
    }
    m_outbox.push_back(message);
    if (m_outbox.size() == 1) {
        if (g_cork)
            cork(true);
        writeNext();
    }
}

void Connection::cork(bool on)
{
    if (m_corked == on)
        return;
    m_corked = on;
    const int value = on ? 1 : 0;
    ::setsockopt(beast::get_lowest_layer(m_ws).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void Connection::writeNext()
{
    m_ws.async_write(asio::buffer(*m_outbox.front()),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error) {
                             self->m_outbox.clear();
                             return;
                         }
                         ++g_counters.sent;
                         self->m_outbox.pop_front();
                         if (!self->m_outbox.empty())
                             self->writeNext();
                     });
}

// Reads one request head on the acceptor thread and hands the connection to
// the thread of its target. The head is parsed here, once; what the client
// sent after it (nothing, by RFC 6455, before the answer) would be lost in
// the hand-over, so such a connection is refused.
class Head : public std::enable_shared_from_this<Head>
{
public:
    Head(tcp::socket socket, const std::vector<Hub*>& hubs)
        : m_stream(std::move(socket))
        , m_hubs(hubs)
    {
    }
    void read()
    {
        m_parser.header_limit(8 * 1024);
        m_stream.expires_after(std::chrono::seconds(10));
        http::async_read_header(m_stream, m_buffer, m_parser,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (!error)
                                        self->handOver();
                                });
    }

private:
    void handOver()
    {
        const http::request<http::empty_body>& request = m_parser.get();
        if (!websocket::is_upgrade(request) || m_buffer.size() != 0)
            return; // closed as it goes
        Hub* hub = m_hubs[std::hash<std::string>()(std::string(request.target())) % m_hubs.size()];
        m_stream.expires_never();
        beast::error_code error;
        const int fd = m_stream.release_socket().release(error);
        if (error)
            return;
        QMetaObject::invokeMethod(
            hub, [hub, fd, request = m_parser.release()] { hub->adopt(fd, request); }, Qt::QueuedConnection);
    }

    beast::tcp_stream m_stream;
    const std::vector<Hub*>& m_hubs;
    beast::flat_buffer m_buffer;
    http::request_parser<http::empty_body> m_parser;
};

class Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener(asio::io_context& io, const std::vector<Hub*>& hubs)
        : m_acceptor(io)
        , m_hubs(hubs)
    {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen(4096);
    }
    quint16 port() const { return m_acceptor.local_endpoint().port(); }
    void accept()
    {
        m_acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
            if (!error) {
                socket.set_option(tcp::no_delay(true));
                std::make_shared<Head>(std::move(socket), self->m_hubs)->read();
            }
            self->accept();
        });
    }

private:
    tcp::acceptor m_acceptor;
    const std::vector<Hub*>& m_hubs;
};

void printStats()
{
    std::printf("stats connections=%lld pings=%lld pongs=%lld dropped=%lld received=%lld sent=%lld bytes=%lld "
                "discarded=%lld\n",
                static_cast<long long>(g_counters.connections.load()), static_cast<long long>(g_counters.pings.load()),
                static_cast<long long>(g_counters.pongs.load()), static_cast<long long>(g_counters.dropped.load()),
                static_cast<long long>(g_counters.received.load()), static_cast<long long>(g_counters.sent.load()),
                static_cast<long long>(g_counters.receivedBytes.load()),
                static_cast<long long>(g_counters.discarded.load()));
    std::fflush(stdout);
}

// The server: prints "port=<n>", then a line of counters for each line read
// on standard input.
int serve(int argc, char** argv, int threadCount, bool relay)
{
    raiseFileLimit();
    QCoreApplication::setEventDispatcher(new kvAsioEventDispatcher);
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<Hub*> hubs;
    for (int i = 0; i < threadCount; ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setEventDispatcher(new kvAsioEventDispatcher);
        auto* hub = new Hub(relay);
        hub->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::finished, hub, &QObject::deleteLater);
        thread->start();
        QMetaObject::invokeMethod(
            hub, [hub] { hub->start(); }, Qt::QueuedConnection);
        hubs.push_back(hub);
        threads.push_back(std::move(thread));
    }
    auto listener = std::make_shared<Listener>(kvAsioEventDispatcher::current()->ioContext(), hubs);
    listener->accept();
    std::printf("port=%u\n", listener->port());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit(); // the bench went away
            return;
        }
        printStats();
    });
    const int status = QCoreApplication::exec();
    // The process ends here: the threads' connections go with it.
    std::_Exit(status);
}

// -------------------------------------------------------------- the bench

// A process of the run, with the key=value lines it prints.
class Process
{
public:
    Process(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kalvo.*.info=false"));
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    ~Process()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QString wait(const QString& key, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            read();
            if (m_values.count(key))
                return m_values.at(key);
            if (m_process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs)
                return QString();
            m_process.waitForReadyRead(50);
        }
    }
    qint64 number(const QString& key, int timeoutMs) { return wait(key, timeoutMs).toLongLong(); }
    // The server's counters, asked for now.
    std::map<QString, qint64> stats()
    {
        m_values.erase(QStringLiteral("connections"));
        m_process.write("stats\n");
        m_process.waitForBytesWritten(1000);
        wait(QStringLiteral("connections"), 5000);
        std::map<QString, qint64> counters;
        for (const auto& entry : m_values)
            counters[entry.first] = entry.second.toLongLong();
        return counters;
    }
    QByteArray lines() { return m_lines; }
    QProcess& process() { return m_process; }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            m_lines += line;
            for (const QByteArray& word : line.trimmed().split(' ')) {
                const int at = word.indexOf('=');
                if (at > 0)
                    m_values[QString::fromLatin1(word.left(at))] = QString::fromLatin1(word.mid(at + 1));
            }
        }
    }
    QProcess m_process;
    std::map<QString, QString> m_values;
    QByteArray m_lines;
};

QString binary(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QThread::msleep(10);
}

qint64 rssKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QString();
}

struct CrowdRun
{
    qint64 admitted = 0, refused = 0, dropped = 0;
    double fillSeconds = 0, idleCpuPercent = -1;
    qint64 fullKib = 0, idleKib = 0;
    qint64 pings = -1, pongs = -1, serverDropped = -1; // the Beast server's count over the idle window
    QString loadBefore, loadAfter;
};

// As bench_kvSession's capacity figure: four crowd processes fill the relay
// at `url`, then hold; the relay's processor time over 10 s while only the
// heartbeat runs; with `server`, its own count of pings and pongs then.
CrowdRun runCrowd(qint64 relayPid, Process* server, const QString& url, int sessions, int perSession)
{
    constexpr int processes = 4;
    // A whole heartbeat after the last join before the window: each
    // connection's first ping is part of taking it, not of holding it.
    constexpr int kSettleMs = kHeartbeatMs + 1000;
    constexpr int kIdleMs = 10000;
    constexpr int holdMs = kSettleMs + kIdleMs + 7000;
    CrowdRun run;
    run.loadBefore = load();
    run.idleKib = rssKib(relayPid);
    std::vector<std::unique_ptr<Process>> crowds;
    const int share = sessions / processes;
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < processes; ++p) {
        const int count = p == processes - 1 ? sessions - share * p : share;
        crowds.push_back(
            std::make_unique<Process>(binary("bench_session_peer"),
                                      QStringList{"crowd", url, QString::number(share * p), QString::number(count),
                                                  QString::number(perSession), QString::number(holdMs), "plain"}));
    }
    for (auto& crowd : crowds) {
        run.admitted += crowd->number(QStringLiteral("admitted"), 300000);
        run.refused += crowd->number(QStringLiteral("refused"), 1000);
    }
    run.fillSeconds = double(timer.elapsed()) / 1000.0;
    run.fullKib = rssKib(relayPid);
    pause(kSettleMs);
    std::map<QString, qint64> counted;
    if (server)
        counted = server->stats();
    const double before = kvBench::cpuSeconds(relayPid);
    QElapsedTimer idle;
    idle.start();
    pause(kIdleMs);
    run.idleCpuPercent = 100.0 * (kvBench::cpuSeconds(relayPid) - before) / (double(idle.nsecsElapsed()) / 1e9);
    if (server) {
        std::map<QString, qint64> now = server->stats();
        run.pings = now[QStringLiteral("pings")] - counted[QStringLiteral("pings")];
        run.pongs = now[QStringLiteral("pongs")] - counted[QStringLiteral("pongs")];
        run.serverDropped = now[QStringLiteral("dropped")];
    }
    for (auto& crowd : crowds)
        run.dropped += crowd->number(QStringLiteral("dropped"), holdMs + 60000);
    run.loadAfter = load();
    return run;
}

std::unique_ptr<Process> startServer(int threads, bool relay, quint16* port)
{
    QStringList arguments{QStringLiteral("serve"), QString::number(threads), QString::number(g_tickMs)};
    if (relay)
        arguments << QStringLiteral("relay");
    if (g_cork)
        arguments << QStringLiteral("cork");
    auto server = std::make_unique<Process>(QCoreApplication::applicationFilePath(), arguments);
    *port = quint16(server->number(QStringLiteral("port"), 10000));
    return server;
}

void benchIdle(const std::vector<int>& threadCounts, bool quick)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const qint64 hard = limit.rlim_max == RLIM_INFINITY ? qint64(1) << 30 : qint64(limit.rlim_max);
    const int perSession = 5;
    const int sessions = int(qMin<qint64>(quick ? 500 : 100000, (hard - 100) / perSession));
    std::printf("\n== Idle: %d sessions of %d (%d connections) held, pinged every %d ms in ticks of %d ms (open-file "
                "hard limit %lld)\n",
                sessions, perSession, sessions * perSession, kHeartbeatMs, g_tickMs, static_cast<long long>(hard));
    std::vector<QString> rows;
    for (const int threads : threadCounts) {
        quint16 port = 0;
        std::unique_ptr<Process> server = startServer(threads, false, &port);
        if (port == 0) {
            std::printf("the Beast server did not start\n");
            return;
        }
        const CrowdRun run =
            runCrowd(server->pid(), server.get(), QStringLiteral("127.0.0.1:%1").arg(port), sessions, perSession);
        const double perConnection = run.admitted > 0 ? double(run.fullKib - run.idleKib) / double(run.admitted) : 0;
        std::printf(
            "Beast, %2d threads: %lld connections (%lld refused) in %.1f s, %lld dropped while held (the server "
            "dropped %lld); idle CPU %.1f %% of a core; %lld pings, %lld pongs in the 10 s; %.1f KiB per "
            "connection; load %s -> %s\n",
            threads, static_cast<long long>(run.admitted), static_cast<long long>(run.refused), run.fillSeconds,
            static_cast<long long>(run.dropped), static_cast<long long>(run.serverDropped), run.idleCpuPercent,
            static_cast<long long>(run.pings), static_cast<long long>(run.pongs), perConnection,
            qPrintable(run.loadBefore), qPrintable(run.loadAfter));
        std::fflush(stdout);
        rows.push_back(QStringLiteral("%1 threads: %2 %").arg(threads).arg(run.idleCpuPercent, 0, 'f', 1));
    }
    QProcess node;
    QString why;
    const quint16 nodePort = kvBench::startNodeRelay(&node, kHeartbeatMs, &why);
    CrowdRun reference;
    if (nodePort != 0) {
        reference =
            runCrowd(node.processId(), nullptr, QStringLiteral("127.0.0.1:%1").arg(nodePort), sessions, perSession);
        std::printf("Node relay: %lld connections held (%lld dropped), idle CPU %.1f %% of a core; load %s -> %s\n",
                    static_cast<long long>(reference.admitted - reference.dropped),
                    static_cast<long long>(reference.dropped), reference.idleCpuPercent,
                    qPrintable(reference.loadBefore), qPrintable(reference.loadAfter));
        node.kill();
        node.waitForFinished();
    } else {
        std::printf("no reference: %s\n", qPrintable(why));
    }
    QStringList figures;
    for (const QString& text : rows)
        figures << text;
    std::printf("| idle Beast server CPU, %d sessions of 5 held | %s of a core | Node `ws` relay, same connections "
                "and pings: %.1f %% | < 5 %% |\n",
                sessions, qPrintable(figures.join(QStringLiteral("; "))), reference.idleCpuPercent);
}

struct RelayRun
{
    double cpuSeconds = 0, wallSeconds = 0;
    qint64 clientsSent = 0;                      // over the whole sending time
    qint64 received = -1, sent = -1, bytes = -1; // the server's own count over the window
    double p50 = 0, p99 = 0;
};

// `participants` presence clients in one session through the relay at
// `address`, each sending 30 poses a second for `seconds`.
RelayRun runRelay(Process* server, qint64 relayPid, const QString& address, int participants, double seconds)
{
    constexpr int workers = 8;
    RelayRun run;
    QTemporaryDir dir;
    const qint64 epoch = kvBench::nowUs();
    std::vector<std::unique_ptr<Process>> pool;
    for (int w = 0; w < workers; ++w) {
        const int first = participants * w / workers;
        const int count = participants * (w + 1) / workers - first;
        pool.push_back(std::make_unique<Process>(
            QStringLiteral(KV_PRESENCE),
            QStringList{"--worker", address, QString::number(count), QString::number(participants),
                        QString::number(seconds), QString::number(epoch), dir.filePath(QStringLiteral("w%1").arg(w)),
                        QString::number(first), "node"}));
    }
    // Each worker says "sending" once its clients are in.
    for (auto& worker : pool)
        if (worker->process().state() == QProcess::Running)
            worker->process().waitForReadyRead(30000);
    pause(500);
    std::map<QString, qint64> before, after;
    if (server)
        before = server->stats();
    const double cpuBefore = kvBench::cpuSeconds(relayPid);
    QElapsedTimer window;
    window.start();
    pause(int(seconds * 1000) - 1000);
    run.cpuSeconds = kvBench::cpuSeconds(relayPid) - cpuBefore;
    run.wallSeconds = double(window.nsecsElapsed()) / 1e9;
    if (server) {
        after = server->stats();
        run.received = after[QStringLiteral("received")] - before[QStringLiteral("received")];
        run.sent = after[QStringLiteral("sent")] - before[QStringLiteral("sent")];
        run.bytes = after[QStringLiteral("bytes")] - before[QStringLiteral("bytes")];
    }
    std::vector<float> latencies;
    for (int w = 0; w < workers; ++w) {
        pool[std::size_t(w)]->process().waitForFinished(int(seconds * 1000) + 30000);
        for (const QByteArray& line : pool[std::size_t(w)]->process().readAllStandardOutput().split('\n'))
            if (line.startsWith("sent "))
                run.clientsSent += line.split(' ').value(1).toLongLong();
        QFile file(dir.filePath(QStringLiteral("w%1").arg(w)));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            const auto* values = reinterpret_cast<const float*>(bytes.constData());
            latencies.insert(latencies.end(), values, values + bytes.size() / int(sizeof(float)));
        }
    }
    std::sort(latencies.begin(), latencies.end());
    run.p50 = kvBench::percentile(latencies, 0.5);
    run.p99 = kvBench::percentile(latencies, 0.99);
    return run;
}

void benchRelay(int threads, bool quick)
{
    const int participants = 64;
    const double seconds = quick ? 5 : 10;
    std::printf("\n== Relay: %d connections in one session, 30 messages a second each, each to the %d others\n",
                participants, participants - 1);
    quint16 port = 0;
    std::unique_ptr<Process> server = startServer(threads, true, &port);
    if (port == 0) {
        std::printf("the Beast server did not start\n");
        return;
    }
    const QString loadBefore = load();
    const RelayRun beast =
        runRelay(server.get(), server->pid(), QStringLiteral("127.0.0.1:%1").arg(port), participants, seconds);
    server.reset();
    // From the clients' rate: the same count for both relays.
    auto perSecondIn = [&](const RelayRun& run) { return double(run.clientsSent) / seconds; };
    const double beastIn = double(beast.received) / beast.wallSeconds;
    const double beastOut = double(beast.sent) / beast.wallSeconds;
    const double beastCpu = beast.cpuSeconds / beast.wallSeconds;
    std::printf(
        "Beast (%d threads%s): %.0f messages/s in (%.0f bytes each), %.0f/s out (clients sent %.0f/s); CPU %.1f "
        "%% of a core: %.2f us per message in, %.3f us per message out; latency p50 %.2f / p99 %.2f ms; load "
        "%s\n",
        threads, g_cork ? ", corked" : "", beastIn,
        beast.received > 0 ? double(beast.bytes) / double(beast.received) : 0.0, beastOut, perSecondIn(beast),
        100.0 * beastCpu, 1e6 * beastCpu / beastIn, 1e6 * beastCpu / beastOut, beast.p50, beast.p99,
        qPrintable(loadBefore));
    std::fflush(stdout);

    QProcess node;
    QString why;
    const quint16 nodePort = kvBench::startNodeRelay(&node, 0, &why);
    if (nodePort == 0) {
        std::printf("no reference: %s\n", qPrintable(why));
        return;
    }
    const RelayRun reference =
        runRelay(nullptr, node.processId(), QStringLiteral("127.0.0.1:%1").arg(nodePort), participants, seconds);
    node.kill();
    node.waitForFinished();
    const double nodeIn = perSecondIn(reference);
    const double nodeOut = nodeIn * (participants - 1);
    const double nodeCpu = reference.cpuSeconds / reference.wallSeconds;
    std::printf("Node relay: %.0f messages/s in, %.0f/s out (from the clients' count); CPU %.1f %% of a core: %.2f us "
                "per message in, %.3f us per message out; latency p50 %.2f / p99 %.2f ms\n",
                nodeIn, nodeOut, 100.0 * nodeCpu, 1e6 * nodeCpu / nodeIn, 1e6 * nodeCpu / nodeOut, reference.p50,
                reference.p99);
    std::printf("| small-message relay on Beast, %d connections x 30/s, each to %d others | %.2f us of server CPU per "
                "message in, %.3f us per message out | Node `ws` relay: %.2f / %.3f us | - |\n",
                participants, participants - 1, 1e6 * beastCpu / beastIn, 1e6 * beastCpu / beastOut,
                1e6 * nodeCpu / nodeIn, 1e6 * nodeCpu / nodeOut);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && qstrcmp(argv[1], "serve") == 0) {
        g_tickMs = std::max(1, atoi(argv[3]));
        bool relay = false;
        for (int i = 4; i < argc; ++i) {
            relay = relay || qstrcmp(argv[i], "relay") == 0;
            g_cork = g_cork || qstrcmp(argv[i], "cork") == 0;
        }
        return serve(argc, argv, std::max(1, atoi(argv[2])), relay);
    }
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    raiseFileLimit();
    QStringList parts;
    bool quick = false;
    std::vector<int> threadCounts{6, 1, 15};
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--quick")) {
            quick = true;
        } else if (arguments.at(i) == QLatin1String("--cork")) {
            g_cork = true;
        } else if (arguments.at(i) == QLatin1String("--tick") && i + 1 < arguments.size()) {
            g_tickMs = std::max(1, arguments.at(++i).toInt());
        } else if (arguments.at(i) == QLatin1String("--threads") && i + 1 < arguments.size()) {
            threadCounts.clear();
            for (const QString& count : arguments.at(++i).split(QLatin1Char(',')))
                threadCounts.push_back(std::max(1, count.toInt()));
        } else {
            parts << arguments.at(i);
        }
    }
    if (parts.isEmpty())
        parts = QStringList{"idle", "relay"};
    std::printf("load %s\n", qPrintable(load()));
    if (parts.contains(QLatin1String("idle")))
        benchIdle(threadCounts, quick);
    if (parts.contains(QLatin1String("relay")))
        benchRelay(threadCounts.front(), quick);
    return 0;
}
