/*
 * Puts one message interface over two kinds of WebSocket, QWebSocket and kvWebSocketStream.
 * Signals of either are wired to handlers that count incoming bytes, refuse over-size messages,
 * ask the gate, decode and then emit messageReceived(). Incoming frames and pongs restart
 * m_lastHeard, and beat() measures silence against it. m_closing is set when a close begins and is
 * not reset; from then on nothing is sent and beat() reports no loss.
 */
#include "kvSessionChannel.h"

#include "kvSessionCodec.h"
#include "kvSessionMessage.h"
#include "kvWebSocketStream.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// The socket is created without a parent; the constructor delegated to adopts it, as it does an
// accepted one.
kvSessionChannel::kvSessionChannel(qint64 maxIncomingSize, QObject* parent)
    : kvSessionChannel(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest), maxIncomingSize, parent)
{
}

kvSessionChannel::kvSessionChannel(QWebSocket* accepted, qint64 maxIncomingSize, QObject* parent)
    : QObject(parent)
    , m_socket(accepted)
    , m_maxIncomingSize(maxIncomingSize)
{
    m_socket->setParent(this);
    // The WebSocket layer closes with 1009 on its own; with room above the
    // protocol's limit, the channel sees an over-size message first and its
    // owner refuses it with the protocol's code. Only a single frame larger
    // than the room is cut off by the layer.
    m_socket->setMaxAllowedIncomingFrameSize(quint64(2 * maxIncomingSize));
    m_socket->setMaxAllowedIncomingMessageSize(quint64(2 * maxIncomingSize));
    setUp();
    attach();
}

kvSessionChannel::kvSessionChannel(kvWebSocketStream* accepted, qint64 maxIncomingSize, QObject* parent)
    : QObject(parent)
    , m_stream(accepted)
    , m_maxIncomingSize(maxIncomingSize)
{
    m_stream->setParent(this);
    m_lowDelay = true; // accepted sockets inherit it from the listener
    setUp();
    attachStream();
}

void kvSessionChannel::setUp()
{
    // Started here because an unstarted QElapsedTimer gives no usable elapsed(), and beat() may be
    // called before anything arrives.
    m_lastHeard.start();
    connect(&m_heartbeat, &QTimer::timeout, this, [this] {
        if (!beat(m_heartbeatTimeoutMs)) {
            // Stopped before the signal, so that one silence is reported once and a handler may
            // start the heartbeat again.
            m_heartbeat.stop();
            emit heartbeatLost();
        }
    });
}

// The socket is a child object and is destroyed only in ~QObject, after this class's members are
// gone; a signal it sent then must not reach the lambdas that use them.
kvSessionChannel::~kvSessionChannel()
{
    // Whoever deletes the channel has stopped listening to it.
    if (m_socket)
        m_socket->disconnect(this);
    else
        m_stream->disconnect(this);
}

void kvSessionChannel::attachStream()
{
    connect(m_stream, &kvWebSocketStream::closing, this, [this] { m_closing = true; });
    connect(m_stream, &kvWebSocketStream::disconnected, this, &kvSessionChannel::disconnected);
    // bytesSoFar is already a running total for the message, so m_incomingBytes is not needed on
    // this path.
    connect(m_stream, &kvWebSocketStream::binaryMessagePart, this, [this](qint64 bytesSoFar) {
        m_lastHeard.restart();
        if (!m_skipping && bytesSoFar > m_maxIncomingSize) {
            m_skipping = true;
            emit invalidMessage(
                QStringLiteral("a message of more than %1 bytes exceeds the limit").arg(m_maxIncomingSize));
        }
    });
    connect(m_stream, &kvWebSocketStream::binaryMessageReceived, this, &kvSessionChannel::onBinaryMessage);
    connect(m_stream, &kvWebSocketStream::textMessageReceived, this, [this] {
        m_lastHeard.restart();
        emit textMessageReceived();
    });
    connect(m_stream, &kvWebSocketStream::pong, this, [this] { m_lastHeard.restart(); });
    connect(m_stream, &kvWebSocketStream::bytesWritten, this, [this] { emit bytesWritten(); });
}

void kvSessionChannel::attach()
{
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_lastHeard.restart();
        setLowDelay();
        emit connected();
    });
    connect(m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ClosingState)
            m_closing = true;
    });
    // Our close frame is out (a server's connection may stay open after it,
    // see kvLingeringSocket): nothing may follow it.
    connect(m_socket, &QWebSocket::aboutToClose, this, [this] { m_closing = true; });
    connect(m_socket, &QWebSocket::disconnected, this, &kvSessionChannel::disconnected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &kvSessionChannel::socketError);
    connect(m_socket, &QWebSocket::binaryFrameReceived, this, &kvSessionChannel::onBinaryFrame);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &kvSessionChannel::onBinaryMessage);
    // Reported at the first frame: a text message is refused before it is whole.
    connect(m_socket, &QWebSocket::textFrameReceived, this, [this](const QString&, bool isLast) {
        m_lastHeard.restart();
        // The flag holds while a text message is in progress. Of three frames the first is
        // reported and sets it, the second changes nothing, and the last clears it for the next
        // message; a message of one frame is reported and leaves it false.
        const bool report = !m_textReported;
        m_textReported = !isLast;
        if (report)
            emit textMessageReceived();
    });
    connect(m_socket, &QWebSocket::pong, this, [this] { m_lastHeard.restart(); });
    connect(m_socket, &QWebSocket::bytesWritten, this, [this] { emit bytesWritten(); });
}

void kvSessionChannel::setLowDelay()
{
    // Small messages (profiles, acknowledgements) must not wait for the
    // peer's delayed acknowledgement. A client's QWebSocket keeps its TCP
    // socket as a child; accepted ones inherit the option from the listener.
    const auto sockets = m_socket->findChildren<QAbstractSocket*>();
    for (QAbstractSocket* socket : sockets)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_lowDelay = !sockets.isEmpty();
}

void kvSessionChannel::onBinaryFrame(const QByteArray& frame, bool isLastFrame)
{
    m_lastHeard.restart();
    // With a limit of 100, frames of 60 and 60 bytes give 60 and then 120: the second one reports
    // the message. m_skipping keeps later frames from reporting it again, and onBinaryMessage()
    // resets both.
    m_incomingBytes += frame.size();
    if (!m_skipping && m_incomingBytes > m_maxIncomingSize) {
        m_skipping = true;
        emit invalidMessage(QStringLiteral("a message of more than %1 bytes exceeds the limit").arg(m_maxIncomingSize));
    }
    Q_UNUSED(isLastFrame)
}

void kvSessionChannel::onBinaryMessage(const QByteArray& bytes)
{
    m_lastHeard.restart();
    emit dataReceived(bytes.size());
    // Both are reset before any return, so that a skipped or gated message does not affect the
    // next one. A skipped message was reported already and does not reach the gate.
    const bool skip = m_skipping;
    m_skipping = false;
    m_incomingBytes = 0;
    if (skip || (m_gate && !m_gate(bytes.size())))
        return;
    kvSessionMessage message;
    QString error;
    if (!kvSessionCodec::decode(bytes, &message, &error, m_maxIncomingSize)) {
        emit invalidMessage(error);
        return;
    }
    emit messageReceived(message);
}

void kvSessionChannel::setSslConfiguration(const QSslConfiguration& configuration)
{
    if (m_socket)
        m_socket->setSslConfiguration(configuration);
}

void kvSessionChannel::open(const QUrl& url)
{
    // Restarted so that time spent before the connect does not count as silence.
    m_lastHeard.restart();
    if (m_socket)
        m_socket->open(QNetworkRequest(url));
}

bool kvSessionChannel::isConnected() const
{
    return m_socket ? m_socket->state() == QAbstractSocket::ConnectedState : m_stream->isOpen();
}

void kvSessionChannel::send(const kvSessionMessage& message)
{
    // sendEncoded() tests this as well; the test here saves the encoding.
    if (m_closing)
        return;
    sendEncoded(kvSessionCodec::encode(message));
}

void kvSessionChannel::sendEncoded(const QByteArray& bytes)
{
    if (m_closing)
        return;
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
    else
        m_stream->sendBinary(bytes);
    // Counts the size handed to the socket, not what has left it; bytesToWrite() tells what is
    // still waiting.
    emit dataSent(bytes.size());
}

qint64 kvSessionChannel::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : m_stream->bytesToWrite();
}

void kvSessionChannel::close(int code, const QString& reason)
{
    stopHeartbeat();
    // Without an open connection there is no peer to shake hands with, so a pending connect is
    // dropped by abort().
    if (!isConnected())
        abort();
    else if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCode(code), closeFrameReason(reason));
    else
        m_stream->close(code, closeFrameReason(reason));
}

void kvSessionChannel::abort()
{
    stopHeartbeat();
    if (m_socket)
        m_socket->abort();
    else
        m_stream->abort();
}

bool kvSessionChannel::beat(int timeoutMs)
{
    // A closing connection is no longer pinged; whoever closed it decides
    // how long it may take.
    if (m_closing)
        return true;
    // Exactly timeoutMs of silence still passes. With 10000, an elapsed time of 10000 sends a ping
    // and 10001 answers false.
    if (m_lastHeard.elapsed() > timeoutMs)
        return false;
    if (m_pinger)
        m_pinger();
    else if (m_socket)
        m_socket->ping();
    else
        m_stream->ping();
    return true;
}

void kvSessionChannel::startHeartbeat(int intervalMs, int timeoutMs)
{
    m_heartbeatTimeoutMs = timeoutMs;
    m_heartbeat.start(intervalMs);
}

void kvSessionChannel::stopHeartbeat()
{
    m_heartbeat.stop();
}

int kvSessionChannel::closeCode() const
{
    return m_socket ? int(m_socket->closeCode()) : m_stream->closeCode();
}

QString kvSessionChannel::closeReason() const
{
    return m_socket ? m_socket->closeReason() : m_stream->closeReason();
}

QString kvSessionChannel::errorString() const
{
    return m_socket ? m_socket->errorString() : m_stream->errorString();
}

QString kvSessionChannel::peerAddress() const
{
    return m_socket ? m_socket->peerAddress().toString() : m_stream->peerAddress();
}

quint16 kvSessionChannel::peerPort() const
{
    return m_socket ? m_socket->peerPort() : m_stream->peerPort();
}

QUrl kvSessionChannel::requestUrl() const
{
    if (m_stream)
        return QUrl(m_stream->requestTarget());
    return m_socket->requestUrl();
}

bool kvSessionChannel::setLowDelayForAccepted(qintptr listeningDescriptor)
{
    // Linux hands TCP_NODELAY on from a listening socket to every socket it accepts.
    const int on = 1;
    return listeningDescriptor >= 0
        && ::setsockopt(int(listeningDescriptor), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

// Cuts UTF-16 units from the end until the UTF-8 form fits. 62 letters of two bytes make 124, so
// one is cut and 122 remain. 31 characters of four bytes also make 124: the first chop leaves half
// of the last one, the second removes it, and 120 remain.
QString kvSessionChannel::closeFrameReason(const QString& reason)
{
    QString text = reason;
    while (text.toUtf8().size() > 123) {
        text.chop(1);
        // Never leave half of a surrogate pair behind.
        if (!text.isEmpty() && QChar(text.back()).isHighSurrogate())
            text.chop(1);
    }
    return text;
}
