/*
 * Tracks who belongs to a session in two groups: connected peers, keyed by user id, and seats held
 * for participants who are away. The participant list, the poses and the colour choice draw on
 * both groups, while seat lookup and broadcasts reach connected peers only. Bytes leave through
 * the send callback given at construction.
 */
#include "kvSessionMembers.h"

#include "kvSessionCodec.h"
#include "kvSessionPalette.h"

#include <algorithm>

kvSessionMembers::kvSessionMembers(const kvSessionServerOptions& options, kvSessionSeats::Clock clock, Send send)
    : m_seats(options, std::move(clock))
    , m_send(std::move(send))
{
}

bool kvSessionMembers::remove(Peer* peer)
{
    // The id may meanwhile map to another peer; that entry stays and the caller gets false.
    if (peer->userId == 0 || m_members.value(peer->userId) != peer)
        return false;
    m_members.remove(peer->userId);
    return true;
}

kvSessionMembers::Peer* kvSessionMembers::bySeat(const QByteArray& token, const Peer* except) const
{
    for (Peer* member : m_members)
        if (member->seat == token && member != except)
            return member;
    return nullptr;
}

quint32 kvSessionMembers::colorFor(quint32 userId, quint32 requested) const
{
    // A nonzero top byte keeps the request even if the colour is taken: 0xFF3366CC stays,
    // 0x003366CC gets a palette colour.
    if ((requested >> 24) != 0)
        return requested;
    // A seat that waits for its participant still wears its own.
    QVector<quint32> used;
    for (const Peer* member : m_members)
        if (member->userId != userId)
            used.append(member->profile.color);
    for (const kvSessionSeats::HeldSeat& seat : m_seats.held())
        if (seat.profile.userId != userId)
            used.append(seat.profile.color);
    return kvSessionPalette::pick(used, userId);
}

QVector<kvSessionParticipant> kvSessionMembers::list() const
{
    QVector<kvSessionParticipant> list;
    list.reserve(seatsTaken());
    for (const Peer* member : m_members)
        list.append(member->profile);
    for (const kvSessionSeats::HeldSeat& seat : m_seats.held())
        list.append(seat.profile);
    // Held seats were appended after the members, so sorting merges both groups by user id.
    std::sort(list.begin(), list.end(),
              [](const kvSessionParticipant& a, const kvSessionParticipant& b) { return a.userId < b.userId; });
    return list;
}

QVector<kvSessionMessage::PoseOf> kvSessionMembers::poses(const Peer* except) const
{
    QVector<kvSessionMessage::PoseOf> poses;
    for (const Peer* member : m_members)
        if (member != except && member->pose.known)
            poses.append({member->userId, member->pose.last});
    // A held seat contributes its last pose, so absent participants still appear.
    for (const kvSessionSeats::HeldSeat& seat : m_seats.held())
        if (seat.hasPose)
            poses.append({seat.profile.userId, seat.lastPose});
    return poses;
}

void kvSessionMembers::broadcast(const kvSessionMessage& message, const Peer* except)
{
    // Encoded once for all: in a large session this is most of the work.
    const QByteArray bytes = kvSessionCodec::encode(message);
    // The send callback must not add or remove members, which would invalidate this iteration.
    for (Peer* member : qAsConst(m_members))
        if (member != except)
            m_send(member, bytes);
}
