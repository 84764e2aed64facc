#pragma once

#include <QObject>
#include <QTcpServer>

// Forwards TCP between clients and a server on loopback until frozen, when it
// keeps both connections open but passes nothing: a peer that died silently,
// like a cable pulled out (no FIN, no RST).
class kvFreezableProxy : public QObject
{
public:
    explicit kvFreezableProxy(quint16 targetPort);

    quint16 port() const { return m_server.serverPort(); }
    void freeze() { m_frozen = true; }

private:
    QTcpServer m_server;
    quint16 m_target;
    bool m_frozen = false;
};
