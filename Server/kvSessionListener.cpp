#include "kvSessionListener.h"

#include "kvCheckedSocket.h"

#include <QLoggingCategory>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

namespace {
QString targetKey(const QString& address, quint16 port)
{
    return address + QLatin1Char(' ') + QString::number(port);
}
} // namespace

kvSessionListener::kvSessionListener(QWebSocketServer* webSockets, QObject* parent)
    : QTcpServer(parent)
    , m_webSockets(webSockets)
{
}

void kvSessionListener::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_ssl = configuration;
    m_secure = true;
}

void kvSessionListener::setHardLimits(int total, int perAddress)
{
    m_maxTotal = qMax(1, total);
    m_maxPerAddress = qMax(1, perAddress);
}

void kvSessionListener::setHeadLimits(int timeoutMs, int maxBytes)
{
    m_headTimeoutMs = qMax(1, timeoutMs);
    m_maxHeadBytes = qMax(256, maxBytes);
}

QString kvSessionListener::addressKey(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

kvCheckedSocket* kvSessionListener::adopt(QWebSocket* webSocket, QString* requestTarget, QString* clientAddress)
{
    const QString peer = addressKey(webSocket->peerAddress());
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    const Connection connection = m_connections.value(targetKey(peer, webSocket->peerPort()));
    *requestTarget = connection.target;
    *clientAddress = connection.client.isEmpty() ? peer : connection.client;
    return connection.checked;
}

QString kvSessionListener::forwardedClient(const QByteArray& head)
{
    QByteArray forwarded;
    const QList<QByteArray> lines = head.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "x-forwarded-for") {
            // Several headers are one list, in order.
            if (!forwarded.isEmpty())
                forwarded += ',';
            forwarded += line.mid(colon + 1);
        }
    }
    if (forwarded.isEmpty())
        return QString();
    // Earlier entries are whatever the client claimed; only the last one was
    // written by the proxy.
    const QByteArray last = forwarded.split(',').last().trimmed();
    QHostAddress client;
    if (!client.setAddress(QString::fromLatin1(last)))
        return QString();
    return addressKey(client);
}

void kvSessionListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = m_secure ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString address = addressKey(socket->peerAddress());
    const QString key = targetKey(address, socket->peerPort());
    const bool proxy = m_trustedProxies.contains(address);
    if (m_open >= m_maxTotal || (!proxy && m_perAddress.value(address) >= m_maxPerAddress)) {
        qCWarning(lcSessionServer) << "dropped a connection beyond the hard limits from" << address;
        socket->abort();
        delete socket;
        return;
    }
    ++m_open;
    ++m_perAddress[address];
    // However the connection ends, and whoever owns the socket by then: a
    // child goes with it (the WebSocket layer disconnects the socket's own
    // signals when it takes it over).
    auto* guard = new QObject(socket);
    guard->setObjectName(QStringLiteral("kvConnectionGuard"));
    const QObject* owner = socket; // compared, never used: it is being deleted
    connect(guard, &QObject::destroyed, this, [this, address, key, owner] {
        --m_open;
        auto it = m_perAddress.find(address);
        if (it != m_perAddress.end() && --it.value() <= 0)
            m_perAddress.erase(it);
        // Only its own entry: a client port comes again while the server
        // still holds the connection that had it before.
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        const auto connection = m_connections.find(key);
        if (connection != m_connections.end() && connection->socket == owner)
            m_connections.erase(connection);
    });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // A connection that never completes its request goes. The timer is
    // the socket's child, stopped once the head is read: it moves with the
    // socket to the thread of its session.
    auto* headTimer = new QTimer(socket);
    headTimer->setObjectName(QStringLiteral("kvHeadTimer"));
    headTimer->setSingleShot(true);
    connect(headTimer, &QTimer::timeout, socket, [socket] {
        if (socket->property("kvHeadRead").isNull()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    headTimer->start(m_headTimeoutMs);
    if (m_secure) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        ssl->setSslConfiguration(m_ssl);
        connect(ssl, &QSslSocket::encrypted, this, [this, ssl] { watchHead(ssl); });
        connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                [](const QList<QSslError>& errors) {
                    qCWarning(lcSessionServer) << "TLS errors with a client:" << errors.size();
                });
        ssl->startServerEncryption();
    } else {
        watchHead(socket);
    }
}

void kvSessionListener::watchHead(QTcpSocket* socket)
{
    connect(socket, &QIODevice::readyRead, this, [this, socket] { readHead(socket); });
    if (socket->bytesAvailable() > 0)
        readHead(socket);
}

void kvSessionListener::readHead(QTcpSocket* socket)
{
    if (!socket->property("kvHeadRead").isNull())
        return;
    const QByteArray head = socket->peek(m_maxHeadBytes);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= m_maxHeadBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    // "GET <target> HTTP/1.1": whatever the target holds, the server decides
    // on it after the upgrade, where it can say why it refuses.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = requestLine.size() == 3 ? QString::fromLatin1(requestLine.at(1)) : QString();
    socket->setProperty("kvHeadRead", true);
    delete socket->findChild<QTimer*>(QStringLiteral("kvHeadTimer"), Qt::FindDirectChildrenOnly);
    disconnect(socket, &QIODevice::readyRead, this, nullptr);
    const QString peer = addressKey(socket->peerAddress());
    Connection connection;
    connection.socket = socket;
    connection.target = target;
    if (m_trustedProxies.contains(peer))
        connection.client = forwardedClient(head.left(end));
    if (m_descriptorHandOff && !m_secure) {
        handOffDescriptor(socket, target, connection.client.isEmpty() ? peer : connection.client);
        return;
    }
    // From here the WebSocket layer owns the connection (it deletes the
    // socket with its QWebSocket), and reads the head again, through a
    // socket that checks what the client sends.
    disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto* checked = new kvCheckedSocket(socket, m_lingerMs);
    connection.checked = checked;
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        m_connections.insert(targetKey(peer, socket->peerPort()), connection);
    }
    if (m_handOff)
        m_handOff(checked, target);
    else
        m_webSockets->handleConnection(checked);
}

void kvSessionListener::handOffDescriptor(QTcpSocket* socket, const QString& target, const QString& client)
{
    // The receiver gets its own descriptor of the connection; closing this
    // socket's then ends nothing.
    const int descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        qCWarning(lcSessionServer) << "cannot hand a connection over:" << strerror(errno);
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QByteArray received = socket->readAll();
    auto* guard = socket->findChild<QObject*>(QStringLiteral("kvConnectionGuard"), Qt::FindDirectChildrenOnly);
    guard->setParent(nullptr);
    socket->disconnect(this);
    socket->deleteLater();
    m_descriptorHandOff(descriptor, received, target, client, guard);
}
