#pragma once

#include "kvSceneRelay.h"
#include "kvSessionAdmission.h"
#include "kvSessionMetrics.h"
#include "kvSessionPoseRelay.h"
#include "kvSessionSeats.h"
#include "kvSessionServerOptions.h"
#include "kvSessionStore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

class kvSessionChannel;
class kvSessionListener;
class kvSessionNotesHandler;
class QWebSocketServer;
struct kvSessionMessage;

// The collaboration server: keeps sessions by id, admits joiners after the
// version and password checks (SCRAM against the verifiers it keeps), sends
// a joiner the full list and everyone each arrival, change and departure,
// and relays scene transfers within a session. What it holds for any one
// client is bounded: the queue of each connection and of all together,
// profile changes coalesced, per-address shares of connections, sessions
// and registrations.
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

    // Opens the session database (listen() does it when needed).
    bool openDatabase(QString* error);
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
    static bool parseListenSpec(const QString& listenAddress, QHostAddress* address, quint16* port, QString* error);

    // A connection whose WebSocket is open, with its request target as sent
    // and its remote address: what listen() does for each connection, open
    // to a fuzzer that brings channels of its own. The server owns it.
    void acceptChannel(kvSessionChannel* channel, const QString& requestTarget, const QString& address);

    int sessionCount() const;
    int participantCount(const QString& sessionId) const;
    int connectionCount() const;
    // Bytes waiting to be written to all connections, as last seen.
    qint64 queuedBytes() const { return m_totalQueued; }
    int registrationCount();
    // Registrations that wait for the database to come back.
    int waitingRegistrations() const { return m_waitingRegistrations.size(); }
    const kvSessionAdmission& admission() const { return m_admission; }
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
    void handleAuth(Peer* peer, const kvSessionMessage& auth);
    void handleRegister(Peer* peer, const kvSessionMessage& registration);
    // Stores a registration, or keeps it waiting while the database is away.
    void storeRegistration(Peer* peer);
    void retryStore();
    bool isEndedAnywhere(const QString& sessionId);
    void admit(Peer* peer, const kvSessionMessage& hello, const QString& serverFinal);
    // `reasonCode` (kvSessionProtocol) says which case of `code` it is, where
    // the code has several.
    void refuse(Peer* peer, int code, const QString& reason, const char* reasonCode = nullptr);
    void refuseVersion(Peer* peer, qint64 version);
    void closePeer(Peer* peer, int code, const QString& reason);
    void dropBehind(Peer* peer, const QString& why);
    void endSession(Session* session, quint32 byUser);
    void removeFromSession(Peer* peer);
    void removeLater(Peer* peer);
    // Keeps the seat of a participant whose connection dropped; false when
    // it has none to keep (then it is removed).
    bool holdSeat(Peer* peer);
    // Gives up the seats whose grace is over; true when that closed the
    // session (then it is gone).
    bool releaseExpiredSeats(Session* session);
    // Drops transfers and seats that ran out, and waits for the next.
    void checkTimeouts(const QString& sessionId);
    void armTimeouts(Session* session);
    bool closeIfEmpty(Session* session);
    void sendParticipantList(Peer* peer, Session* session);
    void changeProfile(Session* session, Peer* peer, const kvSessionParticipant& profile);
    void flushProfile(Peer* peer);
    void relayPose(Session* session, Peer* peer, const kvSessionMessage& message);
    void sendPoses();
    void broadcast(Session* session, const kvSessionMessage& message, const Peer* except = nullptr);
    void broadcastParticipant(Session* session, const Peer* peer, const Peer* except = nullptr);
    void sendTo(Peer* peer, const kvSessionMessage& message);
    void sendEncoded(Peer* peer, const QByteArray& bytes);
    void noteQueue(Peer* peer);
    void protocolError(Peer* peer, const QString& why);
    Peer* peerFor(kvSessionChannel* channel) const;
    quint32 colorFor(Session* session, quint32 userId, quint32 requested) const;
    void relayScene(Peer* peer, const kvSessionMessage& message);
    void deliver(Session* session, const kvSceneRelay::Deliveries& deliveries);
    qint64 now() const { return m_clock.elapsed(); }

    kvSessionServerOptions m_options;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    std::unique_ptr<kvSessionListener> m_listener;
    kvSessionMetrics m_metrics;
    kvSessionSeats::Clock m_seatClock = kvSessionAdmission::steadyClock();
    QSslConfiguration m_ssl;
    bool m_secure = false;
    QString m_error;
    QHash<kvSessionChannel*, Peer*> m_peers;
    QHash<QString, int> m_peersPerAddress;
    QHash<QString, int> m_sessionsPerAddress; // running sessions each address started
    QHash<QString, Session*> m_sessions;
    kvSessionAdmission m_admission;
    kvSessionStore m_store;
    // Channels whose registration waits for the database, oldest first.
    QList<QPointer<kvSessionChannel>> m_waitingRegistrations;
    // Ends the database could not take yet, with their (wall clock) times.
    QList<QPair<QString, qint64>> m_unsharedEnds;
    QTimer m_storeRetry;
    qint64 m_lastEndedCleanup = -1;
    bool m_shareEnded = false;
    qint64 m_totalQueued = 0;
    QTimer m_heartbeat;
    QElapsedTimer m_clock;
    qint64 m_lastExpiry = -1;
    QTimer m_poseTick;
    // The review notes and measurements of every session.
    std::unique_ptr<kvSessionNotesHandler> m_notes;
};
