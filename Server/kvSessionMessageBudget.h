#pragma once

#include <QHash>
#include <QString>
#include <mutex>

#include <functional>

// How many small messages each client address may send: a token bucket per
// address (the rate a second, bursts of one second's worth), one table for
// every thread of the server. A message that finds its address's bucket
// empty is dropped before it is decoded, so that one address flooding the
// server costs it no more than its budget, whatever the messages are. The
// table holds at most MaxAddresses: it forgets full buckets first (an
// address that kept within its rate is as good as new), then those heard
// from least recently. Time comes from the
// clock given (milliseconds on any steady scale), so that a test can move it.
class kvSessionMessageBudget
{
public:
    using Clock = std::function<qint64()>;

    // `perSecond` 0: no budget, every message passes.
    kvSessionMessageBudget(int perSecond, Clock clock);

    // Takes one message's token from `address`; false when there is none.
    bool spend(const QString& address);
    int addresses() const;

    static constexpr int MaxAddresses = 100000;
    // The messages it counts: poses, profiles, acknowledgements and the
    // like. Larger ones (scene chunks) are paced by the transfer's window.
    static constexpr qint64 SmallMessageBytes = 4096;

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 refilled = 0;
        qint64 lastSeen = 0;
    };

    void refill(Bucket* bucket, qint64 now) const;
    // Makes room for one more address.
    void forget(qint64 now);

    double m_perSecond;
    double m_burst;
    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, Bucket> m_buckets;
};
