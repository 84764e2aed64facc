#pragma once

#include "kvServerSession.h"
#include "kvSessionServerHandshake.h"
#include "kvSessionServerOptions.h"
#include "kvSessionServerPeer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class kvCheckedSocket;
class kvSessionNotesHandler;
class kvSessionChannel;
class kvSessionListener;
class kvSessionServerShared;
class kvSessionStoreThread;
class QTcpSocket;
class QWebSocketServer;
struct kvSessionMessage;

// The connections and sessions of one event loop: every connection of a
// session comes to the same hub, from the WebSocket upgrade through the
// handshake to its seat, so that a session lives wholly on one thread. The
// hub sends and keeps the queues within their bounds, pings its
// connections (spread over the heartbeat interval) and closes them.
class kvSessionHub : public QObject
{
    Q_OBJECT
public:
    kvSessionHub(const kvSessionServerOptions& options, kvSessionServerShared* shared, kvSessionStoreThread* store,
                 QObject* parent = nullptr);
    ~kvSessionHub() override;

    // Where upgraded connections learn their request target and client.
    void setListener(kvSessionListener* listener) { m_listener = listener; }
    // A connection whose request head was read: upgraded here, then accepted.
    void upgrade(QTcpSocket* socket);
    // A plain connection whose request head was read, as a descriptor and the
    // bytes read of it (see kvSessionListener::setDescriptorHandOff): upgraded
    // on a Beast stream of this thread's io context, then accepted. Only on
    // a thread whose event loop is a kvAsioEventDispatcher.
    void adoptDescriptor(int descriptor, const QByteArray& received, const QString& requestTarget,
                         const QString& address, QObject* guard);
    // A connection whose WebSocket is open, with its request target as sent
    // and its client's address. The hub owns it.
    void acceptChannel(kvSessionChannel* channel, const QString& requestTarget, const QString& address);
    // Ends every connection and session at once.
    void closeAll();

signals:
    void participantsChanged(const QString& sessionId);

private:
    using Peer = kvSessionServerPeer;

    void onNewConnection();
    void failUnmasked(kvSessionChannel* channel);
    void watch(kvSessionChannel* channel, const QString& address);
    void startHandshake(Peer* peer, kvSessionChannel* channel);
    void onMessage(Peer* peer, const kvSessionMessage& message);
    void onDisconnected(kvSessionChannel* channel);
    void seat(Peer* peer, const kvSessionServerHandshake::Admitted& admitted);
    kvServerSession* sessionFor(Peer* peer, const kvSessionServerHandshake::Admitted& admitted);
    kvServerSession::Link sessionLink();
    void beatSome();
    void sendPoses();
    void sendEncoded(Peer* peer, const QByteArray& bytes);
    void sendTo(Peer* peer, const kvSessionMessage& message);
    void noteQueue(Peer* peer);
    void dropBehind(Peer* peer, const QString& why);
    void closePeer(Peer* peer, int code, const QString& reason);
    void refuse(Peer* peer, int code, const QString& reason, const QString& reasonCode = QString());
    void protocolError(Peer* peer, const QString& why);
    void removeLater(Peer* peer);
    Peer* peerFor(kvSessionChannel* channel) const { return m_peers.value(channel, nullptr); }

    const kvSessionServerOptions m_options;
    kvSessionServerShared* m_shared;
    kvSessionStoreThread* m_store;
    kvSessionListener* m_listener = nullptr;
    QWebSocketServer* m_webSockets; // a child: it moves with the hub
    QHash<kvSessionChannel*, Peer*> m_peers;
    QHash<QString, kvServerSession*> m_sessions;
    kvSessionServerHandshake::Context m_handshakeContext;
    // The heartbeat: each tick pings the next part of this round.
    QTimer m_heartbeat;
    QList<QPointer<kvSessionChannel>> m_round;
    int m_roundShare = 0;
    QTimer m_poseTick;
    // The review notes and measurements of this hub's sessions.
    std::unique_ptr<kvSessionNotesHandler> m_notes;
};
