#pragma once

#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QVector>

// The scene transfers of one session. The server forwards a sender's chunks
// to every other member and tells the sender how much the slowest receiver
// has, so that a sender never runs more than its window ahead of anyone and
// the server's queues stay bounded. Plain bookkeeping: it answers what goes
// to whom, and the server sends it.
class kvSceneRelay
{
    Q_DECLARE_TR_FUNCTIONS(kvSceneRelay)

public:
    struct Delivery
    {
        QVector<quint32> to; // user ids, ascending
        kvSessionMessage message;
    };
    using Deliveries = QVector<Delivery>;

    // Twice the window a well-behaved sender keeps: a sender further ahead
    // of its slowest receiver is stopped.
    static constexpr qint64 MaxAhead = 2 * kvSessionProtocol::SceneWindow;

    explicit kvSceneRelay(qint64 maxSceneSize);

    // A scene message from member `from`; `members` are the session's
    // members, `from` among them.
    Deliveries relay(quint32 from, const kvSessionMessage& message, const QList<quint32>& members);
    // `userId` has left: it holds no sender back, and what it sent stops.
    Deliveries memberLeft(quint32 userId);

    int transferCount() const { return m_transfers.size(); }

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

private:
    struct Transfer
    {
        quint32 sender = 0;
        quint32 id = 0;
        qint64 size = 0;
        qint64 received = 0;
        qint64 ackSent = 0;
        bool done = false;
        QHash<quint32, qint64> acked; // receiver -> bytes it has

        // What the slowest receiver has; with no receivers, all received.
        qint64 slowest() const;
        QVector<quint32> receivers() const;
    };

    static quint64 keyOf(quint32 sender, quint32 id) { return (quint64(sender) << 32) | id; }
    void offer(quint32 from, const kvSessionMessage& message, const QList<quint32>& members,
               Deliveries* out);
    void data(quint32 from, const kvSessionMessage& message, Deliveries* out);
    void abort(quint64 key, const QString& reason, bool tellSender, Deliveries* out);
    void updateAcks(quint64 key, Deliveries* out);

    qint64 m_maxSceneSize;
    QHash<quint64, Transfer> m_transfers;
    QHash<quint32, quint32> m_sending; // sender -> the transfer it sends, 0: none
    Outcomes m_ended;
};
