#pragma once

#include "kvWebSocketStream.h"

#include <QTimer>

#include <memory>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

// One client's WebSocket connection on a Boost.Beast stream, on the io
// context of the thread that made it (a worker thread whose Qt event loop
// runs on that context: kvAsioEventDispatcher). Beast's handlers run in that
// loop and report straight to the Qt objects of the thread.
//
// It takes over a TCP connection whose request head another thread read
// already (the listener's), and answers the upgrade from those bytes.
// Messages are written one at a time from a queue, each as one frame; a
// close frame goes after what is queued, and the connection stays open
// until the peer's close frame answers it (or abort()), so that nothing the
// peer still sends meets a closed socket and resets what it has not read.
// Over-size messages and broken frames fail the connection as RFC 6455 has
// a server do; an unmasked frame is reported (unmaskedFrame()) for the
// server to refuse the client with its own code.
class kvBeastWebSocket : public kvWebSocketStream
{
    Q_OBJECT
public:
    // Takes `descriptor`, a connected TCP socket, and closes it when done.
    // Messages over `maxMessageBytes` fail the connection (1009).
    kvBeastWebSocket(boost::asio::io_context& io, int descriptor, const QString& requestTarget, qint64 maxMessageBytes,
                     QObject* parent = nullptr);
    ~kvBeastWebSocket() override;

    // Answers the upgrade request that `head` holds (with whatever the
    // client sent after it): accepted() or failed() follows.
    void accept(const QByteArray& head);
    // How long a closing connection may take to end once either side sent
    // its close frame; 0 waits for the peer.
    void setLingerMs(int lingerMs) { m_lingerMs = lingerMs; }

    bool isOpen() const override;
    void sendBinary(const QByteArray& bytes) override;
    qint64 bytesToWrite() const override;
    void close(int code, const QString& reason) override;
    void abort() override;
    void ping() override;
    int closeCode() const override;
    QString closeReason() const override;
    QString errorString() const override;
    QString peerAddress() const override;
    quint16 peerPort() const override;
    QString requestTarget() const override { return m_target; }

signals:
    void accepted();
    void failed();
    // The client sent a frame unmasked: nothing of it or after it is read.
    void unmaskedFrame();

private:
    struct Impl;
    static void readNext(const std::shared_ptr<Impl>& d);
    static void onRead(const std::shared_ptr<Impl>& d, std::size_t bytes);
    static void writeNext(const std::shared_ptr<Impl>& d);
    static void startClose(const std::shared_ptr<Impl>& d);
    // The connection is over (an error, the close handshake done, abort()).
    static void end(const std::shared_ptr<Impl>& d, const QString& why);

    void closingBegan();

    std::shared_ptr<Impl> d;
    QString m_target;
    QTimer m_linger;
    int m_lingerMs = 0;
};
