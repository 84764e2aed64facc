#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QSslConfiguration;
class QWebSocket;
class kvWebSocketStream;
struct kvSessionMessage;

// One WebSocket that speaks the session protocol, as the client and the
// server both use it: incoming size limits, strict decoding, the heartbeat
// and closing with a code and a reason. The channel owns its socket.
class kvSessionChannel : public QObject
{
    Q_OBJECT
public:
    // A client channel; open() connects it.
    explicit kvSessionChannel(qint64 maxIncomingSize, QObject* parent = nullptr);
    // A channel for a socket the server accepted.
    kvSessionChannel(QWebSocket* accepted, qint64 maxIncomingSize, QObject* parent = nullptr);
    // A channel for a connection the server accepted through another
    // WebSocket library; the channel owns it.
    kvSessionChannel(kvWebSocketStream* accepted, qint64 maxIncomingSize, QObject* parent = nullptr);
    ~kvSessionChannel() override;

    void setSslConfiguration(const QSslConfiguration& configuration);
    void open(const QUrl& url);
    // Asked with the size of each whole incoming message before it is
    // decoded: false drops it unread (a server's budget of messages).
    void setIncomingGate(std::function<bool(qint64 bytes)> gate) { m_gate = std::move(gate); }

    bool isConnected() const;
    void send(const kvSessionMessage& message);
    // Bytes that one encode() made, for sending the same message to many.
    void sendEncoded(const QByteArray& bytes);
    qint64 bytesToWrite() const;

    // Closes with `code` (and a reason, cut to what a close frame holds)
    // when connected, else drops the connection at once.
    void close(int code, const QString& reason = QString());
    void abort();

    // Pings the peer, or answers false when nothing was heard from it for
    // `timeoutMs`: for a caller that drives many channels from one timer.
    bool beat(int timeoutMs);
    // The peer answered a ping that reached this end below the WebSocket
    // layer (the server takes its clients' pongs out of the stream).
    void heardPong() { m_lastHeard.restart(); }
    // How beat() pings, where the socket below the WebSocket layer does it
    // (the server's); by default through that layer.
    void setPinger(std::function<void()> pinger) { m_pinger = std::move(pinger); }
    // The channel's own heartbeat: beats every `intervalMs` and emits
    // heartbeatLost() once the peer was silent for `timeoutMs`.
    void startHeartbeat(int intervalMs, int timeoutMs);
    void stopHeartbeat();

    // True once a close handshake began (either side sent a close frame);
    // false for a connection that simply broke off.
    bool wasClosedByHandshake() const { return m_closing; }
    int closeCode() const;
    QString closeReason() const;
    QString errorString() const;
    QString peerAddress() const;
    quint16 peerPort() const;
    QUrl requestUrl() const;

    // Whether Nagle's algorithm is off on a client connection's TCP socket.
    bool isLowDelay() const { return m_lowDelay; }
    // Switches it off for every connection a listening socket accepts.
    static bool setLowDelayForAccepted(qintptr listeningDescriptor);

    // A close reason travels in a control frame: at most 123 bytes of UTF-8.
    static QString closeFrameReason(const QString& reason);

signals:
    void connected();
    void messageReceived(const kvSessionMessage& message);
    // A binary message that is not one of the protocol, or is larger than
    // the limit (reported at its first frame over the limit).
    void invalidMessage(const QString& error);
    // The protocol has no text messages; each end decides what one means.
    void textMessageReceived();
    void bytesWritten();
    // The size of each binary message sent and received, for counting.
    void dataSent(qint64 bytes);
    void dataReceived(qint64 bytes);
    void socketError(QAbstractSocket::SocketError error);
    void disconnected();
    void heartbeatLost();

private:
    void setUp();
    void attach();
    void attachStream();
    void setLowDelay();
    void onBinaryMessage(const QByteArray& bytes);
    void onBinaryFrame(const QByteArray& frame, bool isLastFrame);

    // Exactly one of the two is set.
    QWebSocket* m_socket = nullptr;
    kvWebSocketStream* m_stream = nullptr;
    qint64 m_maxIncomingSize;
    std::function<bool(qint64 bytes)> m_gate;
    std::function<void()> m_pinger;
    // Bytes of the binary message arriving now, and whether it is over the
    // limit (its further frames are dropped unread).
    qint64 m_incomingBytes = 0;
    bool m_skipping = false;
    bool m_textReported = false;
    QElapsedTimer m_lastHeard;
    QTimer m_heartbeat;
    int m_heartbeatTimeoutMs = 0;
    bool m_lowDelay = false;
    bool m_closing = false;
};
