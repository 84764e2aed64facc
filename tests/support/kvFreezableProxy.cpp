#include "kvFreezableProxy.h"

#include <QTcpSocket>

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
            m_clients.append(client);
            auto* upstream = new QTcpSocket(client);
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
                if (!m_frozen)
                    client->write(upstream->readAll());
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    });
}

void kvFreezableProxy::cut()
{
    const auto clients = m_clients;
    m_clients.clear();
    for (const QPointer<QTcpSocket>& client : clients) {
        if (!client)
            continue;
        for (QTcpSocket* upstream : client->findChildren<QTcpSocket*>())
            upstream->abort();
        client->abort();
    }
}

void kvFreezableProxy::setDown(bool down)
{
    m_down = down;
    if (down)
        cut();
}
