#include "kvSceneRelay.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

using Type = kvSessionMessage::Type;

namespace {
void add(kvSceneRelay::Deliveries* out, const kvSceneRelay::Delivery& delivery)
{
    if (!delivery.to.isEmpty())
        out->append(delivery);
}
} // namespace

qint64 kvSceneRelay::Transfer::slowest() const
{
    qint64 least = received;
    for (qint64 bytes : acked)
        least = qMin(least, bytes);
    return least;
}

QVector<quint32> kvSceneRelay::Transfer::receivers() const
{
    QVector<quint32> ids;
    ids.reserve(acked.size());
    for (auto it = acked.constBegin(); it != acked.constEnd(); ++it)
        ids.append(it.key());
    std::sort(ids.begin(), ids.end());
    return ids;
}

kvSceneRelay::kvSceneRelay(qint64 maxSceneSize)
    : m_maxSceneSize(maxSceneSize)
{
}

kvSceneRelay::Deliveries kvSceneRelay::relay(quint32 from, const kvSessionMessage& message,
                                             const QList<quint32>& members)
{
    Deliveries out;
    switch (message.type) {
    case Type::SceneLink: {
        Delivery link{{}, message};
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
    case Type::SceneAck: {
        const quint64 key = keyOf(message.from, message.transferId);
        auto it = m_transfers.find(key);
        if (it == m_transfers.end() || !it->acked.contains(from))
            break;
        // No receiver has more than the sender sent.
        qint64& acked = it->acked[from];
        acked = qMax(acked, qMin(message.offset, it->received));
        updateAcks(key, &out);
        break;
    }
    case Type::SceneAbort: {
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
        if (it != m_transfers.end() && it->acked.remove(from) > 0) {
            Delivery declined{{it->sender}, {}};
            declined.message.type = Type::SceneDeclined;
            declined.message.transferId = it->id;
            declined.message.userId = from;
            declined.message.reason = kvSessionProtocol::limitedText(message.reason, 1024);
            out.append(declined);
            ++m_ended.declined;
            updateAcks(key, &out);
        }
        break;
    }
    default:
        break;
    }
    return out;
}

void kvSceneRelay::offer(quint32 from, const kvSessionMessage& message,
                         const QList<quint32>& members, Deliveries* out)
{
    Delivery stop{{from}, {}};
    stop.message.type = Type::SceneAbort;
    stop.message.transferId = message.transferId;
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
    Transfer transfer;
    transfer.sender = from;
    transfer.id = message.transferId;
    transfer.size = message.size;
    for (quint32 member : members)
        if (member != from)
            transfer.acked.insert(member, 0);
    m_transfers.insert(keyOf(from, message.transferId), transfer);
    m_sending.insert(from, message.transferId);
    qCInfo(lcSessionServer) << "user" << from << "sends a scene of" << message.size << "bytes to"
                            << transfer.acked.size() << "participants";
    Delivery forward{transfer.receivers(), message};
    forward.message.from = from;
    add(out, forward);
}

void kvSceneRelay::data(quint32 from, const kvSessionMessage& message, Deliveries* out)
{
    const quint64 key = keyOf(from, message.transferId);
    auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return;
    Transfer& transfer = *it;
    if (message.type == Type::SceneChunk) {
        if (transfer.done || message.offset != transfer.received
            || transfer.received + message.data.size() > transfer.size) {
            abort(key, tr("The scene data arrived out of order."), true, out);
            return;
        }
        transfer.received += message.data.size();
        // A sender that runs far ahead of its receivers ignores the flow
        // control and would make the server queue without bound.
        if (transfer.received - transfer.slowest() > MaxAhead) {
            qCWarning(lcSessionServer) << "user" << from << "ignored the scene flow control";
            abort(key, tr("The scene was sent faster than allowed."), true, out);
            return;
        }
    } else {
        if (transfer.received != transfer.size) {
            abort(key, tr("The scene ended early."), true, out);
            return;
        }
        transfer.done = true;
    }
    Delivery forward{transfer.receivers(), message};
    forward.message.from = from;
    add(out, forward);
    updateAcks(key, out);
}

kvSceneRelay::Deliveries kvSceneRelay::memberLeft(quint32 userId)
{
    Deliveries out;
    const QList<quint64> keys = m_transfers.keys();
    for (quint64 key : keys) {
        auto it = m_transfers.find(key);
        if (it != m_transfers.end() && it->acked.remove(userId) > 0)
            updateAcks(key, &out);
    }
    for (quint64 key : keys) {
        const auto it = m_transfers.constFind(key);
        if (it != m_transfers.constEnd() && it->sender == userId)
            abort(key, tr("The sender left the session."), false, &out);
    }
    return out;
}

void kvSceneRelay::updateAcks(quint64 key, Deliveries* out)
{
    auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return;
    Transfer& transfer = *it;
    const qint64 slowest = transfer.slowest();
    if (slowest > transfer.ackSent || (transfer.done && transfer.ackSent == 0)) {
        Delivery ack{{transfer.sender}, {}};
        ack.message.type = Type::SceneAck;
        ack.message.transferId = transfer.id;
        ack.message.offset = slowest;
        out->append(ack);
        transfer.ackSent = slowest;
    }
    if (transfer.done && slowest >= transfer.size) {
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
    const Transfer transfer = *it;
    m_transfers.remove(key);
    ++m_ended.aborted;
    Delivery toReceivers{transfer.receivers(), {}};
    toReceivers.message.type = Type::SceneAbort;
    toReceivers.message.transferId = transfer.id;
    toReceivers.message.reason = reason;
    toReceivers.message.from = transfer.sender;
    add(out, toReceivers);
    if (m_sending.value(transfer.sender) == transfer.id)
        m_sending.remove(transfer.sender);
    if (tellSender) {
        Delivery toSender{{transfer.sender}, toReceivers.message};
        toSender.message.from = 0;
        out->append(toSender);
    }
}
