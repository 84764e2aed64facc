#pragma once

#include "kvSceneRelay.h"
#include "kvScram.h"
#include "kvSessionMembers.h"
#include "kvSessionPoseRelay.h"
#include "kvSessionSeats.h"
#include "kvSessionServerOptions.h"
#include "kvSessionServerPeer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class kvSessionServerShared;
struct kvSessionMessage;

// One running session on the hub (and thread) that holds it: its members
// and kept seats, their profiles, poses and scene transfers, and what it
// relays between them. Messages of admitted members come to handle(); a
// new kind of session-level message gets its case there. What goes on the
// wire, and the end of connections, is the hub's (the Link).
class kvServerSession : public QObject
{
    Q_OBJECT
public:
    using Peer = kvSessionServerPeer;
    // What a session asks of its hub.
    struct Link
    {
        std::function<void(Peer*, const QByteArray& encoded)> send;
        std::function<void(Peer*, int code, const QString& reason, const QString& reasonCode)> refuse;
        std::function<void(Peer*, int code, const QString& reason)> close;
        std::function<void()> posed;                               // a pose waits for the next tick
        std::function<void(const QString& sessionId)> changed;     // the participant list changed
        std::function<void(const QString& sessionId)> endedForAll; // for the servers that share the database
        std::function<void(kvServerSession*)> closed; // no one is left: forget it (it deletes itself later)
        // A joiner has its welcome, list and poses; the others hear of it next.
        std::function<void(Peer*)> welcomed;
    };
    // The protection it started with: joiners of a running session are
    // checked against it, so that they get in while the database is away.
    struct Protection
    {
        bool isProtected = false;
        kvScram::Verifier verifier;
    };

    kvServerSession(const QString& id, const Protection& protection, const kvSessionServerOptions& options,
                    kvSessionServerShared* shared, Link link, kvSessionSeats::Clock clock);

    const QString& id() const { return m_id; }
    const Protection& protection() const { return m_protection; }
    // Members and kept seats: a newcomer does not squeeze out one who comes back.
    int seatsTaken() const { return m_members.seatsTaken(); }

    // Seats an admitted peer (back in its kept seat, or new) and welcomes
    // it; false when it was refused (no id left).
    bool seat(Peer* peer, const kvSessionMessage& hello, const QString& serverFinal);
    void handle(Peer* peer, const kvSessionMessage& message);
    // The connection ended without a leave: the seat is kept for the grace
    // when it can be, else the member is removed.
    void dropped(Peer* peer);
    void remove(Peer* peer);
    // The queue to `peer` shrank.
    void drained(Peer* peer);
    // One poses message with every pose that changed since the last tick.
    void sendPoseTick();
    // To every member, encoded once.
    void broadcast(const kvSessionMessage& message) { m_members.broadcast(message); }

private:
    void welcome(Peer* peer, const QString& serverFinal);
    bool holdSeat(Peer* peer);
    void endForAll(quint32 byUser);
    void changeProfile(Peer* peer, const kvSessionParticipant& profile);
    void flushProfile(quint32 userId);
    void deliver(const kvSceneRelay::Deliveries& deliveries);
    void checkTimeouts();
    void armTimeouts();
    bool closeIfEmpty();
    void announceLeft(quint32 userId);
    void broadcastProfile(const kvSessionParticipant& profile, const Peer* except = nullptr);

    QString m_id;
    QString m_tag; // what logs show instead of the id
    Protection m_protection;
    const kvSessionServerOptions& m_options;
    kvSessionServerShared* m_shared;
    Link m_link;
    kvSessionSeats::Clock m_clock;
    kvSessionMembers m_members;
    kvSessionPoseRelay m_poses;
    kvSceneRelay m_relay;
    // Fires when a transfer or a kept seat may run out next.
    QTimer m_timeouts;
};
