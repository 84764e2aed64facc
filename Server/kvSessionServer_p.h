#pragma once

// The server's bookkeeping, shared by its implementation files.
#include "kvSessionServer.h"

#include "kvSessionChannel.h"
#include "kvSessionParticipant.h"
#include "kvSessionProtocol.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>

struct kvSessionServer::Peer
{
    QPointer<kvSessionChannel> channel;
    QString sessionId;        // from the request path
    QString address;          // the remote address, for the password slow-down
    quint32 userId = 0;       // 0 until admitted
    bool helloSeen = false;
    bool closing = false;
    kvSessionParticipant profile;
    quint32 activeTransfer = 0; // transfer id this peer sends, 0: none
    QByteArray lastPose;        // as relayed, for those who join later
    double poseTokens = kvSessionProtocol::MaxPosesPerSecond / 3.0;
    qint64 poseRefilled = 0;    // when poseTokens were last topped up
};

struct kvSessionServer::Transfer
{
    quint32 sender = 0;
    quint32 id = 0;
    qint64 size = 0;
    qint64 received = 0;
    qint64 ackSent = 0;
    bool done = false;
    QHash<quint32, qint64> acked; // receiver -> bytes it has

    // What the slowest receiver has; with no receivers, all received.
    qint64 slowest() const
    {
        qint64 least = received;
        for (qint64 bytes : acked)
            least = qMin(least, bytes);
        return least;
    }
};

struct kvSessionServer::Session
{
    QString id;
    QString tag; // what logs show instead of the id
    QByteArray verifier;
    quint32 nextUserId = 1;
    QMap<quint32, Peer*> members;
    QHash<quint64, Transfer> transfers;
};

struct kvSessionServer::Penalty
{
    int failures = 0;
    qint64 lastFailure = 0;
    qint64 blockedUntil = 0;
};

inline quint64 kvTransferKey(quint32 sender, quint32 id)
{
    return (quint64(sender) << 32) | id;
}
