// The session figures, each next to a reference measured in the same run on
// the same machine. Prints figures; asserts nothing.
//
//   bench_kvSession [scene] [fanout] [bytes] [join] [capacity] [--quick]
//
// Without names every part runs (a few minutes in all); --quick makes every
// part smaller (a scene of 64 MiB, fewer rounds, 500 sessions). The lines that
// start with "| " are the rows of the summary table (bench/run.sh gathers them).
//
// - scene: one sender and two receivers, each a process of its own
//   (bench_session_peer), through a kvsession-server process, against a raw
//   TCP relay process of the same topology and the same bytes (read from the
//   same file, written to files by the receivers); peak resident memory
//   (VmHWM) of every process.
// - fanout: a profile change in a session of 50 until all 49 others have it,
//   against a plain broadcast relay in Node with the `ws` package
//   (scripts/bench-deps.sh installs it), 50 WebSocket clients in this process
//   in both cases, each editor's changes spaced by the server's profile
//   interval.
// - bytes: what the server's connections carry out (the kernel's count, by
//   iproute2's `ss`) for one rename with texts of full length, against the
//   changed entry sent to the others.
// - join: the join of a protected session against OpenSSL's PBKDF2 alone, at
//   the iteration count of the session's verifier.
// - capacity: how many sessions of 5 one server process takes and keeps
//   through a heartbeat, and its memory per connection; the clients share
//   127.0.0.1, so the per-address limits are raised to the whole run.
#include "kvBench.h"
#include "kvNetworkSessionService.h"
#include "kvScram.h"
#include "kvSessionCodec.h"
#include "kvSessionServerOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebSocket>

#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#ifndef KALVO_BENCH_SOURCE_DIR
#define KALVO_BENCH_SOURCE_DIR "."
#endif

namespace {

QString binary(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// A process of a topology, with the key=value lines it prints.
class Peer
{
public:
    Peer(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Standard error goes to a file: a pipe nobody reads would fill up
        // and stop the process at its next log line.
        m_errors.open();
        m_process.setStandardErrorFile(m_errors.fileName());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kalvo.*.info=false"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        m_process.waitForStarted();
    }
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    // Waits for a line `key=value` (or, with a pattern, a line matching it).
    QString wait(const QString& key, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            read();
            if (m_values.count(key))
                return m_values[key];
            if (m_process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs)
                return QString();
            m_process.waitForReadyRead(50);
        }
    }
    qint64 number(const QString& key, int timeoutMs = 60000) { return wait(key, timeoutMs).toLongLong(); }
    bool finish(int timeoutMs)
    {
        const bool done = m_process.waitForFinished(timeoutMs);
        read();
        return done && m_process.exitCode() == 0;
    }
    QString errors()
    {
        QFile file(m_errors.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    QProcess& process() { return m_process; }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(m_buffer.left(end)).trimmed();
            m_buffer.remove(0, end + 1);
            const int equals = line.indexOf(QLatin1Char('='));
            if (equals > 0 && !line.contains(QLatin1Char(' ')))
                m_values[line.left(equals)] = line.mid(equals + 1);
            const QRegularExpressionMatch serving =
                QRegularExpression(QStringLiteral("serving sessions at (\\S+)")).match(line);
            if (serving.hasMatch())
                m_values[QStringLiteral("url")] = serving.captured(1);
        }
    }

    QTemporaryFile m_errors;
    QProcess m_process;
    QByteArray m_buffer;
    std::map<QString, QString> m_values;
};

qint64 procField(qint64 pid, const char* file, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Server
{
    std::unique_ptr<Peer> process;
    QString url;
    explicit Server(const QStringList& options = {})
    {
        // A database of its own: the user's data folder may hold one of
        // another version, which the server would refuse to start with.
        process = std::make_unique<Peer>(binary("kvsession-server"),
                                         QStringList{"-p", "0", "--database", ":memory:"} + options);
        url = process->wait(QStringLiteral("url"), 10000);
    }
    qint64 pid() const { return process->pid(); }
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Percentiles
{
    double p50 = 0, p90 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {kvBench::percentile(values, 0.50), kvBench::percentile(values, 0.90), kvBench::percentile(values, 0.99)};
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

std::vector<QString> g_rows;

void row(const QString& text)
{
    g_rows.push_back(text);
}

// ------------------------------------------------------------------ scene

void writeScene(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 31 + (i >> 9));
    for (qint64 written = 0; written < size; written += block.size()) {
        block[0] = char(written >> 20); // no two blocks alike
        file.write(block.constData(), qMin<qint64>(block.size(), size - written));
    }
}

// Writes and removes `size` bytes in `folder`. A virtual machine may back
// its memory only when it is first touched, which made whichever run came
// first several times slower than the same run again: the files the runs
// write then get memory that was in use once already.
void warmMemory(const QString& folder, qint64 size)
{
    const QString path = folder + QStringLiteral("/warm.bin");
    writeScene(path, size);
    QFile::remove(path);
}

struct SceneRun
{
    double mibPerSecond = 0;
    QString peaks; // the processes' peak resident memory
    qint64 largestKib = 0;
    QString cpu;
    bool ok = false;
};

// Through the server: with the project's clients (kvNetworkSessionService,
// Qt WebSockets, hashing and checking), or with lean clients that frame by
// hand and hash nothing, as the raw relay's ends do (`lean`).
SceneRun projectScene(const QString& file, qint64 size, const QString& folder, bool lean)
{
    SceneRun run;
    Server server;
    if (server.url.isEmpty())
        return run;
    const QString link = server.url + QStringLiteral("/scene-bench");
    const QString port = server.url.section(QLatin1Char(':'), -1);
    std::vector<std::unique_ptr<Peer>> receivers;
    for (int i = 0; i < 2; ++i) {
        const QStringList arguments = lean
            ? QStringList{"leanreceive", port, "scene-bench", folder + QStringLiteral("/lean%1.bin").arg(i)}
            : QStringList{"receive", link, folder};
        receivers.push_back(std::make_unique<Peer>(binary("bench_session_peer"), arguments));
        if (receivers.back()->wait(QStringLiteral("joined_ns"), 20000).isEmpty())
            return run;
    }
    Peer sender(binary("bench_session_peer"),
                lean ? QStringList{"leansend", port, "scene-bench", file, "2"} : QStringList{"send", link, file, "2"});
    const qint64 start = sender.number(QStringLiteral("start_ns"), 30000);
    const int timeout = int(qMax<qint64>(60000, size / (1 << 20) * 200));
    qint64 end = 0;
    bool ok = start > 0 && sender.finish(timeout);
    std::vector<qint64> peaks{sender.number(QStringLiteral("hwm_kib"), 1000)};
    std::vector<qint64> cpu{sender.number(QStringLiteral("cpu_ms"), 1000)};
    for (auto& receiver : receivers) {
        ok = receiver->finish(timeout) && ok;
        ok = ok && receiver->number(QStringLiteral("bytes"), 1000) == size;
        end = qMax(end, receiver->number(QStringLiteral("end_ns"), 1000));
        peaks.push_back(receiver->number(QStringLiteral("hwm_kib"), 1000));
        cpu.push_back(receiver->number(QStringLiteral("cpu_ms"), 1000));
    }
    const qint64 serverPeak = procField(server.pid(), "status", "VmHWM:");
    run.ok = ok && end > start;
    run.mibPerSecond = run.ok ? double(size) / (1 << 20) / (double(end - start) / 1e9) : 0;
    // Where the time goes: each process's processor time against the transfer's wall time.
    const double wallMs = double(end - start) / 1e6;
    run.cpu = QStringLiteral("CPU over the transfer: server %1%, sender %2%, receivers %3% / %4%")
                  .arg(100.0 * kvBench::cpuSeconds(server.pid()) * 1000.0 / wallMs, 0, 'f', 0)
                  .arg(100.0 * double(cpu[0]) / wallMs, 0, 'f', 0)
                  .arg(100.0 * double(cpu[1]) / wallMs, 0, 'f', 0)
                  .arg(100.0 * double(cpu[2]) / wallMs, 0, 'f', 0);
    run.peaks = QStringLiteral("server %1, sender %2, receivers %3 / %4 MiB")
                    .arg(mib(serverPeak), 0, 'f', 1)
                    .arg(mib(peaks[0]), 0, 'f', 1)
                    .arg(mib(peaks[1]), 0, 'f', 1)
                    .arg(mib(peaks[2]), 0, 'f', 1);
    run.largestKib = qMax(serverPeak, *std::max_element(peaks.begin(), peaks.end()));
    if (!run.ok)
        std::fprintf(stderr, "project scene run failed: %s\n", qPrintable(sender.errors()));
    return run;
}

SceneRun rawScene(const QString& file, qint64 size, const QString& folder)
{
    SceneRun run;
    Peer relay(binary("bench_session_peer"), {"relay", "2"});
    const QString port = relay.wait(QStringLiteral("port"), 10000);
    if (port.isEmpty())
        return run;
    std::vector<std::unique_ptr<Peer>> receivers;
    for (int i = 0; i < 2; ++i) {
        receivers.push_back(std::make_unique<Peer>(
            binary("bench_session_peer"),
            QStringList{"rawreceive", port, folder + QStringLiteral("/raw%1.bin").arg(i), QString::number(size)}));
        receivers.back()->wait(QStringLiteral("joined_ns"), 10000);
    }
    relay.wait(QStringLiteral("receivers_ready"), 10000);
    Peer sender(binary("bench_session_peer"), {"rawsend", port, file});
    const qint64 start = sender.number(QStringLiteral("start_ns"), 10000);
    const int timeout = int(qMax<qint64>(60000, size / (1 << 20) * 100));
    bool ok = sender.finish(timeout) && relay.finish(timeout);
    std::vector<qint64> peaks{relay.number(QStringLiteral("hwm_kib"), 1000),
                              sender.number(QStringLiteral("hwm_kib"), 1000)};
    qint64 end = 0;
    for (auto& receiver : receivers) {
        ok = receiver->finish(timeout) && ok;
        end = qMax(end, receiver->number(QStringLiteral("end_ns"), 1000));
        peaks.push_back(receiver->number(QStringLiteral("hwm_kib"), 1000));
    }
    run.ok = ok && end > start;
    run.mibPerSecond = run.ok ? double(size) / (1 << 20) / (double(end - start) / 1e9) : 0;
    const double wallMs = double(end - start) / 1e6;
    run.cpu = QStringLiteral("CPU over the transfer: relay %1%, sender %2%, receivers %3% / %4%")
                  .arg(100.0 * double(relay.number(QStringLiteral("cpu_ms"), 1000)) / wallMs, 0, 'f', 0)
                  .arg(100.0 * double(sender.number(QStringLiteral("cpu_ms"), 1000)) / wallMs, 0, 'f', 0)
                  .arg(100.0 * double(receivers[0]->number(QStringLiteral("cpu_ms"), 1000)) / wallMs, 0, 'f', 0)
                  .arg(100.0 * double(receivers[1]->number(QStringLiteral("cpu_ms"), 1000)) / wallMs, 0, 'f', 0);
    run.peaks = QStringLiteral("relay %1, sender %2, receivers %3 / %4 MiB")
                    .arg(mib(peaks[0]), 0, 'f', 1)
                    .arg(mib(peaks[1]), 0, 'f', 1)
                    .arg(mib(peaks[2]), 0, 'f', 1)
                    .arg(mib(peaks[3]), 0, 'f', 1);
    run.largestKib = *std::max_element(peaks.begin(), peaks.end());
    return run;
}

// The median and the range of a few figures, as "m (lo to hi)".
QString medianAndRange(const std::vector<double>& values, int decimals, const QString& unit)
{
    if (values.empty())
        return QStringLiteral("none");
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1%4 (%2 to %3)")
        .arg(median(values), 0, 'f', decimals)
        .arg(*lo, 0, 'f', decimals)
        .arg(*hi, 0, 'f', decimals)
        .arg(unit);
}

void benchScene(bool quick)
{
    // The three ways in turn, a few rounds: on a shared machine one run of
    // each moves by tens of percent, and the ratio is taken within a round,
    // its runs minutes apart at most.
    const int rounds = quick ? 1 : 3;
    std::printf("\n== Scene transfer: one sender, two receivers, each its own process (%d rounds of the three ways, "
                "medians)\n",
                rounds);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kalvo-bench-XXXXXX"));
    const std::vector<qint64> sizes =
        quick ? std::vector<qint64>{qint64(64) << 20} : std::vector<qint64>{qint64(256) << 20, qint64(1) << 30};
    for (const qint64 size : sizes) {
        const QString file = dir.filePath(QStringLiteral("scene.bin"));
        writeScene(file, size);
        // The scene, the sender's cached copy and two receivers' files.
        warmMemory(dir.path(), 4 * size);
        const QString label = size >= (qint64(1) << 30) ? QStringLiteral("%1 GiB").arg(size >> 30)
                                                        : QStringLiteral("%1 MiB").arg(size >> 20);
        std::vector<double> projectSpeeds, leanSpeeds, rawSpeeds, ratios, leanRatios;
        SceneRun project, lean, raw;
        for (int round = 0; round < rounds; ++round) {
            project = projectScene(file, size, dir.path(), false);
            lean = projectScene(file, size, dir.path(), true);
            raw = rawScene(file, size, dir.path());
            std::printf("%-8s round %d: through kvsession-server %.1f MiB/s, with lean clients %.1f MiB/s, raw TCP "
                        "relay %.1f MiB/s\n",
                        qPrintable(label), round + 1, project.mibPerSecond, lean.mibPerSecond, raw.mibPerSecond);
            std::printf("%-8s   %s\n%-8s   lean clients: %s\n%-8s   %s\n", qPrintable(label), qPrintable(project.cpu),
                        qPrintable(label), qPrintable(lean.cpu), qPrintable(label), qPrintable(raw.cpu));
            projectSpeeds.push_back(project.mibPerSecond);
            leanSpeeds.push_back(lean.mibPerSecond);
            rawSpeeds.push_back(raw.mibPerSecond);
            if (raw.mibPerSecond > 0) {
                ratios.push_back(project.mibPerSecond / raw.mibPerSecond);
                leanRatios.push_back(lean.mibPerSecond / raw.mibPerSecond);
            }
        }
        std::printf("%-8s through kvsession-server %8.1f MiB/s   peak RSS: %s\n", qPrintable(label),
                    median(projectSpeeds), qPrintable(project.peaks));
        std::printf("%-8s   with lean clients      %8.1f MiB/s   peak RSS: %s\n", qPrintable(label), median(leanSpeeds),
                    qPrintable(lean.peaks));
        std::printf("%-8s raw TCP relay            %8.1f MiB/s   peak RSS: %s\n", qPrintable(label), median(rawSpeeds),
                    qPrintable(raw.peaks));
        std::printf("%-8s ratio %s, with lean clients %s\n", qPrintable(label),
                    qPrintable(medianAndRange(ratios, 2, QStringLiteral("x"))),
                    qPrintable(medianAndRange(leanRatios, 2, QStringLiteral("x"))));
        row(QStringLiteral("| scene %1, 1 sender, 2 receivers, through the server (medians of %2 rounds, the range "
                           "in brackets) | our clients: %3 MiB/s, %4; lean clients (framing by hand, no hashing, like "
                           "the raw relay's ends): %5 MiB/s, %6 | raw loopback TCP relay: %7 MiB/s | >= 0.7x |")
                .arg(label)
                .arg(rounds)
                .arg(median(projectSpeeds), 0, 'f', 0)
                .arg(medianAndRange(ratios, 2, QStringLiteral("x")))
                .arg(median(leanSpeeds), 0, 'f', 0)
                .arg(medianAndRange(leanRatios, 2, QStringLiteral("x")))
                .arg(medianAndRange(rawSpeeds, 0, QString())));
        QFile::remove(file);
    }
}

// ----------------------------------------------------------------- fan-out

// The rounds of a fan-out: one editor's change each, until every other has
// it. The server passes on a participant's profile changes at most once per
// interval (counted from its admission and from each change it passed on)
// and holds a quicker one back until the interval is over: a round that
// waited there would time the hold, not the delivery, as no client that
// changes its name now and then ever sees. So an editor's change starts
// only once the interval is over since it was admitted and since its last
// round ended, the wait outside the clock; each round's time-out ends with it.
class FanOutSchedule
{
public:
    explicit FanOutSchedule(int editors)
        : m_last(std::size_t(editors))
    {
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, &m_loop, [this] { m_loop.exit(1); });
    }
    QEventLoop& loop() { return m_loop; }
    // Everyone is admitted now.
    void begin()
    {
        for (QElapsedTimer& last : m_last)
            last.start();
    }
    // Runs `change` by `editor` and the event loop until loop().quit(); the
    // milliseconds from the change to the quit, or a negative number after 10 s.
    double run(int editor, const std::function<void()>& change)
    {
        QElapsedTimer& last = m_last[std::size_t(editor)];
        waitUntil([&] { return last.elapsed() > kvSessionServerOptions().profileIntervalMs; });
        // What the last round left (the echo to its editor) is not this one's time.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        change();
        m_timeout.start(10000);
        const int result = m_loop.exec();
        m_timeout.stop();
        const double ms = msSince(timer);
        last.start();
        return result == 0 ? ms : -1;
    }

private:
    QEventLoop m_loop;
    QTimer m_timeout;
    std::vector<QElapsedTimer> m_last;
};

Percentiles projectFanOut(int participants, int rounds)
{
    Server server;
    std::vector<std::unique_ptr<kvNetworkSessionService>> clients;
    for (int i = 0; i < participants; ++i) {
        auto client = std::make_unique<kvNetworkSessionService>();
        client->join(server.url + QStringLiteral("/fanout"), QStringLiteral("User %1").arg(i), QColor(0, 0, 0, 0),
                     QStringLiteral("Room"), QString(), 0);
        if (!client->isConnected())
            return {};
        clients.push_back(std::move(client));
    }
    waitUntil([&] {
        for (auto& c : clients)
            if (c->getUsers().size() != participants)
                return false;
        return true;
    });

    // Each client looks once per status change for the name being spread.
    quint32 target = 0;
    QString expected;
    int seen = 0;
    std::vector<char> has(clients.size(), 0);
    FanOutSchedule schedule(participants);
    QEventLoop& loop = schedule.loop();
    for (size_t i = 0; i < clients.size(); ++i) {
        kvNetworkSessionService* client = clients[i].get();
        QObject::connect(client, &kvSessionService::statusChanged, &loop, [&, i, client] {
            if (has[i] || target == 0 || client->getLocalUser().getUserId() == target)
                return;
            for (const kvdSessionUser& u : client->getUsers())
                if (u.getUserId() == target && u.getUserName() == expected) {
                    has[i] = 1;
                    if (++seen == participants - 1)
                        loop.quit();
                }
        });
    }
    std::vector<double> times;
    schedule.begin();
    for (int round = 0; round < rounds; ++round) {
        const int index = round % participants;
        kvNetworkSessionService* editor = clients[size_t(index)].get();
        const double ms = schedule.run(index, [&] {
            target = editor->getLocalUser().getUserId();
            expected = QStringLiteral("Renamed %1").arg(round);
            std::fill(has.begin(), has.end(), 0);
            seen = 0;
            editor->setUserName(expected);
        });
        target = 0;
        if (ms < 0)
            return {};
        times.push_back(ms);
    }
    return percentiles(times);
}

// The same server with lean clients (a WebSocket that says hello and counts
// what arrives, as the Node reference's clients do): the server's own share
// of the project's figure.
Percentiles leanFanOut(int participants, int rounds)
{
    Server server;
    std::vector<std::unique_ptr<QWebSocket>> clients;
    int round = -1;
    int seen = 0;
    int admitted = 0;
    QWebSocket* editor = nullptr;
    FanOutSchedule schedule(participants);
    QEventLoop& loop = schedule.loop();
    for (int i = 0; i < participants; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* s = socket.get();
        QObject::connect(s, &QWebSocket::connected, s, [s, i] {
            for (QAbstractSocket* tcp : s->findChildren<QAbstractSocket*>())
                tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            kvSessionMessage hello;
            hello.type = kvSessionMessage::Type::Hello;
            hello.version = kvSessionProtocol::Version;
            hello.sessionId = QStringLiteral("fanout-lean");
            hello.profile.name = QStringLiteral("User %1").arg(i);
            hello.profile.room = QStringLiteral("Room");
            s->sendBinaryMessage(kvSessionCodec::encode(hello));
        });
        QObject::connect(s, &QWebSocket::binaryMessageReceived, s, [&, s](const QByteArray& bytes) {
            kvSessionMessage message;
            QString error;
            if (!kvSessionCodec::decode(bytes, &message, &error, kvSessionProtocol::MaxServerMessageSize))
                return;
            if (message.type == kvSessionMessage::Type::Participants)
                ++admitted;
            if (message.type == kvSessionMessage::Type::Participant && s != editor
                && message.profile.name == QStringLiteral("Renamed %1").arg(round) && ++seen == participants - 1)
                loop.quit();
        });
        s->open(QUrl(QStringLiteral("ws://%1/session/fanout-lean").arg(server.url)));
        clients.push_back(std::move(socket));
        waitUntil([&] { return admitted == i + 1; }, 5000);
    }
    std::vector<double> times;
    schedule.begin();
    for (round = 0; round < rounds; ++round) {
        const int index = round % participants;
        kvSessionMessage profile;
        profile.type = kvSessionMessage::Type::Profile;
        profile.profile.name = QStringLiteral("Renamed %1").arg(round);
        profile.profile.room = QStringLiteral("Room");
        profile.profile.color = 0xFFE53935u;
        const QByteArray bytes = kvSessionCodec::encode(profile);
        const double ms = schedule.run(index, [&] {
            editor = clients[size_t(index)].get();
            seen = 0;
            editor->sendBinaryMessage(bytes);
        });
        if (ms < 0)
            return {};
        times.push_back(ms);
    }
    return percentiles(times);
}

Percentiles nodeFanOut(int participants, int rounds, int messageSize, QString* why)
{
    QProcess node;
    const quint16 port = kvBench::startNodeRelay(&node, 0, why);
    if (port == 0)
        return {};

    std::vector<std::unique_ptr<QWebSocket>> clients;
    int round = -1;
    int seen = 0;
    // Paced as the server's rounds are, so that both run the same schedule.
    FanOutSchedule schedule(participants);
    QEventLoop& loop = schedule.loop();
    for (int i = 0; i < participants; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* s = socket.get();
        QObject::connect(s, &QWebSocket::connected, s, [s] {
            for (QAbstractSocket* tcp : s->findChildren<QAbstractSocket*>())
                tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        QObject::connect(s, &QWebSocket::binaryMessageReceived, s, [&](const QByteArray& bytes) {
            qint32 tag = -1;
            if (bytes.size() >= 4)
                memcpy(&tag, bytes.constData(), 4);
            if (tag == round && ++seen == participants - 1)
                loop.quit();
        });
        s->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        clients.push_back(std::move(socket));
    }
    waitUntil([&] {
        for (auto& c : clients)
            if (c->state() != QAbstractSocket::ConnectedState)
                return false;
        return true;
    });
    std::vector<double> times;
    QByteArray message(messageSize, 'x');
    schedule.begin();
    for (round = 0; round < rounds; ++round) {
        const int index = round % participants;
        memcpy(message.data(), &round, 4);
        const double ms = schedule.run(index, [&] {
            seen = 0;
            clients[size_t(index)]->sendBinaryMessage(message);
        });
        if (ms < 0) {
            *why = QStringLiteral("the Node relay stopped relaying");
            break;
        }
        times.push_back(ms);
    }
    clients.clear();
    node.kill();
    node.waitForFinished();
    return percentiles(times);
}

void benchFanOut(bool quick)
{
    const int participants = 50;
    const int rounds = quick ? 60 : 300;
    std::printf("\n== A profile change reaching all %d others in a session of %d (%d rounds)\n", participants - 1,
                participants, rounds);
    kvSessionMessage change;
    change.type = kvSessionMessage::Type::Participant;
    change.profile.userId = 7;
    change.profile.name = QStringLiteral("Renamed 100");
    change.profile.color = 0xFFE53935u;
    change.profile.room = QStringLiteral("Room");
    change.profile.device = QStringLiteral("Desktop");
    const int messageSize = int(kvSessionCodec::encode(change).size());

    const Percentiles project = projectFanOut(participants, rounds);
    const Percentiles lean = leanFanOut(participants, rounds);
    QString why;
    const Percentiles node = nodeFanOut(participants, rounds, messageSize, &why);
    std::printf("kvsession-server          p50 %6.2f  p90 %6.2f  p99 %6.2f ms\n", project.p50, project.p90,
                project.p99);
    std::printf("kvsession-server, lean    p50 %6.2f  p90 %6.2f  p99 %6.2f ms  (clients that only count, as "
                "Node's)\n",
                lean.p50, lean.p90, lean.p99);
    if (why.isEmpty())
        std::printf("Node ws broadcast relay   p50 %6.2f  p90 %6.2f  p99 %6.2f ms  (messages of %d bytes)\n", node.p50,
                    node.p90, node.p99, messageSize);
    else
        std::printf("Node ws broadcast relay   not measured: %s\n", qPrintable(why));
    auto ratio = [](double a, double b) { return b > 0 ? QString::number(a / b, 'f', 2) + 'x' : QString("-"); };
    row(QStringLiteral("| a profile change reaching all 49 others in a session of 50 | p50 %1, p90 %2, p99 %3 ms "
                       "(%4, %5, %6); the server with clients that only count: p50 %7, p90 %8, p99 %9 ms (%10, %11, "
                       "%12) | Node `ws` broadcast relay: p50 %13, p90 %14, p99 %15 ms | <= 1.0x at p50, p90, p99 |")
            .arg(project.p50, 0, 'f', 2)
            .arg(project.p90, 0, 'f', 2)
            .arg(project.p99, 0, 'f', 2)
            .arg(ratio(project.p50, node.p50), ratio(project.p90, node.p90), ratio(project.p99, node.p99))
            .arg(lean.p50, 0, 'f', 2)
            .arg(lean.p90, 0, 'f', 2)
            .arg(lean.p99, 0, 'f', 2)
            .arg(ratio(lean.p50, node.p50), ratio(lean.p90, node.p90), ratio(lean.p99, node.p99))
            .arg(node.p50, 0, 'f', 2)
            .arg(node.p90, 0, 'f', 2)
            .arg(node.p99, 0, 'f', 2));
}

// ------------------------------------------------------------------ bytes

QString fullText(QChar c, int n)
{
    return QString(kvSessionProtocol::MaxTextLength, c).left(kvSessionProtocol::MaxTextLength - 3)
        + QString::number(n).rightJustified(3, QLatin1Char('0'));
}

qint64 frameSize(qint64 payload)
{
    return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10);
}

// What the server's sockets on `port` carried out so far (payload bytes of
// TCP, retransmissions not counted), as the kernel counts them: the server
// writes with sendmsg(), which /proc/<pid>/io does not count. -1 without
// iproute2's `ss`.
qint64 bytesSentFrom(const QString& url)
{
    const QString port = url.section(QLatin1Char(':'), -1);
    QProcess ss;
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-tinH"), QStringLiteral("state"), QStringLiteral("established"),
              QStringLiteral("( sport = :%1 )").arg(port)});
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        return -1;
    const QString out = QString::fromLatin1(ss.readAllStandardOutput());
    qint64 total = 0;
    static const QRegularExpression sent(QStringLiteral("bytes_sent:(\\d+)"));
    static const QRegularExpression again(QStringLiteral("bytes_retrans:(\\d+)"));
    for (auto it = sent.globalMatch(out); it.hasNext();)
        total += it.next().captured(1).toLongLong();
    for (auto it = again.globalMatch(out); it.hasNext();)
        total -= it.next().captured(1).toLongLong();
    return total;
}

void benchBytes()
{
    std::printf("\n== Bytes the server writes for one rename, texts of full length (256)\n");
    // No heartbeat pings during the count.
    Server server({"--heartbeat", "600000", "--max-participants", "64"});
    QString summary;
    for (const int n : {10, 50, 64}) {
        std::vector<std::unique_ptr<kvNetworkSessionService>> clients;
        for (int i = 0; i < n; ++i) {
            auto client = std::make_unique<kvNetworkSessionService>();
            client->setLocalDevice(fullText(QLatin1Char('d'), i), false);
            client->join(server.url + QStringLiteral("/bytes-%1").arg(n), fullText(QLatin1Char('n'), i),
                         QColor(0, 0, 0, 0), fullText(QLatin1Char('r'), i), QString(), 0);
            client->setLocalScene(fullText(QLatin1Char('s'), i), 0xC0FFEEu, QString());
            clients.push_back(std::move(client));
        }
        waitUntil([&] {
            for (auto& c : clients) {
                const QList<kvdSessionUser> users = c->getUsers();
                if (users.size() != n)
                    return false;
                for (const kvdSessionUser& u : users)
                    if (u.getProjectName().isEmpty())
                        return false;
            }
            return true;
        });
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > 300; });
        const qint64 before = bytesSentFrom(server.url);
        if (before < 0) {
            std::printf("iproute2's ss is missing: the bytes the server sends are not counted\n");
            return;
        }
        kvNetworkSessionService* editor = clients.front().get();
        const QString name = fullText(QLatin1Char('N'), 999);
        editor->setUserName(name);
        const quint32 id = editor->getLocalUser().getUserId();
        waitUntil([&] {
            for (auto& c : clients) {
                bool has = false;
                for (const kvdSessionUser& u : c->getUsers())
                    has = has || (u.getUserId() == id && u.getUserName() == name);
                if (!has)
                    return false;
            }
            return true;
        });
        quiet.restart();
        waitUntil([&] { return quiet.elapsed() > 200; });
        const qint64 written = bytesSentFrom(server.url) - before;

        // The changed entry, as the server encodes it, to each of the others.
        kvSessionMessage entry;
        entry.type = kvSessionMessage::Type::Participant;
        entry.profile = kvSessionParticipant{id,
                                             name,
                                             0xFFE53935u,
                                             fullText(QLatin1Char('r'), 0),
                                             fullText(QLatin1Char('s'), 0),
                                             0xC0FFEEu,
                                             false,
                                             fullText(QLatin1Char('d'), 0)};
        const qint64 one = frameSize(kvSessionCodec::encode(entry).size());
        const qint64 ideal = one * (n - 1);
        // What the whole list to everyone would have been.
        kvSessionMessage list;
        list.type = kvSessionMessage::Type::Participants;
        for (int i = 0; i < n; ++i)
            list.participants.append(entry.profile);
        const qint64 whole = frameSize(kvSessionCodec::encode(list).size()) * n;
        std::printf("%2d participants: server wrote %8lld bytes; the entry to the %d others: %8lld bytes "
                    "(%.2fx); the whole list to all: %9lld bytes\n",
                    n, static_cast<long long>(written), n - 1, static_cast<long long>(ideal),
                    double(written) / double(ideal), static_cast<long long>(whole));
        summary += QStringLiteral("%1%2: %3 B (%4x)")
                       .arg(summary.isEmpty() ? QString() : QStringLiteral("; "))
                       .arg(n)
                       .arg(written)
                       .arg(double(written) / double(ideal), 0, 'f', 2);
        for (auto& c : clients)
            c->leave();
        clients.clear();
    }
    row(QStringLiteral("| bytes the server sends for one rename, texts of full length, at 10 / 50 / 64 | %1 | "
                       "the changed entry to the n-1 others (the changer also gets its entry back: n/(n-1)) | "
                       "O(n) per change |")
            .arg(summary));
}

// ------------------------------------------------------------------- join

void benchJoin(bool quick)
{
    std::printf("\n== Join of a password-protected session, against OpenSSL's PBKDF2 alone\n");
    const int rounds = quick ? 5 : 15;
    Server server;
    std::vector<double> joins;
    std::vector<double> checks;
    for (int i = 0; i < rounds; ++i) {
        kvNetworkSessionService client;
        const QString link = client.createSecureLink(server.url, QStringLiteral("Blue-Falcon-42"));
        QElapsedTimer check;
        check.start();
        client.checkPassword(QStringLiteral("Blue-Falcon-42"), link);
        checks.push_back(msSince(check));
        QElapsedTimer timer;
        timer.start();
        client.join(link, QStringLiteral("Ann"), QColor(Qt::red), QString(), QStringLiteral("Blue-Falcon-42"), 0);
        joins.push_back(msSince(timer));
        if (!client.isConnected())
            std::fprintf(stderr, "protected join failed\n");
        client.leave();
    }
    // The reference does the work the session's verifier asks for: the
    // count and the salt size that createSecureLink registers.
    std::vector<double> openssl;
    const int iterations = kvScram::MinIterations;
    const QByteArray salt = kvScram::randomBytes(kvScram::SaltSize);
    unsigned char out[kvScram::KeySize];
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        PKCS5_PBKDF2_HMAC("Blue-Falcon-42", 14, reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
                          iterations, EVP_sha256(), sizeof(out), out);
        openssl.push_back(msSince(timer));
    }
    const double join = median(joins), local = median(checks), reference = median(openssl);
    std::printf("join, protected session     median %7.2f ms\n", join);
    std::printf("checkPassword (PBKDF2 alone) median %7.2f ms\n", local);
    std::printf("OpenSSL PKCS5_PBKDF2_HMAC    median %7.2f ms (SHA-256, %d iterations)\n", reference, iterations);
    row(QStringLiteral("| join of a password-protected session | join %1 ms (%2x), of it PBKDF2 %3 ms (%4x) | "
                       "OpenSSL's PBKDF2 alone, %6 iterations: %5 ms | PBKDF2 at OpenSSL's speed |")
            .arg(join, 0, 'f', 1)
            .arg(join / reference, 0, 'f', 2)
            .arg(local, 0, 'f', 1)
            .arg(local / reference, 0, 'f', 2)
            .arg(reference, 0, 'f', 1)
            .arg(iterations));
}

// --------------------------------------------------------------- capacity

struct CrowdRun
{
    qint64 admitted = 0, refused = 0, dropped = 0;
    double fillSeconds = 0;
    double idleCpuPercent = -1; // of one core, while every connection is held
    qint64 idleKib = 0, fullKib = 0, peakKib = 0;
};

// Fills `relayPid` at `url` with `sessions` sessions of `perSession` from
// `processes` crowd processes, then holds them: the relay's processor time
// over kIdleMs while nothing but the heartbeat happens, and how many were
// dropped in the hold.
CrowdRun runCrowd(qint64 relayPid, const QString& url, int sessions, int perSession, bool plain)
{
    constexpr int processes = 4;
    // A whole heartbeat after the last join before the window: each
    // connection's first ping sets up its write buffer (about a third of a
    // GiB of memory for 20,000), which is part of taking the connection,
    // not of holding it; both relays get the same.
    const int kSettleMs = kvSessionServerOptions().heartbeatIntervalMs + 1000;
    constexpr int kIdleMs = 10000;
    // Past one heartbeat after the idle window: every connection is pinged and answers.
    const int holdMs = kSettleMs + kIdleMs + 7000;
    CrowdRun run;
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 200; });
    run.idleKib = procField(relayPid, "status", "VmRSS:");
    std::vector<std::unique_ptr<Peer>> crowds;
    const int share = sessions / processes;
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < processes; ++p) {
        const int count = p == processes - 1 ? sessions - share * p : share;
        QStringList arguments{"crowd",
                              url,
                              QString::number(share * p),
                              QString::number(count),
                              QString::number(perSession),
                              QString::number(holdMs)};
        if (plain)
            arguments << QStringLiteral("plain");
        crowds.push_back(std::make_unique<Peer>(binary("bench_session_peer"), arguments));
    }
    for (auto& crowd : crowds) {
        run.admitted += crowd->number(QStringLiteral("admitted"), 300000);
        run.refused += crowd->number(QStringLiteral("refused"), 1000);
    }
    run.fillSeconds = msSince(timer) / 1000.0;
    run.fullKib = procField(relayPid, "status", "VmRSS:");
    QElapsedTimer idle;
    idle.start();
    waitUntil([&] { return idle.elapsed() > kSettleMs; }, 2 * kSettleMs);
    const double cpuBefore = kvBench::cpuSeconds(relayPid);
    idle.restart();
    waitUntil([&] { return idle.elapsed() > kIdleMs; }, 2 * kIdleMs);
    run.idleCpuPercent = 100.0 * (kvBench::cpuSeconds(relayPid) - cpuBefore) / (msSince(idle) / 1000.0);
    for (auto& crowd : crowds)
        run.dropped += crowd->number(QStringLiteral("dropped"), holdMs + 60000);
    run.peakKib = procField(relayPid, "status", "VmHWM:");
    return run;
}

void benchCapacity(bool quick)
{
    // As many as the open-file hard limit lets one server and this run's
    // client processes hold (the processes raise their soft limits to it).
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const qint64 hard = limit.rlim_max == RLIM_INFINITY ? qint64(1) << 30 : qint64(limit.rlim_max);
    const int perSession = 5;
    const int sessions = int(qMin<qint64>(quick ? 500 : 100000, (hard - 100) / perSession));
    std::printf("\n== Capacity and idle: %d sessions of %d in one server, joined from 4 client processes (open-file "
                "hard limit %lld)\n",
                sessions, perSession, static_cast<long long>(hard));
    // Every client comes from 127.0.0.1: that one address gets the whole
    // server, or the per-address share would be what is measured.
    Server server({"--max-sessions", QString::number(sessions), "--max-connections",
                   QString::number(sessions * perSession), "--max-connections-per-address",
                   QString::number(sessions * perSession), "--max-sessions-per-address", QString::number(sessions),
                   "--max-messages-per-address", QString::number(sessions * perSession * 60)});
    if (server.url.isEmpty()) {
        std::printf("the server did not start\n");
        return;
    }
    const QString limitNote = server.process->errors().trimmed();
    const CrowdRun project = runCrowd(server.pid(), server.url, sessions, perSession, false);
    const double perConnection =
        project.admitted > 0 ? double(project.fullKib - project.idleKib) / double(project.admitted) : 0;
    const qint64 held = (project.admitted - project.dropped) / perSession;
    std::printf("admitted %lld connections (%lld refused) in %.1f s; %lld dropped while held; idle CPU %.1f %% of a "
                "core\n",
                static_cast<long long>(project.admitted), static_cast<long long>(project.refused), project.fillSeconds,
                static_cast<long long>(project.dropped), project.idleCpuPercent);
    std::printf("server RSS idle %.1f MiB, full %.1f MiB, peak %.1f MiB: %.1f KiB per connection\n",
                mib(project.idleKib), mib(project.fullKib), mib(project.peakKib), perConnection);
    if (!limitNote.isEmpty())
        std::printf("server said: %s\n", qPrintable(limitNote));
    server.process.reset();

    // The reference: the same connections held by the Node relay, which
    // pings each as often as the server's heartbeat does.
    QProcess node;
    QString why;
    const quint16 port = kvBench::startNodeRelay(&node, kvSessionServerOptions().heartbeatIntervalMs, &why);
    CrowdRun reference;
    if (port != 0) {
        reference = runCrowd(node.processId(), QStringLiteral("127.0.0.1:%1").arg(port), sessions, perSession, true);
        std::printf("Node relay: %lld connections held (%lld dropped), idle CPU %.1f %% of a core\n",
                    static_cast<long long>(reference.admitted - reference.dropped),
                    static_cast<long long>(reference.dropped), reference.idleCpuPercent);
        node.kill();
        node.waitForFinished();
    } else {
        std::printf("no reference: %s\n", qPrintable(why));
    }
    row(QStringLiteral("| idle server CPU, %1 sessions of 5 held (the open-file hard limit %2) | %3 % of a core | Node "
                       "`ws` relay holding the same connections, pinging each every %4 ms: %5 % | < 5 % |")
            .arg(sessions)
            .arg(hard)
            .arg(project.idleCpuPercent, 0, 'f', 1)
            .arg(kvSessionServerOptions().heartbeatIntervalMs)
            .arg(reference.idleCpuPercent, 0, 'f', 1));
    row(QStringLiteral("| sessions of 5 held by one server (--max-sessions %1 --max-connections %2, the same per "
                       "address) | %3 sessions held of %1 tried (%4 connections, filled in %5 s, %6 refused, %7 "
                       "dropped over a heartbeat); %8 KiB per connection | Node `ws` relay: %9 connections held of %2 |"
                       " all held at the fd limit |")
            .arg(sessions)
            .arg(sessions * perSession)
            .arg(held)
            .arg(project.admitted)
            .arg(project.fillSeconds, 0, 'f', 1)
            .arg(project.refused)
            .arg(project.dropped)
            .arg(perConnection, 0, 'f', 1)
            .arg(reference.admitted - reference.dropped));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    QStringList parts;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--quick"))
            quick = true;
        else
            parts << a;
    }
    if (parts.isEmpty())
        parts = QStringList{"scene", "fanout", "bytes", "join", "capacity"};
    if (parts.contains(QLatin1String("scene")))
        benchScene(quick);
    if (parts.contains(QLatin1String("fanout")))
        benchFanOut(quick);
    if (parts.contains(QLatin1String("bytes")))
        benchBytes();
    if (parts.contains(QLatin1String("join")))
        benchJoin(quick);
    if (parts.contains(QLatin1String("capacity")))
        benchCapacity(quick);
    std::printf("\n");
    for (const QString& line : g_rows)
        std::printf("%s\n", qPrintable(line));
    return 0;
}
