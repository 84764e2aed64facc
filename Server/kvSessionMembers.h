#pragma once

#include "kvSessionMessage.h"
#include "kvSessionSeats.h"
#include "kvSessionServerOptions.h"
#include "kvSessionServerPeer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QVector>

#include <functional>

// Who is in one session: its members by user id and the seats kept for
// those whose connection dropped; which colour "Auto" gives, the list a
// joiner gets, everyone's last pose, and one message encoded once for all.
class kvSessionMembers
{
public:
    using Peer = kvSessionServerPeer;
    using Send = std::function<void(Peer*, const QByteArray& encoded)>;

    kvSessionMembers(const kvSessionServerOptions& options, kvSessionSeats::Clock clock, Send send);

    Peer* value(quint32 userId) const { return m_members.value(userId, nullptr); }
    QList<quint32> ids() const { return m_members.keys(); }
    QList<Peer*> peers() const { return m_members.values(); }
    int size() const { return m_members.size(); }
    // Members and kept seats: a newcomer does not squeeze out one who comes back.
    int seatsTaken() const { return m_members.size() + m_seats.held().size(); }
    // No member and no kept seat.
    bool isEmpty() const { return seatsTaken() == 0; }
    void insert(Peer* peer) { m_members.insert(peer->userId, peer); }
    // False when `peer` is not the member of its id (then nothing changes).
    bool remove(Peer* peer);
    void clear() { m_members.clear(); }
    // The member, other than `except`, whose seat token is `token`.
    Peer* bySeat(const QByteArray& token, const Peer* except) const;
    kvSessionSeats& seats() { return m_seats; }

    // `requested` unless it is "Auto" (alpha 0): then a palette colour no
    // one else wears, kept seats included.
    quint32 colorFor(quint32 userId, quint32 requested) const;
    // Every member's and kept seat's profile, by ascending id.
    QVector<kvSessionParticipant> list() const;
    // The last pose of everyone who has one, but `except`.
    QVector<kvSessionMessage::PoseOf> poses(const Peer* except) const;
    void broadcast(const kvSessionMessage& message, const Peer* except = nullptr);

private:
    QMap<quint32, Peer*> m_members;
    kvSessionSeats m_seats;
    Send m_send;
};
