#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Forwards TCP between clients and a server on loopback until frozen, when it
// keeps both connections open but passes nothing: a peer that died silently,
// like a cable pulled out (no FIN, no RST). While frozen it also stops
// reading from the server, so that the server's queue to that client grows
// as for a client that stopped reading. Thawed, it passes on what waited and
// everything after it. When the server ends a connection, the client's end
// follows once it has what came before.
class kvFreezableProxy : public QObject
{
public:
    explicit kvFreezableProxy(quint16 targetPort);

    quint16 port() const { return m_server.serverPort(); }
    void freeze();
    // Only what the server sends stops: the client still talks to the server.
    void freezeDownstream();
    void thaw();
    // Breaks every connection off at once (both ends see it end, without a
    // WebSocket close): a network that went away for a moment.
    void cut();
    // While down, new connections are broken off at once too.
    void setDown(bool down);

private:
    void forwardUp(QTcpSocket* client, QTcpSocket* upstream);
    void forwardDown(QTcpSocket* client, QTcpSocket* upstream);

    QList<QPair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> m_pairs; // client, upstream
    bool m_down = false;
    QTcpServer m_server;
    quint16 m_target;
    bool m_frozen = false;
    bool m_downFrozen = false;
};
