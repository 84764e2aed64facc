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
//   bench_presence share [seconds]
//
// `share`: one client address at its share of the server (256 connections,
// four sessions of 64, each connection sending 1,000 poses a second, far
// beyond the 30 a member may), while a session of 5 elsewhere sends its
// poses at 30 Hz and new participants join another session: how many poses
// a second the honest members get from each other, and how long a join
// takes, against the same joins before the flood. All clients share
// 127.0.0.1, so the server's per-address connection share is raised to
// 300 to let the honest ones in beside the flood's 256.
#include "kvBench.h"
#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QEventLoop>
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
// The send interval, the expected number of latencies and the pacing of the timers are derived
// from this one rate, so a change here carries through the whole pose run of a worker.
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
    // One participant of this worker. `members` is the session size as this client has been told
    // it, `userId` is what the server's Welcome assigned, and `sent` both counts the poses and
    // drives the schedule of the next one.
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
    // Room for the poses of the whole session, so that the vector does not grow while latencies
    // are being taken. With 64 participants and 10 s that is 30 x 10 x 64 x 63 = 1,209,600 floats,
    // more than one worker of several receives.
    latencies.reserve(std::size_t(kPosesPerSecond * seconds * participants * (participants - 1) / 1.0));
    qint64 start = 0;
    bool sending = false;
    qint64 received = 0;
    // 33,333 us; the fraction is cut off.
    const qint64 intervalUs = qint64(1e6 / kPosesPerSecond);

    // Looks at this worker's own clients, so workers may come to the answer at slightly different
    // moments. Poses that arrive from a faster worker before this one sends are left out of the
    // figures.
    auto allFull = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [participants](const std::unique_ptr<Client>& c) { return c->members >= participants; });
    };
    // The position carries the measurement instead of a place: microseconds since the shared
    // epoch, then the sender's pose count and index. The receiver takes the first number back out,
    // so it must stay a time on the same clock and epoch in all workers.
    auto sendPose = [&](Client* c, int index) {
        kvSessionMessage pose;
        pose.type = kvSessionMessage::Type::Pose;
        pose.pose.position = {{double(nowUs() - epochUs), double(c->sent), double(index)}};
        pose.pose.fieldOfView = 50;
        c->channel->send(pose);
        ++c->sent;
    };
    // Runs once per worker: it fixes the common start time, tells the parent process through the
    // "sending" line, and arms one timer per client.
    auto startSending = [&] {
        if (sending)
            return;
        sending = true;
        start = nowUs();
        // The parent counts these lines to know when to start measuring CPU time. Standard output
        // is a pipe there and would be buffered, hence the flush.
        std::printf("sending\n");
        std::fflush(stdout);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client* c = clients[i].get();
            const int index = firstIndex + int(i);
            // Spread over the interval, on a schedule that does not drift.
            const qint64 offset = intervalUs * index / participants;
            // Single shot, because the timeout handler works out a new delay after each pose
            // instead of repeating a fixed one.
            c->timer.setSingleShot(true);
            c->timer.setTimerType(Qt::PreciseTimer);
            // A client stops by not arming its timer again once the window has passed. The locals
            // captured by reference stay alive because runWorker() is still inside exec() while
            // these handlers run.
            QObject::connect(&c->timer, &QTimer::timeout, [&, c, index, offset] {
                if (nowUs() - start > qint64(seconds * 1e6))
                    return;
                sendPose(c, index);
                // The due time is counted from the common start, not from now, so rounding and
                // late timers do not add up. `sent` has already been raised by sendPose(): after
                // the first pose, the next is due at start + offset + 33,333 us. A client that is
                // late gets a shorter delay, down to 0, until it has caught up.
                const qint64 next = start + offset + c->sent * intervalUs;
                c->timer.start(int(std::max<qint64>(0, (next - nowUs()) / 1000)));
            });
            // The first pose of participant 32 of 64 is due 33,333 x 32 / 64 = 16,666 us after the
            // start, so its timer is set to 16 ms.
            c->timer.start(int(offset / 1000));
        }
        // The extra 1.5 s lets poses still on their way arrive before the results are written.
        QTimer::singleShot(int(seconds * 1000) + 1500, [] { QCoreApplication::quit(); });
    };

    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>();
        client->channel = std::make_unique<kvSessionChannel>(kvSessionProtocol::MaxServerMessageSize);
        Client* c = client.get();
        const int index = firstIndex + i;
        // The handshake differs by relay: the server needs a Hello that names the session, while
        // the reference relay has nothing to answer, so a connection counts as a full session at
        // once.
        QObject::connect(c->channel.get(), &kvSessionChannel::connected, [&, c, index, node] {
            if (node) {
                c->members = participants;
                // True when the last client of this worker connects. The second of delay gives the
                // clients of the other workers time to connect as well, since this worker cannot
                // see them.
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
        // Keeps the member count up to date, takes the latencies, and starts the sending when the
        // count is complete.
        QObject::connect(c->channel.get(), &kvSessionChannel::messageReceived, [&, c](const kvSessionMessage& m) {
            switch (m.type) {
            case kvSessionMessage::Type::Welcome:
                // Needed to recognise this client's own entry in the batches of poses.
                c->userId = m.userId;
                break;
            case kvSessionMessage::Type::Participants:
                // The full list replaces the count; a single Participant message then adds one to
                // it.
                c->members = m.participants.size();
                break;
            case kvSessionMessage::Type::Participant:
                ++c->members;
                break;
            case kvSessionMessage::Type::Pose:
                // A pose passed on by itself. Both times are relative to the same epoch, so it
                // cancels out: sent at 2,000,000 us and received at 2,003,500 us gives 3.5 ms.
                if (sending) {
                    latencies.push_back(float(double(nowUs() - epochUs) - m.pose.position[0]) / 1000.0f);
                    ++received;
                }
                break;
            case kvSessionMessage::Type::Poses:
                if (sending) {
                    // One message carries the poses of several participants, and each entry counts
                    // as one received pose. The client's own is skipped, because the expected
                    // total is made of the poses of the others.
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
            // Tested after the switch, so that the member just counted is included. The reference
            // relay is left out here, as its start is timed from the connections.
            if (!sending && !node && allFull())
                startSending();
        });
        // A lost client does not stop the run; the poses it no longer receives lower the received
        // share.
        QObject::connect(c->channel.get(), &kvSessionChannel::disconnected, [c] {
            std::fprintf(stderr, "a client was disconnected: %d %s\n", c->channel->closeCode(),
                         qPrintable(c->channel->closeReason()));
        });
        c->channel->open(QUrl(QStringLiteral("ws://%1/session/fanout").arg(address)));
        clients.push_back(std::move(client));
    }
    // Without this limit, a session that does not fill up would keep the worker waiting for good.
    // Exit status 2 then still passes through the writing of the results below.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(2); });
    const int status = QCoreApplication::exec();
    qint64 sent = 0;
    for (const auto& c : clients)
        sent += c->sent;
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // Plain floats in the machine's own layout, with no header. The reader is the same program on
    // the same machine and gets the count from the file size.
    file.write(reinterpret_cast<const char*>(latencies.data()), qint64(latencies.size() * sizeof(float)));
    // The parent splits this line at the spaces and takes fields 1 and 3, so the order and spacing
    // of the words must stay as they are.
    std::printf("sent %lld received %lld\n", static_cast<long long>(sent), static_cast<long long>(received));
    return status;
}
// A flood from one address: `count` connections in session `sessionId`,
// each sending `rate` poses a second (pre-encoded, in bursts every 10 ms)
// for `seconds`. Prints "flooding" once all are admitted.
int runFlood(const QString& address, const QString& sessionId, int count, int rate, double seconds)
{
    std::vector<std::unique_ptr<kvSessionChannel>> channels;
    int admitted = 0;
    kvSessionMessage pose;
    pose.type = kvSessionMessage::Type::Pose;
    pose.pose.position = {{1, 2, 3}};
    pose.pose.fieldOfView = 50;
    // Encoded once and sent as the same bytes again and again, so that the flood spends its time
    // on sending and not on encoding.
    const QByteArray bytes = kvSessionCodec::encode(pose);
    QTimer burst;
    // The timer fires 100 times a second: a rate of 1,000 makes 10 poses per burst. A rate below
    // 100 is raised to one pose per burst, which is 100 a second.
    const int perBurst = std::max(1, rate / 100);
    // A channel with 1 MiB or more still unsent sits out the burst. When the server reads more
    // slowly than the flood writes, this bounds the memory of the flooding process, and the real
    // rate falls below the nominal one.
    QObject::connect(&burst, &QTimer::timeout, [&] {
        for (auto& channel : channels)
            if (channel->isConnected() && channel->bytesToWrite() < (1 << 20))
                for (int i = 0; i < perBurst; ++i)
                    channel->sendEncoded(bytes);
    });
    for (int i = 0; i < count; ++i) {
        auto channel = std::make_unique<kvSessionChannel>(kvSessionProtocol::MaxServerMessageSize);
        kvSessionChannel* c = channel.get();
        QObject::connect(c, &kvSessionChannel::connected, [c, sessionId, i] {
            kvSessionMessage hello;
            hello.type = kvSessionMessage::Type::Hello;
            hello.version = kvSessionProtocol::Version;
            hello.sessionId = sessionId;
            hello.profile.name = QStringLiteral("flood %1").arg(i);
            c->send(hello);
        });
        // `admitted` is raised for Welcome messages alone, so the comparison is met once, at the
        // last of the `count` connections. The flood and its duration start there, not at the
        // first connection.
        QObject::connect(c, &kvSessionChannel::messageReceived, [&](const kvSessionMessage& m) {
            if (m.type == kvSessionMessage::Type::Welcome && ++admitted == count) {
                std::printf("flooding\n");
                std::fflush(stdout);
                burst.start(10);
                QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::quit(); });
            }
        });
        c->open(QUrl(QStringLiteral("ws://%1/session/%2").arg(address, sessionId)));
        channels.push_back(std::move(channel));
    }
    // Covers a flood that is not fully admitted: the process ends with status 2 a minute after the
    // time the flood itself would take.
    QTimer::singleShot(int(seconds * 1000) + 60000, [] { QCoreApplication::exit(2); });
    return QCoreApplication::exec();
}

// Milliseconds from opening a connection to the participant list of a
// join of `sessionId`; -1 after 20 s.
double timeJoin(const QString& address, const QString& sessionId)
{
    // The channel and the loop belong to this one join; the call blocks its caller, but events of
    // other objects in the process are still handled meanwhile.
    kvSessionChannel channel(kvSessionProtocol::MaxServerMessageSize);
    QEventLoop loop;
    QObject::connect(&channel, &kvSessionChannel::connected, [&] {
        kvSessionMessage hello;
        hello.type = kvSessionMessage::Type::Hello;
        hello.version = kvSessionProtocol::Version;
        hello.sessionId = sessionId;
        hello.profile.name = QStringLiteral("joiner");
        channel.send(hello);
    });
    // The participant list marks the end of a successful join. A refusal ends the wait at once and
    // is reported as -1, just like the timeout.
    QObject::connect(&channel, &kvSessionChannel::messageReceived, [&](const kvSessionMessage& m) {
        if (m.type == kvSessionMessage::Type::Participants)
            loop.exit(0);
        else if (m.type == kvSessionMessage::Type::Refused)
            loop.exit(1);
    });
    // The loop is the context object, so a timer left over from a finished join is dropped with it
    // and cannot end a later one.
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    // Taken before open(), so the connection and the WebSocket handshake are part of the figure.
    // The end is read before close(), which is not.
    const qint64 start = nowUs();
    channel.open(QUrl(QStringLiteral("ws://%1/session/%2").arg(address, sessionId)));
    const int result = loop.exec();
    const double ms = double(nowUs() - start) / 1000.0;
    channel.close(1000);
    return result == 0 ? ms : -1;
}

// Each join gets a session name of its own, such as "quiet-0" and "quiet-1", so no join grows the
// participant list of the next. The result is sorted ascending, which puts a failed join (-1)
// first and the slowest last; the report relies on both.
std::vector<double> timeJoins(const QString& address, const QString& prefix, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(timeJoin(address, QStringLiteral("%1-%2").arg(prefix).arg(i)));
        // A pause of 200 ms in an event loop, so that the joins are spread over time and the
        // process keeps handling events between them.
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The order makes the comparison: the joins are timed on the idle server first, then the flood is
// started and awaited, and then the same joins are timed again while the honest session runs in a
// process of its own.
int benchShare(double seconds)
{
    // 4 processes x 64 connections make the 256 of the flood, with one session per process.
    constexpr int kFloodProcesses = 4;
    constexpr int kPerProcess = 64;
    constexpr int kRate = 1000;
    constexpr int kJoins = 10;
    QProcess server;
    // Port 0 lets the system choose a free port, which is why the address has to be read from the
    // server's output below.
    server.setProgram(QStringLiteral(KV_SERVER));
    // A database of its own: the user's data folder may hold one of another
    // version, which the server would refuse to start with.
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--database"),
                         QStringLiteral(":memory:"), QStringLiteral("--max-connections-per-address"),
                         QStringLiteral("300")});
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    // The comma expression prints the message and returns 1.
    if (!server.waitForStarted(5000))
        return std::fprintf(stderr, "cannot start %s\n", KV_SERVER), 1;
    QString address;
    // Each wait is limited to 5 s, so a server that stays silent or exits ends the loop with an
    // empty address.
    while (address.isEmpty() && server.waitForReadyRead(5000)) {
        const QString line = QString::fromLocal8Bit(server.readLine()).trimmed();
        const QString prefix = QStringLiteral("kvsession-server: serving sessions at ");
        if (line.startsWith(prefix))
            address = line.mid(prefix.size());
    }
    if (address.isEmpty())
        return std::fprintf(stderr, "the server did not say where it listens\n"), 1;
    server.setStandardErrorFile(QProcess::nullDevice());

    const std::vector<double> quiet = timeJoins(address, QStringLiteral("quiet"), kJoins);

    std::vector<std::unique_ptr<QProcess>> floods;
    int flooding = 0;
    for (int f = 0; f < kFloodProcesses; ++f) {
        auto flood = std::make_unique<QProcess>();
        QProcess* p = flood.get();
        // One signal may bring several lines or part of one, so whole lines are taken until none
        // is left.
        QObject::connect(p, &QProcess::readyReadStandardOutput, [&flooding, p] {
            while (p->canReadLine())
                if (p->readLine().trimmed() == "flooding")
                    ++flooding;
        });
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The arguments follow the order in which main() reads them for `--flood`. The 30 s on top
        // keep the flood going beyond the honest session's window, which starts later.
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--flood"), address, QStringLiteral("flood-%1").arg(f), QString::number(kPerProcess),
                  QString::number(kRate), QString::number(seconds + 30)});
        floods.push_back(std::move(flood));
    }
    QEventLoop wait;
    QTimer poll;
    // The counter is raised by the output handlers while this loop runs. If not all four processes
    // report within 60 s, the measurements go on, but the report says that the flood did not start
    // and the exit status is 1.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (flooding == kFloodProcesses)
            wait.exit(0);
    });
    poll.start(50);
    QTimer::singleShot(60000, &wait, [&] { wait.exit(1); });
    const bool floodRuns = wait.exec() == 0;
    poll.stop();

    // The honest session: five members at 30 Hz, as in the pose figure.
    QTemporaryDir dir;
    QProcess honest;
    honest.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Read before the honest worker starts, so the CPU figure covers its joining and sending as
    // well as the timed joins.
    const double cpuBefore = cpuSeconds(server.processId());
    const qint64 wallBefore = nowUs();
    // An ordinary worker that holds all five members itself: count and participants are both 5,
    // and the first index is 0. It needs no attention from this process, so the joins can be timed
    // while it sends.
    honest.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--worker"), address, QStringLiteral("5"), QStringLiteral("5"),
                  QString::number(seconds), QString::number(nowUs()), dir.filePath(QStringLiteral("honest")),
                  QStringLiteral("0"), QStringLiteral("server")});
    const std::vector<double> flooded = timeJoins(address, QStringLiteral("elsewhere"), kJoins);
    // Starts after the joins are done, and allows for the worker's own limit of one minute.
    honest.waitForFinished(int(seconds * 1000) + 90000);
    // Percent of one core: 4.5 s of CPU time in 12 s of wall time is 37.5 %.
    const double cpu = 100.0 * (cpuSeconds(server.processId()) - cpuBefore) / (double(nowUs() - wallBefore) / 1e6);
    // Field 3 of "sent 1500 received 6000" is 6000. Over 10 s, divided by 5 receivers and 4
    // senders each, that is the full 30 poses a second.
    qint64 received = 0;
    for (const QByteArray& line : honest.readAllStandardOutput().split('\n'))
        if (line.startsWith("sent "))
            received = line.split(' ').value(3).toLongLong();
    // Each of 5 members gets its 4 others' poses over the window.
    const double perMember = double(received) / 5.0 / 4.0 / seconds;
    // Killed because they would go on flooding for the rest of their extra time.
    for (auto& flood : floods) {
        flood->kill();
        flood->waitForFinished(5000);
    }
    server.terminate();
    server.waitForFinished(5000);

    // Relies on the sorted order from timeJoins(): a negative first entry means at least one
    // failed join, and then no percentile is given, as the -1 would distort it.
    auto describe = [](const std::vector<double>& times) {
        const bool failed = !times.empty() && times.front() < 0;
        return failed ? QStringLiteral("some joins failed")
                      : QStringLiteral("p50 %1 ms, max %2 ms")
                            .arg(percentile(times, 0.5), 0, 'f', 1)
                            .arg(times.empty() ? 0.0 : times.back(), 0, 'f', 1);
    };
    std::printf("flood %s: %d connections in %d sessions, %d poses/s each\n", floodRuns ? "running" : "did not start",
                kFloodProcesses * kPerProcess, kFloodProcesses, kRate);
    std::printf("joins elsewhere: quiet %s; during the flood %s\n", qPrintable(describe(quiet)),
                qPrintable(describe(flooded)));
    std::printf("honest members: %.1f poses/s from each other member; server CPU %.1f %% of a core\n", perMember, cpu);
    std::printf("\n| one address at its share (256 connections x 1,000 poses/s) | a join elsewhere %s; honest members "
                "get %.1f poses/s of each other's 30; server CPU %.0f %% | the same joins without the flood: %s | a "
                "join elsewhere < 100 ms; honest members keep 30/s |\n",
                qPrintable(describe(flooded)), perMember, cpu, qPrintable(describe(quiet)));
    return floodRuns ? 0 : 1;
}

// The figures of one relay. They stay 0 if the run does not take place, which main() uses to leave
// out the ratio.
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
        // Rounding the bounds down, not the counts, shares out the participants without gaps or
        // overlap: 10 over 4 workers start at 0, 2, 5 and 7, which gives 2, 3, 2 and 3.
        const int first = participants * w / workers;
        const int count = participants * (w + 1) / workers - first;
        auto worker = std::make_unique<QProcess>();
        QProcess* p = worker.get();
        // Follows the workers by their output: the last "sending" starts the CPU measurement, and
        // the "sent" lines add up the poses.
        QObject::connect(p, &QProcess::readyReadStandardOutput, [&, p] {
            while (p->canReadLine()) {
                const QByteArray line = p->readLine().trimmed();
                if (line == "sending" && ++sendingWorkers == workers) {
                    // Measured from the moment everyone sends, for all but the last second.
                    QTimer::singleShot(500, [&] {
                        cpuAtStart = cpuSeconds(relay.processId());
                        wallAtStart = nowUs();
                    });
                    // Both timers are set at the same moment, so the window runs from 0.5 s to 9.5
                    // s of a 10 s run. `seconds` must be more than 1 for it to have any length.
                    // The workers quit 1.5 s after their sending ends, so this fires while exec()
                    // below is still running and the captured locals exist.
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
        // The workers are this same program. All of them get the same epoch, without which the
        // times in the poses could not be compared between processes.
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--worker"), address, QString::number(count), QString::number(participants),
                  QString::number(seconds), QString::number(epoch), dir.filePath(QStringLiteral("w%1").arg(w)),
                  QString::number(first), node ? QStringLiteral("node") : QStringLiteral("server")});
        pool.push_back(std::move(worker));
    }
    // The loop below ends when the last worker has exited, by which time each result file has been
    // closed by its process.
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
        // A worker without a result file is passed over; its poses then count as not received.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const std::size_t n = std::size_t(bytes.size()) / sizeof(float);
        const float* values = reinterpret_cast<const float*>(bytes.constData());
        all.insert(all.end(), values, values + n);
    }
    // Sorted for the percentiles, and so that the last value is the maximum.
    std::sort(all.begin(), all.end());
    // Every pose sent reaches every other participant.
    const double expected = double(totalSent) * (participants - 1);
    // With 64 participants and 300 poses from each, 19,200 are sent and 19,200 x 63 = 1,209,600
    // expected. A share below 100 % need not mean loss: a relay that sends the newest pose per
    // tick leaves out those it replaces.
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

// The program starts itself again for workers and floods, so the internal modes are told apart
// before the arguments are read as numbers.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("--worker")) {
        // The positions must match the argument lists in runPoses() and benchShare(). value()
        // gives an empty string for a missing argument, which turns into 0.
        return runWorker(args.value(2), args.value(3).toInt(), args.value(4).toInt(), args.value(5).toDouble(),
                         args.value(6).toLongLong(), args.value(7), args.value(8).toInt(),
                         args.value(9) == QLatin1String("node"));
    }
    if (args.size() > 1 && args.at(1) == QLatin1String("--flood"))
        return runFlood(args.value(2), args.value(3), args.value(4).toInt(), args.value(5).toInt(),
                        args.value(6).toDouble());
    if (args.size() > 1 && args.at(1) == QLatin1String("share"))
        return benchShare(args.size() > 2 ? args.at(2).toDouble() : 10.0);
    const int participants = args.size() > 1 ? args.at(1).toInt() : 64;
    const double seconds = args.size() > 2 ? args.at(2).toDouble() : 10.0;
    // No more workers than participants, so that each has at least one client.
    const int workers = std::min(participants, args.size() > 3 ? args.at(3).toInt() : 8);

    QProcess server;
    server.setProgram(QStringLiteral(KV_SERVER));
    // The limit is raised along with larger sessions, as the server would otherwise be asked to
    // hold more members than it was told to accept.
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--database"),
                         QStringLiteral(":memory:"), QStringLiteral("--max-participants"),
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
    // The server is stopped before the reference relay starts, so the two do not compete for the
    // processor.
    const PoseRun project = runPoses(server, address, false, participants, seconds, workers);
    server.terminate();
    server.waitForFinished(5000);

    QProcess node;
    QString why;
    // Port 0 means that the relay did not start. The project's figures are still printed, with the
    // reason, and the reference columns stay at 0.
    const quint16 port = kvBench::startNodeRelay(&node, 0, &why);
    PoseRun reference;
    if (port != 0) {
        reference = runPoses(node, QStringLiteral("127.0.0.1:%1").arg(port), true, participants, seconds, workers);
        node.kill();
        node.waitForFinished(5000);
    } else {
        std::printf("no reference: %s\n", qPrintable(why));
    }
    // The project's CPU share divided by the reference's: 12 % against 16 % gives "0.75x". Without
    // a reference figure there is nothing to divide by, so a dash is printed.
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
