// What the scene cache, resumed transfers and compression save, over a link
// limited to 100 Mbit/s with 20 ms of delay each way (a rate-limiting TCP
// proxy of this program's own, one in front of the sender and one in front of
// the receiver) and on loopback, each figure against a reference of the same
// run: the raw TCP relay of bench_session_peer, or the project without
// compression.
//
//   bench_transfer [--quick]                 runs it all and prints the figures
//   bench_transfer proxy <target port> <bytes a second> <delay ms>
//   bench_transfer send <link> <file> <cache|-> <features> <times>
//   bench_transfer receive <link> <folder> <cache|-> <features> <count> [half]
//
// A proxy prints port=, and on SIGUSR2 the bytes it carried so far
// (markN_up=, markN_down=), on SIGUSR1 it cuts every connection (a network
// that went away for a moment), on SIGTERM it prints up= and down= and ends.
// Nothing is asserted.
#include "kvBench.h"
#include "kvNetworkSessionService.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// This is 12,500,000 bytes a second, about 11.92 MiB/s, the most an uncompressed transfer through
// one proxied connection can keep up.
constexpr double kLinkBytesPerSecond = 100e6 / 8; // 100 Mbit/s
constexpr int kLinkDelayMs = 20;

// Prints one line in the form that Peer::read takes in, so a key must hold no space. The flush is
// needed because stdout is a pipe here and fully buffered: without it the parent would wait for a
// line still held in this process.
void report(const QString& key, qint64 value)
{
    std::printf("%s=%lld\n", qPrintable(key), static_cast<long long>(value));
    std::fflush(stdout);
}

// Finds the peak resident size in the kernel's status text: a line such as "VmHWM:  20480 kB"
// loses its six-character label, is trimmed and split, and gives 20480. Answers -1 when the file
// or the line is missing.
qint64 peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_transfer: %s\n", what);
    return 1;
}

// --- the link: a rate-limiting, delaying TCP proxy --------------------------

volatile std::sig_atomic_t g_cut = 0;
// A flag and not a count: two signals before the next tick give one mark, so whoever signals waits
// for the first mark before asking for another.
volatile std::sig_atomic_t g_mark = 0;
volatile std::sig_atomic_t g_stop = 0;

// One direction of one connection: bytes leave at the link's rate, each
// `delay` after it was its turn, and no more wait than the link and a
// router's buffer hold; beyond that the proxy stops reading, and TCP holds
// the sender back, as on a real link.
struct Pipe
{
    QTcpSocket* from = nullptr;
    QTcpSocket* to = nullptr;
    // Release times never fall from front to back, so pump needs to look only at the front.
    std::deque<std::pair<qint64, QByteArray>> queue; // release time (µs), bytes
    qint64 queued = 0;
    // When the link will have finished sending all that was accepted so far; in the past when it
    // is idle.
    qint64 freeAtUs = 0;
    qint64* counter = nullptr;
    // The source closed: the far end closes once what waits has left.
    bool sourceClosed = false;
};

// Accepts connections on a loopback port and joins each to the target through two Pipes, one per
// direction. The bytes move in pumpAll on the event loop, called by socket signals and by a 1 ms
// timer, so nothing needs a lock. The rate holds for each direction of each connection on its own;
// two connections do not share it.
class LinkProxy : public QObject
{
public:
    // The queue may hold what is under way during the delay plus 256 KiB: at 12,500,000 bytes a
    // second and 20 ms that is 250,000 + 262,144 = 512,144 bytes.
    LinkProxy(quint16 target, double rate, int delayMs)
        : m_target(target)
        , m_rate(rate)
        , m_delayUs(qint64(delayMs) * 1000)
        , m_queueLimit(qint64(rate * delayMs / 1000.0) + 256 * 1024)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &LinkProxy::accept);
        m_tick.setTimerType(Qt::PreciseTimer);
        connect(&m_tick, &QTimer::timeout, this, &LinkProxy::pumpAll);
        // The tick releases bytes whose time has come while no socket signals anything, and it
        // notices the signal flags on an idle link.
        m_tick.start(1);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            auto* upstream = new QTcpSocket(this);
            client->setParent(this);
            for (QTcpSocket* socket : {client, upstream}) {
                // A bounded read buffer makes Qt stop reading from the kernel once it is full, so
                // that TCP slows the sender. With the default, unlimited buffer the proxy would
                // take in everything at once, and m_queueLimit would hold nothing back.
                socket->setReadBufferSize(256 * 1024);
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            }
            auto up = std::make_shared<Pipe>();
            up->from = client;
            up->to = upstream;
            up->counter = &m_up;
            auto down = std::make_shared<Pipe>();
            down->from = upstream;
            down->to = client;
            down->counter = &m_down;
            m_pipes.push_back(up);
            m_pipes.push_back(down);
            connect(client, &QTcpSocket::disconnected, this, [this, up] {
                up->sourceClosed = true;
                pumpAll();
            });
            connect(upstream, &QTcpSocket::disconnected, this, [this, down] {
                down->sourceClosed = true;
                pumpAll();
            });
            for (QTcpSocket* socket : {client, upstream}) {
                connect(socket, &QTcpSocket::readyRead, this, &LinkProxy::pumpAll);
                connect(socket, &QTcpSocket::bytesWritten, this, &LinkProxy::pumpAll);
            }
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    // Moves one direction on by a step: writes what is due, reads more, then passes on a close.
    // Writing first lowers `queued`, which makes room for the reading in the same call.
    void pump(Pipe& pipe, qint64 now)
    {
        if (!pipe.from || !pipe.to)
            return;
        if (pipe.to->state() == QAbstractSocket::ConnectedState) {
            // Stops while 512 KiB wait in the socket, so that a slow receiver fills the limited
            // queue and not Qt's write buffer.
            while (!pipe.queue.empty() && pipe.queue.front().first <= now && pipe.to->bytesToWrite() < 512 * 1024) {
                pipe.to->write(pipe.queue.front().second);
                pipe.queued -= pipe.queue.front().second.size();
                pipe.queue.pop_front();
            }
        }
        while (pipe.queued < m_queueLimit && pipe.from->bytesAvailable() > 0) {
            const QByteArray data = pipe.from->read(qMin<qint64>(64 * 1024, m_queueLimit - pipe.queued));
            if (data.isEmpty())
                break;
            // A piece takes its turn after the one before it, or now if the link is idle. On an
            // idle link 65,536 bytes at 12,500,000 a second occupy 5,242 µs, so with the 20 ms
            // delay the piece leaves 25,242 µs from now; a second one of that size, read in the
            // same call, leaves 5,242 µs later.
            pipe.freeAtUs = qMax(now, pipe.freeAtUs) + qint64(double(data.size()) * 1e6 / m_rate);
            pipe.queue.emplace_back(pipe.freeAtUs + m_delayUs, data);
            // Bytes count when they are read, so those that a cut then throws away in the queue
            // are in the totals too.
            pipe.queued += data.size();
            *pipe.counter += data.size();
        }
        // Closes the far end only when nothing is left in the queue or the source's buffer, or the
        // tail of a transfer would be lost; disconnectFromHost itself still sends what was
        // written.
        if (pipe.sourceClosed && pipe.queue.empty() && pipe.from->bytesAvailable() == 0
            && pipe.to->state() == QAbstractSocket::ConnectedState)
            pipe.to->disconnectFromHost();
    }

    void pumpAll()
    {
        if (g_cut) {
            // Cleared first: abort can emit disconnected, whose handler calls pumpAll again, and a
            // flag still set would start a second cut and empty m_pipes under this loop.
            g_cut = 0;
            for (auto& pipe : m_pipes) {
                if (pipe->from)
                    pipe->from->abort();
                pipe->from = pipe->to = nullptr;
            }
            // Drops the queued bytes as well. The server goes on listening and the totals stay, so
            // a client can connect again through the same port and m_down covers both connections.
            m_pipes.clear();
        }
        if (g_mark) {
            g_mark = 0;
            ++m_marks;
            report(QStringLiteral("mark%1_up").arg(m_marks), m_up);
            report(QStringLiteral("mark%1_down").arg(m_marks), m_down);
        }
        if (g_stop) {
            report(QStringLiteral("up"), m_up);
            report(QStringLiteral("down"), m_down);
            QCoreApplication::exit(0);
            return;
        }
        const qint64 now = kvBench::nowUs();
        for (auto& pipe : m_pipes)
            pump(*pipe, now);
    }

    QTcpServer m_server;
    quint16 m_target;
    double m_rate;
    qint64 m_delayUs;
    qint64 m_queueLimit;
    QTimer m_tick;
    std::vector<std::shared_ptr<Pipe>> m_pipes;
    qint64 m_up = 0;
    qint64 m_down = 0;
    int m_marks = 0;
};

int runProxy(quint16 target, double rate, int delayMs)
{
    // The handlers must stand before the port is printed, since a parent may signal as soon as it
    // knows the port, and the default action of these signals ends the process. They only set a
    // flag, because printing or touching sockets is not allowed in a signal handler.
    std::signal(SIGUSR1, [](int) { g_cut = 1; });
    std::signal(SIGUSR2, [](int) { g_mark = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    LinkProxy proxy(target, rate, delayMs);
    report(QStringLiteral("port"), proxy.port());
    return QCoreApplication::exec();
}

// --- the participants ---------------------------------------------------------

void useCache(kvNetworkSessionService& client, const QString& cache)
{
    // The size, 16 GiB or 17,179,869,184, does not fit 32 bits, so the product starts from a
    // qint64.
    if (cache != QLatin1String("-"))
        client.enableSceneCache(cache, qint64(16) * 1024 * 1024 * 1024);
}

// Joins, waits for a receiver and sends the scene `times` times. The lines it prints are numbered
// by send, so that runProject can wait for each step of each send by its key.
int send(const QString& link, const QString& path, const QString& cache, quint32 features, int times)
{
    kvNetworkSessionService client;
    client.setOfferedFeatures(features);
    useCache(client, cache);
    client.join(link, QStringLiteral("Sender"), QColor(Qt::red), QString(), QString(), 0);
    if (!client.isConnected())
        return fail("the sender cannot join");
    client.setLocalScene(QStringLiteral("scene"), 1, path);
    QEventLoop loop;
    auto others = [&] { return client.getUsers().size() - 1; };
    QObject::connect(&client, &kvSessionService::statusChanged, &loop, [&] {
        if (others() >= 1)
            loop.quit();
    });
    // The receiver may have joined already, in which case no further change might come to end the
    // loop.
    if (others() < 1)
        loop.exec();
    int sentCount = 0;
    int hadIt = 0;
    QObject::connect(&client, &kvNetworkSessionService::sceneSent, &loop, [&](const QString&, int, int had) {
        ++sentCount;
        hadIt = had;
        loop.quit();
    });
    QObject::connect(&client, &kvNetworkSessionService::sceneTransferFailed, &loop,
                     [&](const QString& why) { std::fprintf(stderr, "bench_transfer: %s\n", qPrintable(why)); });
    for (int i = 1; i <= times; ++i) {
        // The next send starts when the benchmark says so (it reads the links' counters first).
        if (i > 1) {
            char line[16];
            // Blocks the whole process, network events included, until Peer::say writes a line;
            // its words do not matter. A null answer means that the input has ended.
            if (!std::fgets(line, sizeof(line), stdin))
                return fail("no word to send again");
        }
        report(QStringLiteral("start%1_ns").arg(i), kvBench::nowUs() * 1000);
        // Taken before the send, so a sceneSent that comes during the call itself is counted too.
        // The wait below is a loop because the statusChanged handler can also end exec.
        const int before = sentCount;
        client.sendSceneToAll();
        // A transfer cut by a drop is sent on by itself and ends in one sceneSent.
        while (sentCount == before)
            loop.exec();
        report(QStringLiteral("sent%1_ns").arg(i), kvBench::nowUs() * 1000);
        report(QStringLiteral("wire%1").arg(i), client.lastSceneWireBytes());
        report(QStringLiteral("had%1").arg(i), hadIt);
    }
    // Stay until the receivers leave: the last messages may still be on their way.
    QObject::connect(&client, &kvSessionService::statusChanged, &loop, [&] {
        if (others() < 1)
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (others() >= 1)
        loop.exec();
    report(QStringLiteral("hwm_kib"), peakKib());
    client.leave();
    // Gives the event loop 100 ms more, so that what leave() set going can still reach the socket.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
}

// Joins, tells runProject so, and stamps the end of each scene until `count` have come. Answers 1
// when ten minutes passed with fewer; a failed transfer is only printed and does not end the wait.
int receive(const QString& link, const QString& folder, const QString& cache, quint32 features, int count, bool half)
{
    kvNetworkSessionService client;
    client.setOfferedFeatures(features);
    useCache(client, cache);
    client.setDownloadDirectory(folder);
    client.join(link, QStringLiteral("Receiver"), QColor(Qt::blue), QString(), QString(), 0);
    if (!client.isConnected())
        return fail("the receiver cannot join");
    report(QStringLiteral("joined"), 1);
    QEventLoop loop;
    int received = 0;
    bool halfTold = false;
    QObject::connect(&client, &kvNetworkSessionService::sceneReceived, &loop, [&](const QString& path) {
        ++received;
        report(QStringLiteral("end%1_ns").arg(received), kvBench::nowUs() * 1000);
        report(QStringLiteral("bytes%1").arg(received), QFile(path).size());
        QFile::remove(path);
        if (received >= count)
            loop.quit();
    });
    QObject::connect(&client, &kvNetworkSessionService::sceneTransferProgress, &loop,
                     [&](bool sending, const QString&, qint64 bytes, qint64 size) {
                         // The flag keeps this to one line, at the first report at or past the
                         // half: 8,388,608 of 16,777,216 bytes.
                         if (half && !sending && !halfTold && bytes >= size / 2) {
                             halfTold = true;
                             report(QStringLiteral("half"), bytes);
                         }
                     });
    QObject::connect(&client, &kvNetworkSessionService::sceneTransferFailed, &loop,
                     [&](const QString& why) { std::fprintf(stderr, "bench_transfer: %s\n", qPrintable(why)); });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    report(QStringLiteral("hwm_kib"), peakKib());
    client.leave();
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return received >= count ? 0 : 1;
}

// --- the run ------------------------------------------------------------------

QString binary(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// A process of the topology, with the key=value lines it prints.
class Peer
{
public:
    // Standard error goes to a file, so a child that logs much cannot block on a full pipe, and
    // errors() can read it at the end. The parent runs no event loop: output is taken in only by
    // the blocking calls below.
    Peer(const QString& program, const QStringList& arguments)
    {
        m_errors.open();
        m_process.setStandardErrorFile(m_errors.fileName());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kalvo.*.info=false"));
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    // Kills what still runs, so leaving the scope of a run ends its whole topology.
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    // Answers the latest value of a key, at once if it was read before, or an empty string when
    // the process has ended or time is up. number() turns that into 0, which then fails the
    // comparison with the file's size.
    QString wait(const QString& key, int timeoutMs = 600000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Read before the state is checked, so a line printed just before the process ended is
            // still found.
            read();
            if (m_values.count(key))
                return m_values[key];
            if (m_process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
                std::fprintf(stderr, "bench_transfer: no %s from %s: %s\n", qPrintable(key),
                             qPrintable(m_process.program()), qPrintable(errors().right(2000)));
                return QString();
            }
            m_process.waitForReadyRead(20);
        }
    }
    qint64 number(const QString& key, int timeoutMs = 600000) { return wait(key, timeoutMs).toLongLong(); }
    void signal(int number) { ::kill(pid_t(pid()), number); }
    void say()
    {
        m_process.write("go\n");
        m_process.waitForBytesWritten(1000);
    }
    void finish()
    {
        m_process.waitForFinished(130000);
        read();
    }
    QString errors()
    {
        QFile file(m_errors.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    // Splits the output into lines and keeps an unfinished one in m_buffer for the next call.
    // `wire1=500` stores 500 under wire1; a line with a space is not taken as a value, so the
    // server's address, told in a sentence, is matched separately.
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

std::unique_ptr<Peer> proxyTo(quint16 port)
{
    return std::make_unique<Peer>(binary("bench_transfer"),
                                  QStringList{"proxy", QString::number(port), QString::number(kLinkBytesPerSecond),
                                              QString::number(kLinkDelayMs)});
}

// A text model as OBJ writes it: vertices of a wavy surface, then faces.
bool writeObj(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer;
    char line[96];
    const int side = 2000;
    qint64 written = 0;
    // `written` counts flushed bytes only, so vertices go on until the flushes reach half of the
    // file. A row holds 2000 of them: i = 2001 gives x = 0.01 and y = 0.01.
    for (int i = 0; written < size / 2; ++i) {
        const double x = (i % side) * 0.01, y = (i / side) * 0.01;
        buffer.append(line,
                      std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", x, y,
                                    0.25 * std::sin(x * 3.1) * std::cos(y * 1.7)));
        if (buffer.size() > (1 << 20)) {
            written += file.write(buffer);
            buffer.clear();
        }
    }
    // OBJ counts vertices from 1. A face names a vertex, the next one and the one a row further,
    // such as 1, 2 and 2001.
    for (qint64 i = 1; written + buffer.size() < size; ++i) {
        buffer.append(line,
                      std::snprintf(line, sizeof(line), "f %lld %lld %lld\n", static_cast<long long>(i),
                                    static_cast<long long>(i + 1), static_cast<long long>(i + side)));
        if (buffer.size() > (1 << 20)) {
            written += file.write(buffer);
            buffer.clear();
        }
    }
    // Trims the last piece to the exact size, in the middle of a line if need be, because the runs
    // compare byte counts.
    written += file.write(buffer.left(int(size - written)));
    return written == size;
}

// A binary STL of a wavy surface: normals and corners as 32-bit floats.
bool writeStl(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A binary STL has 84 bytes of header and count, then 50 for each triangle. For 16 MiB that is
    // 16,777,132 / 50 = 335,542 triangles, which leaves 32 bytes for the resize at the end to
    // fill.
    const quint32 triangles = quint32((size - 84) / 50);
    QByteArray header(80, ' ');
    header.replace(0, 10, "bench mesh");
    file.write(header);
    file.write(reinterpret_cast<const char*>(&triangles), 4);
    QByteArray buffer;
    const int side = 1500;
    auto z = [](float x, float y) {
        return 0.3f * std::sin(x * 2.3f) * std::cos(y * 1.3f) + 0.01f * std::sin(x * 97.0f);
    };
    for (quint32 t = 0; t < triangles; ++t) {
        const float x = float(t / 2 % side) * 0.013f, y = float(t / 2 / side) * 0.013f, d = 0.013f;
        const float corners[9] = {x, y, z(x, y), x + d, y, z(x + d, y), x, y + d, z(x, y + d)};
        const float ux = d, uz = corners[5] - corners[2], vy = d, vz = corners[8] - corners[2];
        // Cross product of the edges (ux, 0, uz) and (0, vy, vz). Its third part, ux * vy, is
        // above 0 for every triangle, so the length is never 0 in the division.
        float normal[3] = {-uz * vy, -ux * vz, ux * vy};
        const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        for (float& n : normal)
            n /= length;
        buffer.append(reinterpret_cast<const char*>(normal), 12);
        buffer.append(reinterpret_cast<const char*>(corners), 36);
        buffer.append("\0\0", 2);
        if (buffer.size() > (1 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    file.resize(size);
    return true;
}

// What one run measured; a figure the run does not take stays 0, such as linkBytes without links
// or the memory of a raw run.
struct Result
{
    double seconds = 0;
    qint64 wire = 0;       // scene bytes the sender put on the wire
    qint64 linkBytes = 0;  // what crossed the receiver's link, every message
    qint64 secondWire = 0; // the second send: scene bytes and what crossed the link
    qint64 secondLink = 0;
    qint64 senderKib = 0, receiverKib = 0;
    bool ok = false;
};

// The raw relay of bench_session_peer, through the links when limited.
Result runRaw(const QString& file, qint64 size, bool limited, QTemporaryDir& dir)
{
    Result result;
    Peer relay(binary("bench_session_peer"), {"relay", "1"});
    const quint16 relayPort = quint16(relay.number(QStringLiteral("port"), 10000));
    std::unique_ptr<Peer> senderLink, receiverLink;
    quint16 sendPort = relayPort, receivePort = relayPort;
    if (limited) {
        // Each end gets a proxy of its own, so a byte passes two links one after the other and is
        // delayed by 40 ms on its way.
        senderLink = proxyTo(relayPort);
        receiverLink = proxyTo(relayPort);
        sendPort = quint16(senderLink->number(QStringLiteral("port"), 10000));
        receivePort = quint16(receiverLink->number(QStringLiteral("port"), 10000));
    }
    Peer receiver(
        binary("bench_session_peer"),
        {"rawreceive", QString::number(receivePort), dir.filePath(QStringLiteral("raw.out")), QString::number(size)});
    // The sender starts only once the relay reports its receivers, so the measured time does not
    // cover their connecting.
    relay.wait(QStringLiteral("receivers_ready"), 10000);
    Peer sender(binary("bench_session_peer"), {"rawsend", QString::number(sendPort), file});
    const qint64 start = sender.number(QStringLiteral("start_ns"));
    const qint64 end = receiver.number(QStringLiteral("end_ns"));
    result.ok = receiver.number(QStringLiteral("bytes")) == size;
    result.seconds = double(end - start) / 1e9;
    result.wire = size;
    return result;
}

// kvsession-server, a sender and a receiver of the project, through the links
// when limited. `times` sends of the same file; `cut` drops the receiver's
// link once it holds half of the first.
Result runProject(const QString& file, qint64 size, bool limited, quint32 receiverFeatures, int times, bool cut,
                  QTemporaryDir& dir, const QString& tag)
{
    // `cut` and more than one send use receiverLink, which exists only when `limited` is set, so
    // both need it.
    Result result;
    Peer server(binary("kvsession-server"), {"-p", "0", "--scene-timeout", "60000", "--seat-grace", "60"});
    const QString url = server.wait(QStringLiteral("url"), 10000);
    const quint16 port = quint16(url.section(QLatin1Char(':'), -1).toUInt());
    std::unique_ptr<Peer> senderLink, receiverLink;
    QString sendVia = url, receiveVia = url;
    if (limited) {
        senderLink = proxyTo(port);
        receiverLink = proxyTo(port);
        sendVia = QStringLiteral("127.0.0.1:%1").arg(senderLink->number(QStringLiteral("port"), 10000));
        receiveVia = QStringLiteral("127.0.0.1:%1").arg(receiverLink->number(QStringLiteral("port"), 10000));
    }
    // The tag gives each run its own session, folder and caches. Three runs send the same OBJ
    // file, and with shared caches a later one could find the scene already there.
    const QString session = QStringLiteral("/bench-") + tag;
    const QString folder = dir.filePath(tag + QStringLiteral("-in"));
    QDir().mkpath(folder);
    QStringList receiverArguments{"receive",
                                  receiveVia + session,
                                  folder,
                                  dir.filePath(tag + QStringLiteral("-receiver-cache")),
                                  QString::number(receiverFeatures),
                                  QString::number(times)};
    if (cut)
        receiverArguments << QStringLiteral("half");
    Peer receiver(binary("bench_transfer"), receiverArguments);
    receiver.wait(QStringLiteral("joined"), 20000);
    // The sender offers KnownFeatures in each run; what differs between runs is the receiver's
    // offer.
    Peer sender(binary("bench_transfer"),
                {"send", sendVia + session, file, dir.filePath(tag + QStringLiteral("-sender-cache")),
                 QString::number(kvSessionProtocol::KnownFeatures), QString::number(times)});
    const qint64 start = sender.number(QStringLiteral("start1_ns"));
    if (cut) {
        receiver.wait(QStringLiteral("half"));
        receiverLink->signal(SIGUSR1);
    }
    const qint64 end = receiver.number(QStringLiteral("end1_ns"));
    result.ok = receiver.number(QStringLiteral("bytes1")) == size;
    result.wire = sender.number(QStringLiteral("wire1"));
    result.seconds = double(end - start) / 1e9;
    if (times > 1) {
        // The first send must be over and the mark printed before say() starts the second, so that
        // the first stays out of the difference. If the marks read 70,000,000 and 70,020,000,
        // secondLink is 20,000.
        sender.wait(QStringLiteral("sent1_ns"));
        receiverLink->signal(SIGUSR2);
        const qint64 before = receiverLink->number(QStringLiteral("mark1_down"));
        sender.say();
        receiver.wait(QStringLiteral("end2_ns"));
        result.secondWire = sender.number(QStringLiteral("wire2"));
        // The last acknowledgements and the like have arrived by now.
        sender.wait(QStringLiteral("sent2_ns"));
        receiverLink->signal(SIGUSR2);
        result.secondLink = receiverLink->number(QStringLiteral("mark2_down")) - before;
        result.ok = result.ok && receiver.number(QStringLiteral("bytes2")) == size;
    }
    // Both have printed their peak, and so are done with the scenes, before the link is stopped
    // and asked for its total.
    result.receiverKib = receiver.number(QStringLiteral("hwm_kib"));
    result.senderKib = sender.number(QStringLiteral("hwm_kib"));
    if (receiverLink) {
        receiverLink->signal(SIGTERM);
        result.linkBytes = receiverLink->number(QStringLiteral("down"), 10000);
    }
    return result;
}

// For 256 MiB in 20 s it answers 12.8; without a positive time, as when no end came, 0.
double mibPerSecond(qint64 size, const Result& r)
{
    return r.seconds > 0 ? double(size) / 1048576.0 / r.seconds : 0;
}

// Writes the two models, then runs the topologies one after another, each ended before the next
// begins, so that they do not compete for the machine. A failed transfer shows only as a note in
// the text; the result is 1 just when the models cannot be written.
int runAll(bool quick)
{
    QTemporaryDir dir;
    const qint64 mib = 1024 * 1024;
    const qint64 textSize = (quick ? 64 : 256) * mib;
    const qint64 binarySize = (quick ? 16 : 64) * mib;
    const QString obj = dir.filePath(QStringLiteral("model.obj"));
    const QString stl = dir.filePath(QStringLiteral("model.stl"));
    if (!writeObj(obj, textSize) || !writeStl(stl, binarySize))
        return fail("cannot write the models");
    const quint32 all = kvSessionProtocol::KnownFeatures;
    const quint32 noZstd = kvSessionProtocol::FeatureSceneAnswers;
    std::printf("Link: %.0f Mbit/s, %d ms each way, a proxy in front of the sender and one in front of the "
                "receiver.\n",
                kLinkBytesPerSecond * 8 / 1e6, kLinkDelayMs);
    std::fflush(stdout);

    const Result rawText = runRaw(obj, textSize, true, dir);
    const Result text = runProject(obj, textSize, true, all, 2, false, dir, QStringLiteral("text"));
    std::printf("text model (OBJ), %lld MiB: raw relay %.2f MiB/s, project %.2f MiB/s (%.2fx), %.1f %% of its "
                "bytes on the wire%s\n",
                static_cast<long long>(textSize / mib), mibPerSecond(textSize, rawText), mibPerSecond(textSize, text),
                mibPerSecond(textSize, text) / mibPerSecond(textSize, rawText), 100.0 * double(text.wire) / textSize,
                text.ok && rawText.ok ? "" : "  (A TRANSFER FAILED)");
    std::printf("the same scene a second time: %lld scene bytes, %lld bytes in all on the receiver's link "
                "(%.4f %% of the file)\n",
                static_cast<long long>(text.secondWire), static_cast<long long>(text.secondLink),
                100.0 * double(text.secondLink) / textSize);
    std::fflush(stdout);

    const Result rawBinary = runRaw(stl, binarySize, true, dir);
    // From here on the name hides the function binary() in this scope.
    const Result binary = runProject(stl, binarySize, true, all, 1, false, dir, QStringLiteral("binary"));
    std::printf("binary model (STL), %lld MiB: raw relay %.2f MiB/s, project %.2f MiB/s (%.2fx), %.1f %% of its "
                "bytes on the wire%s\n",
                static_cast<long long>(binarySize / mib), mibPerSecond(binarySize, rawBinary),
                mibPerSecond(binarySize, binary),
                mibPerSecond(binarySize, binary) / mibPerSecond(binarySize, rawBinary),
                100.0 * double(binary.wire) / binarySize, binary.ok && rawBinary.ok ? "" : "  (A TRANSFER FAILED)");
    std::fflush(stdout);

    // Without compression, so that the bytes on the link are bytes of the scene.
    const Result dropped = runProject(stl, binarySize, true, noZstd, 1, true, dir, QStringLiteral("drop"));
    // What was lost in the proxy's queue at the cut is counted too: up to 512,144 bytes for a
    // connection, which is 3.1 % of the 16 MiB of a quick run and 0.8 % of 64 MiB.
    std::printf("cut at half, %lld MiB: %.3fx the file crossed the receiver's link in all (every message, both "
                "connections), %.2f MiB/s%s\n",
                static_cast<long long>(binarySize / mib), double(dropped.linkBytes) / binarySize,
                mibPerSecond(binarySize, dropped), dropped.ok ? "" : "  (THE TRANSFER FAILED)");
    std::fflush(stdout);

    const Result rawLoop = runRaw(obj, textSize, false, dir);
    // This run and the next send the same file without links and differ in what the receiver
    // offers, so their ratio shows what compression costs or gains.
    const Result plainLoop = runProject(obj, textSize, false, noZstd, 1, false, dir, QStringLiteral("plain"));
    const Result zstdLoop = runProject(obj, textSize, false, all, 1, false, dir, QStringLiteral("zstd"));
    std::printf("loopback, text model %lld MiB: raw relay %.1f MiB/s, project without compression %.1f MiB/s, with "
                "%.1f MiB/s (%.2fx; %.1f %% of its bytes on the wire)%s\n",
                static_cast<long long>(textSize / mib), mibPerSecond(textSize, rawLoop),
                mibPerSecond(textSize, plainLoop), mibPerSecond(textSize, zstdLoop),
                mibPerSecond(textSize, zstdLoop) / mibPerSecond(textSize, plainLoop),
                100.0 * double(zstdLoop.wire) / textSize, plainLoop.ok && zstdLoop.ok ? "" : "  (A TRANSFER FAILED)");
    std::printf("peak RSS: sender %lld KiB, receiver %lld KiB (text, limited link); sender %lld KiB, receiver %lld KiB "
                "(loopback, compressed)\n",
                static_cast<long long>(text.senderKib), static_cast<long long>(text.receiverKib),
                static_cast<long long>(zstdLoop.senderKib), static_cast<long long>(zstdLoop.receiverKib));

    // Rows of bench/run.sh's summary (measure | project | reference | goal).
    std::printf("\n");
    // A reference without a positive time counts as 0 MiB/s, and the floating-point ratio then
    // prints as inf or nan rather than stopping the program.
    std::printf("| text model, 100 Mbit/s, 20 ms | %.2f MiB/s of model | raw relay %.2f MiB/s | >= 2x: %.2fx |\n",
                mibPerSecond(textSize, text), mibPerSecond(textSize, rawText),
                mibPerSecond(textSize, text) / mibPerSecond(textSize, rawText));
    std::printf("| binary model, 100 Mbit/s, 20 ms | %.2f MiB/s | raw relay %.2f MiB/s | >= 0.9x: %.2fx |\n",
                mibPerSecond(binarySize, binary), mibPerSecond(binarySize, rawBinary),
                mibPerSecond(binarySize, binary) / mibPerSecond(binarySize, rawBinary));
    std::printf("| the same scene again | %lld bytes on the link | the file, %lld bytes | < 1 %%: %.4f %% |\n",
                static_cast<long long>(text.secondLink), static_cast<long long>(textSize),
                100.0 * double(text.secondLink) / textSize);
    std::printf("| cut at half | %lld bytes on the link | the file, %lld bytes | <= 1.05x: %.3fx |\n",
                static_cast<long long>(dropped.linkBytes), static_cast<long long>(binarySize),
                double(dropped.linkBytes) / binarySize);
    std::printf("| loopback, text model | %.1f MiB/s compressed | %.1f MiB/s uncompressed | not slower: %.2fx |\n",
                mibPerSecond(textSize, zstdLoop), mibPerSecond(textSize, plainLoop),
                mibPerSecond(textSize, zstdLoop) / mibPerSecond(textSize, plainLoop));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    if (mode == QLatin1String("send") || mode == QLatin1String("receive")) {
        // The service draws device images: it needs a GUI application.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Reads QT_QPA_PLATFORM while it is constructed, so the variable has to be set before this
        // line.
        QGuiApplication app(argc, argv);
        if (mode == QLatin1String("send"))
            return send(arg(2), arg(3), arg(4), arg(5).toUInt(), arg(6).toInt());
        return receive(arg(2), arg(3), arg(4), arg(5).toUInt(), arg(6).toInt(), arg(7) == QLatin1String("half"));
    }
    QCoreApplication app(argc, argv);
    if (mode == QLatin1String("proxy"))
        return runProxy(quint16(arg(2).toUInt()), arg(3).toDouble(), arg(4).toInt());
    return runAll(mode == QLatin1String("--quick"));
}
