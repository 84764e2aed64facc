#include "kvFreezableProxy.h"

namespace {
// Small, so that a frozen proxy soon stops taking the server's data.
constexpr qint64 kFrozenBuffer = 16 * 1024;
} // namespace

kvFreezableProxy::kvFreezableProxy(quint16 targetPort)
    : m_target(targetPort)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            if (m_down) {
                client->abort();
                client->deleteLater();
                continue;
            }
            auto* upstream = new QTcpSocket(client);
            m_pairs.append(qMakePair(QPointer<QTcpSocket>(client), QPointer<QTcpSocket>(upstream)));
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
            connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] { forwardUp(client, upstream); });
            connect(upstream, &QTcpSocket::connected, this, [this, client, upstream] { forwardUp(client, upstream); });
            connect(upstream, &QTcpSocket::readyRead, this,
                    [this, client, upstream] { forwardDown(client, upstream); });
            // Also emitted while the client's end is being deleted with its child.
            connect(upstream, &QTcpSocket::disconnected, this, [this, guard = QPointer<QTcpSocket>(client), upstream] {
                if (guard)
                    forwardDown(guard, upstream);
            });
            // The client's end goes at once; the upstream is its child.
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    });
}

void kvFreezableProxy::freeze()
{
    m_frozen = true;
    freezeDownstream();
}

void kvFreezableProxy::freezeDownstream()
{
    m_downFrozen = true;
    for (const auto& pair : qAsConst(m_pairs))
        if (pair.second)
            pair.second->setReadBufferSize(kFrozenBuffer);
}

void kvFreezableProxy::thaw()
{
    m_frozen = false;
    m_downFrozen = false;
    for (const auto& pair : qAsConst(m_pairs))
        if (pair.second)
            pair.second->setReadBufferSize(0);
    // What waited goes now; what follows goes as it comes, and an end that
    // came while frozen reaches the other side after the bytes before it.
    for (const auto& pair : qAsConst(m_pairs)) {
        if (!pair.first || !pair.second)
            continue;
        forwardUp(pair.first, pair.second);
        forwardDown(pair.first, pair.second);
    }
}

void kvFreezableProxy::forwardUp(QTcpSocket* client, QTcpSocket* upstream)
{
    if (!m_frozen && upstream->state() == QAbstractSocket::ConnectedState)
        upstream->write(client->readAll());
}

void kvFreezableProxy::forwardDown(QTcpSocket* client, QTcpSocket* upstream)
{
    if (m_frozen || m_downFrozen)
        return;
    client->write(upstream->readAll());
    // The server ended the connection: the client sees the same end once it
    // has everything the server sent before it.
    if (upstream->state() == QAbstractSocket::UnconnectedState && upstream->bytesAvailable() == 0)
        client->disconnectFromHost();
}

void kvFreezableProxy::cut()
{
    const auto pairs = m_pairs;
    m_pairs.clear();
    for (const auto& pair : pairs) {
        if (pair.second)
            pair.second->abort();
        if (pair.first)
            pair.first->abort();
    }
}

void kvFreezableProxy::setDown(bool down)
{
    m_down = down;
    if (down)
        cut();
}
