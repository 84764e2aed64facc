#pragma once

#include <QAbstractSocket>
#include <QTimer>

// A server connection that stays open for a while after the WebSocket layer
// closes it. Qt's WebSocket sends its close frame and closes the TCP socket
// at once; whatever the peer sends after that (a pong, the rest of a large
// message) then meets a closed socket, the kernel answers with a reset, and
// the reset throws away what had not yet reached the peer: the close frame
// and often the messages before it. Lingering, the socket keeps reading and
// drops what comes, until the peer ends the connection (it does once it has
// read the close frame) or the time is up.
// One template for the plain and the TLS socket; the rest of the server sees
// a QTcpSocket.
template <class Socket>
class kvLingeringSocket : public Socket
{
public:
    kvLingeringSocket(int lingerMs, QObject* parent)
        : Socket(parent)
        , m_lingerMs(lingerMs)
    {
        QObject::connect(this, &QIODevice::readyRead, this, [this] {
            if (m_lingering)
                this->readAll();
        });
    }

    void close() override
    {
        // abort() ends in close() too, with no write channel left: it must
        // not linger.
        const bool aborting = this->writeChannelCount() == 0;
        if (aborting || m_lingering || m_lingerMs <= 0 || this->state() != QAbstractSocket::ConnectedState) {
            Socket::close();
            return;
        }
        m_lingering = true;
        // Before the WebSocket layer reads on: from here nothing the peer
        // sends is a message.
        this->readAll();
        QTimer::singleShot(m_lingerMs, this, [this] { this->abort(); });
    }

private:
    int m_lingerMs;
    bool m_lingering = false;
};
