/*
 * Runs the client side of a collaboration session: joining, staying in and leaving it, with
 * m_state deciding how each event of the channel is read. A join prepares a handshake and a
 * channel, then waits in a nested event loop until finishJoin() records an outcome; only then are
 * the callers told. While connecting or reconnecting, messages go to the handshake; once
 * connected, handleWhileConnected() spreads them over the participant list, scene transfers,
 * presence and the review handler. The local profile in m_local is kept apart from the server's
 * list in m_users and goes out whole after a change. Many signals may lead to this object's
 * deletion or to a new join, so state is settled before they are emitted and a QPointer is often
 * tested after them.
 */
#include "kvNetworkSessionService.h"

#include "kvSceneCache.h"

#include "kvSceneReceiver.h"
#include "kvScram.h"
#include "kvScramClient.h"
#include "kvSessionChannel.h"
#include "kvSessionHandshake.h"
#include "kvSessionLink.h"
#include "kvSessionPalette.h"
#include "kvSessionPasswordExchange.h"
#include "kvSessionPresenceState.h"
#include "kvSessionProtocol.h"
#include "kvSessionRefusal.h"

#include <kvHost.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPainter>

#include <algorithm>

// Warnings only by default: the host log is not the place for every join.
Q_LOGGING_CATEGORY(lcSessionClient, "kalvo.session.client", QtWarningMsg)

namespace {

// A silhouette of the participant's device; the panel paints it in the
// participant's colour, so only its opaque pixels matter.
QImage deviceImage(bool hmd)
{
    auto draw = [](bool headset) {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        if (headset) {
            painter.drawRoundedRect(QRectF(3, 10, 26, 13), 5, 5);
            painter.drawRect(QRectF(1, 14, 3, 4));
            painter.drawRect(QRectF(28, 14, 3, 4));
        } else {
            painter.drawRoundedRect(QRectF(3, 5, 26, 17), 2, 2);
            painter.drawRect(QRectF(14, 22, 4, 4));
            painter.drawRect(QRectF(9, 26, 14, 2));
        }
        return image;
    };
    // Both pictures are drawn once, on the first call. QImage copies share their pixels, so
    // handing one to each participant whenever the list is read costs little.
    static const QImage desktop = draw(false);
    static const QImage headset = draw(true);
    return hmd ? headset : desktop;
}

// `listed`: the record as the participant list shows it; else as an arrival
// or departure names it, by the plain name.
kvdSessionUser toUser(const kvSessionParticipant& p, bool listed = true)
{
    kvdSessionUser user;
    user.setUserId(p.userId);
    // A dropped participant keeps its seat for a while; the others see why
    // it does not move.
    user.setUserName(p.away && listed
                         ? QCoreApplication::translate("kvNetworkSessionService", "%1 (reconnecting…)").arg(p.name)
                         : p.name);
    user.setUserColor(QColor::fromRgba(p.color));
    user.setProjectCRC(p.sceneCrc);
    user.setProjectName(p.sceneName);
    user.setIsHmd(p.hmd);
    user.setRoom(p.room);
    user.setDeviceName(p.device);
    user.setDeviceImage(deviceImage(p.hmd));
    return user;
}

// Names, rooms, devices and scenes are stored in this form. The setters must compare in the same
// form: a text that the limit alters would otherwise look changed on every call and send the
// profile each time.
QString limited(const QString& text)
{
    return kvSessionProtocol::limitedText(text);
}

} // namespace

kvNetworkSessionService::kvNetworkSessionService(QObject* parent)
    : kvSessionService(parent)
    , m_protocolVersion(kvSessionProtocol::Version)
{
    kvdSessionUser::registerMetaTypes();
    // The service's messages in the user's language (English without a translation).
    kvHost::installTranslation(QStringLiteral("kvNetworkSession"));
    m_joinTimer.setSingleShot(true);
    // The presence state has no channel of its own: it sends through send() and asks the second
    // callback whether the session is joined. A reconnecting host counts as not connected here.
    m_presence = new kvSessionPresenceState([this](const kvSessionMessage& message) { send(message); },
                                            [this] { return m_state == State::Connected; }, this);
    connect(&m_joinTimer, &QTimer::timeout, this, [this] {
        // If the join has already been decided, finishJoin() ignores this. The time is shown in
        // seconds with its fraction: 2500 ms reads as 2.5.
        finishJoin(Outcome::Failed,
                   tr("The collaboration server %1 did not answer within %2 seconds.")
                       .arg(m_server)
                       .arg(m_joinTimeoutMs / 1000.0));
    });
    m_local.device = QStringLiteral("Desktop");
    createSceneTransfers();
}

kvNetworkSessionService::~kvNetworkSessionService()
{
    // The method that started the exchange returns as soon as it sees this object gone and never
    // reaches endExchange(), so the progress window has to be closed from here.
    if (m_exchange) {
        m_exchange->abort();
        emit progressFinished();
    }
    // A destruction during join() (the host closing) must not leave the
    // loop running on a dead object, nor the modal progress window open.
    if (m_joinLoop) {
        m_joinLoop->quit();
        m_joinLoop = nullptr;
        emit progressFinished();
    }
    abortTransfers();
    if (m_channel) {
        // Disconnected first, so that the abort cannot call handlers of an object that is being
        // destroyed.
        m_channel->disconnect(this);
        m_channel->abort();
        delete m_channel;
    }
}

// ---------------------------------------------------------------- joining

void kvNetworkSessionService::join(const QString& linkText, const QString& userName, const QColor& color,
                                   const QString& room, const QString& password, int /*flag*/)
{
    // join() blocks in an event loop that keeps handling the user's input, so a second call can
    // arrive while the first still runs. It is turned away before it can overwrite the members of
    // the first.
    if (m_state != State::NotConnected) {
        qCWarning(lcSessionClient) << "join ignored: a session is already connected or connecting";
        return;
    }
    const kvSessionLink link = kvSessionLink::parse(linkText);
    if (!link.isValid()) {
        emit joinFailed(link.error(), false);
        return;
    }

    m_server = link.socketUrl().authority();
    // Id 0 stands for no user throughout this class; the server's id arrives with the welcome and
    // is kept in m_localId, not here.
    m_local.userId = 0;
    m_local.name = limited(userName);
    // An invalid colour is stored as 0, whose alpha of 0 marks "Auto"; localParticipant() then
    // shows the colour the server chose.
    m_local.color = color.isValid() ? color.rgba() : 0u;
    m_local.room = limited(room);

    m_hello = kvSessionMessage();
    m_hello.type = kvSessionMessage::Type::Hello;
    m_hello.version = m_protocolVersion;
    m_hello.sessionId = link.sessionId();
    m_hello.profile = m_local;
    m_hello.features = offeredFeatures();
    // The password never leaves: SCRAM answers the server's challenge with
    // a proof that holds only for this connection.
    std::unique_ptr<kvScramClient> scram;
    if (link.isProtected())
        scram = std::make_unique<kvScramClient>(link.sessionId(), password);
    // This only prepares the handshake. The hello waits until onConnected() starts it, because
    // there is no channel to send on yet.
    startHandshake(m_hello, std::move(scram), false);

    m_sessionUrl = linkText.trimmed();
    // From here on finishJoin() accepts a result. The outcome, failure and user list of an earlier
    // attempt must be cleared before the channel can report anything, or they would be taken for
    // this attempt's.
    m_state = State::Connecting;
    m_outcome = Outcome::Pending;
    m_failure.clear();
    m_failureIsVersion = false;
    m_users.clear();
    m_localId = 0;
    m_transportUp = false;

    m_socketUrl = link.socketUrl();
    // A seat belongs to one session; the token and keys of an earlier one must not be used to
    // reconnect to this one.
    m_seat.clear();
    createChannel();

    runJoin();
}

// Opens the channel and blocks the caller, while events are still handled, until finishJoin()
// quits the loop. The loop lives on this stack frame, so m_joinLoop is valid only during this
// call.
void kvNetworkSessionService::runJoin()
{
    QEventLoop loop;
    m_joinLoop = &loop;
    QPointer<kvNetworkSessionService> self(this);
    emit progressChanged(tr("Connecting to the collaboration server %1...").arg(m_server), -1);
    if (!self)
        return;
    // The progress receiver may have processed events and aborted already.
    if (m_outcome == Outcome::Pending) {
        // One timeout covers the connection, the handshake and the participant list together; it
        // is stopped only after the loop has ended.
        m_joinTimer.start(m_joinTimeoutMs);
        qCInfo(lcSessionClient) << "connecting to" << m_server;
        m_channel->open(m_socketUrl);
    }
    // Opening may already have settled the outcome. A quit() before exec() has no effect in Qt, so
    // entering the loop then would wait for an end that has already been reported.
    if (m_outcome == Outcome::Pending)
        loop.exec();
    if (!self)
        return;
    // Cleared before finishJoinAttempt() emits its signals: a receiver may start another join,
    // which sets its own loop here.
    m_joinLoop = nullptr;
    m_joinTimer.stop();
    // The password is forgotten with the exchange.
    dropHandshake();
    finishJoinAttempt();
}

// The channel is a child of this object, and each of its signals is handled according to m_state.
// The SSL configuration must be set before the channel is opened.
void kvNetworkSessionService::createChannel()
{
    m_channel = new kvSessionChannel(kvSessionProtocol::MaxServerMessageSize, this);
    if (m_ssl)
        m_channel->setSslConfiguration(*m_ssl);
    connect(m_channel, &kvSessionChannel::connected, this, &kvNetworkSessionService::onConnected);
    connect(m_channel, &kvSessionChannel::disconnected, this, &kvNetworkSessionService::onDisconnected);
    connect(m_channel, &kvSessionChannel::socketError, this, &kvNetworkSessionService::onSocketError);
    connect(m_channel, &kvSessionChannel::messageReceived, this, &kvNetworkSessionService::onMessage);
    connect(m_channel, &kvSessionChannel::invalidMessage, this, &kvNetworkSessionService::onInvalidMessage);
    connect(m_channel, &kvSessionChannel::textMessageReceived, this,
            [] { qCWarning(lcSessionClient) << "ignored a text message from the server"; });
    connect(m_channel, &kvSessionChannel::heartbeatLost, this, &kvNetworkSessionService::onHeartbeatLost);
    // Each time the socket has written data, waiting outgoing data gets another turn, so that it
    // follows the pace of the connection.
    connect(m_channel, &kvSessionChannel::bytesWritten, this, [this] { pumpOutgoing(); });
}

// Reports the end of a join after the loop has returned. A failed or aborted attempt is fully
// cleaned up first, so that a receiver of joinFailed can call join() again at once. An aborted one
// emits no joinFailed, since the user asked for it.
void kvNetworkSessionService::finishJoinAttempt()
{
    QPointer<kvNetworkSessionService> self(this);

    // Receivers of the signals below may start the next join, which resets
    // these members: report this attempt's own outcome.
    const Outcome outcome = m_outcome;
    const QString failure = m_failure;
    const bool failureIsVersion = m_failureIsVersion;
    if (outcome != Outcome::Joined) {
        m_state = State::NotConnected;
        closeSocket(kvSessionProtocol::CloseNormal);
        m_users.clear();
        forgetSeat();
    }
    emit progressFinished();
    if (!self)
        return;
    if (outcome == Outcome::Joined) {
        qCInfo(lcSessionClient) << "joined as user" << m_localId;
        // A scene loaded (or a field edited) while the join ran changed the
        // profile after the hello went out: the others must see the new one.
        kvSessionParticipant greeted = m_hello.profile;
        // The id is made equal so that the comparison finds only differences in the profile
        // itself.
        greeted.userId = m_local.userId;
        if (greeted != m_local)
            sendProfile();
        // The others see where this host looks from the start.
        m_presence->schedulePose();
        emit statusChanged();
    } else if (outcome == Outcome::Failed) {
        qCInfo(lcSessionClient) << "join failed:" << failure;
        emit joinFailed(failure, failureIsVersion);
    }
}

// The first result wins. A timeout, a socket error and a disconnection can follow one another for
// the same failure, and the later ones must not replace the reason already recorded.
void kvNetworkSessionService::finishJoin(Outcome outcome, const QString& message, bool versionMismatch)
{
    if (m_state != State::Connecting || m_outcome != Outcome::Pending)
        return;
    m_outcome = outcome;
    m_failure = message;
    m_failureIsVersion = versionMismatch;
    // The state changes here and not after the loop has ended, so that a message arriving in
    // between already goes to handleWhileConnected().
    if (outcome == Outcome::Joined)
        m_state = State::Connected;
    if (m_joinLoop)
        m_joinLoop->quit();
}

void kvNetworkSessionService::abortConnecting()
{
    // The progress window cancels a registration or a check as it cancels a join.
    if (m_exchange)
        m_exchange->abort();
    if (m_state != State::Connecting)
        return;
    qCInfo(lcSessionClient) << "connecting aborted";
    // The outcome is set before the channel is aborted; a disconnection reported by the abort then
    // finds the join decided and cannot turn it into a failure.
    finishJoin(Outcome::Aborted);
    if (m_channel)
        m_channel->abort();
}

// The same signal serves a first join and a reconnection. The reconnection sends its own hello and
// shows no progress, as no caller is waiting for it.
void kvNetworkSessionService::onConnected()
{
    if (m_state == State::Reconnecting) {
        sendReconnectHello();
        return;
    }
    if (m_state != State::Connecting)
        return;
    // Tells onDisconnected() that the server was reached, so a later close is reported as the
    // server's answer and not as a failure to connect.
    m_transportUp = true;
    emit progressChanged(tr("Checking the version and the password..."), 33);
    m_handshake->start();
}

// In the connected state nothing is done here: the loss is handled by onDisconnected(), which also
// knows the close code.
void kvNetworkSessionService::onSocketError()
{
    if (!m_channel)
        return;
    if (m_state == State::Reconnecting) {
        reconnectAttemptFailed(m_channel->errorString(), false);
        return;
    }
    if (m_state == State::Connecting && m_failure.isEmpty()) {
        finishJoin(Outcome::Failed,
                   tr("Cannot connect to the collaboration server %1: %2").arg(m_server, m_channel->errorString()));
    }
}

// Sorts a closed connection by state: a running join fails, a reconnection attempt fails, and a
// joined session either ends or starts to reconnect. A channel given up by closeSocket() no longer
// gets here.
void kvNetworkSessionService::onDisconnected()
{
    if (!m_channel)
        return;
    const int code = m_channel->closeCode();
    const QString reason = m_channel->closeReason();
    if (m_state == State::Connecting) {
        // Without a transport there is no close code of the server to explain, only the socket's
        // own error.
        if (!m_transportUp) {
            finishJoin(Outcome::Failed,
                       tr("Cannot connect to the collaboration server %1: %2").arg(m_server, m_channel->errorString()));
            return;
        }
        // A close without a refusal message still says why by its code.
        if (kvSessionRefusal::isRefusal(code))
            finishJoin(Outcome::Failed, kvSessionRefusal::text(code, QString(), reason, m_protocolVersion),
                       code == kvSessionProtocol::CloseVersionMismatch);
        else
            finishJoin(Outcome::Failed,
                       tr("The collaboration server %1 closed the connection: %2")
                           .arg(m_server, reason.isEmpty() ? m_channel->errorString() : reason));
        return;
    }
    if (m_state == State::Reconnecting) {
        QString why = reason.isEmpty() ? m_channel->errorString() : reason;
        if (kvSessionRefusal::isRefusal(code))
            why = kvSessionRefusal::text(code, QString(), reason, m_protocolVersion);
        // The attempt is final only if the server itself closed with such a code. A connection
        // that merely broke says nothing of the server's will, so trying again still makes sense.
        reconnectAttemptFailed(why, m_channel->wasClosedByHandshake() && isFinalWhileReconnecting(code));
        return;
    }
    if (m_state == State::Connected) {
        qCInfo(lcSessionClient) << "connection lost, close code" << code;
        // A server that closed with a final refusal will not have us back.
        if (m_channel->wasClosedByHandshake() && kvSessionProtocol::isFinalRefusal(code)) {
            // dropConnection() emits signals whose receivers may delete this object, so it is
            // tested before connectionLost. That signal comes last, when the state already reads
            // as not connected.
            QPointer<kvNetworkSessionService> self(this);
            dropConnection();
            if (self)
                emit connectionLost();
            return;
        }
        startReconnecting();
    }
}

void kvNetworkSessionService::onInvalidMessage(const QString& error)
{
    // Only a running join fails on this. In the other states the message is logged and skipped,
    // and the connection stays open.
    qCWarning(lcSessionClient) << "invalid message from the server:" << error;
    if (m_state == State::Connecting)
        finishJoin(Outcome::Failed,
                   tr("The collaboration server %1 sent an answer this program does not "
                      "understand (%2).")
                       .arg(m_server, error));
}

// The state is asked before the handshake because the handshake object outlives the joined state
// for a moment: runJoin() drops it only once its loop has returned.
void kvNetworkSessionService::onMessage(const kvSessionMessage& message)
{
    if ((m_state == State::Connecting || m_state == State::Reconnecting) && m_handshake)
        m_handshake->handle(message);
    else if (m_state == State::Connected)
        handleWhileConnected(message);
}

// Replaces any earlier handshake, so that at most one can report. It does not send anything by
// itself; a first join calls start() once the transport is up.
void kvNetworkSessionService::startHandshake(const kvSessionMessage& hello, std::unique_ptr<kvScramClient> scram,
                                             bool returning)
{
    dropHandshake();
    m_handshake = new kvSessionHandshake(
        hello, std::move(scram), [this](const kvSessionMessage& message) { send(message); }, this);
    m_handshake->setServer(m_server);
    m_handshake->setReturning(returning);
    connect(m_handshake, &kvSessionHandshake::authenticating, this, [this] {
        if (m_state == State::Connecting)
            emit progressChanged(tr("Checking the password..."), 33);
    });
    connect(m_handshake, &kvSessionHandshake::welcomed, this, &kvNetworkSessionService::onWelcomed);
    connect(m_handshake, &kvSessionHandshake::complete, this, &kvNetworkSessionService::onHandshakeComplete);
    connect(m_handshake, &kvSessionHandshake::failed, this, &kvNetworkSessionService::onHandshakeFailed);
}

// Can be called at any time, also when there is no handshake. It destroys the object that holds
// the SCRAM client, and with it the password exchange.
void kvNetworkSessionService::dropHandshake()
{
    if (!m_handshake)
        return;
    m_handshake->stop();
    // Later: this may run while the handshake reports its end.
    m_handshake->disconnect(this);
    m_handshake->deleteLater();
    m_handshake = nullptr;
}

// Comes before the handshake is complete. The seat token is taken now, while the keys that go with
// it follow in onHandshakeComplete().
void kvNetworkSessionService::onWelcomed(const kvSessionHandshake::Welcome& welcome)
{
    m_seat.setToken(welcome.seat);
    // Never more than was offered, whatever a server says.
    setAgreedFeatures(welcome.features & m_hello.features);
    // Without a timeout set by setHeartbeatTimeout(), the server is given three intervals: with a
    // heartbeat of 5000 ms the connection counts as lost after 15000 ms.
    m_channel->startHeartbeat(welcome.heartbeatMs,
                              m_heartbeatTimeoutMs > 0 ? m_heartbeatTimeoutMs : 3 * welcome.heartbeatMs);
    if (m_state == State::Connecting)
        emit progressChanged(tr("Receiving the participants..."), 66);
}

// Ends a first join or hands the result to the reconnection. The local id must be set before the
// list is used, because the list alone does not tell which entry is this host.
void kvNetworkSessionService::onHandshakeComplete(const kvSessionHandshake::Result& result)
{
    if (m_state == State::Reconnecting) {
        seatTakenBack(result);
        return;
    }
    if (m_state != State::Connecting)
        return;
    m_localId = result.welcome.userId;
    // The keys stay for taking the seat back; the password is forgotten.
    m_seat.setKeys(result.keys);
    // Not announced: those already in the session have not just arrived, and finishJoinAttempt()
    // emits statusChanged for the whole list.
    applyParticipants(result.participants, false);
    // Joined before the progress is told: a listener may run an event loop
    // (a progress window does), and what the server sends right after the
    // list (poses, notes) must find the session joined, not the handshake.
    finishJoin(Outcome::Joined);
    emit progressChanged(tr("Joined."), 100);
}

// While reconnecting, a refusal code decides whether to give up; only a failure without a code (0)
// relies on the handshake's own word.
void kvNetworkSessionService::onHandshakeFailed(const kvSessionHandshake::Failure& failure)
{
    if (m_state == State::Reconnecting)
        reconnectAttemptFailed(
            failure.message, failure.refusalCode != 0 ? isFinalWhileReconnecting(failure.refusalCode) : failure.final);
    else if (m_state == State::Connecting)
        finishJoin(Outcome::Failed, failure.message, failure.versionMismatch);
}

void kvNetworkSessionService::handleWhileConnected(const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    switch (message.type) {
    case Type::Participants:
        applyParticipants(message.participants, true);
        break;
    case Type::Participant:
        applyParticipant(message.profile);
        break;
    case Type::ParticipantLeft:
        removeParticipant(message.userId);
        break;
    case Type::Ended: {
        qCInfo(lcSessionClient) << "the session was ended for all by user" << message.userId;
        // The name is looked up before dropConnection() empties the list; afterwards it would
        // always be the general "A participant".
        const QString byName = nameOf(message.userId);
        QPointer<kvNetworkSessionService> self(this);
        dropConnection();
        if (self)
            emit sessionEnded(byName);
        break;
    }
    case Type::SceneOffer:
    case Type::SceneChunk:
    case Type::SceneDone:
    case Type::SceneAck:
    case Type::SceneAbort:
    case Type::SceneDeclined:
    case Type::SceneStart:
        handleSceneMessage(message);
        break;
    case Type::SceneLink:
        // A link that carries this host's own id is not reported: the host already has that scene.
        if (message.from != m_localId)
            emit networkSceneReceived(message.path, nameOf(message.from));
        break;
    case Type::Pose:
        applyRemotePose(message.from, message.pose);
        break;
    case Type::Poses:
        for (const kvSessionMessage::PoseOf& entry : message.poses)
            applyRemotePose(entry.from, entry.pose);
        break;
    case Type::Note:
    case Type::NoteRemoved:
    case Type::Measure:
    case Type::MeasureRemoved:
    case Type::Notes:
    case Type::NoteRefused:
        // Review messages are passed on unread. The handler is empty until setReviewHandler() is
        // called, and calling an empty std::function would throw.
        if (m_reviewHandler)
            m_reviewHandler(message);
        break;
    default:
        qCWarning(lcSessionClient) << "unexpected message:" << kvSessionMessage::typeName(message.type);
        break;
    }
}

// Replaces the whole list and, if asked, announces the difference. With this host as 1, going from
// 1, 2, 3 to 1, 3, 4 emits userArrives for 4 and userLeaves for 2. The new list is stored first,
// so receivers that call getUsers() already see it.
void kvNetworkSessionService::applyParticipants(const QVector<kvSessionParticipant>& participants, bool announce)
{
    // m_local keeps what this host asked for: a list that the server sent
    // before it saw the latest edit must not undo that edit (the panel
    // writes getLocalUser() back into the fields the user is typing in).
    const QVector<kvSessionParticipant> before = m_users;
    m_users = participants;
    if (!announce)
        return;

    QPointer<kvNetworkSessionService> self(this);
    auto contains = [](const QVector<kvSessionParticipant>& list, quint32 id) {
        for (const kvSessionParticipant& p : list)
            if (p.userId == id)
                return true;
        return false;
    };
    for (const kvSessionParticipant& p : participants)
        if (p.userId != m_localId && !contains(before, p.userId))
            emit userArrives(toUser(p, false));
    for (const kvSessionParticipant& p : before)
        if (p.userId != m_localId && !contains(participants, p.userId))
            emit userLeaves(toUser(p, false));
    if (!self)
        return;
    // Poses of those no longer listed go too. A true answer means that the followed participant is
    // among them, so following ends.
    if (m_presence->keepOnly(participants))
        setSpectating(false, 0);
    if (self)
        emit statusChanged();
}

// Adds or updates one participant. With ids 2, 5, 9, the search for 5 finds the entry to replace,
// while 7 finds 9 and is inserted before it. This relies on the list being sorted.
void kvNetworkSessionService::applyParticipant(const kvSessionParticipant& participant)
{
    // The list stays ordered by user id, as the server's full list is.
    auto it = std::lower_bound(m_users.begin(), m_users.end(), participant.userId,
                               [](const kvSessionParticipant& p, quint32 id) { return p.userId < id; });
    const bool arrived = it == m_users.end() || it->userId != participant.userId;
    if (arrived) {
        m_users.insert(it, participant);
    } else {
        // An unchanged record emits nothing, so the panel is not rebuilt for a repeated message.
        if (*it == participant)
            return;
        *it = participant;
    }
    QPointer<kvNetworkSessionService> self(this);
    if (arrived && participant.userId != m_localId)
        emit userArrives(toUser(participant, false));
    if (self)
        emit statusChanged();
    if (self)
        noteReceiverAway(participant);
}

void kvNetworkSessionService::removeParticipant(quint32 userId)
{
    auto it = std::find_if(m_users.begin(), m_users.end(),
                           [userId](const kvSessionParticipant& p) { return p.userId == userId; });
    if (it == m_users.end())
        return;
    // Copied before the erase, since userLeaves still needs the name and colour and the iterator
    // is no longer valid then.
    const kvSessionParticipant gone = *it;
    m_users.erase(it);
    QPointer<kvNetworkSessionService> self(this);
    if (userId != m_localId)
        emit userLeaves(toUser(gone, false));
    m_presence->forgetPose(userId);
    m_sceneReceivers.remove(userId);
    if (self && m_presence->follows(userId))
        setSpectating(false, 0);
    if (self)
        emit statusChanged();
}

// A silent server is treated as a lost connection without waiting for the socket to notice. A
// joined session tries to get its seat back, and a reconnection counts one failed attempt that may
// be repeated.
void kvNetworkSessionService::onHeartbeatLost()
{
    qCInfo(lcSessionClient) << "the server stopped answering";
    if (m_state == State::Connected) {
        startReconnecting();
    } else if (m_state == State::Reconnecting) {
        reconnectAttemptFailed(tr("The collaboration server %1 stopped answering.").arg(m_server), false);
    } else
        finishJoin(Outcome::Failed, tr("The collaboration server %1 stopped answering.").arg(m_server));
}

// ----------------------------------------------------- connection and state

void kvNetworkSessionService::dropConnection()
{
    if (m_state != State::Connected)
        return;
    // Set before anything is sent or emitted: a second call returns at once, and sendProfile()
    // stays quiet when the modes are reset below.
    m_state = State::NotConnected;
    m_users.clear();
    m_localId = 0;
    forgetSeat();
    abortTransfers();
    // Gone for good: the server keeps no seat for this host.
    if (m_channel && m_channel->isConnected()) {
        // Sent through send(), which does not look at the state, and before closeSocket() gives
        // the channel up. If the connection is already gone there is nobody to tell.
        kvSessionMessage leave;
        leave.type = kvSessionMessage::Type::Leave;
        send(leave);
    }
    closeSocket(kvSessionProtocol::CloseNormal);
    m_presence->stopSending();
    m_presence->forgetPoses();
    // The modes belong to the session that ended.
    QPointer<kvNetworkSessionService> self(this);
    // This also sets m_local.following back to 0, so that the hello of the next join does not name
    // someone from this session.
    if (m_presence->isSpectating())
        setSpectating(false, 0);
    if (self && m_presence->setPointerToolActive(false))
        emit pointerToolActiveChanged(false);
    if (self)
        emit statusChanged();
}

// Forgets the channel before closing it, so that no signal of the closing reaches this object.
// Deletion is deferred because the call may come from within a signal of that same channel, as it
// does from onDisconnected().
void kvNetworkSessionService::closeSocket(int closeCode)
{
    if (!m_channel)
        return;
    kvSessionChannel* channel = m_channel;
    m_channel = nullptr;
    channel->disconnect(this);
    channel->close(closeCode);
    channel->deleteLater();
}

// Without a channel the message is dropped silently; callers for whom that matters check the state
// first.
void kvNetworkSessionService::send(const kvSessionMessage& message)
{
    if (m_channel)
        m_channel->send(message);
}

void kvNetworkSessionService::setReviewHandler(std::function<void(const kvSessionMessage&)> handler)
{
    m_reviewHandler = std::move(handler);
}

// False means that nothing was sent and the caller still has the message. True means only that the
// channel got it, not that the server accepted it.
bool kvNetworkSessionService::sendReviewMessage(const kvSessionMessage& message)
{
    if (m_state != State::Connected || !m_channel)
        return false;
    send(message);
    return true;
}

// Works from each state: a running join is aborted, a reconnection is stopped, and only a joined
// session is left with a message to the server.
void kvNetworkSessionService::leave()
{
    if (m_state == State::Connecting) {
        abortConnecting();
        return;
    }
    if (m_state == State::Reconnecting) {
        qCInfo(lcSessionClient) << "reconnection stopped by leaving";
        stopReconnecting(QString());
        return;
    }
    if (m_state != State::Connected)
        return;
    qCInfo(lcSessionClient) << "leaving the session";
    dropConnection();
}

void kvNetworkSessionService::endSessionForAll()
{
    if (m_state != State::Connected)
        return;
    kvSessionMessage end;
    end.type = kvSessionMessage::Type::EndSession;
    // Must go out before dropConnection(), which sends the leave message and closes the same
    // channel.
    send(end);
    qCInfo(lcSessionClient) << "ending the session for all";
    dropConnection();
}

bool kvNetworkSessionService::isConnected()
{
    // While it takes its seat back the host is still in the session: the
    // panel keeps its list, and Leave stops the reconnection.
    return m_state == State::Connected || m_state == State::Reconnecting;
}

// Narrower than isConnected(): while the host takes its seat back, the address is empty.
QString kvNetworkSessionService::getSessionUrl()
{
    return m_state == State::Connected ? m_sessionUrl : QString();
}

// The local profile as it should be shown: what this host asked for, with the id and, if needed,
// the colour that the server gave.
kvSessionParticipant kvNetworkSessionService::localParticipant() const
{
    kvSessionParticipant local = m_local;
    // While it takes its seat back the host is still the participant it was.
    if (m_state != State::Connected && m_state != State::Reconnecting) {
        local.userId = 0;
        return local;
    }
    local.userId = m_localId;
    // "Auto": the colour that the server chose.
    if ((local.color >> 24) == 0) {
        for (const kvSessionParticipant& p : m_users)
            if (p.userId == m_localId)
                local.color = p.color;
    }
    return local;
}

kvdSessionUser kvNetworkSessionService::getLocalUser()
{
    return toUser(localParticipant());
}

QList<kvdSessionUser> kvNetworkSessionService::getUsers()
{
    QList<kvdSessionUser> users;
    if (m_state != State::Connected && m_state != State::Reconnecting)
        return users;
    // The local row shows the local profile, also before the server's echo.
    // While this host takes its seat back, what it knows of the others is
    // as old as the lost connection: they show as away.
    const bool stale = m_state == State::Reconnecting;
    // Each entry is a copy, so marking it as away changes only what is shown. m_users keeps the
    // real colours for when the seat is back.
    for (kvSessionParticipant p : qAsConst(m_users)) {
        if (p.userId == m_localId)
            p = localParticipant();
        else if (stale) {
            p.away = true;
            // Greyed: their colour tells nothing of where they are now.
            p.color = qRgb(150, 150, 150);
        }
        users.append(toUser(p));
    }
    return users;
}

// Begins a registration or password check and shows its progress. Only one may run, and none
// during a join, since they share the progress window. A caller that gets an object must call
// endExchange(), unless this object was deleted meanwhile.
kvSessionPasswordExchange* kvNetworkSessionService::startExchange(const QString& title)
{
    if (m_exchange || m_joinLoop)
        return nullptr;
    m_exchange = new kvSessionPasswordExchange(this);
    if (m_ssl)
        m_exchange->setSslConfiguration(*m_ssl);
    // The join timeout applies, but at most 10 seconds: 30000 becomes 10000, while 3000 stays.
    m_exchange->setTimeout(qMin(m_joinTimeoutMs, 10000));
    emit progressChanged(title, -1);
    return m_exchange;
}

void kvNetworkSessionService::endExchange()
{
    if (!m_exchange)
        return;
    m_exchange->deleteLater();
    m_exchange = nullptr;
    emit progressFinished();
}

// Returns an address for a new session, or an empty text if it could not be made ready. Without a
// password the server is not contacted at all; with one, the address is handed out only after the
// server has registered the session.
QString kvNetworkSessionService::createSecureLink(const QString& server, const QString& password)
{
    const QString id = kvSessionLink::newSessionId();
    if (password.isEmpty())
        return kvSessionLink::compose(server, id, false);
    // The server keeps the password's SCRAM verifier; the address only says
    // that there is one.
    const QString link = kvSessionLink::compose(server, id, true);
    // The composed address is read back to check the server text the user gave before any
    // connection is tried.
    const kvSessionLink parsed = kvSessionLink::parse(link);
    if (!parsed.isValid()) {
        emit joinFailed(parsed.error(), false);
        return QString();
    }
    const QString serverName = parsed.socketUrl().authority();
    QPointer<kvNetworkSessionService> self(this);
    kvSessionPasswordExchange* exchange =
        startExchange(tr("Registering the protected session with the collaboration server %1...").arg(serverName));
    if (!exchange)
        return QString();
    const auto outcome = exchange->registerSession(parsed, password);
    if (!self)
        return QString();
    // The results are read before endExchange() gives the object up.
    const QString error = exchange->error();
    const bool versionMismatch = exchange->versionMismatch();
    endExchange();
    using Outcome = kvSessionPasswordExchange::Outcome;
    if (outcome == Outcome::Done)
        return link;
    // An abort was the user's own wish and shows no error; the empty return value tells the
    // caller. The object is tested again because progressFinished may have led to its deletion.
    if (outcome != Outcome::Aborted && self) {
        const QString why =
            error.isEmpty() ? tr("Cannot connect to the collaboration server %1.").arg(serverName) : error;
        emit joinFailed(tr("The protected session could not be registered: %1").arg(why), versionMismatch);
    }
    return QString();
}

// False means that the password is known to be wrong; true means only that nothing speaks against
// trying to join. A busy exchange, a timeout or an unreachable server therefore gives true.
bool kvNetworkSessionService::checkPassword(const QString& password, const QString& text)
{
    const kvSessionLink link = kvSessionLink::parse(text);
    // Nothing a password could open; join reports a bad address.
    if (!link.isValid() || !link.isProtected())
        return true;
    // An empty password cannot open a protected session, so the server is not asked.
    if (password.isEmpty())
        return false;
    QPointer<kvNetworkSessionService> self(this);
    kvSessionPasswordExchange* exchange = startExchange(
        tr("Checking the password with the collaboration server %1...").arg(link.socketUrl().authority()));
    if (!exchange)
        return true;
    const auto outcome = exchange->checkPassword(link, password);
    if (!self)
        return true;
    const int code = exchange->closeCode();
    endExchange();
    // Only the server's own "wrong" is an answer; when it cannot be asked,
    // the join says why.
    return !(outcome == kvSessionPasswordExchange::Outcome::Refused && code == kvSessionProtocol::CloseWrongPassword);
}

// ------------------------------------------------------------------ profile

void kvNetworkSessionService::sendProfile()
{
    // The profile goes out whole, not just the changed field. Before the join nothing is lost by
    // returning, as the hello carries m_local.
    if (m_state != State::Connected)
        return;
    kvSessionMessage profile;
    profile.type = kvSessionMessage::Type::Profile;
    profile.profile = m_local;
    send(profile);
}

// Takes effect only in a joined session, because join() gets the name, colour and room anew as
// arguments.
void kvNetworkSessionService::setUserName(const QString& userName)
{
    if (m_state != State::Connected || m_local.name == limited(userName))
        return;
    m_local.name = limited(userName);
    sendProfile();
}

void kvNetworkSessionService::setUserColor(const QColor& color)
{
    const quint32 rgba = color.isValid() ? color.rgba() : 0u;
    if (m_state != State::Connected || m_local.color == rgba)
        return;
    m_local.color = rgba;
    sendProfile();
}

void kvNetworkSessionService::setRoom(const QString& room)
{
    if (m_state != State::Connected || m_local.room == limited(room))
        return;
    m_local.room = limited(room);
    sendProfile();
}

// The signal is emitted only if the presence state accepted the change, so a button that sets the
// state it already has causes no loop.
void kvNetworkSessionService::setPointerToolActive(bool on)
{
    if (m_state != State::Connected || !m_presence->setPointerToolActive(on))
        return;
    emit pointerToolActiveChanged(on);
}

// Turns following on or off. An id that is not in the list, or is this host's own, becomes 0:
// spectate(true, 7) without a participant 7 turns the mode on with no target.
void kvNetworkSessionService::spectate(bool on, unsigned int userId)
{
    if (m_state != State::Connected)
        return;
    if (on && userId != 0) {
        bool known = false;
        for (const kvSessionParticipant& p : qAsConst(m_users))
            if (p.userId == userId && p.userId != m_localId)
                known = true;
        if (!known)
            userId = 0;
    }
    setSpectating(on, on ? userId : 0);
}

// The general name covers an id whose participant has already left the list.
QString kvNetworkSessionService::nameOf(quint32 userId) const
{
    for (const kvSessionParticipant& p : m_users)
        if (p.userId == userId)
            return p.name;
    return tr("A participant");
}

// The one place where following changes, whether by the user, by a departure or by the end of the
// session. It returns early if the presence state reports no change.
void kvNetworkSessionService::setSpectating(bool on, quint32 target)
{
    if (!m_presence->setSpectating(on, target))
        return;
    // The others see whom this host follows (the followed one says so).
    if (m_local.following != target) {
        // Stored even when sendProfile() does not send, so that the next profile or hello is
        // right.
        m_local.following = target;
        sendProfile();
    }
    emit spectateChanged(on, target);
}

// The keys are translated names, so QMap sorts them by the user's language and not in palette
// order. QColor ignores the alpha of a QRgb value, which makes each colour opaque and keeps it
// from being read as "Auto".
QMap<QString, QColor> kvNetworkSessionService::getColors()
{
    QMap<QString, QColor> colors;
    for (const kvSessionPalette::Entry& entry : kvSessionPalette::entries())
        colors.insert(tr(entry.name), QColor(QRgb(entry.rgb)));
    return colors;
}

void kvNetworkSessionService::setOpaqueProximityDistance(float distance)
{
    // One signal serves both distances, so a listener should read both again.
    if (m_presence->setOpaqueDistance(distance))
        emit proximityDistancesChanged();
}

void kvNetworkSessionService::setTransparentProximityDistance(float distance)
{
    if (m_presence->setTransparentDistance(distance))
        emit proximityDistancesChanged();
}

void kvNetworkSessionService::setLocalScene(const QString& name, quint32 crc, const QString& filePath)
{
    // Updated before the comparison below: the same scene may have been saved to another path,
    // which the others need not hear of but the transfers must know.
    m_sceneFile = filePath;
    // The scene the host has open is never removed to make room.
    m_sceneReceiver->setSceneInUse(filePath);
    const QString limitedName = limited(name);
    if (m_local.sceneName == limitedName && m_local.sceneCrc == crc)
        return;
    // Stored in any state, unlike the name or room, because join() does not receive the scene; it
    // takes it from m_local for the hello.
    m_local.sceneName = limitedName;
    m_local.sceneCrc = crc;
    sendProfile();
}

// Like the scene, the device is remembered without a session and goes out with the next hello.
void kvNetworkSessionService::setLocalDevice(const QString& deviceName, bool isHmd)
{
    const QString name = limited(deviceName);
    if (m_local.device == name && m_local.hmd == isHmd)
        return;
    m_local.device = name;
    m_local.hmd = isHmd;
    sendProfile();
}

void kvNetworkSessionService::openSessionConfigText(const QString& text)
{
    emit receivedSessionConfig(text);
}

void kvNetworkSessionService::setSslConfiguration(const QSslConfiguration& configuration)
{
    // Used for channels and password exchanges created from now on; an open connection keeps what
    // it was given.
    m_ssl = configuration;
}

void kvNetworkSessionService::setJoinTimeout(int milliseconds)
{
    // Zero or a negative value becomes 1 ms, so a join never waits without limit.
    m_joinTimeoutMs = qMax(1, milliseconds);
}

void kvNetworkSessionService::setHeartbeatTimeout(int milliseconds)
{
    // 0, also used for negative values, means three heartbeat intervals of the server. The value
    // is read at the next welcome.
    m_heartbeatTimeoutMs = qMax(0, milliseconds);
}

void kvNetworkSessionService::setProtocolVersion(qint64 version)
{
    // Goes into the hello of the next join and into the text shown for a refusal.
    m_protocolVersion = version;
}

// ------------------------------------------------------------------- poses

void kvNetworkSessionService::setLocalPose(const kvSessionPose& pose)
{
    m_presence->setLocalPose(pose);
}

kvSessionPose kvNetworkSessionService::localPose() const
{
    return m_presence->localPose();
}

kvSessionPose kvNetworkSessionService::sharedPose() const
{
    return m_presence->sharedPose();
}

void kvNetworkSessionService::applyRemotePose(quint32 userId, const kvSessionPose& pose)
{
    if (userId == 0 || userId == m_localId)
        return;
    // A pose can arrive after its sender has left. Storing it would bring back an entry that
    // removeParticipant() has just cleared.
    const bool known = std::any_of(m_users.cbegin(), m_users.cend(),
                                   [userId](const kvSessionParticipant& p) { return p.userId == userId; });
    if (!known)
        return;
    m_presence->setRemotePose(userId, pose);
    // Emitted after the pose is stored, so a receiver that calls remotePose() gets the new one.
    emit remotePoseChanged(userId, pose);
}

bool kvNetworkSessionService::remotePose(quint32 userId, kvSessionPose* pose) const
{
    return m_presence->remotePose(userId, pose);
}

QHash<quint32, kvSessionPose> kvNetworkSessionService::remotePoses() const
{
    return m_presence->remotePoses();
}

quint32 kvNetworkSessionService::spectatedUser() const
{
    return m_presence->spectatedUser();
}

bool kvNetworkSessionService::isSpectating() const
{
    return m_presence->isSpectating();
}

bool kvNetworkSessionService::isPointerToolActive() const
{
    return m_presence->isPointerToolActive();
}

float kvNetworkSessionService::opaqueProximityDistance() const
{
    return m_presence->opaqueDistance();
}

float kvNetworkSessionService::transparentProximityDistance() const
{
    return m_presence->transparentDistance();
}

QList<quint32> kvNetworkSessionService::followers() const
{
    QList<quint32> ids;
    // Needed because a participant who follows nobody has 0 in `following`: compared with a local
    // id of 0, everyone like that would count as a follower.
    if (m_localId == 0)
        return ids;
    for (const kvSessionParticipant& p : m_users)
        if (p.following == m_localId && p.userId != m_localId)
            ids.append(p.userId);
    return ids;
}
