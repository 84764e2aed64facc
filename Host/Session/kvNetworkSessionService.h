#pragma once

#include "kvSessionHandshake.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"
#include "kvSessionSeat.h"
#include "kvSessionService.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class kvSceneCache;
class kvSceneReceiver;
class kvScramClient;
class kvSessionPasswordExchange;
class kvSessionPresenceState;
class kvSceneSender;
class kvSessionChannel;

// The session service over WebSocket: joins a session on a kvsession-server,
// keeps the participant list the server sends and relays the local profile
// and scene transfers. Everything runs on the GUI thread but the PBKDF2 rounds
// of a password (kvScramKeyJob); join(), createSecureLink() and
// checkPassword() run event loops of their own.
class kvNetworkSessionService : public kvSessionService
{
    Q_OBJECT
public:
    explicit kvNetworkSessionService(QObject* parent = nullptr);
    ~kvNetworkSessionService() override;

    void join(const QString& link, const QString& userName, const QColor& color, const QString& room,
              const QString& password, int flag) override;
    void leave() override;
    void endSessionForAll() override;
    bool isConnected() override;
    void sendSceneToAll() override;
    void sendNetworkSceneToAll(const QString& path) override;
    void abortConnecting() override;
    QString getSessionUrl() override;
    kvdSessionUser getLocalUser() override;
    QList<kvdSessionUser> getUsers() override;
    QString createSecureLink(const QString& server, const QString& password) override;
    bool checkPassword(const QString& password, const QString& link) override;
    void setUserName(const QString& userName) override;
    void setUserColor(const QColor& color) override;
    void setPointerToolActive(bool on) override;
    void setRoom(const QString& room) override;
    QMap<QString, QColor> getColors() override;
    void setOpaqueProximityDistance(float distance) override;
    void setTransparentProximityDistance(float distance) override;
    void spectate(bool on, unsigned int userId) override;

    // Host side: the loaded scene, whose name and checksum the others see and
    // whose file sendSceneToAll() sends.
    void setLocalScene(const QString& name, quint32 crc, const QString& filePath);
    // Host side: what the others see of this host's device.
    void setLocalDevice(const QString& deviceName, bool isHmd);
    // Host side: the text of a session configuration file that was opened.
    void openSessionConfigText(const QString& text);
    // Host side: trusted certificates and other TLS settings for wss.
    void setSslConfiguration(const QSslConfiguration& configuration);
    void setJoinTimeout(int milliseconds);
    // Whether a dropped connection is taken up again by itself (default on).
    void setReconnectEnabled(bool on) { m_reconnectEnabled = on; }
    bool isReconnecting() const { return m_state == State::Reconnecting; }
    // Nothing heard from the server for this long drops the connection;
    // 0 uses three of the server's heartbeat intervals.
    void setHeartbeatTimeout(int milliseconds);
    // Where received scenes are written; by default a private temporary folder.
    void setDownloadDirectory(const QString& path);
    void setMaxSceneSize(qint64 bytes);
    // Received scenes older than the newest are removed while together they
    // take more than this (0, the default: only the newest and the scene in
    // use are kept).
    void setReceivedScenesQuota(qint64 bytes);
    // A scene transfer in which nothing moves for this long is given up.
    void setSceneTimeout(int milliseconds);
    // Keeps sent and received scenes by their hash in `folder` (empty: the
    // user's cache folder), at most `maxBytes`, so that a scene someone holds
    // already is not sent again and an interrupted one goes on where it
    // stopped. Without it only the scene a receiver has open is not sent
    // again.
    void enableSceneCache(const QString& folder, qint64 maxBytes);
    kvSceneCache* sceneCache() const { return m_sceneCache.get(); }
    // How the free space for received scenes is measured (tests fake it).
    void setFreeSpaceProbe(std::function<qint64(const QString& folder)> probe);
    // Host side: where the local view looks (and, with the pointer tool on,
    // what it points at). Sent when it changed, at most
    // kvSessionProtocol::MaxPosesPerSecond times a second, newest first.
    void setLocalPose(const kvSessionPose& pose);
    kvSessionPose localPose() const;
    // The local pose as the others get it: its point only while the pointer
    // tool is on. The one place that decides whether the pointer shows.
    kvSessionPose sharedPose() const;
    // The last pose another participant sent, if any.
    bool remotePose(quint32 userId, kvSessionPose* pose = nullptr) const;
    QHash<quint32, kvSessionPose> remotePoses() const;
    // The participant this host follows, 0 for none.
    quint32 spectatedUser() const;
    // The participants who follow this host's view.
    QList<quint32> followers() const;
    bool isSpectating() const;

    // The review's notes and measurements (kvNetworkReviewService): what the
    // server sends of them goes to `handler`; sendReviewMessage sends one
    // while connected (not while the seat is being taken back) and answers
    // whether it did.
    void setReviewHandler(std::function<void(const kvSessionMessage&)> handler);
    bool sendReviewMessage(const kvSessionMessage& message);
    // The most a message to the server may take.
    static qint64 maxMessageSize() { return kvSessionProtocol::DefaultMaxMessageSize; }

    // The protocol version sent in the hello (tests speak other versions).
    void setProtocolVersion(qint64 version);
    // The kvSessionProtocol::Feature bits the hello offers (all known ones by
    // default; tests and benchmarks play older peers with fewer).
    void setOfferedFeatures(quint32 features) { m_offeredFeatures = features & kvSessionProtocol::KnownFeatures; }
    // The scene bytes this host put on the wire for the scene it sent last
    // (compressed chunks as sent): benchmarks and tests.
    qint64 lastSceneWireBytes() const;

    bool isPointerToolActive() const;
    float opaqueProximityDistance() const;
    float transparentProximityDistance() const;
    bool isSendingScene() const;

signals:
    // A complete, verified scene file sent by another participant.
    void sceneReceived(const QString& localPath, const QString& fromName);
    // Another participant asks everyone to load the scene at a shared path.
    void networkSceneReceived(const QString& path, const QString& fromName);
    // This host asked everyone to load the scene at `path`.
    void networkSceneSent(const QString& path);
    // A scene transfer in either direction failed; nothing was announced.
    void sceneTransferFailed(const QString& message);
    // The scene sent by sendSceneToAll() reached `receivers` participants:
    // those in the session at the offer that neither declined nor left;
    // `hadIt` of them held it already and got nothing.
    void sceneSent(const QString& fileName, int receivers, int hadIt);
    // One participant will not receive the scene this host sends.
    void sceneDeclined(const QString& fileName, const QString& receiverName, const QString& reason);
    // How far a transfer is: what the slowest receiver acknowledged when
    // sending, what arrived when receiving.
    void sceneTransferProgress(bool sending, const QString& fileName, qint64 bytes, qint64 size);
    // Another participant ended the session for everyone; the service is
    // not connected any more.
    void sessionEnded(const QString& byName);
    // The connection dropped without this host leaving (server gone,
    // network lost, heartbeat lost).
    void connectionLost();
    // After connectionLost(): the next attempt to take the seat back starts
    // in `delayMs`.
    void reconnecting(int attempt, int delayMs);
    void reconnected();
    // No more attempts: the session is left (it ended, the password is no
    // longer accepted, or the user left); not emitted when the user left.
    void reconnectFailed(const QString& reason);
    // Another participant's pose arrived (the list's statusChanged() tells
    // when a participant and with it their pose is gone).
    void remotePoseChanged(quint32 userId, const kvSessionPose& pose);
    // The avatars' fading distances changed.
    void proximityDistancesChanged();

private:
    enum class State { NotConnected, Connecting, Connected, Reconnecting };
    enum class Outcome { Pending, Joined, Failed, Aborted };

    void onConnected();
    void onDisconnected();
    void onSocketError();
    void onMessage(const kvSessionMessage& message);
    void onInvalidMessage(const QString& error);
    void onHeartbeatLost();
    // The greeting of a connection, for a join or for taking the seat back.
    void startHandshake(const kvSessionMessage& hello, std::unique_ptr<kvScramClient> scram, bool returning);
    void dropHandshake();
    void onWelcomed(const kvSessionHandshake::Welcome& welcome);
    void onHandshakeComplete(const kvSessionHandshake::Result& result);
    void onHandshakeFailed(const kvSessionHandshake::Failure& failure);
    void handleWhileConnected(const kvSessionMessage& message);
    void applyParticipants(const QVector<kvSessionParticipant>& participants, bool announce);
    void applyParticipant(const kvSessionParticipant& participant);
    void removeParticipant(quint32 userId);
    void setSpectating(bool on, quint32 target);
    void createChannel();
    // Connects and waits in an event loop of its own until the join is
    // decided; the service may be gone when it returns.
    void runJoin();
    void finishJoinAttempt();
    // Taking the seat back (kvNetworkSessionService_reconnect.cpp)
    void startReconnecting();
    void scheduleReconnect();
    void attemptReconnect();
    void sendReconnectHello();
    void seatTakenBack(const kvSessionHandshake::Result& result);
    void reconnectAttemptFailed(const QString& why, bool final);
    bool isFinalWhileReconnecting(int closeCode);
    void stopReconnecting(const QString& reason);
    void forgetSeat();
    QString nameOf(quint32 userId) const;
    void applyRemotePose(quint32 userId, const kvSessionPose& pose);
    void finishJoin(Outcome outcome, const QString& message = QString(), bool versionMismatch = false);
    void dropConnection();
    void closeSocket(int closeCode);
    void send(const kvSessionMessage& message);
    void sendProfile();
    // A short exchange with the server of `link` (register or check), with
    // the join's progress signals; null while another runs.
    kvSessionPasswordExchange* startExchange(const QString& title);
    void endExchange();
    // The local participant as the panel sees it: the local profile with
    // the server's id (and colour, for "Auto").
    kvSessionParticipant localParticipant() const;

    // Scene transfer (kvNetworkSessionService_scene.cpp)
    void createSceneTransfers();
    void pumpOutgoing();
    void handleSceneMessage(const kvSessionMessage& message);
    void abortTransfers();
    quint32 offeredFeatures() const;
    void setAgreedFeatures(quint32 features);
    // Sends the scene again to whoever lacks it: after this host took its
    // seat back, or a receiver that dropped out of it came back.
    void resumeSending();
    void noteReceiverAway(const kvSessionParticipant& participant);
    void startSending(const QString& path, const QByteArray& sha);

    State m_state = State::NotConnected;
    Outcome m_outcome = Outcome::Pending;
    QString m_failure;
    bool m_failureIsVersion = false;
    bool m_transportUp = false; // the WebSocket handshake succeeded
    QEventLoop* m_joinLoop = nullptr;
    kvSessionChannel* m_channel = nullptr;
    QString m_server;
    QString m_sessionUrl;
    kvSessionMessage m_hello;
    kvSessionHandshake* m_handshake = nullptr;
    kvSessionPasswordExchange* m_exchange = nullptr;
    quint32 m_localId = 0;
    kvSessionParticipant m_local;
    QVector<kvSessionParticipant> m_users;
    QTimer m_joinTimer;
    QUrl m_socketUrl;
    kvSessionSeat m_seat;
    int m_reconnectAttempt = 0;
    int m_badRequestRefusals = 0; // met while taking the seat back
    bool m_reconnectEnabled = true;
    QTimer m_reconnectTimer;
    QTimer m_attemptTimer;
    kvSessionPresenceState* m_presence = nullptr;
    int m_joinTimeoutMs = 15000;
    int m_heartbeatTimeoutMs = 0;
    qint64 m_protocolVersion;
    std::optional<QSslConfiguration> m_ssl; // none: Qt's defaults

    QString m_sceneFile;

    kvSceneSender* m_sceneSender = nullptr;
    QSet<quint32> m_sceneReceivers; // who is to get the scene this host sends
    std::unique_ptr<kvSceneCache> m_sceneCache;
    quint32 m_features = 0; // agreed with the server
    quint32 m_offeredFeatures = kvSessionProtocol::KnownFeatures;
    // The scene this host sent or sends, for sending it again after a drop,
    // and the receivers that dropped out of it meanwhile.
    QString m_lastScenePath;
    QByteArray m_lastSceneSha;
    bool m_resumeOwn = false; // this host's own connection cut its transfer
    QElapsedTimer m_lastSent; // since the last scene was sent
    QSet<quint32> m_awayReceivers;
    kvSceneReceiver* m_sceneReceiver = nullptr;

    std::function<void(const kvSessionMessage&)> m_reviewHandler;
};
