#include "kvServerSession.h"

#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"
#include "kvSessionServerShared.h"

#include <QLoggingCategory>
#include <QPointer>

#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

kvServerSession::kvServerSession(const QString& id, const Protection& protection, const kvSessionServerOptions& options,
                                 kvSessionServerShared* shared, Link link, kvSessionSeats::Clock clock)
    : m_id(id)
    , m_tag(kvSessionServerShared::tagFor(id))
    , m_protection(protection)
    , m_options(options)
    , m_shared(shared)
    , m_link(std::move(link))
    , m_clock(clock)
    , m_members(options, clock, [this](Peer* peer, const QByteArray& bytes) { m_link.send(peer, bytes); })
    , m_poses(clock)
    , m_relay(options.maxSceneSize, options.sceneTimeoutMs, {},
              [this](quint32 userId) -> qint64 {
                  const Peer* member = m_members.value(userId);
                  return member && member->channel ? member->channel->bytesToWrite() : 0;
              })
    , m_timeouts(this)
{
    m_relay.setFeatures([this](quint32 userId) -> quint32 {
        const Peer* member = m_members.value(userId);
        return member ? member->features : 0;
    });
    m_timeouts.setSingleShot(true);
    connect(&m_timeouts, &QTimer::timeout, this, &kvServerSession::checkTimeouts);
    qCInfo(lcSessionServer) << "session" << m_tag << "started" << (protection.isProtected ? "with" : "without")
                            << "a password";
}

bool kvServerSession::seat(Peer* peer, const kvSessionMessage& hello, const QString& serverFinal)
{
    // Back before this server noticed the old connection had died: that one goes.
    if (Peer* old = hello.seat.isEmpty() ? nullptr : m_members.bySeat(hello.seat, peer)) {
        qCInfo(lcSessionServer) << "user" << old->userId << "is back on a new connection";
        holdSeat(old);
        old->closing = true;
        if (old->channel)
            old->channel->abort();
    }
    kvSessionSeats::HeldSeat held;
    const bool returning = m_members.seats().takeBack(hello.seat, &held);
    peer->profile = hello.profile;
    if (returning) {
        // Back in its seat: the same id and colour (whatever colour the hello
        // asks for: a change of colour is a profile message), the rest of the
        // profile as it is now.
        peer->userId = held.profile.userId;
        peer->profile.color = held.profile.color;
        peer->pose.last = held.lastPose;
        peer->pose.known = held.hasPose;
    } else {
        // Back after its seat was given up, with the token that shows it is
        // the same participant: its own id, as a new arrival. Else the id it
        // asks for when this session never gave it (members coming back to
        // a server that restarted), or a new one: an id goes to no one else
        // while the session lives.
        peer->userId = m_members.seats().idFor(hello.seat, hello.requestedUserId);
        if (peer->userId == 0) {
            m_link.refuse(peer, kvSessionProtocol::CloseTryAgainLater,
                          tr("The collaboration server is full. Try again later."),
                          QLatin1String(kvSessionProtocol::ReasonServerFull));
            closeIfEmpty();
            return false;
        }
        peer->profile.color = m_members.colorFor(peer->userId, hello.profile.color);
    }
    peer->profile.userId = peer->userId;
    peer->profile.away = false;
    peer->profileGate.lastSent = m_clock();
    peer->seat = kvSessionSeats::newToken();
    m_members.insert(peer);
    m_shared->setMembers(m_id, m_members.size());
    qCInfo(lcSessionServer) << "user" << peer->userId << (returning ? "came back to" : "joined") << "session" << m_tag
                            << "from" << peer->address;
    // Only what the hello offered: an older client reads no unknown key.
    peer->features = hello.features & kvSessionProtocol::KnownFeatures;
    welcome(peer, serverFinal);
    m_link.welcomed(peer);
    broadcastProfile(peer->profile, peer);
    return true;
}

void kvServerSession::welcome(Peer* peer, const QString& serverFinal)
{
    kvSessionMessage welcome;
    welcome.type = kvSessionMessage::Type::Welcome;
    welcome.version = kvSessionProtocol::Version;
    welcome.userId = peer->userId;
    welcome.heartbeatMs = m_options.heartbeatIntervalMs;
    welcome.scram = serverFinal;
    welcome.seat = peer->seat;
    welcome.features = peer->features;
    m_link.send(peer, kvSessionCodec::encode(welcome));

    kvSessionMessage list;
    list.type = kvSessionMessage::Type::Participants;
    list.participants = m_members.list();
    m_link.send(peer, kvSessionCodec::encode(list));
    // Everyone's last pose too, so that a newcomer sees them all at once.
    kvSessionMessage poses;
    poses.type = kvSessionMessage::Type::Poses;
    poses.poses = m_members.poses(peer);
    if (!poses.poses.isEmpty())
        m_link.send(peer, kvSessionCodec::encode(poses));
}

void kvServerSession::handle(Peer* peer, const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    switch (message.type) {
    case Type::Profile:
        changeProfile(peer, message.profile);
        return;
    case Type::EndSession:
        endForAll(peer->userId);
        return;
    case Type::Leave:
        remove(peer);
        m_link.close(peer, kvSessionProtocol::CloseNormal, QString());
        return;
    case Type::Pose:
        // Whatever the sender wrote as "from", the pose is filed under its own id.
        if (m_poses.offer(&peer->pose.bucket, peer->userId)) {
            peer->pose.last = message.pose;
            peer->pose.known = true;
            m_link.posed();
        }
        return;
    case Type::SceneOffer:
    case Type::SceneChunk:
    case Type::SceneDone:
    case Type::SceneAck:
    case Type::SceneAbort:
    case Type::SceneLink:
    case Type::SceneHave:
        deliver(m_relay.relay(peer->userId, message, m_members.ids()));
        return;
    default:
        m_link.refuse(peer, kvSessionProtocol::CloseBadRequest,
                      tr("The program sent a message the collaboration server does not understand."),
                      QLatin1String(kvSessionProtocol::ReasonBadMessage));
        qCWarning(lcSessionServer) << "protocol error from user" << peer->userId << peer->address
                                   << ": unexpected message" << kvSessionMessage::typeName(message.type);
        return;
    }
}

void kvServerSession::dropped(Peer* peer)
{
    // One whose connection ended without saying "leave" (a lost network, a
    // dead process, a silent peer) may come back for its seat.
    if (peer->closing || !holdSeat(peer))
        remove(peer);
}

bool kvServerSession::holdSeat(Peer* peer)
{
    if (m_options.seatGraceMs <= 0 || peer->seat.isEmpty() || !m_members.remove(peer))
        return false;
    const quint32 userId = peer->userId;
    m_shared->setMembers(m_id, m_members.size());
    peer->userId = 0;
    // What it was sending or receiving stops; the seat itself waits.
    deliver(m_relay.memberLeft(userId));
    const kvSessionSeats::HeldSeat& seat =
        m_members.seats().hold(peer->seat, peer->profile, peer->pose.last, peer->pose.known);
    armTimeouts();
    qCInfo(lcSessionServer) << "user" << userId << "dropped from session" << m_tag << "; the seat is kept";
    broadcastProfile(seat.profile);
    return true;
}

void kvServerSession::remove(Peer* peer)
{
    const quint32 userId = peer->userId;
    const bool wasMember = m_members.remove(peer);
    peer->userId = 0;
    if (!wasMember)
        return;
    m_shared->setMembers(m_id, m_members.size());
    qCInfo(lcSessionServer) << "user" << userId << "left session" << m_tag;
    deliver(m_relay.memberLeft(userId));
    if (!closeIfEmpty())
        announceLeft(userId);
}

void kvServerSession::announceLeft(quint32 userId)
{
    kvSessionMessage left;
    left.type = kvSessionMessage::Type::ParticipantLeft;
    left.userId = userId;
    m_members.broadcast(left);
    m_link.changed(m_id);
}

void kvServerSession::endForAll(quint32 byUser)
{
    qCInfo(lcSessionServer) << "session" << m_tag << "ended for all by user" << byUser;
    m_shared->withAdmission([this](kvSessionAdmission& admission) {
        admission.sessionEnded(m_id);
        return 0;
    });
    // Other servers refuse it too once the database has it.
    m_link.endedForAll(m_id);
    kvSessionMessage ended;
    ended.type = kvSessionMessage::Type::Ended;
    ended.userId = byUser;
    const QByteArray bytes = kvSessionCodec::encode(ended);
    const QList<Peer*> members = m_members.peers();
    m_members.clear();
    for (Peer* member : members) {
        m_link.send(member, bytes);
        member->userId = 0;
        m_link.close(member, kvSessionProtocol::CloseSessionEnded, tr("The session was ended for all."));
    }
    m_timeouts.stop();
    m_shared->sessionClosed(m_id);
    m_link.closed(this);
    m_link.changed(m_id);
}

void kvServerSession::changeProfile(Peer* peer, const kvSessionParticipant& profile)
{
    // The newest wins; the others hear of it at most once per interval, so
    // a flood of changes costs them no more than a few a second.
    kvSessionServerPeer::ProfileGate& gate = peer->profileGate;
    gate.requested = profile;
    gate.pending = true;
    const qint64 wait = gate.lastSent + m_options.profileIntervalMs - m_clock();
    if (wait <= 0)
        return flushProfile(peer->userId);
    if (gate.scheduled)
        return;
    gate.scheduled = true;
    QTimer::singleShot(int(wait), this, [this, userId = peer->userId, peer] {
        // The member with this id may be another connection by now.
        if (Peer* member = m_members.value(userId); member == peer) {
            member->profileGate.scheduled = false;
            flushProfile(userId);
        }
    });
}

void kvServerSession::flushProfile(quint32 userId)
{
    Peer* peer = m_members.value(userId);
    if (!peer || !peer->profileGate.pending || peer->closing)
        return;
    peer->profileGate.pending = false;
    kvSessionParticipant profile = peer->profileGate.requested;
    profile.userId = userId;
    profile.color = m_members.colorFor(userId, profile.color);
    if (profile == peer->profile)
        return;
    peer->profile = profile;
    peer->profileGate.lastSent = m_clock();
    broadcastProfile(profile);
}

void kvServerSession::sendPoseTick()
{
    // One message per session and tick with every pose that changed, the
    // same bytes to all: a session where everyone moves costs one frame per
    // member and tick, not one per member and pose.
    if (!m_poses.hasMoved())
        return;
    kvSessionMessage poses;
    poses.type = kvSessionMessage::Type::Poses;
    poses.poses = m_poses.takeTick([this](quint32 userId) -> const kvSessionPose* {
        const Peer* member = m_members.value(userId);
        return member ? &member->pose.last : nullptr;
    });
    if (!poses.poses.isEmpty())
        m_members.broadcast(poses);
}

void kvServerSession::drained(Peer* peer)
{
    if (peer->userId != 0 && !peer->closing && m_relay.isReceiving(peer->userId))
        deliver(m_relay.drained(peer->userId));
}

void kvServerSession::deliver(const kvSceneRelay::Deliveries& deliveries)
{
    armTimeouts();
    const kvSceneRelay::Outcomes outcomes = m_relay.takeOutcomes();
    for (int i = 0; i < outcomes.completed; ++i)
        m_shared->metrics.transferEnded(QStringLiteral("completed"));
    for (int i = 0; i < outcomes.aborted; ++i)
        m_shared->metrics.transferEnded(QStringLiteral("aborted"));
    for (int i = 0; i < outcomes.declined; ++i)
        m_shared->metrics.transferEnded(QStringLiteral("declined"));
    for (const kvSceneRelay::Delivery& delivery : deliveries) {
        if (delivery.closeCode != 0) {
            for (quint32 userId : delivery.to)
                if (Peer* member = m_members.value(userId))
                    m_link.refuse(member, delivery.closeCode, delivery.message.reason, delivery.message.reasonCode);
            continue;
        }
        // Encoded once for all its receivers: chunks are large.
        const QByteArray bytes = kvSceneRelay::encode(delivery.message);
        for (quint32 userId : delivery.to)
            if (Peer* member = m_members.value(userId))
                m_link.send(member, bytes);
    }
}

void kvServerSession::checkTimeouts()
{
    deliver(m_relay.checkTimeouts());
    for (const quint32 userId : m_members.seats().releaseExpired()) {
        qCInfo(lcSessionServer) << "user" << userId << "did not come back to session" << m_tag;
        announceLeft(userId);
    }
    if (!closeIfEmpty())
        armTimeouts();
}

void kvServerSession::armTimeouts()
{
    // To the millisecond: a check on a coarser tick would give a transfer
    // or a seat up to a heartbeat interval more than its time.
    qint64 wait = m_relay.msUntilNextTimeout();
    const qint64 seatWait = m_members.seats().msUntilNextExpiry();
    if (seatWait >= 0)
        wait = wait < 0 ? seatWait : qMin(wait, seatWait);
    if (wait < 0)
        m_timeouts.stop();
    else
        m_timeouts.start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
}

bool kvServerSession::closeIfEmpty()
{
    if (!m_members.isEmpty())
        return false;
    qCInfo(lcSessionServer) << "session" << m_tag << "is empty and closed";
    m_timeouts.stop();
    m_shared->sessionClosed(m_id);
    m_link.closed(this);
    m_link.changed(m_id);
    return true;
}

void kvServerSession::broadcastProfile(const kvSessionParticipant& profile, const Peer* except)
{
    // One entry, not the whole list: a change costs each member the same
    // whatever the size of the session.
    kvSessionMessage entry;
    entry.type = kvSessionMessage::Type::Participant;
    entry.profile = profile;
    m_members.broadcast(entry, except);
    m_link.changed(m_id);
}
