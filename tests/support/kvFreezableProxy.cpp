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
            connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
                if (!m_frozen && upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
            });
            connect(upstream, &QTcpSocket::connected, this, [this, client, upstream] {
                if (!m_frozen)
                    upstream->write(client->readAll());
            });
            connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream] {
                if (!m_frozen && !m_downFrozen)
                    client->write(upstream->readAll());
            });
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
    forwardAll();
}

void kvFreezableProxy::forwardAll()
{
    for (const auto& pair : qAsConst(m_pairs)) {
        if (!pair.first || !pair.second)
            continue;
        pair.first->write(pair.second->readAll());
        if (pair.second->state() == QAbstractSocket::ConnectedState)
            pair.second->write(pair.first->readAll());
    }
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
