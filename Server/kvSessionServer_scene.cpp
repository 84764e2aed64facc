// Scene relay. The server forwards a sender's chunks to every other member
// and tells the sender how much the slowest receiver has, so that a sender
// never runs more than its window ahead of anyone and the server's queues
// stay bounded.
#include "kvSessionServer.h"

#include "kvSessionServer_p.h"

#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

namespace {
// Twice the window a well-behaved sender keeps.
constexpr qint64 kMaxAhead = 2 * kvSessionProtocol::SceneWindow;
} // namespace

// Handles one scene message from `peer`. An offer creates the Transfer entry, chunks and the done
// message advance it, acks and declines change how far its slowest receiver is, and updateAcks()
// or abortTransfer() removes it. Messages for a transfer that is not in the table are dropped
// without an answer, since they can still be on their way when it ends.
void kvSessionServer::relayScene(Peer* peer, const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    Session* session = m_sessions.value(peer->sessionId);
    if (!session)
        return;
    const quint32 self = peer->userId;

    // `relayed` is a copy, so its `from` can be set to the real sender, and it is encoded once for
    // all receivers. With `only` given, members without an entry in `acked` are skipped: those who
    // joined after the offer would get a scene without its start, and those who declined want no
    // more of it.
    auto forwardToOthers = [this, session, self](kvSessionMessage relayed, const Transfer* only) {
        relayed.from = self;
        const QByteArray bytes = kvSessionCodec::encode(relayed);
        for (Peer* member : qAsConst(session->members)) {
            if (member->userId == self || !member->channel || member->closing)
                continue;
            if (only && !only->acked.contains(member->userId))
                continue;
            member->channel->sendEncoded(bytes);
        }
    };

    switch (message.type) {
    case Type::SceneLink:
        forwardToOthers(message, nullptr);
        return;
    case Type::SceneOffer: {
        kvSessionMessage stop;
        stop.type = Type::SceneAbort;
        stop.transferId = message.transferId;
        // One transfer per sender at a time. activeTransfer stays set until updateAcks() finishes
        // the transfer or abortTransfer() ends it.
        if (peer->activeTransfer != 0) {
            stop.reason = tr("A scene is being sent already.");
            sendTo(peer, stop);
            return;
        }
        if (message.size > m_options.maxSceneSize) {
            stop.reason = tr("The scene is larger than the collaboration server allows.");
            sendTo(peer, stop);
            return;
        }
        Transfer transfer;
        transfer.sender = self;
        transfer.id = message.transferId;
        transfer.size = message.size;
        // The receivers are fixed at the offer, each with 0 bytes acknowledged, so one that has
        // not answered yet already holds the sender back.
        for (const Peer* member : qAsConst(session->members))
            if (member->userId != self)
                transfer.acked.insert(member->userId, 0);
        const quint64 key = kvTransferKey(self, message.transferId);
        session->transfers.insert(key, transfer);
        peer->activeTransfer = message.transferId;
        qCInfo(lcSessionServer) << "user" << self << "sends a scene of" << message.size
                                << "bytes to" << transfer.acked.size() << "participants";
        forwardToOthers(message, &session->transfers[key]);
        return;
    }
    case Type::SceneChunk:
    case Type::SceneDone: {
        const quint64 key = kvTransferKey(self, message.transferId);
        auto it = session->transfers.find(key);
        if (it == session->transfers.end())
            return;
        Transfer& transfer = *it;
        if (message.type == Type::SceneChunk) {
            // Chunks must join without gap or overlap: with 1000 bytes received, a chunk at offset
            // 1000 is taken, while one at 900 or 1100 ends the transfer. Nor may a chunk reach
            // past the offered size.
            if (transfer.done || message.offset != transfer.received
                || transfer.received + message.data.size() > transfer.size) {
                abortTransfer(session, key, tr("The scene data arrived out of order."), true);
                return;
            }
            // Counted before the check below, so the chunk at hand is part of the lead and one
            // that goes over the limit is not forwarded.
            transfer.received += message.data.size();
            // A sender that runs far ahead of its receivers ignores the flow
            // control and would make the server queue without bound.
            if (transfer.received - transfer.slowest() > kMaxAhead) {
                qCWarning(lcSessionServer) << "user" << self << "ignored the scene flow control";
                abortTransfer(session, key, tr("The scene was sent faster than allowed."), true);
                return;
            }
        } else {
            if (transfer.received != transfer.size) {
                abortTransfer(session, key, tr("The scene ended early."), true);
                return;
            }
            transfer.done = true;
        }
        // Forwarding comes first: updateAcks() may erase the entry that `transfer` refers to.
        forwardToOthers(message, &transfer);
        updateAcks(session, key);
        return;
    }
    case Type::SceneAck: {
        // In an ack `from` names the sender of the transfer, and the acknowledging receiver is
        // `self`.
        const quint64 key = kvTransferKey(message.from, message.transferId);
        auto it = session->transfers.find(key);
        if (it == session->transfers.end() || !it->acked.contains(self))
            return;
        qint64& acked = it->acked[self];
        // The count does not go back and cannot pass what was received. With 100 received and 60
        // acknowledged, an ack of 150 gives 100 and an ack of 40 leaves 60.
        acked = qMax(acked, qMin(message.offset, it->received));
        updateAcks(session, key);
        return;
    }
    case Type::SceneAbort: {
        // An abort has two meanings, told apart by `from`: 0 or the peer's own id stops its own
        // transfer, another id declines that user's transfer.
        if (message.from == 0 || message.from == self) {
            const quint64 key = kvTransferKey(self, message.transferId);
            if (session->transfers.contains(key))
                abortTransfer(session, key, tr("The sender stopped the transfer."), false);
            return;
        }
        // A receiver declines: it no longer holds the sender back.
        const quint64 key = kvTransferKey(message.from, message.transferId);
        auto it = session->transfers.find(key);
        if (it != session->transfers.end() && it->acked.remove(self) > 0)
            updateAcks(session, key);
        return;
    }
    default:
        return;
    }
}

// To be called after each change to the acknowledged counts, the receivers or `done`. It may erase
// the transfer, so callers must not use a reference or iterator to it afterwards.
void kvSessionServer::updateAcks(Session* session, quint64 key)
{
    auto it = session->transfers.find(key);
    if (it == session->transfers.end())
        return;
    Transfer& transfer = *it;
    const qint64 slowest = transfer.slowest();
    Peer* sender = session->members.value(transfer.sender, nullptr);
    // An ack goes out when the slowest receiver has moved on. The second condition serves an empty
    // scene: its size and slowest count are both 0, so without it the sender would get no ack at
    // all.
    if (sender && (slowest > transfer.ackSent || (transfer.done && transfer.ackSent == 0))) {
        kvSessionMessage ack;
        ack.type = kvSessionMessage::Type::SceneAck;
        ack.transferId = transfer.id;
        ack.offset = slowest;
        sendTo(sender, ack);
        transfer.ackSent = slowest;
    }
    // Receivers may have acknowledged all bytes before the done message arrives. The entry waits
    // for it, since that message would otherwise find no transfer and not be forwarded.
    if (transfer.done && slowest >= transfer.size) {
        if (sender && sender->activeTransfer == transfer.id)
            sender->activeTransfer = 0;
        session->transfers.erase(it);
    }
}

void kvSessionServer::abortTransfer(Session* session, quint64 key, const QString& reason,
                                    bool tellSender)
{
    const auto it = session->transfers.constFind(key);
    if (it == session->transfers.constEnd())
        return;
    // A copy, because the entry is removed before the messages that need its receivers and sender
    // go out.
    const Transfer transfer = *it;
    session->transfers.remove(key);
    kvSessionMessage abort;
    abort.type = kvSessionMessage::Type::SceneAbort;
    abort.transferId = transfer.id;
    abort.reason = reason;
    // Receivers get the sender's id, since a transfer is looked up by sender and id together. The
    // sender's own notice carries 0 instead.
    abort.from = transfer.sender;
    for (auto r = transfer.acked.constBegin(); r != transfer.acked.constEnd(); ++r)
        if (Peer* receiver = session->members.value(r.key(), nullptr))
            sendTo(receiver, abort);
    Peer* sender = session->members.value(transfer.sender, nullptr);
    if (sender) {
        if (sender->activeTransfer == transfer.id)
            sender->activeTransfer = 0;
        if (tellSender) {
            abort.from = 0;
            sendTo(sender, abort);
        }
    }
}

void kvSessionServer::dropReceiver(Session* session, quint32 userId)
{
    // Works on a copy of the keys and looks each one up again, because updateAcks() can erase a
    // transfer during the loop. Dropping the slowest receiver may let a sender go on or finish a
    // transfer.
    const QList<quint64> keys = session->transfers.keys();
    for (quint64 key : keys) {
        auto it = session->transfers.find(key);
        if (it != session->transfers.end() && it->acked.remove(userId) > 0)
            updateAcks(session, key);
    }
}
