#pragma once

#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QVector>

#include <deque>
#include <functional>

// The scene transfers of one session. The server forwards a sender's chunks
// to every other member and tells the sender how much the slowest receiver
// has. A receiver's count is what it acknowledged, but never more than what
// really left the server for it (what was forwarded minus what still waits
// in its queue), so a receiver that claims data it does not read holds the
// sender back instead of making the server queue for it; a claim of more
// than was forwarded at all is a lie that closes the receiver. A side that
// makes no progress for the timeout is dropped and the others go on. Plain
// bookkeeping: it answers what goes to whom, and the server sends it.
class kvSceneRelay
{
    Q_DECLARE_TR_FUNCTIONS(kvSceneRelay)

public:
    using Clock = std::function<qint64()>;
    // Bytes that wait on the server to be written to a member.
    using QueueFunction = std::function<qint64(quint32 userId)>;
    // The kvSessionProtocol::Feature bits a member agreed in its greeting.
    using FeatureFunction = std::function<quint32(quint32 userId)>;

    struct Delivery
    {
        QVector<quint32> to; // user ids, ascending
        kvSessionMessage message;
        // Not 0: refuse the receivers with this code, message.reasonCode and
        // message.reason instead of sending the message.
        int closeCode = 0;
    };
    using Deliveries = QVector<Delivery>;

    // Twice the window a well-behaved sender keeps: a sender further ahead
    // of its slowest receiver is stopped.
    static constexpr qint64 MaxAhead = 2 * kvSessionProtocol::SceneWindow;
    // In a compressed transfer MaxAhead counts bytes on the wire, and these
    // bound the chunks and the file's bytes ahead.
    static constexpr int MaxChunksAhead = 2 * kvSessionProtocol::CompressedSceneWindowChunks;
    static constexpr qint64 MaxFileAhead = 2 * kvSessionProtocol::CompressedSceneWindowFile;

    explicit kvSceneRelay(qint64 maxSceneSize, qint64 timeoutMs = 30000, Clock clock = {}, QueueFunction queued = {});
    // By default no member has any feature.
    void setFeatures(FeatureFunction features);

    // A scene message from member `from`; `members` are the session's
    // members, `from` among them.
    Deliveries relay(quint32 from, const kvSessionMessage& message, const QList<quint32>& members);
    // `userId` has left: it holds no sender back, and what it sent stops.
    Deliveries memberLeft(quint32 userId);
    // The server's queue to `userId` shrank: more of what it has counts.
    Deliveries drained(quint32 userId);
    // Drops receivers and senders that made no progress for the timeout.
    Deliveries checkTimeouts();
    // Milliseconds until checkTimeouts() may drop someone (0: now), counted
    // from the progress seen so far; -1 when no one is waited for.
    qint64 msUntilNextTimeout() const;

    int transferCount() const { return m_transfers.size(); }

    // The bytes that carry a delivery's message: a chunk as its sender's
    // bytes with only `from` set (its data is not copied into a new
    // encoding), anything else encoded.
    static QByteArray encode(const kvSessionMessage& message);

    // How transfers (and single receivers) ended since the last call.
    struct Outcomes
    {
        int completed = 0;
        int aborted = 0;
        int declined = 0;
    };
    Outcomes takeOutcomes()
    {
        const Outcomes outcomes = m_ended;
        m_ended = {};
        return outcomes;
    }
    bool isSending(quint32 userId) const { return m_sending.value(userId) != 0; }
    bool isReceiving(quint32 userId) const;

private:
    struct Receiver
    {
        qint64 acked = 0;     // what it claims
        qint64 forwarded = 0; // what the server gave its connection
        qint64 counted = 0;   // what counts: the claim, up to what left the server
        qint64 lastProgress = 0;
        // An offer with its hash waits for the answer of every receiver
        // that can give one: how much it holds already.
        bool answered = true;
        qint64 holds = 0;
    };
    struct Transfer
    {
        quint32 sender = 0;
        quint32 id = 0;
        qint64 size = 0;
        qint64 received = 0;
        qint64 ackSent = 0;
        bool done = false;
        bool waiting = false;    // for answers; no chunk may come yet
        bool compressed = false; // every receiver reads zstd chunks
        // Compressed: the chunks no receiver acknowledged yet, where each
        // ends in the file and what it took on the wire, and their sum.
        std::deque<std::pair<qint64, qint64>> unacked;
        qint64 wireAhead = 0;
        qint64 lastFromSender = 0;
        qint64 lastToSender = 0;
        QHash<quint32, Receiver> receivers;

        // What the slowest receiver has; with no receivers, all received.
        qint64 slowest() const;
        QVector<quint32> receiverIds() const;
    };

    static quint64 keyOf(quint32 sender, quint32 id) { return (quint64(sender) << 32) | id; }
    void offer(quint32 from, const kvSessionMessage& message, const QList<quint32>& members, Deliveries* out);
    void data(quint32 from, const kvSessionMessage& message, Deliveries* out);
    void ack(quint32 from, const kvSessionMessage& message, Deliveries* out);
    void abort(quint64 key, const QString& reason, bool tellSender, Deliveries* out);
    void have(quint32 from, const kvSessionMessage& message, Deliveries* out);
    // Once every answer is in: tells the sender where to start.
    void start(Transfer& transfer, Deliveries* out);
    void recount(Transfer& transfer);
    void updateAcks(quint64 key, Deliveries* out);

    qint64 m_maxSceneSize;
    qint64 m_timeoutMs;
    Clock m_clock;
    QueueFunction m_queued;
    FeatureFunction m_features;
    QHash<quint64, Transfer> m_transfers;
    QHash<quint32, quint32> m_sending; // sender -> the transfer it sends, 0: none
    Outcomes m_ended;
};
