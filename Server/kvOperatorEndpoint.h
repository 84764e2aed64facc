#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A small HTTP endpoint for the operator, on an address of its own:
// GET /metrics (Prometheus text format) and GET /health. Anything else is
// 404 or 405; a request that is too large or too slow is dropped.
class kvOperatorEndpoint : public QObject
{
    Q_OBJECT
public:
    using TextSource = std::function<QString()>;
    using HealthCheck = std::function<bool()>;

    kvOperatorEndpoint(TextSource metrics, HealthCheck healthy, QObject* parent = nullptr);
    ~kvOperatorEndpoint() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;

    // The response to one request head ("GET /metrics HTTP/1.1\r\n...").
    QByteArray respond(const QByteArray& requestHead) const;

private:
    void serve(QTcpSocket* socket);

    TextSource m_metrics;
    HealthCheck m_healthy;
    std::unique_ptr<QTcpServer> m_server;
};
