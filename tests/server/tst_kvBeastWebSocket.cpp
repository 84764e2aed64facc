// A client's Beast WebSocket stream on the server's event loop, against a
// plain socket that reads the frames by hand: what the server writes in one
// go (more than the kernel holds, while the client does not read) arrives
// whole and in order, the close frame after it, and the stream's count of
// what waits for the client comes back to nothing.
#include "kvAsioEventDispatcher.h"
#include "kvBeastWebSocket.h"

#include <QAtomicInt>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

class tst_kvBeastWebSocket : public QObject
{
    Q_OBJECT
private slots:
    void aBurstLargerThanTheKernelHoldsArrivesInOrder_data();
    void aBurstLargerThanTheKernelHoldsArrivesInOrder();
};

namespace {
// A connected pair of loopback TCP sockets: the server's end and the client's.
bool connectedPair(int* server, int* client)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    *client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(*client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    *server = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    return *server >= 0;
}

bool readExactly(int fd, char* into, std::size_t size)
{
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return false;
        const ssize_t n = ::read(fd, into, size);
        if (n <= 0)
            return false;
        into += n;
        size -= std::size_t(n);
    }
    return true;
}

// One whole server frame (unmasked, not fragmented): its opcode and payload.
bool readFrame(int fd, int* opcode, QByteArray* payload)
{
    unsigned char head[2];
    if (!readExactly(fd, reinterpret_cast<char*>(head), 2) || (head[1] & 0x80) || !(head[0] & 0x80))
        return false;
    *opcode = head[0] & 0x0f;
    quint64 length = head[1] & 0x7f;
    if (length >= 126) {
        unsigned char more[8];
        const int bytes = length == 126 ? 2 : 8;
        if (!readExactly(fd, reinterpret_cast<char*>(more), std::size_t(bytes)))
            return false;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | more[i];
    }
    payload->resize(int(length));
    return readExactly(fd, payload->data(), std::size_t(length));
}

// The n-th message of the burst: its size from the table, its bytes from n.
QByteArray message(int n, const std::vector<int>& sizes)
{
    QByteArray bytes(sizes[std::size_t(n) % sizes.size()], Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((n * 131 + i * 7) & 0xff);
    return bytes;
}
} // namespace

void tst_kvBeastWebSocket::aBurstLargerThanTheKernelHoldsArrivesInOrder_data()
{
    QTest::addColumn<std::vector<int>>("sizes");
    QTest::addColumn<int>("count");
    // Chunks of a scene, with small messages between them.
    QTest::newRow("chunks and small messages") << std::vector<int>{262200, 40, 1, 262200, 700, 65536} << 240;
    // Only small ones: a pass's worth gathered into one write.
    QTest::newRow("small messages") << std::vector<int>{30, 125, 126, 300, 4000, 65535, 65536} << 1000;
}

void tst_kvBeastWebSocket::aBurstLargerThanTheKernelHoldsArrivesInOrder()
{
    QFETCH(std::vector<int>, sizes);
    QFETCH(int, count);
    int serverEnd = -1, clientEnd = -1;
    QVERIFY(connectedPair(&serverEnd, &clientEnd));
    // A small receive buffer, so that the burst outgrows what the kernel holds.
    const int small = 64 * 1024;
    ::setsockopt(clientEnd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const QByteArray request = "GET /session/team HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    QCOMPARE(::write(clientEnd, request.constData(), std::size_t(request.size())), ssize_t(request.size()));

    QThread thread;
    thread.setEventDispatcher(new kvAsioEventDispatcher);
    thread.start();
    std::atomic<qint64> writtenBytes{0}, waitingAtEnd{-1};
    QAtomicInt accepted = 0;
    qint64 total = 0;
    std::vector<QByteArray> messages;
    for (int n = 0; n < count; ++n) {
        messages.push_back(message(n, sizes));
        total += messages.back().size();
    }
    kvBeastWebSocket* stream = nullptr;
    // Also when a check fails half-way.
    const auto cleanUp = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            thread.eventDispatcher(), [&] { delete stream; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        ::close(clientEnd);
    });
    QMetaObject::invokeMethod(
        thread.eventDispatcher(),
        [&] {
            auto* dispatcher = kvAsioEventDispatcher::current();
            stream = new kvBeastWebSocket(dispatcher->ioContext(), serverEnd, QStringLiteral("/session/team"), 1 << 20);
            stream->setLingerMs(5000);
            connect(stream, &kvBeastWebSocket::bytesWritten, stream, [&, stream](qint64 bytes) {
                writtenBytes += bytes;
                if (writtenBytes == total)
                    waitingAtEnd = stream->bytesToWrite();
            });
            connect(stream, &kvBeastWebSocket::accepted, stream, [&, stream] {
                // All of it in one handler, one pass of the loop.
                for (const QByteArray& bytes : messages)
                    stream->sendBinary(bytes);
                stream->close(1000, QStringLiteral("done"));
                accepted = 1;
            });
            stream->accept(request);
        },
        Qt::BlockingQueuedConnection);

    // The answer to the upgrade, then nothing read for a moment: the
    // server's writes meet a full socket and have to wait for room.
    QByteArray answer;
    char byte = 0;
    while (!answer.endsWith("\r\n\r\n") && readExactly(clientEnd, &byte, 1))
        answer += byte;
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    QTRY_COMPARE_WITH_TIMEOUT(accepted.loadAcquire(), 1, 30000);
    QTest::qWait(200);
    QVERIFY(writtenBytes < total);

    for (int n = 0; n < count; ++n) {
        int opcode = 0;
        QByteArray payload;
        QVERIFY2(readFrame(clientEnd, &opcode, &payload), qPrintable(QStringLiteral("message %1").arg(n)));
        QCOMPARE(opcode, 2);
        QVERIFY2(payload == messages[std::size_t(n)], qPrintable(QStringLiteral("message %1 differs").arg(n)));
    }
    int opcode = 0;
    QByteArray payload;
    QVERIFY(readFrame(clientEnd, &opcode, &payload));
    QCOMPARE(opcode, 8);
    QCOMPARE(payload.mid(2), QByteArray("done"));
    QTRY_COMPARE(writtenBytes.load(), total);
    QCOMPARE(waitingAtEnd.load(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_kvBeastWebSocket)
#include "tst_kvBeastWebSocket.moc"
