// Scale-out under load: Debian's nginx with the shipped location block in
// front of three kvsession-server processes, 1,000 sessions of 5 joined
// through it, every participant sending its pose 30 times a second. Prints
// each server's share of the sessions and participants and its CPU time,
// nginx's CPU time, and the latency from a pose sent to the same pose
// received by each other participant of its session, p50/p99/max. The
// participants are raw protocol clients in several worker processes.
// Bounded: joins, a sending window of `seconds`, a little draining, and a
// watchdog in every process. Asserts nothing.
//
//   bench_scaleout [sessions] [participants per session] [seconds] [workers]
#include "kvBench.h"
#include "kvSessionChannel.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {
constexpr double kPosesPerSecond = 30.0;
constexpr int kServers = 3;
// No run goes on longer than this, whatever happens.
constexpr int kWatchdogMs = 170 * 1000;

using kvBench::cpuSeconds;
using kvBench::nowUs;
using kvBench::percentile;

// The CPU time of a process and its children that are still running (nginx's workers).
double treeCpuSeconds(qint64 pid)
{
    double total = cpuSeconds(pid);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(child));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            total += cpuSeconds(child);
    }
    return total;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

qint64 metric(quint16 port, const QString& name)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(3000))
        reply += socket.readAll();
    const QRegularExpression line(QLatin1Char('^') + QRegularExpression::escape(name) + QStringLiteral(" (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromUtf8(reply));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// One worker: the sessions [first, first + count), `participants` each,
// through the proxy. Sends once all of its sessions are full, for
// `seconds`, keeps receiving a little longer, then writes every latency
// (milliseconds, float) to `output`.
int runWorker(quint16 proxyPort, int first, int count, int participants, double seconds, qint64 epochUs,
              const QString& output)
{
    struct Client
    {
        std::unique_ptr<kvSessionChannel> channel;
        int members = 0;
        quint32 userId = 0;
        QTimer timer;
        qint64 sent = 0;
        int index = 0;
    };
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<float> latencies;
    latencies.reserve(std::size_t(kPosesPerSecond * seconds * count * participants * (participants - 1)));
    qint64 start = 0;
    bool sending = false;
    qint64 received = 0;
    int lost = 0;
    int full = 0;
    const int total = count * participants;
    const qint64 intervalUs = qint64(1e6 / kPosesPerSecond);

    auto startSending = [&] {
        if (sending)
            return;
        sending = true;
        start = nowUs();
        std::printf("sending\n");
        std::fflush(stdout);
        for (const auto& client : clients) {
            Client* c = client.get();
            // Spread over the interval, on a schedule that does not drift.
            const qint64 offset = intervalUs * (c->index % 97) / 97;
            c->timer.setSingleShot(true);
            c->timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&c->timer, &QTimer::timeout, [&, c, offset] {
                if (nowUs() - start > qint64(seconds * 1e6) || !c->channel->isConnected())
                    return;
                kvSessionMessage pose;
                pose.type = kvSessionMessage::Type::Pose;
                pose.pose.position = {{double(nowUs() - epochUs), double(c->sent), double(c->index)}};
                pose.pose.fieldOfView = 50;
                c->channel->send(pose);
                ++c->sent;
                const qint64 next = start + offset + c->sent * intervalUs;
                c->timer.start(int(std::max<qint64>(0, (next - nowUs()) / 1000)));
            });
            c->timer.start(int(offset / 1000));
        }
        QTimer::singleShot(int(seconds * 1000) + 1500, [] { QCoreApplication::quit(); });
    };

    for (int s = first; s < first + count; ++s) {
        const QString id = QStringLiteral("bench-%1").arg(s);
        for (int k = 0; k < participants; ++k) {
            auto client = std::make_unique<Client>();
            client->channel = std::make_unique<kvSessionChannel>(kvSessionProtocol::MaxServerMessageSize);
            client->index = s * participants + k;
            Client* c = client.get();
            QObject::connect(c->channel.get(), &kvSessionChannel::connected, [c, id] {
                kvSessionMessage hello;
                hello.type = kvSessionMessage::Type::Hello;
                hello.version = kvSessionProtocol::Version;
                hello.sessionId = id;
                hello.profile.name = QStringLiteral("p%1").arg(c->index);
                c->channel->send(hello);
            });
            QObject::connect(c->channel.get(), &kvSessionChannel::messageReceived, [&, c](const kvSessionMessage& m) {
                const bool wasFull = c->members >= participants;
                switch (m.type) {
                case kvSessionMessage::Type::Welcome:
                    c->userId = m.userId;
                    break;
                case kvSessionMessage::Type::Participants:
                    c->members = m.participants.size();
                    break;
                case kvSessionMessage::Type::Participant:
                    ++c->members;
                    break;
                case kvSessionMessage::Type::Poses:
                    if (sending) {
                        const double at = double(nowUs() - epochUs);
                        for (const kvSessionMessage::PoseOf& entry : m.poses) {
                            if (entry.from == c->userId)
                                continue;
                            latencies.push_back(float(at - entry.pose.position[0]) / 1000.0f);
                            ++received;
                        }
                    }
                    break;
                case kvSessionMessage::Type::Pose:
                    if (sending) {
                        latencies.push_back(float(double(nowUs() - epochUs) - m.pose.position[0]) / 1000.0f);
                        ++received;
                    }
                    break;
                default:
                    break;
                }
                if (!wasFull && c->members >= participants && ++full == total)
                    startSending();
            });
            QObject::connect(c->channel.get(), &kvSessionChannel::disconnected, [&lost, c] {
                if (++lost <= 5)
                    std::fprintf(stderr, "a client was disconnected: %d %s\n", c->channel->closeCode(),
                                 qPrintable(c->channel->closeReason()));
            });
            c->channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/session/%2").arg(proxyPort).arg(id)));
            clients.push_back(std::move(client));
        }
    }
    QTimer::singleShot(kWatchdogMs - 20000, [] { QCoreApplication::exit(2); });
    const int status = QCoreApplication::exec();
    qint64 sent = 0;
    for (const auto& c : clients)
        sent += c->sent;
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(reinterpret_cast<const char*>(latencies.data()), qint64(latencies.size() * sizeof(float)));
    std::printf("sent %lld received %lld lost %d full %d of %d\n", static_cast<long long>(sent),
                static_cast<long long>(received), lost, full, total);
    std::fflush(stdout);
    return status;
}

struct Server
{
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    quint16 metricsPort = 0;
};

bool startServer(Server* server, int sessions, int participants)
{
    server->process = std::make_unique<QProcess>();
    server->process->setStandardErrorFile(QProcess::nullDevice());
    const int connections = sessions * participants + 64;
    // Every connection comes from the proxy's one address.
    server->process->start(QStringLiteral(KV_SERVER),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--metrics"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), QStringLiteral(":memory:"),
                            QStringLiteral("--max-sessions"), QString::number(sessions),
                            QStringLiteral("--max-connections"), QString::number(connections),
                            QStringLiteral("--max-connections-per-address"), QString::number(connections),
                            QStringLiteral("--max-sessions-per-address"), QString::number(sessions),
                            QStringLiteral("--max-messages-per-address"), QString::number(connections * 60)});
    QByteArray out;
    const QRegularExpression serving(QStringLiteral("serving sessions at [^:]+:(\\d+)"));
    const QRegularExpression metrics(QStringLiteral("metrics at http://[^:]+:(\\d+)/"));
    for (int i = 0; i < 100 && server->port == 0; ++i) {
        server->process->waitForReadyRead(100);
        out += server->process->readAllStandardOutput();
        const auto s = serving.match(QString::fromUtf8(out));
        const auto m = metrics.match(QString::fromUtf8(out));
        if (s.hasMatch() && m.hasMatch()) {
            server->port = quint16(s.captured(1).toUInt());
            server->metricsPort = quint16(m.captured(1).toUInt());
        }
    }
    return server->port != 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("--worker"))
        return runWorker(quint16(args.value(2).toUInt()), args.value(3).toInt(), args.value(4).toInt(),
                         args.value(5).toInt(), args.value(6).toDouble(), args.value(7).toLongLong(), args.value(8));
    const int sessions = args.size() > 1 ? args.at(1).toInt() : 1000;
    const int participants = args.size() > 2 ? args.at(2).toInt() : 5;
    const double seconds = args.size() > 3 ? args.at(3).toDouble() : 30.0;
    const int workers = std::max(1, std::min(sessions, args.size() > 4 ? args.at(4).toInt() : 10));
    if (sessions <= 0 || participants < 2 || seconds <= 0 || seconds > 90)
        return std::fprintf(stderr, "usage: bench_scaleout [sessions] [participants >= 2] [seconds <= 90] [workers]\n"),
               2;
    if (QStringLiteral(KV_NGINX).isEmpty())
        return std::fprintf(stderr, "nginx was not found when this was built (Debian: nginx-light)\n"), 1;
    QTimer::singleShot(kWatchdogMs, [] {
        std::fprintf(stderr, "the run took too long\n");
        QCoreApplication::exit(3);
    });

    std::vector<Server> servers(kServers);
    for (Server& server : servers)
        if (!startServer(&server, sessions, participants))
            return std::fprintf(stderr, "cannot start %s\n", KV_SERVER), 1;

    QTemporaryDir dir;
    const quint16 proxyPort = freePort();
    QString upstreams;
    for (const Server& server : servers)
        upstreams += QStringLiteral("        server 127.0.0.1:%1;\n").arg(server.port);
    QDir().mkpath(dir.filePath(QStringLiteral("temp")));
    const QString conf =
        QStringLiteral("%1"
                       "worker_processes 4;\nworker_rlimit_nofile 16384;\ndaemon off;\npid %2/nginx.pid;\n"
                       "error_log %2/error.log warn;\n"
                       "events { worker_connections 8192; }\n"
                       "http {\n    access_log off;\n"
                       "    client_body_temp_path %2/temp/body;\n    proxy_temp_path %2/temp/proxy;\n"
                       "    fastcgi_temp_path %2/temp/fastcgi;\n    uwsgi_temp_path %2/temp/uwsgi;\n"
                       "    scgi_temp_path %2/temp/scgi;\n"
                       "    upstream kvsession {\n        hash $request_uri consistent;\n%3    }\n"
                       "    server {\n        listen 127.0.0.1:%4 backlog=4096;\n        include %5;\n    }\n}\n")
            .arg(getuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir.path(), upstreams)
            .arg(proxyPort)
            .arg(QStringLiteral(KV_DEPLOY_DIR "/nginx/kvsession-locations.conf"));
    QFile confFile(dir.filePath(QStringLiteral("nginx.conf")));
    if (!confFile.open(QIODevice::WriteOnly))
        return 1;
    confFile.write(conf.toUtf8());
    confFile.close();
    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.start(QStringLiteral(KV_NGINX),
                {QStringLiteral("-p"), dir.path(), QStringLiteral("-c"), confFile.fileName()});
    if (!nginx.waitForStarted(5000))
        return std::fprintf(stderr, "cannot start nginx\n"), 1;
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, proxyPort);
        if (probe.waitForConnected(100))
            break;
        usleep(50000);
    }

    const qint64 epoch = nowUs();
    const qint64 joinStart = nowUs();
    std::vector<std::unique_ptr<QProcess>> pool;
    int sendingWorkers = 0;
    qint64 totalSent = 0;
    qint64 totalLost = 0;
    std::vector<double> cpuAtStart(kServers + 1, 0);
    std::vector<double> cpuUsed(kServers + 1, 0);
    qint64 wallAtStart = 0;
    double window = 0;
    std::vector<qint64> shareSessions(kServers, 0);
    std::vector<qint64> shareParticipants(kServers, 0);
    auto cpuOf = [&](int i) {
        return i < kServers ? cpuSeconds(servers[std::size_t(i)].process->processId())
                            : treeCpuSeconds(nginx.processId());
    };
    for (int w = 0; w < workers; ++w) {
        const int first = sessions * w / workers;
        const int count = sessions * (w + 1) / workers - first;
        auto worker = std::make_unique<QProcess>();
        QProcess* p = worker.get();
        QObject::connect(p, &QProcess::readyReadStandardOutput, [&, p] {
            while (p->canReadLine()) {
                const QByteArray line = p->readLine().trimmed();
                if (line == "sending" && ++sendingWorkers == workers) {
                    std::printf("all %d participants joined through nginx in %.1f s\n", sessions * participants,
                                double(nowUs() - joinStart) / 1e6);
                    for (int i = 0; i < kServers; ++i) {
                        shareSessions[std::size_t(i)] =
                            metric(servers[std::size_t(i)].metricsPort, QStringLiteral("kvsession_sessions"));
                        shareParticipants[std::size_t(i)] =
                            metric(servers[std::size_t(i)].metricsPort, QStringLiteral("kvsession_participants"));
                    }
                    // Measured while everyone sends, leaving out the first and last second.
                    QTimer::singleShot(1000, [&] {
                        for (int i = 0; i <= kServers; ++i)
                            cpuAtStart[std::size_t(i)] = cpuOf(i);
                        wallAtStart = nowUs();
                    });
                    QTimer::singleShot(int(seconds * 1000) - 1000, [&] {
                        window = double(nowUs() - wallAtStart) / 1e6;
                        for (int i = 0; i <= kServers; ++i)
                            cpuUsed[std::size_t(i)] = cpuOf(i) - cpuAtStart[std::size_t(i)];
                    });
                } else if (line.startsWith("sent ")) {
                    const QList<QByteArray> words = line.split(' ');
                    totalSent += words.value(1).toLongLong();
                    totalLost += words.value(5).toLongLong();
                }
            }
        });
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--worker"), QString::number(proxyPort), QString::number(first),
                  QString::number(count), QString::number(participants), QString::number(seconds),
                  QString::number(epoch), dir.filePath(QStringLiteral("w%1").arg(w))});
        pool.push_back(std::move(worker));
    }
    int finished = 0;
    for (auto& p : pool)
        QObject::connect(p.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [&finished, workers] {
            if (++finished == workers)
                QCoreApplication::quit();
        });
    const int status = QCoreApplication::exec();

    std::vector<float> all;
    for (int w = 0; w < workers; ++w) {
        QFile file(dir.filePath(QStringLiteral("w%1").arg(w)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const std::size_t n = std::size_t(bytes.size()) / sizeof(float);
        const float* values = reinterpret_cast<const float*>(bytes.constData());
        all.insert(all.end(), values, values + n);
    }
    std::sort(all.begin(), all.end());
    const double expected = double(totalSent) * (participants - 1);
    std::printf("%d sessions of %d through nginx (4 workers) over %d servers, %.0f s of poses, %d worker processes\n",
                sessions, participants, kServers, seconds, workers);
    for (int i = 0; i < kServers; ++i)
        std::printf("server %d: %lld sessions (%.1f %%), %lld participants, CPU %.1f %% of one core\n", i + 1,
                    static_cast<long long>(shareSessions[std::size_t(i)]),
                    100.0 * double(shareSessions[std::size_t(i)]) / sessions,
                    static_cast<long long>(shareParticipants[std::size_t(i)]),
                    window > 0 ? 100.0 * cpuUsed[std::size_t(i)] / window : 0.0);
    std::printf("nginx: CPU %.1f %% of one core (all its workers)\n",
                window > 0 ? 100.0 * cpuUsed[kServers] / window : 0.0);
    std::printf("poses sent %lld (%.1f a second each), received %zu of %.0f (%.2f %%), connections lost %lld\n",
                static_cast<long long>(totalSent), double(totalSent) / (sessions * participants) / seconds, all.size(),
                expected, expected > 0 ? 100.0 * double(all.size()) / expected : 0.0,
                static_cast<long long>(totalLost));
    std::printf("latency sent -> received: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", percentile(all, 0.5),
                percentile(all, 0.99), all.empty() ? 0.0 : double(all.back()));
    double busiest = 0;
    for (int i = 0; i < kServers; ++i)
        busiest = std::max(busiest, window > 0 ? 100.0 * cpuUsed[std::size_t(i)] / window : 0.0);
    // The row of bench/run.sh's table.
    std::printf("\n| %d sessions of %d x 30 poses/s through nginx, %d servers | %.1f %% of poses received, latency "
                "p50 %.1f / p99 %.1f ms; busiest server %.0f %% of a core, nginx %.0f %% | none: the goal is absolute "
                "| every tick carries each mover's latest pose (>= 99 %%), p99 < 50 ms |\n",
                sessions, participants, kServers, expected > 0 ? 100.0 * double(all.size()) / expected : 0.0,
                percentile(all, 0.5), percentile(all, 0.99), busiest,
                window > 0 ? 100.0 * cpuUsed[kServers] / window : 0.0);
    nginx.terminate();
    nginx.waitForFinished(5000);
    for (Server& server : servers) {
        server.process->terminate();
        server.process->waitForFinished(5000);
    }
    return status;
}
