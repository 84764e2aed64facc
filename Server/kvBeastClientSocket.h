#pragma once

#include "kvClientFrameCheck.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

// The TCP connection under a client's Beast WebSocket stream (its next
// layer). What the client sends passes kvClientFrameCheck on the way in:
// nothing of an unmasked frame or after it reaches the stream, and
// unmaskedFrame() is called instead, so that the server refuses the client
// with its own code and reason as it does over Qt's layer. It also ends a
// connection as a server must (below): Beast's own teardown of a TCP socket
// reads at most one piece of what the client still sends before it closes,
// and the kernel then resets the connection and throws away what had not
// reached the client yet, the close frame with it.
class kvBeastClientSocket
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    explicit kvBeastClientSocket(boost::asio::io_context& io)
        : m_socket(io)
    {
    }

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
        m_socket.async_write_some(buffers, std::forward<Handler>(handler));
    }

    // The end of a connection: this side shut for sending, then what the
    // client sends read and dropped until it closes (or the socket is
    // closed here, when the owner's time for it is up).
    template <class Handler>
    void asyncTeardown(boost::beast::role_type role, Handler&& handler)
    {
        boost::system::error_code ignored;
        if (role == boost::beast::role_type::server)
            m_socket.shutdown(boost::asio::socket_base::shutdown_send, ignored);
        DrainOp<std::decay_t<Handler>> drain{this, std::make_unique<std::array<char, 4096>>(),
                                             std::forward<Handler>(handler)};
        auto buffer = boost::asio::buffer(*drain.buffer);
        m_socket.async_read_some(buffer, std::move(drain));
    }

private:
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
};

// Found by Beast's stream for its next layer (argument-dependent lookup).
template <class Handler>
void async_teardown(boost::beast::role_type role, kvBeastClientSocket& socket, Handler&& handler)
{
    socket.asyncTeardown(role, std::forward<Handler>(handler));
}

inline void beast_close_socket(kvBeastClientSocket& socket)
{
    boost::system::error_code ignored;
    socket.socket().close(ignored);
}
