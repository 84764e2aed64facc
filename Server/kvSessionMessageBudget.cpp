#include "kvSessionMessageBudget.h"

kvSessionMessageBudget::kvSessionMessageBudget(int perSecond, Clock clock)
    : m_rate(qMax(0, perSecond) / 1000.0)
    , m_burst(qMax(0, perSecond))
    , m_clock(std::move(clock))
{
}

void kvSessionMessageBudget::refill(Bucket* bucket, qint64 now) const
{
    if (now > bucket->refilled)
        bucket->tokens = qMin(m_burst, bucket->tokens + double(now - bucket->refilled) * m_rate);
    bucket->refilled = now;
}

bool kvSessionMessageBudget::spend(const QString& address)
{
    if (m_burst <= 0)
        return true;
    const qint64 now = m_clock();
    QMutexLocker lock(&m_mutex);
    auto it = m_buckets.find(address);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= MaxAddresses)
            forget(now);
        it = m_buckets.insert(address, Bucket{m_burst, now});
    }
    refill(&it.value(), now);
    if (it->tokens < 1.0)
        return false;
    it->tokens -= 1.0;
    return true;
}

int kvSessionMessageBudget::addresses() const
{
    QMutexLocker lock(&m_mutex);
    return m_buckets.size();
}

void kvSessionMessageBudget::forget(qint64 now)
{
    // Full buckets first: forgetting them changes nothing.
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(&it.value(), now);
        it = it->tokens >= m_burst ? m_buckets.erase(it) : std::next(it);
    }
    // Else the fullest goes, the nearest to the new bucket it gets when it
    // comes back: a flood from ever new addresses must not grow the table.
    if (m_buckets.size() >= MaxAddresses) {
        auto fullest = m_buckets.begin();
        for (auto it = m_buckets.begin(); it != m_buckets.end(); ++it)
            if (it->tokens > fullest->tokens)
                fullest = it;
        m_buckets.erase(fullest);
    }
}
