// Pose fan-out: a session of N participants (64 by default), each sending 30
// poses a second, through a kvsession-server process of its own, and then
// the same through the reference relay (Node's `ws`, session/ws_relay.js:
// every pose passed on to every other participant at once). Prints each
// relay's CPU time (from /proc) per second of wall time, and the latency
// from a pose sent to the same pose received by each other participant,
// p50/p99/max. The participants are raw protocol clients spread over
// several worker processes, so that decoding 30 x N x (N - 1) poses a second
// does not make the clients the bottleneck. Asserts nothing. The last line,
// starting with "| ", is the row of bench/run.sh's table.
//
//   bench_presence [participants] [seconds] [workers]
#include "kvBench.h"
#include "kvSessionChannel.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr double kPosesPerSecond = 30.0;

using kvBench::cpuSeconds;
using kvBench::nowUs;
using kvBench::percentile;

// One worker: `count` participants that join, wait until the session is
// full, send for `seconds`, keep receiving a little longer, then write every
// latency (milliseconds, float) to `output`.
// To the reference relay (`node`), which has no join: sending starts a
// moment after this worker's clients are connected.
int runWorker(const QString& address, int count, int participants, double seconds, qint64 epochUs,
              const QString& output, int firstIndex, bool node)
{
    struct Client
    {
        std::unique_ptr<kvSessionChannel> channel;
        int members = 0;
        quint32 userId = 0;
        QTimer timer;
        qint64 sent = 0;
    };
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<float> latencies;
    latencies.reserve(std::size_t(kPosesPerSecond * seconds * participants * (participants - 1) / 1.0));
    qint64 start = 0;
    bool sending = false;
    qint64 received = 0;
    const qint64 intervalUs = qint64(1e6 / kPosesPerSecond);

    auto allFull = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [participants](const std::unique_ptr<Client>& c) { return c->members >= participants; });
    };
    auto sendPose = [&](Client* c, int index) {
        kvSessionMessage pose;
        pose.type = kvSessionMessage::Type::Pose;
        pose.pose.position = {{double(nowUs() - epochUs), double(c->sent), double(index)}};
        pose.pose.fieldOfView = 50;
        c->channel->send(pose);
        ++c->sent;
    };
    auto startSending = [&] {
        if (sending)
            return;
        sending = true;
        start = nowUs();
        std::printf("sending\n");
        std::fflush(stdout);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client* c = clients[i].get();
            const int index = firstIndex + int(i);
            // Spread over the interval, on a schedule that does not drift.
            const qint64 offset = intervalUs * index / participants;
            c->timer.setSingleShot(true);
            c->timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&c->timer, &QTimer::timeout, [&, c, index, offset] {
                if (nowUs() - start > qint64(seconds * 1e6))
                    return;
                sendPose(c, index);
                const qint64 next = start + offset + c->sent * intervalUs;
                c->timer.start(int(std::max<qint64>(0, (next - nowUs()) / 1000)));
            });
            c->timer.start(int(offset / 1000));
        }
        QTimer::singleShot(int(seconds * 1000) + 1500, [] { QCoreApplication::quit(); });
    };

    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>();
        client->channel = std::make_unique<kvSessionChannel>(kvSessionProtocol::MaxServerMessageSize);
        Client* c = client.get();
        const int index = firstIndex + i;
        QObject::connect(c->channel.get(), &kvSessionChannel::connected, [&, c, index, node] {
            if (node) {
                c->members = participants;
                if (allFull())
                    QTimer::singleShot(1000, startSending);
                return;
            }
            kvSessionMessage hello;
            hello.type = kvSessionMessage::Type::Hello;
            hello.version = kvSessionProtocol::Version;
            hello.sessionId = QStringLiteral("fanout");
            hello.profile.name = QStringLiteral("p%1").arg(index);
            c->channel->send(hello);
        });
        QObject::connect(c->channel.get(), &kvSessionChannel::messageReceived, [&, c](const kvSessionMessage& m) {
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
            case kvSessionMessage::Type::Pose:
                if (sending) {
                    latencies.push_back(float(double(nowUs() - epochUs) - m.pose.position[0]) / 1000.0f);
                    ++received;
                }
                break;
            case kvSessionMessage::Type::Poses:
                if (sending) {
                    for (const kvSessionMessage::PoseOf& entry : m.poses) {
                        if (entry.from == c->userId)
                            continue;
                        latencies.push_back(float(double(nowUs() - epochUs) - entry.pose.position[0]) / 1000.0f);
                        ++received;
                    }
                }
                break;
            default:
                break;
            }
            if (!sending && !node && allFull())
                startSending();
        });
        QObject::connect(c->channel.get(), &kvSessionChannel::disconnected, [c] {
            std::fprintf(stderr, "a client was disconnected: %d %s\n", c->channel->closeCode(),
                         qPrintable(c->channel->closeReason()));
        });
        c->channel->open(QUrl(QStringLiteral("ws://%1/session/fanout").arg(address)));
        clients.push_back(std::move(client));
    }
    QTimer::singleShot(60000, [] { QCoreApplication::exit(2); });
    const int status = QCoreApplication::exec();
    qint64 sent = 0;
    for (const auto& c : clients)
        sent += c->sent;
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(reinterpret_cast<const char*>(latencies.data()), qint64(latencies.size() * sizeof(float)));
    std::printf("sent %lld received %lld\n", static_cast<long long>(sent), static_cast<long long>(received));
    return status;
}
struct PoseRun
{
    bool ok = false;
    double cpuPercent = 0;
    double receivedPercent = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// One run through the relay that `relay` has started, listening at `address`.
PoseRun runPoses(QProcess& relay, const QString& address, bool node, int participants, double seconds, int workers)
{
    PoseRun run;
    QTemporaryDir dir;
    const qint64 epoch = nowUs();
    std::vector<std::unique_ptr<QProcess>> pool;
    int sendingWorkers = 0;
    qint64 totalSent = 0;
    double cpuAtStart = -1;
    qint64 wallAtStart = 0;
    for (int w = 0; w < workers; ++w) {
        const int first = participants * w / workers;
        const int count = participants * (w + 1) / workers - first;
        auto worker = std::make_unique<QProcess>();
        QProcess* p = worker.get();
        QObject::connect(p, &QProcess::readyReadStandardOutput, [&, p] {
            while (p->canReadLine()) {
                const QByteArray line = p->readLine().trimmed();
                if (line == "sending" && ++sendingWorkers == workers) {
                    // Measured from the moment everyone sends, for all but the last second.
                    QTimer::singleShot(500, [&] {
                        cpuAtStart = cpuSeconds(relay.processId());
                        wallAtStart = nowUs();
                    });
                    QTimer::singleShot(int(seconds * 1000) - 500, [&] {
                        const double cpu = cpuSeconds(relay.processId()) - cpuAtStart;
                        const double wall = double(nowUs() - wallAtStart) / 1e6;
                        run.cpuPercent = 100.0 * cpu / wall;
                        std::printf("%s CPU: %.3f s in %.2f s = %.1f %% of one core\n", node ? "Node relay" : "server",
                                    cpu, wall, run.cpuPercent);
                    });
                } else if (line.startsWith("sent ")) {
                    totalSent += line.split(' ').value(1).toLongLong();
                }
            }
        });
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--worker"), address, QString::number(count), QString::number(participants),
                  QString::number(seconds), QString::number(epoch), dir.filePath(QStringLiteral("w%1").arg(w)),
                  QString::number(first), node ? QStringLiteral("node") : QStringLiteral("server")});
        pool.push_back(std::move(worker));
    }
    int finished = 0;
    for (auto& p : pool)
        QObject::connect(p.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [&finished, workers] {
            if (++finished == workers)
                QCoreApplication::quit();
        });
    QCoreApplication::exec();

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
    // Every pose sent reaches every other participant.
    const double expected = double(totalSent) * (participants - 1);
    run.receivedPercent = expected > 0 ? 100.0 * double(all.size()) / expected : 0.0;
    run.p50 = percentile(all, 0.5);
    run.p99 = percentile(all, 0.99);
    run.max = all.empty() ? 0.0 : double(all.back());
    run.ok = totalSent > 0;
    std::printf("%s: participants %d, %.0f s, %d worker processes, %s\n", node ? "Node relay" : "server", participants,
                seconds, workers, qPrintable(address));
    std::printf("poses sent %lld (%.1f a second each), received %zu of %.0f (%.1f %%)\n",
                static_cast<long long>(totalSent), double(totalSent) / participants / seconds, all.size(), expected,
                run.receivedPercent);
    std::printf("latency sent -> received: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", run.p50, run.p99, run.max);
    std::fflush(stdout);
    return run;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("--worker")) {
        return runWorker(args.value(2), args.value(3).toInt(), args.value(4).toInt(), args.value(5).toDouble(),
                         args.value(6).toLongLong(), args.value(7), args.value(8).toInt(),
                         args.value(9) == QLatin1String("node"));
    }
    const int participants = args.size() > 1 ? args.at(1).toInt() : 64;
    const double seconds = args.size() > 2 ? args.at(2).toDouble() : 10.0;
    const int workers = std::min(participants, args.size() > 3 ? args.at(3).toInt() : 8);

    QProcess server;
    server.setProgram(QStringLiteral(KV_SERVER));
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--max-participants"),
                         QString::number(std::max(participants, 64))});
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    if (!server.waitForStarted(5000))
        return std::fprintf(stderr, "cannot start %s\n", KV_SERVER), 1;
    QString address;
    while (address.isEmpty() && server.waitForReadyRead(5000)) {
        const QString line = QString::fromLocal8Bit(server.readLine()).trimmed();
        const QString prefix = QStringLiteral("kvsession-server: serving sessions at ");
        if (line.startsWith(prefix))
            address = line.mid(prefix.size());
    }
    if (address.isEmpty())
        return std::fprintf(stderr, "the server did not say where it listens\n"), 1;
    // The server logs each join on standard error; nothing reads it here.
    server.setStandardErrorFile(QProcess::nullDevice());
    const PoseRun project = runPoses(server, address, false, participants, seconds, workers);
    server.terminate();
    server.waitForFinished(5000);

    QProcess node;
    QString why;
    const quint16 port = kvBench::startNodeRelay(&node, 0, &why);
    PoseRun reference;
    if (port != 0) {
        reference = runPoses(node, QStringLiteral("127.0.0.1:%1").arg(port), true, participants, seconds, workers);
        node.kill();
        node.waitForFinished(5000);
    } else {
        std::printf("no reference: %s\n", qPrintable(why));
    }
    const QString ratio = reference.cpuPercent > 0
        ? QStringLiteral("%1x").arg(project.cpuPercent / reference.cpuPercent, 0, 'f', 2)
        : QStringLiteral("-");
    std::printf("\n| poses, %d members x 30 Hz, one session | server CPU %.1f %% of a core (%s); %.1f %% of poses "
                "received (a tick sends each mover's newest), latency p50 %.1f / p99 %.1f ms | Node `ws` relay (every "
                "pose to every other): CPU %.1f %%, %.1f %% received, p50 %.1f / p99 %.1f ms | <= 1.0x |\n",
                participants, project.cpuPercent, qPrintable(ratio), project.receivedPercent, project.p50, project.p99,
                reference.cpuPercent, reference.receivedPercent, reference.p50, reference.p99);
    return 0;
}
