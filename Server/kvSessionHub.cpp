/*
 * Runs the connections and sessions of one hub, from the upgraded WebSocket to the seat in a
 * session. Both ways in, onNewConnection() and adoptDescriptor(), end in acceptChannel(), which
 * makes a Peer, applies the limits and starts a handshake; once that admits the peer, seat() finds
 * or starts its session and onMessage() passes messages there or to the notes. m_peers holds the
 * peers by channel, and m_shared holds counts that go across threads, so what is added for a
 * connection must be taken off once. Closing takes two steps: closePeer() marks the peer, and
 * onDisconnected() deletes it.
 */
#include "kvSessionHub.h"

#include "kvAsioEventDispatcher.h"
#include "kvBeastWebSocket.h"
#include "kvCheckedSocket.h"
#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionListener.h"
#include "kvSessionNotesHandler.h"
#include "kvSessionProtocol.h"
#include "kvSessionServerShared.h"
#include "kvSessionStore.h"
#include "kvSessionStoreThread.h"

#include <QLoggingCategory>
#include <QWebSocket>
#include <QWebSocketServer>

#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

namespace {
// The heartbeat pings a share of the connections at a time, so that a
// server with thousands of them does not wake each socket on one tick.
constexpr int HeartbeatSlices = 20;
} // namespace

kvSessionHub::kvSessionHub(const kvSessionServerOptions& options, kvSessionServerShared* shared,
                           kvSessionStoreThread* store, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_shared(shared)
    , m_store(store)
    , m_webSockets(new QWebSocketServer(QStringLiteral("kvsession-server"), QWebSocketServer::NonSecureMode, this))
    , m_heartbeat(this)
    , m_poseTick(this)
{
    // The listener does TLS and reads the request as sent; the WebSocket
    // server only upgrades what it is handed.
    m_webSockets->setHandshakeTimeout(m_options.helloTimeoutMs);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &kvSessionHub::onNewConnection);
    m_handshakeContext.options = &m_options;
    m_handshakeContext.shared = m_shared;
    m_handshakeContext.store = m_store;
    m_handshakeContext.owner = this;
    // Lets a handshake learn the protection of a session that runs on this hub; the two results
    // are written only when the answer is true.
    m_handshakeContext.running = [this](const QString& id, bool* isProtected, kvScram::Verifier* verifier) {
        const kvServerSession* session = m_sessions.value(id, nullptr);
        if (!session)
            return false;
        *isProtected = session->protection().isProtected;
        *verifier = session->protection().verifier;
        return true;
    };
    connect(&m_heartbeat, &QTimer::timeout, this, &kvSessionHub::beatSome);
    // An interval of 30000 ms gives a tick every 1500 ms; the floor of 10 ms keeps a very short
    // interval from spinning the loop.
    m_heartbeat.start(qMax(10, m_options.heartbeatIntervalMs / HeartbeatSlices));
    // Started by the first pose that waits (see sessionLink()), so that nothing ticks while no one
    // moves.
    m_poseTick.setSingleShot(true);
    m_poseTick.setInterval(1000 / kvSessionProtocol::MaxPosesPerSecond);
    connect(&m_poseTick, &QTimer::timeout, this, &kvSessionHub::sendPoses);
    kvSessionNotesHandler::Options notes;
    notes.burst = options.noteMessageBurst;
    notes.perSecond = options.noteMessagesPerSecond;
    m_notes = std::make_unique<kvSessionNotesHandler>(
        m_store->store(),
        [this](const QString& sessionId, const kvSessionMessage& message) {
            if (kvServerSession* session = m_sessions.value(sessionId, nullptr))
                session->broadcast(message);
        },
        kvSessionStore::wallClock(), kvSessionAdmission::steadyClock(), notes);
    m_notes->setStoreRunner([store = m_store](const std::function<void()>& work) { store->run(work); });
    m_notes->setStoreQueue([store = m_store](std::function<void()> work) { store->later(std::move(work)); });
}

kvSessionHub::~kvSessionHub()
{
    // Has to happen here: the children would otherwise be deleted by the QObject base, after
    // m_peers and the other members are gone.
    closeAll();
}

void kvSessionHub::upgrade(QTcpSocket* socket)
{
    m_webSockets->handleConnection(socket);
}

// Takes a connection whose request was already read, bypassing QWebSocketServer. The guard belongs
// to this method from the call on: it is deleted at once on failure, else together with the
// stream.
void kvSessionHub::adoptDescriptor(int descriptor, const QByteArray& received, const QString& requestTarget,
                                   const QString& address, QObject* guard)
{
    kvAsioEventDispatcher* dispatcher = kvAsioEventDispatcher::current();
    // Without the asio dispatcher on this thread there is no io context for the stream to run on,
    // so the descriptor is closed here.
    if (!dispatcher) {
        ::close(descriptor);
        delete guard;
        return;
    }
    // The WebSocket layer fails a connection at twice the protocol's limit;
    // below that the channel refuses an over-size message with the
    // protocol's code, as over Qt's layer.
    auto* stream =
        new kvBeastWebSocket(dispatcher->ioContext(), descriptor, requestTarget, 2 * m_options.maxMessageSize, this);
    guard->setParent(stream);
    stream->setLingerMs(m_options.closeGraceMs);
    // The head is whole already: only the answer has to go out.
    auto* upgrading = new QTimer(stream);
    upgrading->setSingleShot(true);
    connect(upgrading, &QTimer::timeout, stream, &QObject::deleteLater);
    upgrading->start(m_options.helloTimeoutMs);
    connect(stream, &kvBeastWebSocket::accepted, this, [this, stream, upgrading, requestTarget, address] {
        // The timer goes first: left running, it would delete a stream that is now in use.
        delete upgrading;
        auto* channel = new kvSessionChannel(stream, m_options.maxMessageSize, this);
        connect(stream, &kvBeastWebSocket::unmaskedFrame, channel, [this, channel] { failUnmasked(channel); });
        acceptChannel(channel, requestTarget, address);
    });
    connect(stream, &kvBeastWebSocket::failed, stream, &QObject::deleteLater);
    // Last, so that an outcome reported from within the call finds its handlers connected.
    stream->accept(received);
}

void kvSessionHub::onNewConnection()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket* socket = m_webSockets->nextPendingConnection();
        if (!socket)
            break;
        auto* channel = new kvSessionChannel(socket, m_options.maxMessageSize, this);
        // Behind a trusted proxy the fair shares and the password slow-down
        // go by the client it forwards for, not by the proxy.
        QString target;
        QString address = kvSessionListener::addressKey(socket->peerAddress());
        // adopt() may replace both values; without a listener the target stays empty and the
        // address is that of the socket.
        kvCheckedSocket* checked = m_listener ? m_listener->adopt(socket, &target, &address) : nullptr;
        acceptChannel(channel, target, address);
        if (checked) {
            connect(checked, &kvCheckedSocket::unmaskedFrame, channel, [this, channel] { failUnmasked(channel); });
            connect(checked, &kvCheckedSocket::pongReceived, channel, &kvSessionChannel::heardPong);
            channel->setPinger([wire = QPointer<kvCheckedSocket>(checked)] {
                if (wire)
                    wire->ping();
            });
            // A frame that came before the connect above raised its signal unheard, so the flag is
            // asked as well. The peer exists by now, which failUnmasked() needs.
            if (checked->sawUnmaskedFrame())
                failUnmasked(channel);
        }
    }
}

void kvSessionHub::failUnmasked(kvSessionChannel* channel)
{
    // RFC 6455 has the server fail a connection that sends an unmasked
    // frame; nothing of that frame is read.
    if (Peer* p = peerFor(channel))
        protocolError(p, QStringLiteral("an unmasked frame"));
}

// Makes the peer for a channel and carries it up to the handshake. The order matters: the peer is
// registered and counted, then watched, and only then can be refused, since a refused connection
// is also released through onDisconnected().
void kvSessionHub::acceptChannel(kvSessionChannel* channel, const QString& requestTarget, const QString& address)
{
    channel->setParent(this);
    // The id exactly as sent: an escape, a query or more path would let a
    // proxy that routes by the raw path split one session over two servers.
    const QString prefix = QLatin1String(kvSessionProtocol::PathPrefix);
    auto* peer = new Peer;
    peer->channel = channel;
    peer->sessionId = requestTarget.startsWith(prefix) ? requestTarget.mid(prefix.size()) : QString();
    peer->address = address;
    m_peers.insert(channel, peer);
    const int fromAddress = m_shared->connectionOpened(address);

    watch(channel, address);

    // This connection was counted above already, so the test is for more than the maximum: with
    // 100 allowed, the 100th stays and the 101st is refused.
    if (m_shared->connectionCount() > m_options.maxConnections) {
        qCWarning(lcSessionServer) << "connection refused: too many connections";
        return refuse(peer, kvSessionProtocol::CloseTryAgainLater,
                      tr("The collaboration server is full. Try again later."),
                      QLatin1String(kvSessionProtocol::ReasonServerFull));
    }
    if (fromAddress > m_options.maxConnectionsPerAddress) {
        qCWarning(lcSessionServer) << "connection refused: too many connections from" << address;
        return refuse(peer, kvSessionProtocol::CloseTryAgainLater,
                      tr("Too many connections come from your network. Try again later."),
                      QLatin1String(kvSessionProtocol::ReasonAddressConnections));
    }
    if (!kvSessionProtocol::isValidSessionId(peer->sessionId)) {
        return refuse(peer, kvSessionProtocol::CloseBadRequest, tr("The session address is not valid."),
                      QLatin1String(kvSessionProtocol::ReasonBadAddress));
    }
    startHandshake(peer, channel);
}

void kvSessionHub::watch(kvSessionChannel* channel, const QString& address)
{
    // The handlers look the peer up by channel instead of holding it, so that a signal arriving
    // after onDisconnected() finds no peer rather than a deleted one.
    connect(channel, &kvSessionChannel::messageReceived, this, [this, channel](const kvSessionMessage& message) {
        if (Peer* p = peerFor(channel))
            onMessage(p, message);
    });
    connect(channel, &kvSessionChannel::invalidMessage, this, [this, channel](const QString& error) {
        if (Peer* p = peerFor(channel))
            protocolError(p, error);
    });
    kvSessionServerShared* shared = m_shared;
    connect(channel, &kvSessionChannel::dataSent, this, [shared](qint64 bytes) { shared->metrics.messageSent(bytes); });
    connect(channel, &kvSessionChannel::dataReceived, this,
            [shared](qint64 bytes) { shared->metrics.messageReceived(bytes); });
    // Counted before it is decoded: one address cannot take the thread.
    // Large messages (scene chunks) are paced by the transfer's window.
    channel->setIncomingGate([shared, address](qint64 bytes) {
        if (bytes > kvSessionMessageBudget::SmallMessageBytes || shared->budget.spend(address))
            return true;
        shared->metrics.messageOverBudget();
        return false;
    });
    connect(channel, &kvSessionChannel::textMessageReceived, this, [this, channel] {
        if (Peer* p = peerFor(channel))
            protocolError(p, QStringLiteral("text messages are not part of the protocol"));
    });
    connect(channel, &kvSessionChannel::bytesWritten, this, [this, channel] {
        Peer* p = peerFor(channel);
        if (!p)
            return;
        // May close the peer when a queue is over its limit, and so may the notes when they send
        // more; that is why closing is tested again before each step.
        noteQueue(p);
        if (p->userId != 0 && !p->closing)
            m_notes->drained(p);
        if (p->userId != 0 && !p->closing)
            if (kvServerSession* session = m_sessions.value(p->sessionId, nullptr))
                session->drained(p);
    });
    connect(channel, &kvSessionChannel::disconnected, this, [this, channel] { onDisconnected(channel); });
}

// Ties a handshake to the peer until it finishes, refuses or admits. Its handlers hold the peer
// directly, which works because seat() and onDisconnected() disconnect the handshake before the
// peer can go.
void kvSessionHub::startHandshake(Peer* peer, kvSessionChannel* channel)
{
    auto* handshake = new kvSessionServerHandshake(m_handshakeContext, peer->sessionId, peer->address, this);
    peer->handshake = handshake;
    // The handshake goes before its peer, and is disconnected when it does.
    connect(handshake, &kvSessionServerHandshake::send, this,
            [this, peer](const kvSessionMessage& message) { sendTo(peer, message); });
    connect(handshake, &kvSessionServerHandshake::finished, this, [this, peer](const kvSessionMessage& message) {
        // The answer first: after closePeer() nothing more is sent to the peer.
        sendTo(peer, message);
        closePeer(peer, kvSessionProtocol::CloseNormal, QString());
    });
    connect(handshake, &kvSessionServerHandshake::refused, this,
            [this, peer](int code, const QString& reason, const QString& reasonCode) {
                refuse(peer, code, reason, reasonCode);
            });
    connect(handshake, &kvSessionServerHandshake::malformed, this,
            [this, peer](const QString& why) { protocolError(peer, why); });
    connect(handshake, &kvSessionServerHandshake::admitted, this,
            [this, peer](const kvSessionServerHandshake::Admitted& admitted) { seat(peer, admitted); });
    // A connection that is not admitted in time is not kept; one whose
    // wrong password is held back is answered when the wait is over.
    QTimer::singleShot(m_options.helloTimeoutMs, channel, [this, channel] {
        Peer* p = peerFor(channel);
        if (p && p->userId == 0 && !p->closing && !(p->handshake && p->handshake->isWaiting())) {
            qCInfo(lcSessionServer) << "no greeting in time from" << p->address;
            refuse(p, kvSessionProtocol::CloseTimedOut, tr("No greeting in time."));
        }
    });
}

// Routes by the state of the peer: to the handshake while there is one, then to the notes or the
// session. Messages of a closing peer are dropped, also those that were under way when the close
// began.
void kvSessionHub::onMessage(Peer* peer, const kvSessionMessage& message)
{
    if (peer->closing)
        return;
    if (peer->handshake) {
        peer->handshake->receive(message);
        return;
    }
    if (peer->userId == 0)
        return;
    kvServerSession* session = m_sessions.value(peer->sessionId, nullptr);
    if (!session)
        return;
    if (kvSessionNotesHandler::isNoteMessage(message.type)) {
        m_notes->handle(session->id(), session->protection().isProtected,
                        {peer->userId, peer->profile.name, peer->profile.color}, message,
                        [this, peer](const kvSessionMessage& m) { sendTo(peer, m); });
        return;
    }
    session->handle(peer, message);
}

void kvSessionHub::seat(Peer* peer, const kvSessionServerHandshake::Admitted& admitted)
{
    // Its work is done; it goes after this call, which it made.
    peer->handshake->disconnect(this);
    peer->handshake->deleteLater();
    peer->handshake = nullptr;
    // A peer closed while its handshake was at work gets no seat, and one that has a user id is
    // seated already.
    if (peer->closing || peer->userId != 0)
        return;
    if (kvServerSession* session = sessionFor(peer, admitted))
        session->seat(peer, admitted.hello, admitted.serverFinal);
}

// Finds the running session for an admitted peer or starts one. The limits are checked here, at
// the end, because the session may have started, filled up or ended while the handshake was under
// way.
kvServerSession* kvSessionHub::sessionFor(Peer* peer, const kvSessionServerHandshake::Admitted& admitted)
{
    const QString& id = admitted.hello.sessionId;
    kvServerSession* session = m_sessions.value(id, nullptr);
    // The database answered before the session started here with a password.
    if (session && session->protection().isProtected && admitted.serverFinal.isEmpty()) {
        refuse(peer, kvSessionProtocol::ClosePasswordRequired,
               tr("This session is protected by a password, and the address you used is "
                  "incomplete. Ask for the full address."));
        return nullptr;
    }
    kvSessionAdmission::Request request;
    request.sessionId = id;
    request.sessionRuns = session != nullptr;
    // A session that runs here has not ended elsewhere since it started here.
    request.endedElsewhere = !session && admitted.endedElsewhere;
    request.members = session ? session->seatsTaken() : 0;
    using Verdict = kvSessionAdmission::Verdict;
    switch (m_shared->admit(request, peer->address)) {
    case Verdict::Admit:
        break;
    case Verdict::SessionEnded:
        refuse(peer, kvSessionProtocol::CloseSessionEnded, tr("This session has ended."));
        return nullptr;
    case Verdict::SessionFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("This session is full (%1 participants). Try again later.").arg(m_options.maxParticipantsPerSession),
               QLatin1String(kvSessionProtocol::ReasonSessionFull));
        return nullptr;
    case Verdict::ServerFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater, tr("The collaboration server is full. Try again later."),
               QLatin1String(kvSessionProtocol::ReasonServerFull));
        return nullptr;
    case Verdict::AddressFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("Your network runs the most sessions this server allows at once (%1). Try "
                  "again later.")
                   .arg(m_options.maxSessionsPerAddress),
               QLatin1String(kvSessionProtocol::ReasonAddressSessions));
        return nullptr;
    case Verdict::PasswordRequired:
    case Verdict::UnknownProtected:
        return nullptr; // decided before the password exchange
    }
    // Only past the checks above, so that a joiner they refuse leaves no empty session behind. A
    // non-empty serverFinal is the sign that a password was proven; the verifier stays with the
    // session and serves later joiners through the running function.
    if (!session) {
        const kvServerSession::Protection protection{!admitted.serverFinal.isEmpty(), admitted.verifier};
        session =
            new kvServerSession(id, protection, m_options, m_shared, sessionLink(), kvSessionAdmission::steadyClock());
        session->setParent(this);
        m_sessions.insert(id, session);
    }
    return session;
}

kvServerSession::Link kvSessionHub::sessionLink()
{
    kvServerSession::Link link;
    link.send = [this](Peer* peer, const QByteArray& bytes) { sendEncoded(peer, bytes); };
    link.refuse = [this](Peer* peer, int code, const QString& reason, const QString& reasonCode) {
        refuse(peer, code, reason, reasonCode);
    };
    link.close = [this](Peer* peer, int code, const QString& reason) { closePeer(peer, code, reason); };
    link.posed = [this] {
        // Started once and not restarted: with each pose pushing it back, steady movement would
        // keep the tick from ever firing. Poses that come while it runs go out with it.
        if (!m_poseTick.isActive())
            m_poseTick.start();
    };
    link.changed = [this](const QString& id) { emit participantsChanged(id); };
    link.endedForAll = [this](const QString& id) { m_store->recordEnded(id); };
    link.welcomed = [this](Peer* peer) {
        const kvServerSession* session = m_sessions.value(peer->sessionId, nullptr);
        if (!session)
            return;
        // The notes come after the welcome. The last function tells how much is still queued for
        // the peer, 0 once its channel is gone.
        m_notes->sendAll(
            peer, session->id(), session->protection().isProtected,
            [this, peer](const kvSessionMessage& m) { sendTo(peer, m); },
            [peer] { return peer->channel ? peer->channel->bytesToWrite() : 0; });
    };
    link.closed = [this](kvServerSession* session) {
        m_notes->sessionClosed(session->id());
        // Removed only if the id still leads to this session and not to a later one of the same
        // id.
        if (m_sessions.value(session->id()) == session)
            m_sessions.remove(session->id());
        // Not now: the caller is the session.
        session->deleteLater();
    };
    return link;
}

void kvSessionHub::onDisconnected(kvSessionChannel* channel)
{
    // Taken out first, so that a second call for the same channel, as after an abort(), finds
    // nothing and counts nothing twice.
    Peer* peer = m_peers.take(channel);
    channel->disconnect(this);
    channel->deleteLater();
    if (!peer)
        return;
    // Before the peer is deleted, as the functions handed to the notes hold it as a plain pointer.
    m_notes->forget(peer);
    m_shared->queuedBytes -= peer->queued;
    m_shared->connectionClosed(peer->address);
    if (peer->handshake) {
        peer->handshake->disconnect(this);
        peer->handshake->deleteLater();
    }
    if (peer->userId != 0)
        if (kvServerSession* session = m_sessions.value(peer->sessionId, nullptr))
            session->dropped(peer);
    delete peer;
}

void kvSessionHub::beatSome()
{
    // A round pings every connection once per heartbeat interval, a share
    // of them on each tick.
    if (m_round.isEmpty()) {
        const QList<kvSessionChannel*> channels = m_peers.keys();
        // Held as guarded pointers, since a channel may be deleted between two ticks of the round.
        for (kvSessionChannel* channel : channels)
            m_round.append(channel);
        // Rounded up, so that a share is never 0 while there are connections: 100 give 5 a tick,
        // 101 give 6. Connections made during a round wait for the next.
        m_roundShare = (m_round.size() + HeartbeatSlices - 1) / HeartbeatSlices;
    }
    for (int i = 0; i < m_roundShare && !m_round.isEmpty(); ++i) {
        const QPointer<kvSessionChannel> channel = m_round.takeFirst();
        Peer* peer = channel ? peerFor(channel) : nullptr;
        if (!peer || channel->beat(m_options.heartbeatTimeoutMs))
            continue;
        qCInfo(lcSessionServer) << "dropping a silent connection of user" << peer->userId;
        channel->abort();
        // abort() may or may not have emitted disconnected by now.
        if (m_peers.contains(channel))
            onDisconnected(channel);
    }
}

void kvSessionHub::sendPoses()
{
    // A copy of the list, so that sending cannot change it under the walk.
    const QList<kvServerSession*> sessions = m_sessions.values();
    for (kvServerSession* session : sessions)
        session->sendPoseTick();
}

void kvSessionHub::sendTo(Peer* peer, const kvSessionMessage& message)
{
    sendEncoded(peer, kvSessionCodec::encode(message));
}

void kvSessionHub::sendEncoded(Peer* peer, const QByteArray& bytes)
{
    // Single messages and session broadcasts both go out here, so each send is followed by a look
    // at the queue it made longer.
    if (peer->channel && !peer->closing) {
        peer->channel->sendEncoded(bytes);
        noteQueue(peer);
    }
}

// Brings the peer's share and the shared total up to date after a send or a write, and drops a
// connection when either limit is passed.
void kvSessionHub::noteQueue(Peer* peer)
{
    // A closing connection's queue goes with it within the close grace and
    // no longer counts: else the next longest queue would go for it.
    if (!peer->channel || peer->closing)
        return;
    const qint64 queued = peer->channel->bytesToWrite();
    // Most writes leave the queue as it was (empty): the total is shared
    // by every thread, so it is not touched for them.
    if (queued == peer->queued && queued <= m_options.maxQueuedBytes)
        return;
    // Only the difference is added: a queue that goes from 500 to 300 bytes takes 200 off. The
    // result is the total with this change in it.
    const qint64 total = m_shared->queuedBytes += queued - peer->queued;
    peer->queued = queued;
    if (queued > m_options.maxQueuedBytes) {
        dropBehind(peer, QStringLiteral("its queue passed %1 bytes").arg(m_options.maxQueuedBytes));
        return;
    }
    if (total > m_options.maxTotalQueuedBytes) {
        // The longest queue (of this thread's) goes first: it is the one
        // holding the memory.
        Peer* longest = peer;
        // Only one queue goes per call; if the total is still too high, the next queue that
        // changes brings the search back. A closing peer is no candidate, as its bytes are off the
        // total already.
        for (Peer* other : qAsConst(m_peers))
            if (!other->closing && other->queued > longest->queued)
                longest = other;
        dropBehind(longest, QStringLiteral("the server's queues passed %1 bytes").arg(m_options.maxTotalQueuedBytes));
    }
}

void kvSessionHub::dropBehind(Peer* peer, const QString& why)
{
    qCWarning(lcSessionServer) << "dropping user" << peer->userId << "from" << peer->address
                               << "that reads too slowly:" << why;
    m_shared->metrics.queueDropped();
    // No Refused message is sent first: it would only join the queue that is not being read.
    closePeer(peer, kvSessionProtocol::CloseTooFarBehind, tr("The connection fell too far behind and was dropped."));
}

// Starts the end of a connection; the peer itself stays until the connection is gone. Setting
// closing comes first, since sendEncoded(), noteQueue() and onMessage() go by it and a second call
// returns at once.
void kvSessionHub::closePeer(Peer* peer, int code, const QString& reason)
{
    if (peer->closing)
        return;
    peer->closing = true;
    m_shared->queuedBytes -= peer->queued;
    // Zeroed so that onDisconnected() or closeAll() does not take it off again.
    peer->queued = 0;
    removeLater(peer);
    QPointer<kvSessionChannel> channel = peer->channel;
    if (!channel)
        return;
    channel->close(code, reason);
    // A peer that does not read never answers the close either: its
    // connection and what waits for it go after a short grace.
    QTimer::singleShot(m_options.closeGraceMs, channel, [this, channel] {
        if (!channel)
            return;
        channel->abort();
        if (m_peers.contains(channel))
            onDisconnected(channel);
    });
}

// Tells the peer why in a Refused message, then closes with the same code and reason. The message
// goes first, because a closing peer is sent nothing. Should sending it pass a queue limit, the
// peer may be closed there, and the closePeer() below then does nothing.
void kvSessionHub::refuse(Peer* peer, int code, const QString& reason, const QString& reasonCode)
{
    if (peer->closing)
        return;
    kvSessionMessage refused;
    refused.type = kvSessionMessage::Type::Refused;
    refused.code = code;
    refused.reasonCode = reasonCode;
    refused.reason = reason;
    refused.version = kvSessionProtocol::Version;
    refused.versionMismatch = code == kvSessionProtocol::CloseVersionMismatch;
    m_shared->metrics.refused(code);
    sendTo(peer, refused);
    qCInfo(lcSessionServer) << "refused a connection from" << peer->address << "with code" << code;
    closePeer(peer, code, reason);
}

void kvSessionHub::protocolError(Peer* peer, const QString& why)
{
    qCWarning(lcSessionServer) << "protocol error from user" << peer->userId << peer->address << ":" << why;
    refuse(peer, kvSessionProtocol::CloseBadRequest,
           tr("The program sent a message the collaboration server does not understand."),
           QLatin1String(kvSessionProtocol::ReasonBadMessage));
}

// Takes a seated peer out of its session once control is back in the event loop. removalQueued
// keeps it to one removal, and a peer without a user id has no seat to give up.
void kvSessionHub::removeLater(Peer* peer)
{
    // Not now: the caller may be walking the session's members.
    if (peer->removalQueued || peer->userId == 0)
        return;
    peer->removalQueued = true;
    QPointer<kvSessionChannel> channel = peer->channel;
    QTimer::singleShot(0, this, [this, channel] {
        // The connection may have ended before the timer ran; onDisconnected() has then dealt with
        // the session.
        Peer* p = channel ? peerFor(channel) : nullptr;
        if (p && p->userId != 0)
            if (kvServerSession* session = m_sessions.value(p->sessionId, nullptr))
                session->remove(p);
    });
}

// Ends everything at once, without the deferred steps used elsewhere: channels, then peers, then
// sessions.
void kvSessionHub::closeAll()
{
    m_round.clear();
    const QList<kvSessionChannel*> channels = m_peers.keys();
    for (kvSessionChannel* channel : channels) {
        // Disconnected first, so that abort() does not lead to onDisconnected(), which would alter
        // m_peers and delete the peer; the peers are settled in the loop below.
        channel->disconnect(this);
        channel->abort();
        // At once: the sockets must not outlive the listener.
        delete channel;
    }
    // From here on the keys of m_peers are deleted channels; only the values may be used.
    for (Peer* peer : qAsConst(m_peers)) {
        m_shared->queuedBytes -= peer->queued;
        m_shared->connectionClosed(peer->address);
        delete peer->handshake;
        delete peer;
    }
    m_peers.clear();
    for (kvServerSession* session : qAsConst(m_sessions)) {
        m_notes->sessionClosed(session->id());
        m_shared->sessionClosed(session->id());
        delete session;
    }
    m_sessions.clear();
}
