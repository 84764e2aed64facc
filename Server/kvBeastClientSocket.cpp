#include "kvBeastClientSocket.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace {
// At most this many pieces per sendmsg() (the kernel's limit is IOV_MAX).
constexpr std::size_t MaxPiecesPerCall = 256;
// Beast's own buffers are copied; up to this size a copy joins the last one.
constexpr int SmallCopy = 4096;
} // namespace

kvBeastClientSocket::~kvBeastClientSocket()
{
    *m_alive = false;
}

void kvBeastClientSocket::queue(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    m_unflushed += size;
    const char* held = m_held.constData();
    const std::size_t heldSize = std::size_t(m_held.size());
    if (heldSize > 0 && data >= held && data + size <= held + heldSize) {
        Piece piece;
        piece.owner = m_held;
        piece.data = data;
        piece.size = size;
        piece.endsMessage = data + size == held + heldSize;
        if (piece.endsMessage)
            m_held = QByteArray();
        m_pieces.push_back(std::move(piece));
        return;
    }
    // Frame headers and control frames: small, and gone once Beast's write
    // is reported done.
    if (!queueEmpty()) {
        Piece& last = m_pieces.back();
        // Untouched by a flush yet: its bytes may move as it grows.
        const bool whole = last.copy && last.owner.constData() == last.data;
        if (whole && last.owner.size() + qint64(size) <= SmallCopy) {
            last.owner.append(data, int(size));
            last.data = last.owner.constData();
            last.size = std::size_t(last.owner.size());
            return;
        }
    }
    Piece piece;
    piece.owner = QByteArray(data, int(size));
    piece.data = piece.owner.constData();
    piece.size = size;
    piece.copy = true;
    m_pieces.push_back(std::move(piece));
}

void kvBeastClientSocket::dropFront()
{
    m_pieces[m_first] = Piece(); // its message goes now, not when the slot is reused
    if (++m_first < m_pieces.size())
        return;
    m_first = 0;
    // Empty again: a burst's room is given back, a few pieces' is kept.
    if (m_pieces.capacity() > 8)
        std::vector<Piece>().swap(m_pieces);
    else
        m_pieces.clear();
}

std::size_t kvBeastClientSocket::write(const Span* spans, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += spans[i].size;
    const char* held = m_held.constData();
    const bool endsHeld =
        !m_held.isEmpty() && count > 0 && spans[count - 1].data + spans[count - 1].size == held + m_held.size();
    std::size_t sent = 0;
    if (queueEmpty() && !m_waitingWritable && (m_held.isEmpty() || endsHeld) && total > 0) {
        iovec vectors[MaxDirectSpans];
        for (std::size_t i = 0; i < count; ++i) {
            vectors[i].iov_base = const_cast<char*>(spans[i].data);
            vectors[i].iov_len = spans[i].size;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        ssize_t n = -1;
        do
            n = ::sendmsg(m_socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            failWrites(boost::system::error_code(errno, boost::asio::error::get_system_category()));
            return total;
        }
        sent = n > 0 ? std::size_t(n) : 0;
        if (sent == total) {
            if (endsHeld) {
                m_held = QByteArray();
                notifyFlushed(1);
            }
            return total;
        }
    }
    // What is left, in order (the part sent skipped).
    std::size_t skip = sent;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = std::min(skip, spans[i].size);
        skip -= from;
        queue(spans[i].data + from, spans[i].size - from);
    }
    if (sent > 0)
        waitWritable(); // the kernel took part of it: no room for more now
    return total;
}

void kvBeastClientSocket::flush()
{
    while (!queueEmpty() && !m_writeError) {
        iovec vectors[MaxPiecesPerCall];
        std::size_t count = 0;
        for (std::size_t i = m_first; i < m_pieces.size() && count < MaxPiecesPerCall; ++i, ++count) {
            vectors[count].iov_base = const_cast<char*>(m_pieces[i].data);
            vectors[count].iov_len = m_pieces[i].size;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(m_socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitWritable();
                return;
            }
            failWrites(boost::system::error_code(errno, boost::asio::error::get_system_category()));
            return;
        }
        std::size_t left = std::size_t(sent);
        m_unflushed -= left;
        int messages = 0;
        while (left > 0) {
            Piece& front = m_pieces[m_first];
            if (left < front.size) {
                front.data += left;
                front.size -= left;
                break;
            }
            left -= front.size;
            messages += front.endsMessage ? 1 : 0;
            dropFront();
        }
        if (m_heldBack && m_unflushed <= MaxUnflushed)
            postHeldBack();
        if (messages > 0) {
            // The owner may write or close from here: nothing of this is used after.
            std::weak_ptr<bool> alive = m_alive;
            notifyFlushed(messages);
            if (alive.expired())
                return;
        }
    }
    if (queueEmpty() && m_afterFlush) {
        std::unique_ptr<Pending> teardown = std::move(m_afterFlush);
        teardown->run();
    }
}

void kvBeastClientSocket::notifyFlushed(int messages)
{
    std::weak_ptr<bool> alive = m_alive;
    for (int i = 0; i < messages && !alive.expired() && m_flushed; ++i)
        m_flushed();
}

void kvBeastClientSocket::waitWritable()
{
    m_waitingWritable = true;
    std::weak_ptr<bool> alive = m_alive;
    m_socket.async_wait(boost::asio::socket_base::wait_write, [this, alive](const boost::system::error_code& error) {
        const std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living)
            return;
        m_waitingWritable = false;
        if (error) {
            if (error != boost::asio::error::operation_aborted)
                failWrites(error);
            return;
        }
        flush();
    });
}

void kvBeastClientSocket::postHeldBack()
{
    std::unique_ptr<Pending> heldBack = std::move(m_heldBack);
    boost::asio::post(m_socket.get_executor(), [heldBack = std::move(heldBack)] { heldBack->run(); });
}

void kvBeastClientSocket::failWrites(const boost::system::error_code& error)
{
    // The stream hears of it at its next write; one it waits on now ends
    // as written (its bytes go nowhere, as with a connection that broke).
    m_writeError = error;
    std::vector<Piece>().swap(m_pieces);
    m_first = 0;
    m_unflushed = 0;
    m_held = QByteArray();
    if (m_heldBack)
        postHeldBack();
    if (m_afterFlush) {
        std::unique_ptr<Pending> teardown = std::move(m_afterFlush);
        teardown->run();
    }
}

void kvBeastClientSocket::closeNow()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
    failWrites(boost::asio::error::operation_aborted);
}
