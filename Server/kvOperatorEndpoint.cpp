/*
 * Answers one HTTP request per connection and then closes it. listen() hands each accepted socket
 * to serve(), which gathers bytes until the blank line that ends the request head, and respond()
 * turns that head into a complete reply. The metrics text and the health state are asked from the
 * two callbacks at the moment of the request.
 */
#include "kvOperatorEndpoint.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
constexpr int kMaxHead = 8 * 1024;
constexpr int kTimeoutMs = 5000;

// Content-Length is taken from the body in bytes, so text must be encoded before it comes here, as
// the metrics are with toUtf8().
QByteArray response(const char* status, const QByteArray& type, const QByteArray& body)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
}
} // namespace

kvOperatorEndpoint::kvOperatorEndpoint(TextSource metrics, HealthCheck healthy, QObject* parent)
    : QObject(parent)
    , m_metrics(std::move(metrics))
    , m_healthy(std::move(healthy))
{
}

kvOperatorEndpoint::~kvOperatorEndpoint() = default;

bool kvOperatorEndpoint::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        m_server.reset();
        return false;
    }
    return true;
}

quint16 kvOperatorEndpoint::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QByteArray kvOperatorEndpoint::respond(const QByteArray& requestHead) const
{
    const QByteArray line = requestHead.left(requestHead.indexOf("\r\n"));
    const QList<QByteArray> parts = line.split(' ');
    // Single spaces must part exactly three fields: "GET /health HTTP/1.1" passes, a second space
    // between two of them makes four parts and gives 400.
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1."))
        return response("400 Bad Request", "text/plain", "bad request\n");
    const QByteArray& method = parts.at(0);
    const QByteArray& target = parts.at(1);
    // The target is checked before the method, so POST /other is 404 and POST /health is 405. The
    // match is exact: "/health?x" is 404 too.
    if (target != "/metrics" && target != "/health")
        return response("404 Not Found", "text/plain", "not found\n");
    if (method != "GET" && method != "HEAD")
        return response("405 Method Not Allowed", "text/plain", "method not allowed\n");
    QByteArray reply;
    if (target == "/metrics")
        reply = response("200 OK", "text/plain; version=0.0.4; charset=utf-8", m_metrics().toUtf8());
    else if (m_healthy())
        reply = response("200 OK", "text/plain", "ok\n");
    else
        reply = response("503 Service Unavailable", "text/plain", "not serving\n");
    // HEAD keeps the headers up to and including the blank line (the 4 bytes), with the
    // Content-Length that GET would have given.
    if (method == "HEAD")
        reply.truncate(reply.indexOf("\r\n\r\n") + 4);
    return reply;
}

void kvOperatorEndpoint::serve(QTcpSocket* socket)
{
    // A pending connection is a child of the QTcpServer; from here it belongs to the endpoint
    // until it is disconnected and deletes itself.
    socket->setParent(this);
    auto head = std::make_shared<QByteArray>();
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QTcpSocket::abort);
    timer->start(kTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, head, timer] {
        head->append(socket->readAll());
        if (head->size() > kMaxHead) {
            socket->abort();
            return;
        }
        if (!head->contains("\r\n\r\n"))
            return;
        timer->stop();
        // Only the readyRead handler has this object as its receiver, so later input brings no
        // second reply, while deleteLater on disconnect stays connected.
        socket->disconnect(this);
        socket->write(respond(*head));
        // Qt closes the connection only after the written reply has gone out, where abort() would
        // discard it.
        socket->disconnectFromHost();
    });
}
