#pragma once

#include "kvSceneRelay.h"
#include "kvSessionAdmission.h"
#include "kvSessionMetrics.h"
#include "kvSessionServerOptions.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

class kvSessionChannel;
class QWebSocketServer;
struct kvSessionMessage;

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
    int totalParticipantCount() const;
    const kvSessionMetrics& metrics() const { return m_metrics; }
    // The operator's figures in the Prometheus text format.
    QString metricsText() const;

signals:
    void participantsChanged(const QString& sessionId);

private:
    struct Peer;
    struct Session;

    void onNewConnection();
    void onMessage(Peer* peer, const kvSessionMessage& message);
    void onDisconnected(kvSessionChannel* channel);
    void onHeartbeat();
    void handleHello(Peer* peer, const kvSessionMessage& hello);
    void admitAfterPenalty(Peer* peer, const kvSessionMessage& hello);
    void admit(Peer* peer, const kvSessionMessage& hello);
    void refuse(Peer* peer, int code, const QString& reason, bool versionMismatch = false);
    void endSession(Session* session, quint32 byUser);
    void removeFromSession(Peer* peer);
    // Keeps the seat of a participant whose connection dropped; false when
    // it has none to keep (then it is removed).
    bool holdSeat(Peer* peer);
    void releaseExpiredSeats();
    bool closeIfEmpty(Session* session);
    static QByteArray newSeatToken();
    void sendParticipantList(Peer* peer, Session* session);
    void relayPose(Session* session, Peer* peer, const kvSessionMessage& message);
    void sendPoses();
    void broadcast(Session* session, const kvSessionMessage& message, const Peer* except = nullptr);
    void broadcastParticipant(Session* session, const Peer* peer, const Peer* except = nullptr);
    void sendTo(Peer* peer, const kvSessionMessage& message);
    void protocolError(Peer* peer, const QString& why);
    Peer* peerFor(kvSessionChannel* channel) const;
    quint32 colorFor(Session* session, quint32 userId, quint32 requested) const;
    void relayScene(Peer* peer, const kvSessionMessage& message);
    void deliver(Session* session, const kvSceneRelay::Deliveries& deliveries);

    kvSessionServerOptions m_options;
    std::unique_ptr<QWebSocketServer> m_server;
    kvSessionMetrics m_metrics;
    kvSessionAdmission::Clock m_seatClock = kvSessionAdmission::steadyClock();
    QSslConfiguration m_ssl;
    bool m_secure = false;
    QString m_error;
    QHash<kvSessionChannel*, Peer*> m_peers;
    QHash<QString, Session*> m_sessions;
    kvSessionAdmission m_admission;
    QTimer m_heartbeat;
    QTimer m_poseTick;
};
