#pragma once

#include <QHash>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <mutex>

#include <functional>

class kvCheckedSocket;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// Accepts the TCP connections of the server (and their TLS, for wss), reads
// the HTTP request head without consuming it and notes its request target
// exactly as sent (the WebSocket layer would decode escapes in it), then
// hands the connection to the WebSocket server for the upgrade. It counts
// the open connections per remote address and drops at once a connection
// beyond the hard limits, before it costs more than a socket.
class kvSessionListener : public QTcpServer
{
    Q_OBJECT
public:
    kvSessionListener(QWebSocketServer* webSockets, QObject* parent = nullptr);

    // Where a connection goes once its request head is read (by default to
    // the WebSocket server given): a server with several threads moves it
    // to the thread of its session here. The socket has no parent.
    using HandOff = std::function<void(QTcpSocket* socket, const QString& requestTarget)>;
    void setHandOff(HandOff handOff) { m_handOff = std::move(handOff); }
    // Where a plain (not TLS) connection goes instead, when set: as its
    // descriptor (now the receiver's to close) with the bytes read of it so
    // far, the request head first, and who the client is (as adopt() says).
    // `guard` counts the connection as open until it is deleted: the
    // receiver keeps it as long as the connection lasts. It has no parent.
    using DescriptorHandOff = std::function<void(int descriptor, const QByteArray& received,
                                                 const QString& requestTarget, const QString& client, QObject* guard)>;
    void setDescriptorHandOff(DescriptorHandOff handOff) { m_descriptorHandOff = std::move(handOff); }

    void setSslConfiguration(const QSslConfiguration& configuration);
    // Connections beyond these are closed without a word.
    void setHardLimits(int total, int perAddress);
    // The request head must be complete within this time and size.
    void setHeadLimits(int timeoutMs, int maxBytes);
    // How long a connection stays open, reading, after the WebSocket layer
    // closed it (see kvCheckedSocket); 0 closes at once.
    void setLingerMs(int lingerMs) { m_lingerMs = qMax(0, lingerMs); }

    // What the listener read of the connection that the WebSocket layer
    // made `webSocket` of: its request target ("/session/x") as sent, and
    // the client it is for (the address a trusted proxy forwarded, else the
    // peer's own); and the socket it reads the client through (null for a
    // connection the listener does not know). Any thread may ask.
    kvCheckedSocket* adopt(QWebSocket* webSocket, QString* requestTarget, QString* clientAddress);
    // Proxies (nginx) whose connections carry many clients: their
    // X-Forwarded-For names the client, and the per-address hard limit does
    // not count the proxy itself.
    void setTrustedProxies(const QStringList& addresses) { m_trustedProxies = addresses; }
    // The client a trusted proxy names in X-Forwarded-For: the last entry,
    // the one the proxy added itself; empty when the head names none that
    // is an address.
    static QString forwardedClient(const QByteArray& head);
    int connectionsFrom(const QString& address) const { return m_perAddress.value(address); }
    int openConnections() const { return m_open; }

    // The address as the server names it (IPv4 mapped into IPv6 as IPv4).
    static QString addressKey(const QHostAddress& address);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void watchHead(QTcpSocket* socket);
    void readHead(QTcpSocket* socket);
    void handOffDescriptor(QTcpSocket* socket, const QString& target, const QString& client);

    QWebSocketServer* m_webSockets;
    HandOff m_handOff;
    DescriptorHandOff m_descriptorHandOff;
    QSslConfiguration m_ssl;
    bool m_secure = false;
    int m_maxTotal = 1 << 20;
    int m_maxPerAddress = 1 << 20;
    int m_headTimeoutMs = 10000;
    int m_maxHeadBytes = 8192;
    int m_lingerMs = 0;
    int m_open = 0;
    QHash<QString, int> m_perAddress;
    struct Connection
    {
        const QObject* socket = nullptr; // whose entry it is
        QString target;
        QString client; // forwarded by a trusted proxy, else empty
        QPointer<kvCheckedSocket> checked;
    };
    // By "address port", once the head is read; the newest connection from
    // a port replaces an older one that has not gone yet.
    QHash<QString, Connection> m_connections;
    // adopt() comes from the threads that hold the sessions.
    mutable std::mutex m_connectionsMutex;
    QStringList m_trustedProxies;
};
