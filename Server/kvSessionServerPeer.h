#pragma once

#include "kvSessionParticipant.h"
#include "kvSessionPose.h"
#include "kvSessionPoseRelay.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <limits>

class kvSessionChannel;
class kvSessionServerHandshake;

// One connection as its hub keeps it: the handshake until it is admitted,
// then its seat in the session, what it last said of itself and what
// waits to be written to it.
struct kvSessionServerPeer
{
    // Profile changes reach the others at most once per interval; the
    // newest asked for waits meanwhile.
    struct ProfileGate
    {
        kvSessionParticipant requested;
        bool pending = false;
        bool scheduled = false;
        qint64 lastSent = std::numeric_limits<qint64>::min() / 2;
    };
    // The last pose, for those who join later (known: there is one), and
    // what the connection may still send.
    struct Pose
    {
        kvSessionPose last;
        bool known = false;
        kvSessionPoseRelay::Bucket bucket;
    };

    QPointer<kvSessionChannel> channel;
    QString sessionId;                             // from the request path
    QString address;                               // the client, for the per-address shares
    kvSessionServerHandshake* handshake = nullptr; // until admitted
    quint32 userId = 0;                            // 0 until admitted
    bool closing = false;
    bool removalQueued = false;
    kvSessionParticipant profile;
    ProfileGate profileGate;
    QByteArray seat; // the token that takes this seat back after a drop
    // The kvSessionProtocol::Feature bits both ends agreed in the greeting.
    quint32 features = 0;
    Pose pose;
    qint64 queued = 0; // bytes waiting to be written, as last seen
};
