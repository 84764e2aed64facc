#include "kvFreezableProxy.h"

#include <QTcpSocket>

kvFreezableProxy::kvFreezableProxy(quint16 targetPort)
    : m_target(targetPort)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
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
