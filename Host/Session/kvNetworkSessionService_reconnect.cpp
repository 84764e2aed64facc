// Taking the seat back: when the connection breaks off without the server
// closing it (network lost, server restarted), the service tries again with
// growing pauses, greeting with the seat token the server gave it, and its
// old user id for a server that lost its seats. The host stays in the
// session meanwhile; a final refusal or the user's Leave ends it.
#include "kvNetworkSessionService.h"

#include "kvSceneCache.h"

#include "kvScramClient.h"
#include "kvSessionChannel.h"
#include "kvSessionPresenceState.h"
#include "kvSessionProtocol.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

namespace {
constexpr int kFirstPauseMs = 500;
constexpr int kLongestPauseMs = 30000;
// 4400s that end the attempts at taking the seat back.
constexpr int kBadRequestRefusals = 3;
} // namespace

void kvNetworkSessionService::forgetSeat()
{
    m_seat.clear();
    dropHandshake();
    m_reconnectTimer.stop();
    m_attemptTimer.stop();
    m_reconnectAttempt = 0;
}

void kvNetworkSessionService::startReconnecting()
{
    if (!m_reconnectEnabled) {
        QPointer<kvNetworkSessionService> self(this);
        dropConnection();
        if (self)
            emit connectionLost();
        return;
    }
    qCInfo(lcSessionClient) << "connection lost; taking the seat back";
    m_seat.remember(m_localId, m_users);
    m_state = State::Reconnecting;
    closeSocket(kvSessionProtocol::CloseNormal);
    abortTransfers();
    m_presence->stopSending();
    m_reconnectAttempt = 0;
    m_badRequestRefusals = 0;
    if (!m_reconnectTimer.isSingleShot()) {
        m_reconnectTimer.setSingleShot(true);
        connect(&m_reconnectTimer, &QTimer::timeout, this, &kvNetworkSessionService::attemptReconnect);
        m_attemptTimer.setSingleShot(true);
        connect(&m_attemptTimer, &QTimer::timeout, this, [this] {
            reconnectAttemptFailed(tr("The collaboration server %1 did not answer.").arg(m_server), false);
        });
    }
    QPointer<kvNetworkSessionService> self(this);
    emit connectionLost();
    // The list shows the others as away now (getUsers()).
    if (self)
        emit statusChanged();
    if (self)
        scheduleReconnect();
}

void kvNetworkSessionService::scheduleReconnect()
{
    if (m_state != State::Reconnecting || m_reconnectTimer.isActive())
        return;
    const int pause = qMin(kLongestPauseMs, kFirstPauseMs << qMin(m_reconnectAttempt, 10));
    ++m_reconnectAttempt;
    m_reconnectTimer.start(pause);
    emit reconnecting(m_reconnectAttempt, pause);
}

void kvNetworkSessionService::attemptReconnect()
{
    if (m_state != State::Reconnecting)
        return;
    qCInfo(lcSessionClient) << "reconnection attempt" << m_reconnectAttempt;
    closeSocket(kvSessionProtocol::CloseNormal);
    createChannel();
    m_attemptTimer.start(m_joinTimeoutMs);
    m_channel->open(m_socketUrl);
}

void kvNetworkSessionService::sendReconnectHello()
{
    // A fresh exchange: the server's nonce is new for this connection.
    startHandshake(m_seat.hello(m_hello, m_local), m_seat.scramClient(m_hello.sessionId), true);
    m_handshake->start();
}

void kvNetworkSessionService::seatTakenBack(const kvSessionHandshake::Result& result)
{
    m_localId = result.welcome.userId;
    qCInfo(lcSessionClient) << "back in the session as user" << m_localId;
    m_state = State::Connected;
    m_attemptTimer.stop();
    m_reconnectAttempt = 0;
    QPointer<kvNetworkSessionService> self(this);
    // Who came and went meanwhile is told as usual.
    applyParticipants(result.participants, true);
    if (!self)
        return;
    // What the host follows and points at goes on as before.
    sendProfile();
    m_presence->schedulePose();
    emit reconnected();
    if (self)
        emit statusChanged();
    // A scene this host was sending goes on from what the others hold.
    if (self)
        resumeSending();
}

bool kvNetworkSessionService::isFinalWhileReconnecting(int closeCode)
{
    // The address and the greeting were good a moment ago: a 4400 now is
    // more likely the server's misreading (it once took a client port
    // reused in a storm of reconnections for another connection's) than a
    // verdict, and worth a few tries.
    if (closeCode == kvSessionProtocol::CloseBadRequest)
        return ++m_badRequestRefusals >= kBadRequestRefusals;
    return kvSessionProtocol::isFinalRefusal(closeCode);
}

void kvNetworkSessionService::reconnectAttemptFailed(const QString& why, bool final)
{
    if (m_state != State::Reconnecting)
        return;
    m_attemptTimer.stop();
    closeSocket(kvSessionProtocol::CloseNormal);
    if (final) {
        qCInfo(lcSessionClient) << "reconnection refused:" << why;
        stopReconnecting(why);
        return;
    }
    qCInfo(lcSessionClient) << "reconnection attempt failed:" << why;
    scheduleReconnect();
}

void kvNetworkSessionService::stopReconnecting(const QString& reason)
{
    // Back to Connected only to leave through the one path that resets everything.
    m_state = State::Connected;
    QPointer<kvNetworkSessionService> self(this);
    dropConnection();
    if (self && !reason.isEmpty())
        emit reconnectFailed(reason);
}
