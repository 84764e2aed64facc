#pragma once

#include "kvClientFrameCheck.h"

#include <QByteArray>
#include <QTcpSocket>

// The socket through which Qt's WebSocket layer reads and writes one
// client's connection, which it owns (`network`, plain or TLS). What the
// client sends goes on as it comes once kvClientFrameCheck let it through,
// its frames unmasked already: nothing of an unmasked frame or after it,
// which unmaskedFrame() reports so that the server ends the connection.
// Closed by the WebSocket layer (its close frame sent), it lingers: Qt
// would close the TCP connection at once, and whatever the client sent
// meanwhile (a pong, the rest of a large frame) would meet a closed socket;
// the kernel's reset then throws away what had not reached the client yet,
// the close frame and often messages before it. Lingering, the connection
// stays open and what comes is dropped, until the client's own close frame
// or end of the connection, or until the time is up.
class kvCheckedSocket : public QTcpSocket
{
    Q_OBJECT
public:
    kvCheckedSocket(QTcpSocket* network, int lingerMs, QObject* parent = nullptr);
    ~kvCheckedSocket() override;

    bool sawUnmaskedFrame() const { return m_check.failed(); }
    // Sends a ping (an empty one: the client's pong only has to come) at a
    // frame boundary, which is where the WebSocket layer leaves the stream
    // between its writes. Its two bytes are not reported as written: the
    // heartbeat would otherwise wake everyone who waits for a queue to drain.
    void ping();

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    void close() override;
    void disconnectFromHost() override;
    bool waitForConnected(int msecs = 30000) override;
    bool waitForReadyRead(int msecs = 30000) override;
    bool waitForBytesWritten(int msecs = 30000) override;
    bool waitForDisconnected(int msecs = 30000) override;

signals:
    void unmaskedFrame();
    // The client answered a ping (its pongs do not go on to Qt's layer).
    void pongReceived();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Takes what the network has, checks it and passes on what may go.
    void pull();
    void endGracefully();
    // The network connection ended.
    void ended();

    QTcpSocket* m_network;
    int m_lingerMs;
    kvClientFrameCheck m_check;
    // What the check passed on; from m_read on it is still to be read.
    QByteArray m_incoming;
    qint64 m_read = 0;
    bool m_lingering = false;
    bool m_flushPosted = false;
    qint64 m_pingBytes = 0; // of pings written and not yet reported as such
};
