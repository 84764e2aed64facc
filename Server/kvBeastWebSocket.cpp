#include "kvBeastWebSocket.h"

#include "kvBeastClientSocket.h"

#include <QHostAddress>
#include <QList>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <limits>
#include <optional>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Read at most this much of a message per pass, so that a large one is
// reported as it grows and the thread's other connections get their turn;
// and at least this much when the next frame's size is not known yet.
constexpr std::size_t ReadChunk = 1 << 20;
constexpr std::size_t FirstRead = 4096;
// A message this small is copied out of a larger buffer, which the next one
// reuses: queued to many, it must not hold the room it was read into.
constexpr int SmallMessage = 16 * 1024;
} // namespace

struct kvBeastWebSocket::Impl
{
    explicit Impl(asio::io_context& io)
        : ws(io)
    {
    }

    websocket::stream<kvBeastClientSocket, false> ws;
    // Null once the Qt object is gone: its handlers still hold this.
    kvBeastWebSocket* owner = nullptr;
    // The message arriving, read straight into what is handed on.
    QByteArray message;
    qint64 have = 0;
    std::deque<QByteArray> outbox;
    // Written by the stream, not yet taken by the kernel (the socket's
    // write-behind queue holds them), and still counted as queued.
    QList<qint64> flushing; // (no room taken while empty, unlike a deque)
    // Messages the kernel took before the stream reported them written (a
    // write started outside asio's handlers is reported in the next pass,
    // after the pass's end wrote it).
    int flushedAhead = 0;
    qint64 queued = 0;
    std::string head;
    std::optional<beast::http::request<beast::http::empty_body>> request;
    websocket::close_reason closeOut;
    QString error;
    QString peerAddress;
    quint16 peerPort = 0;
    bool open = false;
    bool writing = false;
    bool pinging = false;
    bool closeWanted = false; // a close frame goes once the queue is out
    bool closeSent = false;
    bool ended = false;
    bool inText = false; // the message arriving is a text one (reported once)
};

kvBeastWebSocket::kvBeastWebSocket(asio::io_context& io, int descriptor, const QString& requestTarget,
                                   qint64 maxMessageBytes, QObject* parent)
    : kvWebSocketStream(parent)
    , d(std::make_shared<Impl>(io))
    , m_target(requestTarget)
{
    d->owner = this;
    m_linger.setSingleShot(true);
    connect(&m_linger, &QTimer::timeout, this, [this] { end(d, QStringLiteral("the close handshake timed out")); });
    beast::error_code error;
    auto& socket = d->ws.next_layer().socket();
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const bool v4 =
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET;
    socket.assign(v4 ? tcp::v4() : tcp::v6(), descriptor, error);
    if (error) {
        ::close(descriptor);
        d->ended = true;
        d->error = QString::fromStdString(error.message());
        return;
    }
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (!error) {
        d->peerAddress = QHostAddress(QString::fromStdString(peer.address().to_string())).toString();
        d->peerPort = peer.port();
    }
    // A message is read into one QByteArray, whose size is an int.
    const qint64 readable = std::numeric_limits<int>::max() - qint64(2 * ReadChunk);
    d->ws.read_message_max(std::size_t(qBound<qint64>(1, maxMessageBytes, readable)));
    d->ws.auto_fragment(false); // one frame per message: no copies, fewer writes
    d->ws.binary(true);
    // The heartbeat is the hub's: no timers of Beast's per connection.
    d->ws.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    d->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "kvsession-server"); }));
    Impl* impl = d.get();
    d->ws.next_layer().setUnmaskedFrameHandler([impl] {
        if (impl->owner)
            emit impl->owner->unmaskedFrame();
    });
    d->ws.next_layer().setFlushedHandler([impl] {
        if (impl->flushing.isEmpty()) {
            ++impl->flushedAhead;
            return;
        }
        const qint64 size = impl->flushing.takeFirst();
        impl->queued -= size;
        if (impl->owner && !impl->ended)
            emit impl->owner->bytesWritten(size);
    });
    d->ws.control_callback([impl](websocket::frame_type kind, beast::string_view) {
        kvBeastWebSocket* owner = impl->owner;
        if (!owner)
            return;
        if (kind == websocket::frame_type::pong)
            emit owner->pong();
        else if (kind == websocket::frame_type::close)
            owner->closingBegan();
    });
}

void kvBeastWebSocket::closingBegan()
{
    // Beast waits for the other side's close frame, and then for the end of
    // its TCP connection, without a time limit of its own.
    if (m_lingerMs > 0 && !m_linger.isActive())
        m_linger.start(m_lingerMs);
    emit closing();
}

kvBeastWebSocket::~kvBeastWebSocket()
{
    d->owner = nullptr;
    d->ws.next_layer().closeNow();
}

void kvBeastWebSocket::accept(const QByteArray& head)
{
    if (d->ended) {
        emit failed();
        return;
    }
    if (!d->ws.next_layer().checkReceived(head.constData(), head.size())) {
        end(d, QStringLiteral("an unmasked frame"));
        emit failed();
        return;
    }
    auto answered = [d = d](const beast::error_code& error) {
        d->head.clear();
        d->request.reset();
        kvBeastWebSocket* owner = d->owner;
        if (!owner || d->ended)
            return;
        if (error) {
            end(d, QString::fromStdString(error.message()));
            if (d->owner)
                emit d->owner->failed();
            return;
        }
        d->open = true;
        emit owner->accepted();
        if (d->owner && !d->ended)
            readNext(d);
    };
    // The head is parsed here and answered as a request: Beast takes bytes
    // already read only as far as its small frame buffer holds them, and the
    // listener allows a head of several KiB (cookies, a proxy's headers).
    // Only what a client sent after its head, before the answer (which RFC
    // 6455, 4.1, has it wait for), goes to Beast as bytes read.
    const int headEnd = head.indexOf("\r\n\r\n") + 4;
    if (headEnd < 4 || headEnd < head.size()) {
        d->head = head.toStdString();
        d->ws.async_accept(asio::buffer(d->head), std::move(answered));
        return;
    }
    beast::http::request_parser<beast::http::empty_body> parser;
    parser.header_limit(std::uint32_t(head.size()));
    beast::error_code error;
    const std::size_t used = parser.put(asio::buffer(head.constData(), std::size_t(head.size())), error);
    if (error || !parser.is_done() || used != std::size_t(head.size())) {
        // As Beast answers a request it cannot read.
        d->head = head.toStdString();
        d->ws.async_accept(asio::buffer(d->head), std::move(answered));
        return;
    }
    d->request.emplace(parser.release());
    d->ws.async_accept(*d->request, std::move(answered));
}

void kvBeastWebSocket::readNext(const std::shared_ptr<Impl>& d)
{
    // Room for the rest of the frame arriving, once Beast read its header:
    // a chunk of a scene comes in a read or two, not in pieces of the
    // buffer's growing size.
    const std::size_t room = qBound(FirstRead, d->ws.read_size_hint(FirstRead), ReadChunk);
    if (d->message.size() - d->have < qint64(room))
        d->message.resize(int(d->have + qint64(room)));
    const auto into = asio::buffer(d->message.data() + d->have, room);
    d->ws.async_read_some(into, [d](const beast::error_code& error, std::size_t bytes) {
        if (!d->owner || d->ended)
            return;
        if (error) {
            end(d, QString::fromStdString(error.message()));
            return;
        }
        onRead(d, bytes);
        if (d->owner && !d->ended)
            readNext(d);
    });
}

void kvBeastWebSocket::onRead(const std::shared_ptr<Impl>& d, std::size_t bytes)
{
    kvBeastWebSocket* owner = d->owner;
    const bool done = d->ws.is_message_done();
    if (d->ws.got_text()) {
        // Not of the protocol: reported at its first part, its bytes dropped.
        const bool report = !d->inText;
        d->inText = !done;
        d->have = 0;
        if (report)
            emit owner->textMessageReceived();
        return;
    }
    d->have += qint64(bytes);
    if (!done) {
        emit owner->binaryMessagePart(d->have);
        return;
    }
    QByteArray message;
    if (d->have <= SmallMessage) {
        message = QByteArray(d->message.constData(), int(d->have));
    } else {
        d->message.resize(int(d->have));
        message = std::move(d->message);
        d->message = QByteArray();
    }
    d->have = 0;
    emit owner->binaryMessageReceived(message);
}

bool kvBeastWebSocket::isOpen() const
{
    return d->open && !d->ended && !d->closeWanted;
}

void kvBeastWebSocket::sendBinary(const QByteArray& bytes)
{
    if (!d->open || d->ended || d->closeWanted)
        return;
    d->outbox.push_back(bytes);
    d->queued += bytes.size();
    if (!d->writing)
        writeNext(d);
}

void kvBeastWebSocket::writeNext(const std::shared_ptr<Impl>& d)
{
    if (d->outbox.empty()) {
        d->writing = false;
        if (d->closeWanted && !d->closeSent)
            startClose(d);
        return;
    }
    d->writing = true;
    const QByteArray& next = d->outbox.front();
    // Its bytes are referenced until the kernel took them, and counted as
    // queued until then (an empty one is done when written).
    if (!next.isEmpty())
        d->ws.next_layer().holdMessage(next);
    d->ws.async_write(asio::buffer(next.constData(), std::size_t(next.size())),
                      [d](const beast::error_code& error, std::size_t) {
                          if (!d->owner || d->ended)
                              return;
                          if (error) {
                              end(d, QString::fromStdString(error.message()));
                              return;
                          }
                          const qint64 size = d->outbox.front().size();
                          d->outbox.pop_front();
                          if (size > 0 && d->flushedAhead == 0) {
                              d->flushing.append(size);
                          } else {
                              if (size > 0)
                                  --d->flushedAhead;
                              d->queued -= size;
                              // Still writing while the owner hears of it: a
                              // message it sends now only joins the queue.
                              emit d->owner->bytesWritten(size);
                          }
                          if (d->owner && !d->ended)
                              writeNext(d);
                      });
}

qint64 kvBeastWebSocket::bytesToWrite() const
{
    return d->queued;
}

void kvBeastWebSocket::close(int code, const QString& reason)
{
    if (!d->open || d->ended || d->closeWanted)
        return;
    d->closeWanted = true;
    d->closeOut = websocket::close_reason(websocket::close_code(quint16(code)), reason.toStdString());
    closingBegan();
    if (!d->writing)
        startClose(d);
}

void kvBeastWebSocket::startClose(const std::shared_ptr<Impl>& d)
{
    d->closeSent = true;
    // The read that is running takes the peer's answer and ends the
    // connection; this only has to send the frame.
    d->ws.async_close(d->closeOut, [d](const beast::error_code& error) {
        if (d->owner && !d->ended)
            end(d, error ? QString::fromStdString(error.message()) : QString());
    });
}

void kvBeastWebSocket::abort()
{
    end(d, QStringLiteral("aborted"));
}

void kvBeastWebSocket::ping()
{
    if (!d->open || d->ended || d->closeWanted || d->pinging)
        return; // the last one is not out yet
    d->pinging = true;
    d->ws.async_ping({}, [d = d](const beast::error_code&) { d->pinging = false; });
}

void kvBeastWebSocket::end(const std::shared_ptr<Impl>& d, const QString& why)
{
    if (d->ended)
        return;
    d->ended = true;
    const bool wasOpen = d->open;
    d->open = false;
    if (d->error.isEmpty())
        d->error = why;
    d->ws.next_layer().closeNow();
    d->outbox.clear();
    d->flushing.clear();
    d->flushedAhead = 0;
    d->queued = 0;
    if (wasOpen && d->owner)
        emit d->owner->disconnected();
}

int kvBeastWebSocket::closeCode() const
{
    return int(d->ws.reason().code);
}

QString kvBeastWebSocket::closeReason() const
{
    return QString::fromStdString(std::string(d->ws.reason().reason.c_str()));
}

QString kvBeastWebSocket::errorString() const
{
    return d->error;
}

QString kvBeastWebSocket::peerAddress() const
{
    return d->peerAddress;
}

quint16 kvBeastWebSocket::peerPort() const
{
    return d->peerPort;
}
