#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

class kvSessionChannel;
class QWebSocketServer;
struct kvSessionMessage;

struct kvSessionServerOptions
{
    qint64 maxMessageSize = 1024 * 1024;
    int maxParticipantsPerSession = 64;
    int maxSessions = 1000;
    int maxConnections = 4096;
    qint64 maxSceneSize = qint64(8) * 1024 * 1024 * 1024;
    // Every participant is pinged at this interval and dropped when nothing
    // was heard from it for the timeout.
    int heartbeatIntervalMs = 5000;
    int heartbeatTimeoutMs = 15000;
    // A connection that sends no hello within this time is closed.
    int helloTimeoutMs = 10000;
    // Wrong passwords from one address: this many pass at once, each further
    // one makes the next attempt wait twice as long, up to the maximum.
    int wrongPasswordFreeAttempts = 3;
    int wrongPasswordDelayMs = 1000;
    int wrongPasswordMaxDelayMs = 10000;
    // An ended session refuses joins for this long; at most this many ended
    // sessions are remembered (the oldest are forgotten first).
    int endedSessionMemoryMs = 3600 * 1000;
    int maxEndedSessions = 100000;
};

// The collaboration server: keeps sessions by id, admits joiners after the
// version and password checks, sends a joiner the full list and everyone
// each arrival, change and departure, and relays scene transfers within a
// session.
// Runs in its own process (kvsession-server) or inside a host.
class kvSessionServer : public QObject
{
    Q_OBJECT
public:
    explicit kvSessionServer(const kvSessionServerOptions& options = {}, QObject* parent = nullptr);
    ~kvSessionServer() override;

    // Serve wss with this certificate and key (PEM files); before listen().
    bool setTlsFiles(const QString& certificatePath, const QString& keyPath, QString* error);
    void setSslConfiguration(const QSslConfiguration& configuration);

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    bool isListening() const;
    QString errorString() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    // The server part of a session address that reaches this server, e.g.
    // "127.0.0.1:7470" or "wss://127.0.0.1:7470".
    QString serverUrl() const;

    // Reads "", "port", "address", "address:port" or "[IPv6]:port" (what
    // `kvhost --serve` accepts); the address defaults to loopback and the
    // port to the protocol's default port.
    static bool parseListenSpec(const QString& listenAddress, QHostAddress* address, quint16* port,
                                QString* error);

    int sessionCount() const;
    int participantCount(const QString& sessionId) const;
    int connectionCount() const;

signals:
    void participantsChanged(const QString& sessionId);

private:
    struct Peer;
    struct Session;
    struct Transfer;
    struct Penalty;

    void onNewConnection();
    void onMessage(Peer* peer, const kvSessionMessage& message);
    void onDisconnected(kvSessionChannel* channel);
    void onHeartbeat();
    void handleHello(Peer* peer, const kvSessionMessage& hello);
    void admitAfterPenalty(Peer* peer, const kvSessionMessage& hello);
    void admit(Peer* peer, const kvSessionMessage& hello);
    static QString penaltyKey(const Peer* peer);
    void wrongPassword(Peer* peer);
    void refuse(Peer* peer, int code, const QString& reason, bool versionMismatch = false);
    void endSession(Session* session, quint32 byUser);
    void removeFromSession(Peer* peer);
    void sendParticipantList(Peer* peer, Session* session);
    void relayPose(Session* session, Peer* peer, const kvSessionMessage& message);
    void broadcast(Session* session, const kvSessionMessage& message, const Peer* except = nullptr);
    void broadcastParticipant(Session* session, const Peer* peer, const Peer* except = nullptr);
    void sendTo(Peer* peer, const kvSessionMessage& message);
    void protocolError(Peer* peer, const QString& why);
    Peer* peerFor(kvSessionChannel* channel) const;
    quint32 colorFor(Session* session, quint32 userId, quint32 requested) const;
    bool isEnded(const QString& sessionId);

    // Scene relay (kvSessionServer_scene.cpp)
    void relayScene(Peer* peer, const kvSessionMessage& message);
    void abortTransfer(Session* session, quint64 key, const QString& reason, bool tellSender);
    void updateAcks(Session* session, quint64 key);
    void dropReceiver(Session* session, quint32 userId);

    kvSessionServerOptions m_options;
    std::unique_ptr<QWebSocketServer> m_server;
    QSslConfiguration m_ssl;
    bool m_secure = false;
    QString m_error;
    QHash<kvSessionChannel*, Peer*> m_peers;
    QHash<QString, Session*> m_sessions;
    QHash<QString, qint64> m_ended; // session id -> when it ended (ms since epoch)
    QQueue<QString> m_endedOrder;   // the same ids, oldest first
    QHash<QString, Penalty> m_penalties; // address and session -> wrong passwords
    QTimer m_heartbeat;
};
