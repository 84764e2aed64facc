/*
 * Passes scenes from one member of a session to the others and keeps the sender at the pace of the
 * slowest receiver. An offer creates a transfer; if it waits for answers, start() picks the common
 * offset once they are in, then data() checks and forwards the chunks. Acknowledgements, drained
 * queues and departures lead to updateAcks(), which tells the sender how far all have come and
 * ends a finished transfer. Nothing is sent from here: the methods return or append deliveries,
 * whose order the caller has to keep. checkTimeouts() must be called from outside for stalled
 * transfers to end.
 */
#include "kvSceneRelay.h"

#include "kvSceneChunkWire.h"
#include "kvSessionAdmission.h"
#include "kvSessionCodec.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

using Type = kvSessionMessage::Type;

namespace {
// A delivery without addressees is dropped here, for instance when the sender is alone in the
// session.
void add(kvSceneRelay::Deliveries* out, const kvSceneRelay::Delivery& delivery)
{
    if (!delivery.to.isEmpty())
        out->append(delivery);
}
} // namespace

qint64 kvSceneRelay::Transfer::slowest() const
{
    // Starting from what was received means that a transfer with no receivers left counts as fully
    // caught up, so it can still run to its end. With 500 received and receivers at 300 and 450
    // the result is 300.
    qint64 least = received;
    for (const Receiver& receiver : receivers)
        least = qMin(least, receiver.counted);
    return least;
}

QVector<quint32> kvSceneRelay::Transfer::receiverIds() const
{
    QVector<quint32> ids;
    ids.reserve(receivers.size());
    for (auto it = receivers.constBegin(); it != receivers.constEnd(); ++it)
        ids.append(it.key());
    // A QHash has no fixed order; sorting makes the addressees come out the same for the same
    // members.
    std::sort(ids.begin(), ids.end());
    return ids;
}

kvSceneRelay::kvSceneRelay(qint64 maxSceneSize, qint64 timeoutMs, Clock clock, QueueFunction queued)
    : m_maxSceneSize(maxSceneSize)
    , m_timeoutMs(timeoutMs)
    , m_clock(clock ? std::move(clock) : kvSessionAdmission::steadyClock())
    , m_queued(queued ? std::move(queued) : [](quint32) { return qint64(0); })
    , m_features([](quint32) { return quint32(0); })
{
}

QByteArray kvSceneRelay::encode(const kvSessionMessage& message)
{
    // A chunk that still has its received bytes is passed on from them with the sender's id put
    // in; if that yields nothing, the message is encoded in full.
    if (message.type == Type::SceneChunk && !message.wire.isEmpty()) {
        const QByteArray relayed = kvSceneChunkWire::relayed(message.wire, message.from);
        if (!relayed.isEmpty())
            return relayed;
    }
    return kvSessionCodec::encode(message);
}

void kvSceneRelay::setFeatures(FeatureFunction features)
{
    if (features)
        m_features = std::move(features);
}

bool kvSceneRelay::isReceiving(quint32 userId) const
{
    for (const Transfer& transfer : m_transfers)
        if (transfer.receivers.contains(userId))
            return true;
    return false;
}

kvSceneRelay::Deliveries kvSceneRelay::relay(quint32 from, const kvSessionMessage& message,
                                             const QList<quint32>& members)
{
    Deliveries out;
    switch (message.type) {
    case Type::SceneLink: {
        Delivery link{{}, message};
        // The sender's id is set from the connection's user, whatever the message itself claimed.
        link.message.from = from;
        for (quint32 member : members)
            if (member != from)
                link.to.append(member);
        std::sort(link.to.begin(), link.to.end());
        add(&out, link);
        break;
    }
    case Type::SceneOffer:
        offer(from, message, members, &out);
        break;
    case Type::SceneChunk:
    case Type::SceneDone:
        data(from, message, &out);
        break;
    case Type::SceneAck:
        ack(from, message, &out);
        break;
    case Type::SceneHave:
        have(from, message, &out);
        break;
    case Type::SceneAbort: {
        // An abort with no user or the sender's own id in it ends that sender's transfer; with
        // another id it is a receiver turning down the transfer of the user named there.
        if (message.from == 0 || message.from == from) {
            const quint64 key = keyOf(from, message.transferId);
            if (m_transfers.contains(key))
                abort(key, tr("The sender stopped the transfer."), false, &out);
            break;
        }
        // A receiver declines: it no longer holds the sender back, and the
        // sender learns who did not get the scene, and why.
        const quint64 key = keyOf(message.from, message.transferId);
        auto it = m_transfers.find(key);
        if (it != m_transfers.end() && it->receivers.remove(from) > 0) {
            Delivery declined{{it->sender}, {}};
            declined.message.type = Type::SceneDeclined;
            declined.message.transferId = it->id;
            declined.message.userId = from;
            declined.message.reason = kvSessionProtocol::limitedText(message.reason, 1024);
            out.append(declined);
            ++m_ended.declined;
            // The one who left may have been the slowest or the last whose answer was awaited, so
            // the transfer may now move on, start or end.
            updateAcks(key, &out);
        }
        break;
    }
    default:
        break;
    }
    return out;
}

void kvSceneRelay::offer(quint32 from, const kvSessionMessage& message, const QList<quint32>& members, Deliveries* out)
{
    Delivery stop{{from}, {}};
    stop.message.type = Type::SceneAbort;
    stop.message.transferId = message.transferId;
    // One scene per sender at a time: a second offer is refused under its own transfer id and the
    // running transfer goes on.
    if (isSending(from)) {
        stop.message.reason = tr("A scene is being sent already.");
        out->append(stop);
        return;
    }
    if (message.size > m_maxSceneSize) {
        stop.message.reason = tr("The scene is larger than the collaboration server allows.");
        out->append(stop);
        return;
    }
    const qint64 now = m_clock();
    Transfer transfer;
    transfer.sender = from;
    transfer.id = message.transferId;
    transfer.size = message.size;
    transfer.lastFromSender = now;
    transfer.lastToSender = now;
    // A hash asks those who can answer how much they hold; the others get
    // the offer as the first servers of this version sent it.
    const bool answers = message.sha256.size() == kvSessionProtocol::Sha256Size
        && (m_features(from) & kvSessionProtocol::FeatureSceneAnswers);
    transfer.waiting = answers;
    Delivery withHash{{}, message};
    withHash.message.from = from;
    Delivery plain = withHash;
    plain.message.sha256.clear();
    for (quint32 member : members) {
        if (member == from)
            continue;
        Receiver receiver;
        receiver.lastProgress = now;
        // Only a receiver that is really asked starts as unanswered. If the offer has no usable
        // hash or the sender lacks the feature, all count as answered, and chunks are accepted
        // from offset 0 without a SceneStart.
        receiver.answered = !(answers && (m_features(member) & kvSessionProtocol::FeatureSceneAnswers));
        transfer.receivers.insert(member, receiver);
    }
    for (quint32 id : transfer.receiverIds())
        (transfer.receivers.value(id).answered ? plain : withHash).to.append(id);
    const quint64 key = keyOf(from, message.transferId);
    m_transfers.insert(key, transfer);
    m_sending.insert(from, message.transferId);
    qCInfo(lcSessionServer) << "user" << from << "sends a scene of" << message.size << "bytes to"
                            << transfer.receivers.size() << "participants";
    // The offers go into the list before updateAcks(), which may add the SceneStart at once when
    // no member can answer; the other order would let the sender start before the offers are
    // listed.
    add(out, withHash);
    add(out, plain);
    if (answers)
        updateAcks(key, out);
}

void kvSceneRelay::have(quint32 from, const kvSessionMessage& message, Deliveries* out)
{
    const quint64 key = keyOf(message.from, message.transferId);
    auto it = m_transfers.find(key);
    // Answers count only while the transfer waits, and only the first from each receiver; a later
    // one must not move an offset the stream was already built on.
    if (it == m_transfers.end() || !it->waiting)
        return;
    auto receiver = it->receivers.find(from);
    if (receiver == it->receivers.end() || receiver->answered)
        return;
    receiver->answered = true;
    // The claimed amount is held between 0 and the scene size, since start() makes a stream offset
    // of it.
    receiver->holds = qBound<qint64>(0, message.offset, it->size);
    updateAcks(key, out);
}

// Fixes the one offset and format for the whole stream once nobody's answer is missing. For a
// scene of 1000 bytes with receivers holding 1000, 400 and 600, the first is taken out and counted
// in `had`, and the sender is told to begin at 400.
void kvSceneRelay::start(Transfer& transfer, Deliveries* out)
{
    transfer.waiting = false;
    const qint64 now = m_clock();
    quint32 had = 0;
    // If all receivers turn out to have the whole scene, this stays at the full size: the sender
    // has no data left to send, and its SceneDone completes the transfer.
    qint64 from = transfer.size;
    bool compressed = m_features(transfer.sender) & kvSessionProtocol::FeatureSceneZstd;
    for (auto it = transfer.receivers.begin(); it != transfer.receivers.end();) {
        // Without the size check an empty scene would count as held by all (0 >= 0), and no
        // receiver would be left to get its SceneDone.
        if (transfer.size > 0 && it->holds >= transfer.size) {
            // It loads its own copy: nothing of this transfer goes to it.
            ++had;
            it = transfer.receivers.erase(it);
            continue;
        }
        from = qMin(from, it->holds);
        compressed = compressed && (m_features(it.key()) & kvSessionProtocol::FeatureSceneZstd);
        ++it;
    }
    // One stream for all: from the least any of them holds (the others
    // write over what they had from there on).
    transfer.received = from;
    transfer.ackSent = from;
    transfer.compressed = compressed;
    transfer.lastToSender = now;
    for (Receiver& receiver : transfer.receivers) {
        // All counters begin at the common offset, so the bytes before it are neither awaited from
        // a receiver nor seen as data the sender is ahead by.
        receiver.acked = receiver.forwarded = receiver.counted = from;
        receiver.lastProgress = now;
    }
    Delivery go{{transfer.sender}, {}};
    go.message.type = Type::SceneStart;
    go.message.transferId = transfer.id;
    go.message.offset = from;
    go.message.count = had;
    go.message.compressed = compressed;
    out->append(go);
}

void kvSceneRelay::data(quint32 from, const kvSessionMessage& message, Deliveries* out)
{
    const quint64 key = keyOf(from, message.transferId);
    auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return;
    Transfer& transfer = *it;
    const qint64 now = m_clock();
    transfer.lastFromSender = now;
    if (message.type == Type::SceneChunk) {
        // A compressed chunk counts the bytes it holds.
        const qint64 length = message.rawSize > 0 ? message.rawSize : message.data.size();
        // Chunks must join without gap or overlap and stay within the offered size: with 400
        // received, a chunk of 100 has to carry offset 400, and the next one 500.
        if (transfer.waiting || transfer.done || message.offset != transfer.received
            || transfer.received + length > transfer.size) {
            abort(key, tr("The scene data arrived out of order."), true, out);
            return;
        }
        if (message.rawSize > 0 && !transfer.compressed) {
            abort(key, tr("The scene data was compressed for receivers that cannot read it."), true, out);
            return;
        }
        // Progress is counted before the sender is judged, so that a queue which drained since the
        // last event is not held against it.
        recount(transfer);
        // A sender that runs far ahead of its receivers ignores the flow
        // control and would make the server queue without bound.
        const qint64 slowest = transfer.slowest();
        // Each entry holds the offset where a chunk ends and its compressed size. With (100, 30)
        // and (200, 40) and the slowest at 150, the first is taken off and wireAhead falls from 70
        // to 40; the second stays until all its bytes are counted.
        while (!transfer.unacked.empty() && transfer.unacked.front().first <= slowest) {
            transfer.wireAhead -= transfer.unacked.front().second;
            transfer.unacked.pop_front();
        }
        // A compressed transfer is limited in three ways: bytes as sent, number of chunks, and
        // bytes once unpacked, because small chunks can unpack to a lot. A plain one needs only
        // the byte limit.
        const bool ahead = transfer.compressed ? transfer.wireAhead + message.data.size() > MaxAhead
                || int(transfer.unacked.size()) >= MaxChunksAhead || transfer.received + length - slowest > MaxFileAhead
                                               : transfer.received + length - slowest > MaxAhead;
        if (ahead) {
            qCWarning(lcSessionServer) << "user" << from << "ignored the scene flow control";
            abort(key, tr("The scene was sent faster than allowed."), true, out);
            return;
        }
        for (Receiver& receiver : transfer.receivers) {
            // A receiver that had everything is not late from before now.
            if (receiver.counted >= transfer.received)
                receiver.lastProgress = now;
            receiver.forwarded += length;
        }
        transfer.received += length;
        if (transfer.compressed) {
            // Recorded after `received` has grown, because the entry needs the chunk's end offset
            // and not its start.
            transfer.unacked.emplace_back(transfer.received, message.data.size());
            transfer.wireAhead += message.data.size();
        }
    } else {
        // SceneDone is accepted only when the offered size has arrived in full; completion in
        // updateAcks() relies on that.
        if (transfer.waiting || transfer.received != transfer.size) {
            abort(key, tr("The scene ended early."), true, out);
            return;
        }
        transfer.done = true;
    }
    // The addressees are gathered before updateAcks(), which may erase the transfer; `transfer`
    // and `it` must not be used after that call.
    Delivery forward{transfer.receiverIds(), message};
    forward.message.from = from;
    add(out, forward);
    updateAcks(key, out);
}

void kvSceneRelay::ack(quint32 from, const kvSessionMessage& message, Deliveries* out)
{
    // Here message.from names the sender of the transfer, while `from` is the receiver that
    // acknowledges.
    const quint64 key = keyOf(message.from, message.transferId);
    auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return;
    auto receiver = it->receivers.find(from);
    if (receiver == it->receivers.end())
        return;
    // Nobody can have data that was not forwarded to them. Such a receiver is taken out of the
    // transfer and refused with a close code; the rest carry on, possibly faster without it.
    if (message.offset > receiver->forwarded) {
        qCWarning(lcSessionServer) << "user" << from << "acknowledged scene data it was never sent";
        it->receivers.erase(receiver);
        Delivery close{{from}, {}, kvSessionProtocol::CloseBadRequest};
        close.message.type = Type::Refused;
        close.message.reasonCode = QLatin1String(kvSessionProtocol::ReasonUnsentDataAcknowledged);
        close.message.reason = tr("The program acknowledged scene data it was never sent.");
        out->append(close);
        updateAcks(key, out);
        return;
    }
    // An acknowledgement that arrives late with a smaller offset does not take back what was
    // confirmed before.
    receiver->acked = qMax(receiver->acked, message.offset);
    updateAcks(key, out);
}

// For when a user's send queue has shrunk: recount() holds back bytes still queued, so an earlier
// acknowledgement may now count in full with no new message from the receiver.
kvSceneRelay::Deliveries kvSceneRelay::drained(quint32 userId)
{
    Deliveries out;
    // A copy of the keys is walked because updateAcks() may erase the transfer at hand.
    const QList<quint64> keys = m_transfers.keys();
    for (quint64 key : keys) {
        const auto it = m_transfers.constFind(key);
        if (it != m_transfers.constEnd() && it->receivers.contains(userId))
            updateAcks(key, &out);
    }
    return out;
}

kvSceneRelay::Deliveries kvSceneRelay::checkTimeouts()
{
    Deliveries out;
    const qint64 now = m_clock();
    const QList<quint64> keys = m_transfers.keys();
    for (quint64 key : keys) {
        auto it = m_transfers.find(key);
        if (it == m_transfers.end())
            continue;
        recount(*it);
        QVector<quint32> stalled;
        // A receiver is late only if it owes something, either bytes it was sent or the answer to
        // the offer. One that is level with the stream may stay silent for as long as the sender
        // does.
        for (auto r = it->receivers.constBegin(); r != it->receivers.constEnd(); ++r)
            if ((r->counted < it->received || !r->answered) && now - r->lastProgress > m_timeoutMs)
                stalled.append(r.key());
        if (!stalled.isEmpty()) {
            std::sort(stalled.begin(), stalled.end());
            for (quint32 id : qAsConst(stalled))
                it->receivers.remove(id);
            qCInfo(lcSessionServer) << stalled.size() << "receivers of a scene from user" << it->sender
                                    << "stopped acknowledging and were dropped";
            Delivery dropped{stalled, {}};
            dropped.message.type = Type::SceneAbort;
            dropped.message.transferId = it->id;
            dropped.message.from = it->sender;
            dropped.message.reason = tr("The scene stopped arriving here; the others go on.");
            out.append(dropped);
            // Dropping the stalled ones may start the transfer or complete it, hence the new
            // lookup before it is used again.
            updateAcks(key, &out);
            it = m_transfers.find(key);
            if (it == m_transfers.end())
                continue;
        }
        // A sender that neither sends nor has been told it may: stuck.
        if (!it->done && now - it->lastFromSender > m_timeoutMs && now - it->lastToSender > m_timeoutMs) {
            qCInfo(lcSessionServer) << "user" << it->sender << "stopped sending a scene";
            abort(key, tr("The sender stopped sending the scene."), true, &out);
        }
    }
    return out;
}

qint64 kvSceneRelay::msUntilNextTimeout() const
{
    // A check then may find progress not counted yet (a queue that drained)
    // and drop no one: the caller asks again.
    qint64 next = -1;
    // Keeps the earliest of the times offered; -1 stands for none so far and is also the result
    // when there is nothing to wait for.
    auto consider = [&next](qint64 at) { next = next < 0 ? at : qMin(next, at); };
    for (const Transfer& transfer : m_transfers) {
        for (const Receiver& receiver : transfer.receivers)
            if (receiver.counted < transfer.received || !receiver.answered)
                consider(receiver.lastProgress + m_timeoutMs + 1);
        if (!transfer.done)
            consider(qMax(transfer.lastFromSender, transfer.lastToSender) + m_timeoutMs + 1);
    }
    return next < 0 ? -1 : qMax<qint64>(0, next - m_clock());
}

// The user is first taken out as a receiver, which may let other transfers go on or finish, and
// then any transfer it was sending is aborted. Each key is looked up again in the second pass, as
// the first may have ended that transfer.
kvSceneRelay::Deliveries kvSceneRelay::memberLeft(quint32 userId)
{
    Deliveries out;
    const QList<quint64> keys = m_transfers.keys();
    for (quint64 key : keys) {
        auto it = m_transfers.find(key);
        if (it != m_transfers.end() && it->receivers.remove(userId) > 0)
            updateAcks(key, &out);
    }
    for (quint64 key : keys) {
        const auto it = m_transfers.constFind(key);
        if (it != m_transfers.constEnd() && it->sender == userId)
            abort(key, tr("The sender left the session."), false, &out);
    }
    return out;
}

void kvSceneRelay::recount(Transfer& transfer)
{
    const qint64 now = m_clock();
    for (auto it = transfer.receivers.begin(); it != transfer.receivers.end(); ++it) {
        // What still waits in its queue has not left: the queue may hold
        // other messages too, so this errs on the side of less.
        const qint64 left = qMax<qint64>(0, it->forwarded - m_queued(it.key()));
        const qint64 counted = qMin(it->acked, left);
        // The count never goes back when the queue grows again, and only a real gain renews the
        // receiver's time limit.
        if (counted > it->counted) {
            it->counted = counted;
            it->lastProgress = now;
        }
    }
}

// Brings a transfer up to date after something changed: starts it when the last answer is in,
// passes progress on to the sender, and removes it once complete. Callers must look the transfer
// up again afterwards.
void kvSceneRelay::updateAcks(quint64 key, Deliveries* out)
{
    auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return;
    Transfer& transfer = *it;
    if (transfer.waiting) {
        for (const Receiver& receiver : qAsConst(transfer.receivers))
            if (!receiver.answered)
                return;
        start(transfer, out);
    }
    recount(transfer);
    const qint64 slowest = transfer.slowest();
    // The sender hears only of gains. An empty scene has none to report, as 0 is never more than
    // 0, so its SceneDone gets one acknowledgement of offset 0 through the second condition.
    if (slowest > transfer.ackSent || (transfer.done && transfer.ackSent == 0 && slowest == 0 && transfer.size == 0)) {
        Delivery ack{{transfer.sender}, {}};
        ack.message.type = Type::SceneAck;
        ack.message.transferId = transfer.id;
        ack.message.offset = slowest;
        out->append(ack);
        transfer.ackSent = slowest;
        transfer.lastToSender = m_clock();
    }
    if (transfer.done && slowest >= transfer.size) {
        // The sender's entry is cleared only if it still names this transfer, so that ending one
        // cannot free the place of another.
        if (m_sending.value(transfer.sender) == transfer.id)
            m_sending.remove(transfer.sender);
        m_transfers.erase(it);
        ++m_ended.completed;
    }
}

void kvSceneRelay::abort(quint64 key, const QString& reason, bool tellSender, Deliveries* out)
{
    const auto it = m_transfers.constFind(key);
    if (it == m_transfers.constEnd())
        return;
    // Copied because the entry is removed before the messages are built from it.
    const Transfer transfer = *it;
    m_transfers.remove(key);
    ++m_ended.aborted;
    Delivery toReceivers{transfer.receiverIds(), {}};
    toReceivers.message.type = Type::SceneAbort;
    toReceivers.message.transferId = transfer.id;
    toReceivers.message.reason = reason;
    toReceivers.message.from = transfer.sender;
    add(out, toReceivers);
    if (m_sending.value(transfer.sender) == transfer.id)
        m_sending.remove(transfer.sender);
    if (tellSender) {
        Delivery toSender{{transfer.sender}, toReceivers.message};
        // Receivers see the sender's id here, as they need it to tell whose transfer ended; the
        // sender gets 0, which relay() also reads as the sender's own transfer.
        toSender.message.from = 0;
        out->append(toSender);
    }
}
