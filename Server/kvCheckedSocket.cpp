#include "kvCheckedSocket.h"

#include <QHostAddress>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
constexpr qint64 kFlushSize = 64 * 1024;
} // namespace

kvCheckedSocket::kvCheckedSocket(QTcpSocket* network, int lingerMs, QObject* parent)
    : QTcpSocket(parent)
    , m_network(network)
    , m_lingerMs(lingerMs)
{
    network->setParent(this);
    setPeerAddress(network->peerAddress());
    setPeerPort(network->peerPort());
    setPeerName(network->peerName());
    setLocalAddress(network->localAddress());
    setLocalPort(network->localPort());
    // Reads go straight to readData(): the bytes are buffered here already.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    setSocketState(network->state() == ConnectedState ? ConnectedState : UnconnectedState);
    connect(network, &QIODevice::readyRead, this, &kvCheckedSocket::pull);
    connect(network, &QIODevice::bytesWritten, this, [this](qint64 written) {
        // The oldest bytes count as the pings': the count is a notification
        // for the layer above, which asks bytesToWrite() for the figure.
        const qint64 pings = qMin(written, m_pingBytes);
        m_pingBytes -= pings;
        if (written > pings)
            emit bytesWritten(written - pings);
    });
    connect(network, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        setSocketError(error);
        setErrorString(m_network->errorString());
        emit errorOccurred(error);
    });
    connect(network, &QAbstractSocket::disconnected, this, &kvCheckedSocket::ended);
    pull();
}

kvCheckedSocket::~kvCheckedSocket()
{
    m_network->disconnect(this);
    // The network socket, a child, goes after this and aborts itself.
    setSocketState(UnconnectedState);
}

void kvCheckedSocket::pull()
{
    if (!m_network->isReadable())
        return;
    const QByteArray bytes = m_network->readAll();
    if (bytes.isEmpty())
        return;
    if (m_lingering || m_check.failed()) {
        // Dropped; only the client's answer to our close frame matters now.
        m_check.feed(bytes.constData(), bytes.size(), nullptr);
        if (m_lingering && m_check.sawClose())
            m_network->disconnectFromHost();
        return;
    }
    // What was read goes; the rest moves to the front once it is most.
    if (m_read > 0 && m_read >= m_incoming.size() / 2) {
        m_incoming.remove(0, int(m_read));
        m_read = 0;
    }
    m_check.feed(bytes.constData(), bytes.size(), &m_incoming);
    if (m_check.failed())
        emit unmaskedFrame();
    if (m_check.takePongs() > 0)
        emit pongReceived();
    if (m_incoming.size() > m_read)
        emit readyRead();
}

qint64 kvCheckedSocket::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min(maxSize, m_incoming.size() - m_read);
    if (count <= 0)
        return state() == ConnectedState ? 0 : -1;
    std::memcpy(data, m_incoming.constData() + m_read, size_t(count));
    m_read += count;
    return count;
}

qint64 kvCheckedSocket::writeData(const char* data, qint64 size)
{
    if (state() != ConnectedState)
        return -1;
    const qint64 written = m_network->write(data, size);
    // A large write (a scene chunk, after its small header) goes to the
    // kernel in this pass of the event loop, all of it, instead of one piece
    // per pass when the socket reports room. Not from here: flushing can
    // report written bytes or an error at once, into the middle of the
    // WebSocket layer's writing.
    if (size >= kFlushSize && !m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushPosted = false;
                if (m_network->state() != ConnectedState)
                    return;
                m_network->flush();
            },
            Qt::QueuedConnection);
    }
    return written;
}

void kvCheckedSocket::ping()
{
    if (state() != ConnectedState || m_lingering)
        return;
    static const char frame[] = {char(0x89), 0};
    if (m_network->write(frame, 2) == 2)
        m_pingBytes += 2;
}

qint64 kvCheckedSocket::bytesAvailable() const
{
    return QTcpSocket::bytesAvailable() + (m_incoming.size() - m_read);
}

qint64 kvCheckedSocket::bytesToWrite() const
{
    return m_network->bytesToWrite();
}

bool kvCheckedSocket::canReadLine() const
{
    if (QTcpSocket::canReadLine())
        return true;
    return m_incoming.indexOf('\n', int(m_read)) >= 0;
}

void kvCheckedSocket::close()
{
    // abort() ends in close() too, with no write channel left: it must not
    // linger.
    if (writeChannelCount() == 0) {
        m_network->abort();
        ended();
        return;
    }
    endGracefully();
}

void kvCheckedSocket::disconnectFromHost()
{
    endGracefully();
}

void kvCheckedSocket::endGracefully()
{
    if (state() != ConnectedState || m_lingering)
        return;
    m_lingering = true;
    setSocketState(ClosingState);
    emit stateChanged(ClosingState);
    m_incoming.clear();
    m_read = 0;
    // Closed at once when lingering is off or the client closed first (it
    // sends nothing after its close frame); else when it answers ours.
    if (m_lingerMs <= 0 || m_check.sawClose()) {
        m_network->disconnectFromHost();
        return;
    }
    QTimer::singleShot(m_lingerMs, this, [this] { m_network->abort(); });
    pull();
}

void kvCheckedSocket::ended()
{
    if (state() == UnconnectedState)
        return;
    // What came before the end still goes on.
    pull();
    setSocketState(UnconnectedState);
    emit stateChanged(UnconnectedState);
    emit readChannelFinished();
    emit disconnected();
}

bool kvCheckedSocket::waitForConnected(int msecs)
{
    Q_UNUSED(msecs)
    return state() == ConnectedState;
}

bool kvCheckedSocket::waitForReadyRead(int msecs)
{
    if (m_incoming.size() > m_read)
        return true;
    if (!m_network->waitForReadyRead(msecs))
        return false;
    pull();
    return m_incoming.size() > m_read;
}

bool kvCheckedSocket::waitForBytesWritten(int msecs)
{
    return m_network->waitForBytesWritten(msecs);
}

bool kvCheckedSocket::waitForDisconnected(int msecs)
{
    if (state() == UnconnectedState)
        return true;
    const bool done = m_network->waitForDisconnected(msecs);
    if (done)
        ended();
    return done;
}
