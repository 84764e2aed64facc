// Scale-out under load: Debian's nginx with the shipped location block in
// front of three kvsession-server processes, 1,000 sessions of 5 joined
// through it, every participant sending its pose 30 times a second. The
// servers run pinned to six cores (half the processors on a machine of fewer
// than twelve), nginx and the load generator on the others, so that what is
// measured is the servers and not whatever else the machine was doing.
// Prints each server's share of the sessions and participants and its CPU
// time, nginx's and the load generator's CPU time, how busy each side's
// cores were, the share of poses received and of ticks that were current
// (see kvBenchPoseCrowd::Result), and the latency from a pose sent to the
// same pose received by each other participant of its session,
// p50/p99/max. The participants are lean protocol clients in several worker
// processes. Bounded: joins, a sending window of `seconds`, a little
// draining, and a watchdog in every process. Asserts nothing.
//
//   bench_scaleout [sessions] [participants per session] [seconds] [workers] [--threads N]
//     [--servers N]
//     (--threads: passed on to each server; without it the servers keep their default;
//      --servers: how many servers share the six cores behind nginx, 3 by default)
#include "kvBench.h"
#include "kvBenchPoseCrowd.h"
#include "kvSessionServerCommandLine.h"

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

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {
// Three servers behind the proxy by default (--servers N for another number).
constexpr int kDefaultServers = 3;
// The cores the servers get on a machine that has twelve processors or more.
constexpr int kServerCores = 6;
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

// The processors this process may run on.
std::vector<int> allowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    }
    return cpus;
}

// Pins the calling thread, and so every process it starts from now on.
bool pinTo(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// "0-5", "6-14", "0,2,4".
QString cpuList(const std::vector<int>& cpus)
{
    QStringList parts;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1)
            ++j;
        parts << (j == i ? QString::number(cpus[i]) : QStringLiteral("%1-%2").arg(cpus[i]).arg(cpus[j]));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

// How long each processor has been idle so far (microseconds, by number),
// and when that was read. From the kernel's idle states where it has them:
// /proc/stat samples at the scheduler's tick and misses most of the short
// bursts of work that poses are, so it serves only where there are none.
struct CpuIdle
{
    qint64 atUs = 0;
    std::vector<double> idleUs;
};

CpuIdle cpuIdle(const std::vector<int>& cpus)
{
    CpuIdle idle;
    idle.atUs = nowUs();
    const int last = cpus.empty() ? -1 : *std::max_element(cpus.begin(), cpus.end());
    idle.idleUs.assign(std::size_t(last + 1), 0);
    bool states = false;
    for (int cpu : cpus) {
        for (int state = 0;; ++state) {
            QFile file(QStringLiteral("/sys/devices/system/cpu/cpu%1/cpuidle/state%2/time").arg(cpu).arg(state));
            if (!file.open(QIODevice::ReadOnly))
                break;
            idle.idleUs[std::size_t(cpu)] += file.readAll().trimmed().toDouble();
            states = true;
        }
    }
    if (states)
        return idle;
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return idle;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QByteArray& line : file.readAll().split('\n')) {
        // "cpuN user nice system idle iowait ..."
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!line.startsWith("cpu") || fields.size() < 6 || fields[0].size() < 4)
            continue;
        const int cpu = fields[0].mid(3).toInt();
        if (cpu >= 0 && cpu <= last)
            idle.idleUs[std::size_t(cpu)] =
                (fields[4].toDouble() + fields[5].toDouble()) * 1e6 / double(ticks > 0 ? ticks : 100);
    }
    return idle;
}

// How busy these processors were between two readings, 0 to 100.
double busyPercent(const CpuIdle& from, const CpuIdle& to, const std::vector<int>& cpus)
{
    double idle = 0;
    for (int cpu : cpus) {
        const auto c = std::size_t(cpu);
        if (c < from.idleUs.size() && c < to.idleUs.size())
            idle += to.idleUs[c] - from.idleUs[c];
    }
    const double wall = double(to.atUs - from.atUs) * double(cpus.size());
    return wall > 0 ? std::max(0.0, std::min(100.0, 100.0 * (1.0 - idle / wall))) : 0.0;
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
// through the proxy (see kvBenchPoseCrowd). Writes every latency
// (milliseconds, float) to `output` and its counts to standard output.
int runWorker(quint16 proxyPort, int first, int count, int participants, double seconds, qint64 epochUs,
              const QString& output)
{
    kvBenchPoseCrowd::Setup setup;
    setup.port = proxyPort;
    setup.firstSession = first;
    setup.sessions = count;
    setup.participants = participants;
    setup.seconds = seconds;
    setup.epochUs = epochUs;
    setup.deadlineUs = nowUs() + qint64(kWatchdogMs - 20000) * 1000;
    kvBenchPoseCrowd crowd(setup);
    kvBenchPoseCrowd::Result result = crowd.run([] {
        std::printf("sending\n");
        std::fflush(stdout);
    });
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(reinterpret_cast<const char*>(result.latencies.data()), qint64(result.latencies.size() * sizeof(float)));
    std::sort(result.lateness.begin(), result.lateness.end());
    std::printf("sent=%lld received=%lld ticks=%lld current=%lld lost=%d joined=%d total=%d late99=%.2f "
                "latemax=%.2f\n",
                static_cast<long long>(result.sent), static_cast<long long>(result.received),
                static_cast<long long>(result.ticks), static_cast<long long>(result.currentTicks), result.lost,
                result.joined, result.total, percentile(result.lateness, 0.99),
                result.lateness.empty() ? 0.0 : double(result.lateness.back()));
    std::fflush(stdout);
    return result.finished ? 0 : 2;
}

struct Server
{
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    quint16 metricsPort = 0;
};

bool startServer(Server* server, int sessions, int participants, int threads)
{
    server->process = std::make_unique<QProcess>();
    server->process->setStandardErrorFile(QProcess::nullDevice());
    const int connections = sessions * participants + 64;
    // Every connection comes from the proxy's one address.
    QStringList arguments = {QStringLiteral("--port"),
                             QStringLiteral("0"),
                             QStringLiteral("--metrics"),
                             QStringLiteral("127.0.0.1:0"),
                             QStringLiteral("--database"),
                             QStringLiteral(":memory:"),
                             QStringLiteral("--max-sessions"),
                             QString::number(sessions),
                             QStringLiteral("--max-connections"),
                             QString::number(connections),
                             QStringLiteral("--max-connections-per-address"),
                             QString::number(connections),
                             QStringLiteral("--max-sessions-per-address"),
                             QString::number(sessions),
                             QStringLiteral("--max-messages-per-address"),
                             QString::number(connections * 60)};
    if (threads > 0)
        arguments << QStringLiteral("--threads") << QString::number(threads);
    server->process->start(QStringLiteral(KV_SERVER), arguments);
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
    QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("--worker"))
        return runWorker(quint16(args.value(2).toUInt()), args.value(3).toInt(), args.value(4).toInt(),
                         args.value(5).toInt(), args.value(6).toDouble(), args.value(7).toLongLong(), args.value(8));
    int threads = 0;
    const int threadsAt = int(args.indexOf(QStringLiteral("--threads")));
    if (threadsAt > 0) {
        threads = args.value(threadsAt + 1).toInt();
        args.erase(args.begin() + threadsAt, args.begin() + std::min(int(args.size()), threadsAt + 2));
    }
    int serverProcesses = kDefaultServers;
    const int serversAt = int(args.indexOf(QStringLiteral("--servers")));
    if (serversAt > 0) {
        serverProcesses = args.value(serversAt + 1).toInt();
        args.erase(args.begin() + serversAt, args.begin() + std::min(int(args.size()), serversAt + 2));
    }
    const int sessions = args.size() > 1 ? args.at(1).toInt() : 1000;
    const int participants = args.size() > 2 ? args.at(2).toInt() : 5;
    const double seconds = args.size() > 3 ? args.at(3).toDouble() : 30.0;
    const int workers = std::max(1, std::min(sessions, args.size() > 4 ? args.at(4).toInt() : 10));
    if (sessions <= 0 || participants < 2 || seconds < 3 || seconds > 90 || (threadsAt > 0 && threads <= 0)
        || serverProcesses < 1 || serverProcesses > 16)
        return std::fprintf(stderr,
                            "usage: bench_scaleout [sessions] [participants >= 2] [seconds 3 to 90] [workers] "
                            "[--threads N] [--servers 1 to 16]\n"),
               2;
    if (QStringLiteral(KV_NGINX).isEmpty())
        return std::fprintf(stderr, "nginx was not found when this was built (Debian: nginx-light)\n"), 1;
    QTimer::singleShot(kWatchdogMs, [] {
        std::fprintf(stderr, "the run took too long\n");
        QCoreApplication::exit(3);
    });

    // The servers on six processors as the goal is stated, the proxy and the
    // participants on the rest; a smaller machine is cut in half.
    const std::vector<int> cpus = allowedCpus();
    if (cpus.size() < 2)
        return std::fprintf(stderr, "bench_scaleout needs at least two processors\n"), 1;
    const bool halved = cpus.size() < 2 * std::size_t(kServerCores);
    const std::size_t serverCount = halved ? cpus.size() / 2 : std::size_t(kServerCores);
    const std::vector<int> serverCpus(cpus.begin(), cpus.begin() + std::ptrdiff_t(serverCount));
    const std::vector<int> loadCpus(cpus.begin() + std::ptrdiff_t(serverCount), cpus.end());
    // What else the machine does: the figures are worth little on a busy one.
    const CpuIdle quietFrom = cpuIdle(cpus);
    usleep(1000000);
    const CpuIdle quietTo = cpuIdle(cpus);
    std::printf("before the run: the servers' cores %.0f %% busy, the others %.0f %%\n",
                busyPercent(quietFrom, quietTo, serverCpus), busyPercent(quietFrom, quietTo, loadCpus));
    if (!pinTo(serverCpus))
        return std::fprintf(stderr, "cannot pin the servers\n"), 1;
    // What the servers, started from here, take by default.
    const int serverDefaultThreads = kvSessionServerCommandLine::usableProcessors();
    std::vector<Server> servers(serverProcesses);
    for (Server& server : servers)
        if (!startServer(&server, sessions, participants, threads))
            return std::fprintf(stderr, "cannot start %s\n", KV_SERVER), 1;
    if (!pinTo(loadCpus))
        return std::fprintf(stderr, "cannot pin the load generator\n"), 1;
    std::printf("%zu processors%s: the %d servers on cores %s, nginx and the load generator on cores %s\n", cpus.size(),
                halved ? " (fewer than 12: split in half)" : "", serverProcesses, qPrintable(cpuList(serverCpus)),
                qPrintable(cpuList(loadCpus)));

    // Four workers were near a core each at 1,000 sessions, and a proxy
    // that queues would be counted against the servers: two of every three
    // of the other cores.
    const int nginxWorkers = std::max(1, int(loadCpus.size()) * 2 / 3);
    QTemporaryDir dir;
    const quint16 proxyPort = freePort();
    QString upstreams;
    for (const Server& server : servers)
        upstreams += QStringLiteral("        server 127.0.0.1:%1;\n").arg(server.port);
    QDir().mkpath(dir.filePath(QStringLiteral("temp")));
    const QString conf =
        QStringLiteral("%1"
                       "worker_processes %6;\nworker_rlimit_nofile 16384;\ndaemon off;\npid %2/nginx.pid;\n"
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
            .arg(QStringLiteral(KV_DEPLOY_DIR "/nginx/kvsession-locations.conf"))
            .arg(nginxWorkers);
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
    qint64 totalTicks = 0;
    qint64 totalCurrent = 0;
    qint64 totalJoined = 0;
    double lateP99 = 0; // the worst worker's
    double lateMax = 0;
    // Each server, then nginx, then the load generator's processes together.
    const int measured = serverProcesses + 2;
    std::vector<double> cpuAtStart(measured, 0);
    std::vector<double> cpuUsed(measured, 0);
    CpuIdle coresAtStart;
    CpuIdle coresAtEnd;
    qint64 wallAtStart = 0;
    double window = 0;
    std::vector<qint64> shareSessions(serverProcesses, 0);
    std::vector<qint64> shareParticipants(serverProcesses, 0);
    auto cpuOf = [&](int i) {
        if (i < serverProcesses)
            return cpuSeconds(servers[std::size_t(i)].process->processId());
        if (i == serverProcesses)
            return treeCpuSeconds(nginx.processId());
        double total = 0;
        for (const auto& worker : pool)
            total += cpuSeconds(worker->processId());
        return total;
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
                    for (int i = 0; i < serverProcesses; ++i) {
                        shareSessions[std::size_t(i)] =
                            metric(servers[std::size_t(i)].metricsPort, QStringLiteral("kvsession_sessions"));
                        shareParticipants[std::size_t(i)] =
                            metric(servers[std::size_t(i)].metricsPort, QStringLiteral("kvsession_participants"));
                    }
                    // Measured while everyone sends, leaving out the first and last second.
                    QTimer::singleShot(1000, [&] {
                        for (int i = 0; i < measured; ++i)
                            cpuAtStart[std::size_t(i)] = cpuOf(i);
                        coresAtStart = cpuIdle(cpus);
                        wallAtStart = nowUs();
                    });
                    QTimer::singleShot(int(seconds * 1000) - 1000, [&] {
                        window = double(nowUs() - wallAtStart) / 1e6;
                        for (int i = 0; i < measured; ++i)
                            cpuUsed[std::size_t(i)] = cpuOf(i) - cpuAtStart[std::size_t(i)];
                        coresAtEnd = cpuIdle(cpus);
                    });
                } else if (line.startsWith("sent=")) {
                    for (const QByteArray& word : line.split(' ')) {
                        const QList<QByteArray> pair = word.split('=');
                        const qint64 value = pair.value(1).toLongLong();
                        const double number = pair.value(1).toDouble();
                        if (pair[0] == "sent")
                            totalSent += value;
                        else if (pair[0] == "lost")
                            totalLost += value;
                        else if (pair[0] == "ticks")
                            totalTicks += value;
                        else if (pair[0] == "current")
                            totalCurrent += value;
                        else if (pair[0] == "joined")
                            totalJoined += value;
                        else if (pair[0] == "late99")
                            lateP99 = std::max(lateP99, number);
                        else if (pair[0] == "latemax")
                            lateMax = std::max(lateMax, number);
                    }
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
    const double receivedShare = expected > 0 ? 100.0 * double(all.size()) / expected : 0.0;
    const double tickShare = totalTicks > 0 ? 100.0 * double(totalCurrent) / double(totalTicks) : 0.0;
    auto percentOfCore = [&](int i) { return window > 0 ? 100.0 * cpuUsed[std::size_t(i)] / window : 0.0; };
    const QString threadWords = threads > 0 ? QStringLiteral("--threads %1").arg(threads)
                                            : QStringLiteral("default --threads (%1)").arg(serverDefaultThreads);
    std::printf("%d sessions of %d through nginx (%d workers) over %d servers with %s, %.0f s of poses, "
                "%d load processes (%lld participants joined)\n",
                sessions, participants, nginxWorkers, serverProcesses, qPrintable(threadWords), seconds, workers,
                static_cast<long long>(totalJoined));
    for (int i = 0; i < serverProcesses; ++i)
        std::printf("server %d: %lld sessions (%.1f %%), %lld participants, CPU %.1f %% of one core\n", i + 1,
                    static_cast<long long>(shareSessions[std::size_t(i)]),
                    100.0 * double(shareSessions[std::size_t(i)]) / sessions,
                    static_cast<long long>(shareParticipants[std::size_t(i)]), percentOfCore(i));
    std::printf("nginx: CPU %.1f %% of one core (all its workers)\n", percentOfCore(serverProcesses));
    std::printf("load generator: CPU %.1f %% of one core (all %d processes), poses sent behind their time p99 %.2f ms, "
                "max %.2f ms\n",
                percentOfCore(serverProcesses + 1), workers, lateP99, lateMax);
    // Busy beyond what ours used: something else ran beside the benchmark.
    double serversCores = 0;
    for (int i = 0; i < serverProcesses; ++i)
        serversCores += percentOfCore(i) / 100.0;
    const double loadCores = (percentOfCore(serverProcesses) + percentOfCore(serverProcesses + 1)) / 100.0;
    std::printf("cores busy: servers' %s %.0f %% (the servers %.1f cores of %zu), the others' %s %.0f %% (nginx and "
                "the load generator %.1f of %zu)\n",
                qPrintable(cpuList(serverCpus)), busyPercent(coresAtStart, coresAtEnd, serverCpus), serversCores,
                serverCpus.size(), qPrintable(cpuList(loadCpus)), busyPercent(coresAtStart, coresAtEnd, loadCpus),
                loadCores, loadCpus.size());
    std::printf("poses sent %lld (%.1f a second each), received %zu of %.0f (%.2f %%), connections lost %lld\n",
                static_cast<long long>(totalSent), double(totalSent) / (sessions * participants) / seconds, all.size(),
                expected, receivedShare, static_cast<long long>(totalLost));
    std::printf("ticks current (each other member's newest pose sent before the tick's newest entry is known): "
                "%lld of %lld (%.2f %%)\n",
                static_cast<long long>(totalCurrent), static_cast<long long>(totalTicks), tickShare);
    std::printf("latency sent -> received: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", percentile(all, 0.5),
                percentile(all, 0.99), all.empty() ? 0.0 : double(all.back()));
    double busiest = 0;
    for (int i = 0; i < serverProcesses; ++i)
        busiest = std::max(busiest, percentOfCore(i));
    // The row of bench/run.sh's table.
    std::printf("\n| %d sessions of %d x 30 poses/s through nginx, %d servers on %zu cores (%s) | %.1f %% of ticks "
                "current (each mover's newest pose sent before the tick's newest entry), %.1f %% of poses received, "
                "latency p50 %.1f / p99 %.1f ms; busiest server %.0f %% of a core, nginx %.0f %% | none: the goal is "
                "absolute | every tick carries each mover's latest pose (>= 99 %%), p99 < 50 ms |\n",
                sessions, participants, serverProcesses, serverCpus.size(), qPrintable(threadWords), tickShare,
                receivedShare, percentile(all, 0.5), percentile(all, 0.99), busiest, percentOfCore(serverProcesses));
    nginx.terminate();
    nginx.waitForFinished(5000);
    for (Server& server : servers) {
        server.process->terminate();
        server.process->waitForFinished(5000);
    }
    return status;
}
