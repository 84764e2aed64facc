#pragma once

#include "kvRawSessionClient.h"
#include "kvSessionLink.h"
#include "kvSessionServer.h"

#include <QColor>
#include <QList>
#include <QString>

#include <memory>

class kvNetworkSessionService;

// One test's collaboration server on a free loopback port, and the real
// clients that the test joins to it. reset() (or the destructor) ends them all.
class kvSessionTestServer
{
public:
    // A protected session that its owner has joined.
    struct ProtectedSession
    {
        QString link;
        kvSessionLink address; // the link, parsed
        QString password;
        kvNetworkSessionService* owner = nullptr; // null when the join failed
    };

    kvSessionTestServer();
    ~kvSessionTestServer();
    kvSessionTestServer(const kvSessionTestServer&) = delete;
    kvSessionTestServer& operator=(const kvSessionTestServer&) = delete;

    // Short enough for fast tests, long enough that a busy machine does not
    // drop live peers; wrong passwords are not slowed down; the verifiers
    // live in memory.
    static kvSessionServerOptions fastOptions();
    static QColor red() { return QColor(0xE5, 0x39, 0x35); }

    // Replaces the server (not the clients) by one with these options.
    bool start(const kvSessionServerOptions& options = fastOptions());
    // The same, serving wss with this certificate and key.
    bool startTls(const QString& certificatePath, const QString& keyPath, QString* error,
                  const kvSessionServerOptions& options = fastOptions());
    // The server goes; the clients stay, as when its process is killed.
    void stop();
    // Clients and server go, and what they left for later deletion.
    void reset();

    kvSessionServer* server() const { return m_server.get(); }
    // The server part of an address, e.g. "127.0.0.1:40123".
    QString url() const;
    QString link(const QString& sessionId = QStringLiteral("team")) const;

    // A client with short time-outs, deleted with the fixture.
    kvNetworkSessionService* newClient();
    QList<kvNetworkSessionService*> clients() const { return m_clients; }
    // Joins and answers whether the client is connected (a failure is logged).
    bool join(kvNetworkSessionService* client, const QString& link, const QString& name, const QColor& color = red(),
              const QString& room = QString(), const QString& password = QString());

    // A new protected session on this server whose owner "Ann" joined it
    // with `password`.
    ProtectedSession startProtectedSession(const QString& password = QStringLiteral("pw"));

    // A raw client connected to the session, without a greeting yet.
    std::unique_ptr<kvRawSessionClient> connectRaw(const QString& sessionId = QStringLiteral("team")) const;
    // A raw client connected to the session of `address` and greeted with
    // `password` (it answers the challenge as a real client does).
    std::unique_ptr<kvRawSessionClient> greetRaw(const kvSessionLink& address, const QString& password) const;
    std::unique_ptr<kvRawSessionClient> greetRaw(const QString& sessionId = QStringLiteral("team")) const;

private:
    std::unique_ptr<kvSessionServer> m_server;
    QList<kvNetworkSessionService*> m_clients;
};
