// One process of a benchmark topology, started by bench_kvSession: a
// participant that sends or receives a scene through kvsession-server, the
// parts of the raw TCP relay that the scene figure is measured against, or a
// crowd of connections for the capacity figure.
//
//   bench_session_peer send <server>/<session> <file> <receivers>
//   bench_session_peer receive <server>/<session> <folder>
//   bench_session_peer relay <receivers>
//   bench_session_peer rawsend <port> <file>
//   bench_session_peer rawreceive <port> <file> <bytes>
//   bench_session_peer leansend <port> <session> <file> <receivers>
//   bench_session_peer leanreceive <port> <session> <file>
//   bench_session_peer crowd <server> <first session> <sessions> <per session> <hold ms> [plain]
//     (plain: to the reference relay, which has no join: connected counts as admitted)
//
// It prints key=value lines on standard output: times on the monotonic clock
// that all processes of the machine share (`*_ns`), and its own peak resident
// memory (`hwm_kib`). Nothing is asserted.
#include "kvBenchClientFrames.h"
#include "kvNetworkSessionService.h"
#include "kvSessionCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Each process reads CLOCK_MONOTONIC, so a start_ns from the sender can be subtracted from an
// end_ns of a receiver on the same machine. Widening tv_sec before the multiplication keeps the
// product in 64 bits: 2 s and 5 ns give 2000000005.
qint64 nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Finds the VmHWM line, drops the six characters of its label, trims the padding and keeps the
// first word, so "VmHWM:   5120 kB" yields 5120. A result of -1 means the figure was not
// available, not that no memory was used.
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

// User plus system time of the whole process, all threads included. Microseconds are summed before
// the division so that no fraction is lost twice: 1.6 s user and 0.7 s system give 1000 + 1300000
// / 1000 = 2300 ms.
qint64 cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The flush matters when standard output is a pipe, which stdio buffers in full: whoever waits for
// a line such as port or joined_ns would otherwise see it only when the process ends.
void report(const char* key, qint64 value)
{
    std::printf("%s=%lld\n", key, static_cast<long long>(value));
    std::fflush(stdout);
}

// Writes to standard error so that the key=value lines stay parseable, and returns 1 so that a
// caller can leave with `return fail(...)`.
int fail(const char* what)
{
    std::fprintf(stderr, "bench_session_peer: %s\n", what);
    return 1;
}

// --- the project's client ----------------------------------------------------

int sendScene(const QString& link, const QString& path, int receivers)
{
    kvNetworkSessionService client;
    client.join(link, QStringLiteral("Sender"), QColor(Qt::red), QString(), QString(), 0);
    if (!client.isConnected())
        return fail("the sender cannot join");
    client.setLocalScene(QStringLiteral("scene"), 1, path);
    QEventLoop loop;
    // The user list is taken to include the sender itself, hence the extra one: with 3 receivers
    // the loop ends at 4 users.
    auto check = [&] {
        if (client.getUsers().size() >= receivers + 1)
            loop.quit();
    };
    const QMetaObject::Connection arrivals = QObject::connect(&client, &kvSessionService::statusChanged, &loop, check);
    // Receivers may have joined before the connection above was made, and then no further
    // statusChanged would come. The check is posted rather than called because a quit() issued
    // before exec() has no effect.
    QTimer::singleShot(0, &loop, check);
    QTimer timeout;
    timeout.setSingleShot(true);
    // Exit code 1 tells the timeout apart from quit(), which makes exec() return 0.
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    timeout.start(60000);
    if (loop.exec() != 0)
        return fail("the receivers did not arrive");
    // The same loop runs again for the transfer, and a timer left running would end that run after
    // the rest of its 60 seconds.
    timeout.stop();
    // With everybody present the check holds on each status change, so leaving it connected would
    // quit the transfer loop at once.
    QObject::disconnect(arrivals);

    bool ok = false;
    QObject::connect(&client, &kvNetworkSessionService::sceneSent, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&client, &kvNetworkSessionService::sceneTransferFailed, &loop, [&](const QString& why) {
        std::fprintf(stderr, "bench_session_peer: %s\n", qPrintable(why));
        loop.quit();
    });
    // Taken only after all receivers are present, so process start and joining are not part of the
    // transfer time.
    report("start_ns", nowNs());
    client.sendSceneToAll();
    loop.exec();
    report("sent_ns", nowNs());
    // The last messages may still wait in the socket: stay until the
    // receivers have their scene and leave.
    QObject::connect(&client, &kvSessionService::statusChanged, &loop, [&] {
        // One user left means only the sender remains.
        if (client.getUsers().size() <= 1)
            loop.quit();
    });
    // Bounds the wait, so a receiver that never leaves cannot keep this process alive.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // If the receivers have already gone there is no status change left to wait for, and after a
    // failed transfer there is nothing to wait for.
    if (ok && client.getUsers().size() > 1)
        loop.exec();
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    client.leave();
    // Keeps the event loop turning briefly after leave(), so that what it queued on the socket has
    // a chance to go out before the process ends.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return ok ? 0 : 1;
}

// Success is judged by `bytes`: it stays -1 until a scene arrives, so a failed transfer exits with
// 1, while an empty scene of 0 bytes still counts as received. There is no timeout here; the loop
// runs until the service reports a scene or a failure.
int receiveScene(const QString& link, const QString& folder)
{
    kvNetworkSessionService client;
    // Set before joining, so the folder is in place before any scene can arrive.
    client.setDownloadDirectory(folder);
    client.join(link, QStringLiteral("Receiver"), QColor(Qt::blue), QString(), QString(), 0);
    if (!client.isConnected())
        return fail("a receiver cannot join");
    report("joined_ns", nowNs());
    QEventLoop loop;
    qint64 bytes = -1;
    QObject::connect(&client, &kvNetworkSessionService::sceneReceived, &loop, [&](const QString& path) {
        // The time is taken first, so that looking up the size and deleting the file are not
        // counted. No end_ns line is printed when the transfer fails.
        report("end_ns", nowNs());
        bytes = QFile(path).size();
        QFile::remove(path);
        loop.quit();
    });
    QObject::connect(&client, &kvNetworkSessionService::sceneTransferFailed, &loop, [&](const QString& why) {
        std::fprintf(stderr, "bench_session_peer: %s\n", qPrintable(why));
        loop.quit();
    });
    loop.exec();
    report("bytes", bytes);
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    client.leave();
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return bytes >= 0 ? 0 : 1;
}

// --- the raw relay: the same bytes, the same topology, nothing else ------------

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The port in the zeroed address is 0, which lets the kernel pick a free one; getsockname() then
// reads back which it was. This way parallel runs do not collide on a fixed number. Returns the
// listening descriptor, which the caller owns, or -1.
int listenLoopback(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

// Returns a connected blocking socket that the caller owns, or -1. The raw and the lean clients
// both use it, so they run with the same socket options.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return -1;
    // Without TCP_NODELAY, small writes such as a hello or an acknowledgement could be held back
    // while earlier data is unacknowledged, which would add delay to the measurement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// Roles are decided by connection order alone: the first `receivers` connections get the data and
// the next one supplies it. The raw sender must therefore not be started before receivers_ready is
// printed, or it would be taken for a receiver.
int relay(int receivers)
{
    quint16 port = 0;
    const int listener = listenLoopback(&port);
    if (listener < 0)
        return fail("the relay cannot listen");
    report("port", port);
    std::vector<int> out;
    for (int i = 0; i < receivers; ++i)
        out.push_back(::accept(listener, nullptr, nullptr));
    report("receivers_ready", 1);
    const int in = ::accept(listener, nullptr, nullptr);
    // Forwards what it reads to every receiver before reading on: the
    // slowest receiver paces the sender, and memory stays one buffer.
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    for (;;) {
        // A read may return any amount up to 1 MiB, and exactly those n bytes are passed on. Zero
        // means the sender has closed its side, which is the normal end.
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (int fd : out)
            if (!writeAll(fd, buffer.data(), n))
                return fail("the relay cannot write");
        total += n;
    }
    // Closing the connections gives the receivers an end of stream, so one still waiting for more
    // bytes stops instead of blocking.
    for (int fd : out)
        ::close(fd);
    report("bytes", total);
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    return 0;
}

// The stream has no framing or length; closing the socket is what tells the relay that the file is
// complete. sent_ns marks when the kernel has taken the last bytes, not when receivers have them,
// so delivery has to be judged by their end_ns.
int rawSend(quint16 port, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("the raw sender cannot read the file");
    const int fd = connectLoopback(port);
    if (fd < 0)
        return fail("the raw sender cannot connect");
    std::vector<char> buffer(1 << 20);
    report("start_ns", nowNs());
    for (;;) {
        const qint64 n = file.read(buffer.data(), qint64(buffer.size()));
        if (n <= 0)
            break;
        if (!writeAll(fd, buffer.data(), n))
            return fail("the raw sender cannot write");
    }
    ::close(fd);
    report("sent_ns", nowNs());
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    return 0;
}

// Since the stream carries no length, the caller passes the expected byte count and reading stops
// there rather than at the end of stream. An early close leaves `total` short and the exit code is
// 1.
int rawReceive(quint16 port, const QString& path, qint64 expected)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail("the raw receiver cannot write its file");
    const int fd = connectLoopback(port);
    if (fd < 0)
        return fail("the raw receiver cannot connect");
    report("joined_ns", nowNs());
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    while (total < expected) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        file.write(buffer.data(), n);
        total += n;
    }
    // Closing flushes QFile's own buffer, so end_ns includes handing the whole file to the system,
    // as the lean receiver also does.
    file.close();
    report("end_ns", nowNs());
    ::close(fd);
    QFile::remove(path);
    report("bytes", total);
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    return total == expected ? 0 : 1;
}

// --- lean protocol clients: the server's relay without Qt's client costs --------

// One WebSocket client over a plain blocking socket, framed by hand: what
// the server does with a scene is then what is measured, not how fast Qt's
// client masks, decodes and hashes.
class LeanSocket
{
public:
    // Sends the HTTP upgrade and reads until the end of the response headers is in the buffer.
    // Bytes after that point may already be the server's first frames, so only the headers are
    // removed. The session id goes into the path as Latin-1.
    bool open(quint16 port, const QString& sessionId)
    {
        m_fd = connectLoopback(port);
        if (m_fd < 0)
            return false;
        const QByteArray request = kvBenchClientFrames::upgradeRequest("/session/" + sessionId.toLatin1());
        if (!writeAll(m_fd, request.constData(), request.size()))
            return false;
        bool upgraded = false;
        int end = -1;
        while ((end = kvBenchClientFrames::upgradeEnd(m_buffer.constData(), m_buffer.size(), &upgraded)) < 0)
            if (!fill())
                return false;
        m_buffer.remove(0, end);
        return upgraded;
    }
    // Sends one binary message whose payload sits at `frame` after room
    // for the longest header (kHeaderRoom bytes), masking it in place.
    static constexpr int kHeaderRoom = kvBenchClientFrames::HeaderRoom;
    bool sendPrepared(QByteArray& frame, int opcode = kvBenchClientFrames::Binary)
    {
        // seal() returns where the finished header begins, since a short header does not fill the
        // reserved room; the unused bytes before it are not sent. The counter gives each frame a
        // different masking value.
        const int at = kvBenchClientFrames::seal(&frame, opcode, 0x9e3779b9u * quint32(++m_frames));
        return writeAll(m_fd, frame.constData() + at, frame.size() - at);
    }
    bool send(const kvSessionMessage& message)
    {
        // The encoded message is appended after the reserved room, the layout that sendPrepared()
        // needs.
        QByteArray frame(kHeaderRoom, '\0');
        frame += kvSessionCodec::encode(message);
        return sendPrepared(frame);
    }
    // The next data message (pings answered on the way); false at the end.
    bool next(QByteArray* message, bool wait = true)
    {
        for (;;) {
            int opcode = 0;
            if (take(&opcode, message)) {
                if (opcode == kvBenchClientFrames::Ping) {
                    // The payload is copied into a frame of its own, because it still lies in the
                    // receive buffer and sending masks the data in place.
                    QByteArray pong(kHeaderRoom, '\0');
                    pong += *message;
                    sendPrepared(pong, kvBenchClientFrames::Pong);
                    continue;
                }
                if (opcode == kvBenchClientFrames::Close)
                    return false;
                return true;
            }
            if (!wait && !readable())
                return false;
            if (!fill())
                return false;
        }
    }
    int fd() const { return m_fd; }

private:
    bool readable() const
    {
        // A timeout of 0 makes this a pure query. A closed connection also counts as readable, and
        // the fill() that follows then finds the end.
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    bool fill()
    {
        // Reads as the raw receiver does, up to 1 MiB at a time, after what
        // is still unread; what was taken moves out once it is most.
        if (m_start > 0 && m_start >= m_buffer.size() / 2) {
            // Moving only once at least half is consumed keeps copying cheap: with 600 of 1000
            // bytes taken 400 move, with 400 taken nothing moves yet.
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
        const int at = m_buffer.size();
        m_buffer.resize(at + (1 << 20));
        const ssize_t n = ::read(m_fd, m_buffer.data() + at, 1 << 20);
        // The buffer was enlarged for a full read, so it is cut back to what arrived. An error
        // gives -1, which counts as 0 and restores the former size.
        m_buffer.resize(at + int(qMax<ssize_t>(0, n)));
        return n > 0;
    }
    // One whole frame from the buffer; the payload stays in the buffer,
    // valid until the next fill().
    bool take(int* opcode, QByteArray* payload)
    {
        const char* data = nullptr;
        qint64 length = 0;
        // A result of 0 means the frame is still incomplete; nothing is consumed, and next() reads
        // more and tries again. Otherwise it is the length of header and payload together, by
        // which m_start moves on.
        const qint64 used = kvBenchClientFrames::take(m_buffer.constData() + m_start, m_buffer.size() - m_start, opcode,
                                                      &data, &length);
        if (used == 0)
            return false;
        *payload = QByteArray::fromRawData(data, int(length));
        m_start += int(used);
        return true;
    }

    int m_fd = -1;
    QByteArray m_buffer;
    int m_start = 0;
    quint64 m_frames = 0;
};

// Says hello and then blocks until `members` participants are known, the caller included. A full
// list sets the count and a single arrival adds one: waiting for 4, a list of 2 and two arrivals
// are enough. Refusal or a lost connection gives false.
bool leanJoin(LeanSocket* socket, quint16 port, const QString& sessionId, const QString& name, int members)
{
    if (!socket->open(port, sessionId))
        return false;
    kvSessionMessage hello;
    hello.type = kvSessionMessage::Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = sessionId;
    hello.profile.name = name;
    if (!socket->send(hello))
        return false;
    int present = 0;
    QByteArray bytes;
    while (present < members && socket->next(&bytes)) {
        kvSessionMessage m;
        // Messages that do not decode are passed over, so only recognised ones affect the count.
        if (!kvSessionCodec::decode(bytes, &m, nullptr, kvSessionProtocol::MaxServerMessageSize))
            continue;
        if (m.type == kvSessionMessage::Type::Participants)
            present = m.participants.size();
        else if (m.type == kvSessionMessage::Type::Participant)
            ++present;
        else if (m.type == kvSessionMessage::Type::Refused)
            return false;
    }
    return present >= members;
}

int leanSend(quint16 port, const QString& sessionId, const QString& path, int receivers)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("the lean sender cannot read the file");
    LeanSocket socket;
    // Waiting for receivers + 1 members means that no receiver joins after the offer has gone out.
    if (!leanJoin(&socket, port, sessionId, QStringLiteral("Sender"), receivers + 1))
        return fail("the lean sender cannot join");
    const qint64 size = file.size();
    constexpr quint32 kId = 1;
    report("start_ns", nowNs());
    kvSessionMessage offer;
    offer.type = kvSessionMessage::Type::SceneOffer;
    offer.transferId = kId;
    offer.fileName = QStringLiteral("scene.bin");
    offer.size = size;
    socket.send(offer);
    qint64 sent = 0;
    qint64 acked = 0;
    // The chunk as our encoder writes it, laid out once: t, id, off, data.
    QByteArray prefix = QByteArray::fromHex("a46174") + QByteArray("\x6bscene-chunk") + QByteArray::fromHex("62696401")
        + QByteArray::fromHex("636f66661b0000000000000000") + QByteArray::fromHex("6464617461");
    // Counted back from the end: 5 bytes of the closing part and the 8 bytes of the offset itself.
    // The prefix is 37 bytes long, so the offset starts at 24. A change to the tail of the prefix
    // has to be matched here. The transfer id is fixed in the prefix as well, so it must agree
    // with kId.
    const int offAt = prefix.size() - 5 - 8;
    // With `wait` true it blocks for the first message only, then takes whatever else is ready
    // without blocking. The highest offset wins, so a late, lower acknowledgement cannot move
    // `acked` back. Returns false when the transfer is aborted.
    auto readAcks = [&](bool wait) {
        QByteArray bytes;
        while (socket.next(&bytes, wait)) {
            kvSessionMessage m;
            if (kvSessionCodec::decode(bytes, &m, nullptr, kvSessionProtocol::MaxServerMessageSize)
                && m.type == kvSessionMessage::Type::SceneAck)
                acked = qMax(acked, m.offset);
            else if (m.type == kvSessionMessage::Type::SceneAbort)
                return false;
            wait = false;
        }
        return true;
    };
    while (sent < size) {
        // Flow control: a chunk goes out only while fewer than SceneWindow bytes are
        // unacknowledged, so the amount in flight stays below the window plus one chunk.
        while (sent - acked >= kvSessionProtocol::SceneWindow)
            if (!readAcks(true))
                return fail("the lean sender was stopped");
        // The last chunk is the remainder: with a chunk size of 4, a file of 10 bytes goes out as
        // 4, 4 and 2.
        const int n = int(qMin<qint64>(kvSessionProtocol::SceneChunkSize, size - sent));
        QByteArray frame(LeanSocket::kHeaderRoom, '\0');
        // Overwrites the 8 offset bytes, most significant first: 65536 becomes 00 00 00 00 00 01
        // 00 00. This must happen before the prefix is appended to the frame.
        for (int shift = 56, i = 0; shift >= 0; shift -= 8, ++i)
            prefix[offAt + i] = char(quint64(sent) >> shift);
        frame += prefix;
        frame += char(0x5a);
        // The data length follows as 4 bytes, again most significant first, so 65536 is written as
        // 00 01 00 00.
        for (int shift = 24; shift >= 0; shift -= 8)
            frame += char(quint32(n) >> shift);
        const int at = frame.size();
        // The file is read straight into the frame behind its header, which saves a copy per
        // chunk.
        frame.resize(at + n);
        if (file.read(frame.data() + at, n) != n)
            return fail("the lean sender cannot read the file");
        if (!socket.sendPrepared(frame))
            return fail("the lean sender cannot write");
        sent += n;
        // Picks up acknowledgements that have already arrived, so the window usually moves on
        // before the sender would have to block for it.
        readAcks(false);
    }
    kvSessionMessage done;
    done.type = kvSessionMessage::Type::SceneDone;
    done.transferId = kId;
    // Not hashed, as the raw sender hashes nothing: the server does not check it.
    done.sha256 = QByteArray(kvSessionProtocol::Sha256Size, '\0');
    socket.send(done);
    // Sending is over only when the acknowledged offset reaches the file size, so sent_ns here
    // covers more than handing the bytes to the kernel, unlike in rawSend().
    while (acked < size)
        if (!readAcks(true))
            return fail("the lean sender lost the server");
    report("sent_ns", nowNs());
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    ::close(socket.fd());
    return 0;
}

int leanReceive(quint16 port, const QString& sessionId, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail("the lean receiver cannot write its file");
    LeanSocket socket;
    // One member is enough, the receiver itself, so it need not wait for the others.
    if (!leanJoin(&socket, port, sessionId, QStringLiteral("Receiver"), 1))
        return fail("the lean receiver cannot join");
    report("joined_ns", nowNs());
    qint64 total = 0;
    bool done = false;
    QByteArray bytes;
    while (!done && socket.next(&bytes)) {
        kvSessionMessage m;
        if (!kvSessionCodec::decode(bytes, &m, nullptr, kvSessionProtocol::MaxServerMessageSize))
            continue;
        if (m.type == kvSessionMessage::Type::SceneChunk) {
            file.write(m.data);
            total += m.data.size();
            kvSessionMessage ack;
            ack.type = kvSessionMessage::Type::SceneAck;
            ack.transferId = m.transferId;
            ack.from = m.from;
            // The acknowledgement carries the running total, not the chunk size: after two chunks
            // of 100 bytes it says 200. The sender compares it with its own count of sent bytes,
            // so it has to be cumulative.
            ack.offset = total;
            socket.send(ack);
        } else if (m.type == kvSessionMessage::Type::SceneDone || m.type == kvSessionMessage::Type::SceneAbort) {
            // Both messages end the loop, but only SceneDone counts as success; after an abort the
            // exit code is 1.
            done = m.type == kvSessionMessage::Type::SceneDone;
            break;
        }
    }
    file.close();
    report("end_ns", nowNs());
    QFile::remove(path);
    report("bytes", total);
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    ::close(socket.fd());
    return done ? 0 : 1;
}

// --- capacity: many sessions of a few participants ------------------------------

// Joins `sessions` sessions of `perSession` lean participants (a WebSocket and
// the protocol's hello, nothing else), a few connections in flight at a time,
// holds them for `holdMs` while answering the server's pings, and reports how
// many were admitted and how many the server dropped meanwhile.
int crowd(const QString& server, int firstSession, int sessions, int perSession, int holdMs, bool plain)
{
    // Every connection needs a descriptor, and the usual soft limit would cap the crowd before the
    // server does. A process may raise its soft limit up to the hard one without privileges.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    struct Member
    {
        std::unique_ptr<QWebSocket> socket;
        bool welcomed = false;
        bool listed = false;
        bool closed = false;
    };
    const int total = sessions * perSession;
    // Sized once and never resized, because the handlers below keep references into it while
    // further connections are opened.
    std::vector<Member> members(static_cast<size_t>(total));
    int next = 0;
    int inFlight = 0;
    int admitted = 0;
    int refused = 0;
    int dropped = 0;
    bool holding = false;
    constexpr int kInFlight = 16;
    QEventLoop loop;
    const qint64 start = nowNs();

    // Declared ahead of its body because settle() and openMore call each other.
    std::function<void()> openMore;
    // Ends the opening phase of one connection and must run once for each, or inFlight would go
    // wrong. The freed slot is refilled at once, so up to 16 connections stay in progress; the
    // loop ends when none is left to open or to settle.
    auto settle = [&](int index, bool ok) {
        Member& m = members[size_t(index)];
        if (m.closed)
            return;
        --inFlight;
        if (ok)
            ++admitted;
        else
            ++refused;
        if (next >= total && inFlight == 0)
            loop.quit();
        else
            openMore();
    };
    openMore = [&] {
        while (next < total && inFlight < kInFlight) {
            const int index = next++;
            ++inFlight;
            Member& m = members[size_t(index)];
            m.socket = std::make_unique<QWebSocket>();
            QWebSocket* socket = m.socket.get();
            // Consecutive indexes share a session: with 4 per session and a first session of 10,
            // indexes 4 to 7 all join capacity-11.
            const QString id = QStringLiteral("capacity-%1").arg(firstSession + index / perSession);
            // The id and index are copied, since this runs long after the loop iteration that
            // created them.
            QObject::connect(socket, &QWebSocket::connected, socket, [&, socket, id, index, plain] {
                if (plain) {
                    members[size_t(index)].listed = true;
                    settle(index, true);
                    return;
                }
                kvSessionMessage hello;
                hello.type = kvSessionMessage::Type::Hello;
                hello.version = kvSessionProtocol::Version;
                hello.sessionId = id;
                hello.profile.name = QStringLiteral("Guest %1").arg(index);
                hello.profile.room = QStringLiteral("Room");
                socket->sendBinaryMessage(kvSessionCodec::encode(hello));
            });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [&, index](const QByteArray& bytes) {
                Member& member = members[size_t(index)];
                kvSessionMessage message;
                QString error;
                if (!kvSessionCodec::decode(bytes, &message, &error, kvSessionProtocol::MaxServerMessageSize))
                    return;
                if (message.type == kvSessionMessage::Type::Welcome)
                    member.welcomed = true;
                // Admission takes a Welcome and then the first participant list. Later lists, sent
                // as others join, are ignored through `listed`, so the member is not settled
                // twice.
                if (message.type == kvSessionMessage::Type::Participants && member.welcomed && !member.listed) {
                    member.listed = true;
                    settle(index, true);
                }
            });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [&, index] {
                Member& member = members[size_t(index)];
                if (member.closed)
                    return;
                // An admitted member has already been settled, so its loss must not touch
                // inFlight. It counts as dropped only during the hold; one lost while the crowd is
                // still filling is just marked closed.
                if (member.listed) {
                    if (holding)
                        ++dropped;
                    member.closed = true;
                    return;
                }
                // settle() ignores closed members, so the flag may be set only after this call.
                settle(index, false);
                member.closed = true;
            });
            socket->open(QUrl(QStringLiteral("ws://%1/session/%2").arg(server, id)));
        }
    };
    QTimer::singleShot(0, &loop, openMore);
    // Gives up filling after 10 minutes; the figures reached so far are still reported.
    QTimer::singleShot(600000, &loop, [&] { loop.exit(1); });
    loop.exec();
    report("filled_ns", nowNs() - start);
    report("admitted", admitted);
    report("refused", refused);
    std::fflush(stdout);

    // From here on a lost connection counts as dropped. The loop has to keep running during the
    // hold, because Qt handles the sockets and their pings in it.
    holding = true;
    QTimer::singleShot(holdMs, &loop, &QEventLoop::quit);
    loop.exec();
    report("dropped", dropped);
    report("cpu_ms", cpuMs());
    report("hwm_kib", peakKib());
    for (Member& m : members) {
        // Marked first because abort() can emit disconnected, whose handler then returns without
        // counting anything.
        m.closed = true;
        if (m.socket)
            m.socket->abort();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // A missing argument becomes an empty string, which the number conversions turn into 0.
    auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    if (mode == QLatin1String("send") || mode == QLatin1String("receive")) {
        // The service draws device images: it needs a GUI application.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        if (mode == QLatin1String("send"))
            return sendScene(arg(2), arg(3), arg(4).toInt());
        return receiveScene(arg(2), arg(3));
    }
    // Reached only by the modes that need no GUI. The branch above always returns, so a process
    // never holds two application objects.
    QCoreApplication app(argc, argv);
    if (mode == QLatin1String("relay"))
        return relay(arg(2).toInt());
    if (mode == QLatin1String("rawsend"))
        return rawSend(quint16(arg(2).toUInt()), arg(3));
    if (mode == QLatin1String("rawreceive"))
        return rawReceive(quint16(arg(2).toUInt()), arg(3), arg(4).toLongLong());
    if (mode == QLatin1String("leansend"))
        return leanSend(quint16(arg(2).toUInt()), arg(3), arg(4), arg(5).toInt());
    if (mode == QLatin1String("leanreceive"))
        return leanReceive(quint16(arg(2).toUInt()), arg(3), arg(4));
    if (mode == QLatin1String("crowd"))
        return crowd(arg(2), arg(3).toInt(), arg(4).toInt(), arg(5).toInt(), arg(6).toInt(),
                     arg(7) == QLatin1String("plain"));
    // An unknown or missing mode exits with 2, which keeps it distinct from a failed run, which
    // exits with 1.
    std::fprintf(stderr, "usage: see the head of bench_session_peer.cpp\n");
    return 2;
}
