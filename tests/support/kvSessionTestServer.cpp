/*
 * Runs a session server inside the test process and makes the clients that a test connects to it.
 * start() or startTls() comes first, because link(), the protected sessions and the raw clients
 * take their address from url(), which is empty without a server. Service clients stay in
 * m_clients until reset(), while raw clients belong to the caller. Failed joins and raw
 * connections are logged and left for the test to judge.
 */
#include "kvSessionTestServer.h"

#include "kvNetworkSessionService.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtDebug>

kvSessionTestServer::kvSessionTestServer() = default;

kvSessionTestServer::~kvSessionTestServer()
{
    // m_clients holds plain pointers, so without this call the clients would leak.
    reset();
}

// An unset or non-numeric KALVO_TEST_SERVER_THREADS reads as 0, which qMax() raises to one thread.
kvSessionServerOptions kvSessionTestServer::fastOptions()
{
    kvSessionServerOptions options;
    options.heartbeatIntervalMs = 100;
    // Fifteen heartbeat intervals of 100 ms fit into this time-out.
    options.heartbeatTimeoutMs = 1500;
    options.wrongPasswordFreeAttempts = 100;
    options.databasePath = QStringLiteral(":memory:");
    options.closeGraceMs = 500;
    // A dropped participant's seat is kept, but not for long in a test.
    options.seatGraceMs = 300;
    // The same tests once more on the server's worker threads (see
    // tests/CMakeLists.txt).
    options.threads = qMax(1, qEnvironmentVariableIntValue("KALVO_TEST_SERVER_THREADS"));
    return options;
}

bool kvSessionTestServer::start(const kvSessionServerOptions& options)
{
    // The new server is built before the assignment destroys the old one. Both can exist for a
    // moment because listening starts afterwards and on a port the system picks.
    m_server = std::make_unique<kvSessionServer>(options);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

bool kvSessionTestServer::startTls(const QString& certificatePath, const QString& keyPath, QString* error,
                                   const kvSessionServerOptions& options)
{
    m_server = std::make_unique<kvSessionServer>(options);
    // The files are set before listen(), so no connection can arrive ahead of them. `error` must
    // not be null, since a failed listen() writes to it.
    if (!m_server->setTlsFiles(certificatePath, keyPath, error))
        return false;
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

void kvSessionTestServer::stop()
{
    m_server.reset();
}

void kvSessionTestServer::reset()
{
    qDeleteAll(m_clients);
    // qDeleteAll() leaves the deleted pointers in the list, and the destructor's reset() would
    // delete them again.
    m_clients.clear();
    m_server.reset();
    // Runs the pending deleteLater() requests now, as a test may not return to an event loop
    // before the next one starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString kvSessionTestServer::url() const
{
    return m_server ? m_server->serverUrl() : QString();
}

QString kvSessionTestServer::link(const QString& sessionId) const
{
    return url() + QLatin1Char('/') + sessionId;
}

kvNetworkSessionService* kvSessionTestServer::newClient()
{
    auto* client = new kvNetworkSessionService;
    client->setJoinTimeout(5000);
    client->setHeartbeatTimeout(1500);
    m_clients.append(client);
    return client;
}

bool kvSessionTestServer::join(kvNetworkSessionService* client, const QString& link, const QString& name,
                               const QColor& color, const QString& room, const QString& password)
{
    // The spy is connected before join(), or a failure emitted during that call would be missed.
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    client->join(link, name, color, room, password, 0);
    if (!failed.isEmpty())
        qWarning() << "join failed:" << failed.first().first().toString();
    return client->isConnected();
}

kvSessionTestServer::ProtectedSession kvSessionTestServer::startProtectedSession(const QString& password)
{
    ProtectedSession session;
    kvNetworkSessionService* owner = newClient();
    session.link = owner->createSecureLink(url(), password);
    session.address = kvSessionLink::parse(session.link);
    session.password = password;
    // After a failed join the owner stays null, but its client remains in m_clients and is deleted
    // with the others.
    if (join(owner, session.link, QStringLiteral("Ann"), red(), QString(), password))
        session.owner = owner;
    return session;
}

std::unique_ptr<kvRawSessionClient> kvSessionTestServer::connectRaw(const QString& sessionId) const
{
    auto raw = std::make_unique<kvRawSessionClient>(url(), sessionId);
    // A client that did not connect is still returned, so the result is never null.
    if (!raw->waitConnected())
        qWarning() << "the raw client did not connect";
    return raw;
}

std::unique_ptr<kvRawSessionClient> kvSessionTestServer::greetRaw(const kvSessionLink& address,
                                                                  const QString& password) const
{
    auto raw = connectRaw(address.sessionId());
    raw->helloWithPassword(address.sessionId(), password);
    return raw;
}

std::unique_ptr<kvRawSessionClient> kvSessionTestServer::greetRaw(const QString& sessionId) const
{
    auto raw = connectRaw(sessionId);
    raw->hello(sessionId);
    return raw;
}
