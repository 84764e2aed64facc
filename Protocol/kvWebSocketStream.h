#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// A WebSocket connection that a server accepted through a library other
// than Qt's (the server's worker threads use Boost.Beast), as
// kvSessionChannel drives it: binary messages whole, in order; pings and the
// close handshake; what is still to be written. Made and used on one thread.
class kvWebSocketStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // Queued after what is queued already.
    virtual void sendBinary(const QByteArray& bytes) = 0;
    // Bytes of messages queued and not yet handed to the network.
    virtual qint64 bytesToWrite() const = 0;
    // Sends a close frame after what is queued, then waits for the peer's.
    virtual void close(int code, const QString& reason) = 0;
    // Drops the connection at once.
    virtual void abort() = 0;
    virtual void ping() = 0;

    // What the peer's close frame said (0 and empty before one came).
    virtual int closeCode() const = 0;
    virtual QString closeReason() const = 0;
    virtual QString errorString() const = 0;
    virtual QString peerAddress() const = 0;
    virtual quint16 peerPort() const = 0;
    virtual QString requestTarget() const = 0;

signals:
    // Part of a binary message arrived (its size so far), before it is whole.
    void binaryMessagePart(qint64 bytesSoFar);
    void binaryMessageReceived(const QByteArray& bytes);
    void textMessageReceived();
    void pong();
    // A close frame went out or came in: nothing may be sent after it.
    void closing();
    // Bytes of queued messages went to the network.
    void bytesWritten(qint64 bytes);
    void disconnected();
};
