#pragma once

#include "kvClientFrameCheck.h"

#include <QByteArray>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The TCP connection under a client's Beast WebSocket stream (its next
// layer). What the client sends passes kvClientFrameCheck on the way in:
// nothing of an unmasked frame or after it reaches the stream, and
// unmaskedFrame() is called instead, so that the server refuses the client
// with its own code and reason as it does over Qt's layer. It also ends a
// connection as a server must (below): Beast's own teardown of a TCP socket
// reads at most one piece of what the client still sends before it closes,
// and the kernel then resets the connection and throws away what had not
// reached the client yet, the close frame with it.
//
// A message goes to the kernel in one sendmsg() once its last byte is
// handed over: Beast writes a message through asio's async_write(), which
// passes it on in pieces of 64 KiB, and written as they came a scene chunk
// took four system calls per receiver, each waking the receiver for a
// quarter of it. So each piece is queued and reported written at once
// while the queue is short; the message being written (holdMessage()) is
// referenced, not copied, and Beast's own small buffers (frame headers,
// control frames, the handshake's answer) are copied. Whatever the kernel
// has no room for waits until it has; a long queue holds Beast's next write
// back until then, so memory stays bounded by the owner's queue as before.
class kvBeastClientSocket
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // Beyond this much waiting for the kernel, the stream's writes wait too.
    static constexpr std::size_t MaxUnflushed = 2 << 20;

    explicit kvBeastClientSocket(boost::asio::io_context& io)
        : m_socket(io)
    {
    }
    ~kvBeastClientSocket();
    kvBeastClientSocket(const kvBeastClientSocket&) = delete;
    kvBeastClientSocket& operator=(const kvBeastClientSocket&) = delete;

    // The next write is of this message: its bytes are referenced until they
    // went to the kernel.
    void holdMessage(const QByteArray& message) { m_held = message; }
    // Told, in order, of each held message whose bytes all went to the kernel.
    void setFlushedHandler(std::function<void()> handler) { m_flushed = std::move(handler); }
    // Bytes written by the stream that the kernel has not taken yet.
    qint64 unflushedBytes() const { return qint64(m_unflushed); }
    // Closes the connection at once: what is queued is dropped.
    void closeNow();

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return m_socket; }
    // Checks bytes that reached the stream another way (the request head
    // and what came with it); false when they break the rule.
    bool checkReceived(const char* data, qint64 size)
    {
        m_check.feed(data, size, nullptr);
        return !m_check.failed();
    }
    void setUnmaskedFrameHandler(std::function<void()> handler) { m_unmaskedFrame = std::move(handler); }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        m_socket.async_read_some(buffers,
                                 ReadOp<Buffers, std::decay_t<Handler>>{this, buffers, std::forward<Handler>(handler)});
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        std::size_t bytes = 0;
        if (!m_writeError) {
            // Laid out once; a whole message with nothing queued before it
            // goes straight to the kernel, and only what it had no room
            // for is queued.
            Span spans[MaxDirectSpans];
            std::size_t count = 0;
            bool direct = true;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                 ++it) {
                const boost::asio::const_buffer piece(*it);
                if (count == MaxDirectSpans) {
                    direct = false;
                    break;
                }
                spans[count++] = {static_cast<const char*>(piece.data()), piece.size()};
            }
            bytes = direct ? write(spans, count) : 0;
            if (!direct) {
                for (auto it = boost::asio::buffer_sequence_begin(buffers);
                     it != boost::asio::buffer_sequence_end(buffers); ++it) {
                    const boost::asio::const_buffer piece(*it);
                    queue(static_cast<const char*>(piece.data()), piece.size());
                    bytes += piece.size();
                }
            }
        }
        const boost::system::error_code error = m_writeError;
        auto done = [handler = std::forward<Handler>(handler), error, bytes]() mutable {
            handler(error, error ? 0 : bytes);
        };
        if (error || m_unflushed <= MaxUnflushed)
            boost::asio::post(m_socket.get_executor(), std::move(done));
        else
            m_heldBack = std::make_unique<Completion<decltype(done)>>(std::move(done));
        if (!error && m_held.isEmpty() && !m_waitingWritable && !queueEmpty())
            flush();
    }

    // The end of a connection: what is queued goes first; then this side is
    // shut for sending, and what the client sends is read and dropped until
    // it closes (or the socket is closed here, when the owner's time for it
    // is up).
    template <class Handler>
    void asyncTeardown(boost::beast::role_type role, Handler&& handler)
    {
        auto teardown = [this, role, handler = std::forward<Handler>(handler)]() mutable {
            boost::system::error_code ignored;
            if (role == boost::beast::role_type::server)
                m_socket.shutdown(boost::asio::socket_base::shutdown_send, ignored);
            DrainOp<std::decay_t<decltype(handler)>> drain{this, std::make_unique<std::array<char, 4096>>(),
                                                           std::move(handler)};
            auto buffer = boost::asio::buffer(*drain.buffer);
            m_socket.async_read_some(buffer, std::move(drain));
        };
        if (queueEmpty() || m_writeError) {
            teardown();
            return;
        }
        m_afterFlush = std::make_unique<Completion<decltype(teardown)>>(std::move(teardown));
    }

private:
    struct Pending
    {
        virtual ~Pending() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Completion : Pending
    {
        explicit Completion(F&& f)
            : work(std::move(f))
        {
        }
        void run() override { work(); }
        F work;
    };
    // A piece of the queue: bytes of a held message (`owner` shares them)
    // or a copy (`copy`). `endsMessage`: the last of a held message's bytes.
    struct Piece
    {
        QByteArray owner;
        const char* data = nullptr;
        std::size_t size = 0;
        bool copy = false;
        bool endsMessage = false;
    };

    bool queueEmpty() const { return m_first == m_pieces.size(); }
    void queue(const char* data, std::size_t size);
    void dropFront();
    struct Span
    {
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t MaxDirectSpans = 64; // what asio's write hands over at most
    // One write of the stream: sent at once when it ends a message (Beast
    // writes nothing else within one: an empty hold is a message, a frame
    // or an answer of its own, handed over whole) and nothing waits before
    // it; queued otherwise, and so is what the kernel had no room for.
    // Returns its size.
    std::size_t write(const Span* spans, std::size_t count);
    void flush();
    // Tells the owner; it may write or close from there (only queueing:
    // its stream is inside this write or between two).
    void notifyFlushed(int messages);
    void waitWritable();
    void postHeldBack();
    void failWrites(const boost::system::error_code& error);

    template <class Buffers, class Handler>
    struct ReadOp
    {
        kvBeastClientSocket* self;
        Buffers buffers;
        Handler handler;

        void operator()(const boost::system::error_code& error, std::size_t bytes)
        {
            // On an error the socket may be gone already: `self` is not used.
            if (error) {
                handler(error, 0);
                return;
            }
            const bool failedBefore = self->m_check.failed();
            const std::size_t passed = failedBefore ? 0 : self->checkRead(buffers, bytes);
            if (!failedBefore && self->m_check.failed() && self->m_unmaskedFrame)
                self->m_unmaskedFrame();
            if (passed > 0) {
                handler(error, passed);
                return;
            }
            // Nothing may pass: read on, and drop it, until the end.
            kvBeastClientSocket* socket = self;
            socket->m_socket.async_read_some(buffers, std::move(*this));
        }
    };

    template <class Handler>
    struct DrainOp
    {
        kvBeastClientSocket* self;
        std::unique_ptr<std::array<char, 4096>> buffer;
        Handler handler;

        void operator()(boost::system::error_code error, std::size_t)
        {
            if (!error) {
                kvBeastClientSocket* socket = self;
                auto next = boost::asio::buffer(*buffer);
                socket->m_socket.async_read_some(next, std::move(*this));
                return;
            }
            if (error == boost::asio::error::operation_aborted) {
                handler(error); // closed here; the socket may be gone
                return;
            }
            boost::system::error_code ignored;
            self->m_socket.close(ignored);
            if (error == boost::asio::error::eof)
                error = {};
            handler(error);
        }
    };

    // How many of the bytes read may pass: all, or those before the frame
    // that broke the rule.
    template <class Buffers>
    std::size_t checkRead(const Buffers& buffers, std::size_t bytes)
    {
        std::size_t passed = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && passed < bytes; ++it) {
            const boost::asio::const_buffer piece(*it);
            const std::size_t size = std::min(piece.size(), bytes - passed);
            const qint64 fine = m_check.feed(static_cast<const char*>(piece.data()), qint64(size), nullptr);
            passed += std::size_t(fine);
            if (m_check.failed())
                break;
        }
        return passed;
    }

    boost::asio::ip::tcp::socket m_socket;
    kvClientFrameCheck m_check;
    std::function<void()> m_unmaskedFrame;
    // The write-behind queue.
    QByteArray m_held;
    std::function<void()> m_flushed;
    // From m_first on; a vector, which costs nothing while empty (an idle
    // connection's share of memory).
    std::vector<Piece> m_pieces;
    std::size_t m_first = 0;
    std::size_t m_unflushed = 0;
    std::unique_ptr<Pending> m_heldBack;   // the stream's write, until the queue is short again
    std::unique_ptr<Pending> m_afterFlush; // the teardown, once the queue is out
    boost::system::error_code m_writeError;
    bool m_waitingWritable = false;
    // Set when the object goes: deferred work that outlived it does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Found by Beast's stream for its next layer (argument-dependent lookup).
template <class Handler>
void async_teardown(boost::beast::role_type role, kvBeastClientSocket& socket, Handler&& handler)
{
    socket.asyncTeardown(role, std::forward<Handler>(handler));
}

inline void beast_close_socket(kvBeastClientSocket& socket)
{
    socket.closeNow();
}
