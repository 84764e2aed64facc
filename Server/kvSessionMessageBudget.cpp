#include "kvSessionMessageBudget.h"

#include <QVector>

#include <algorithm>

kvSessionMessageBudget::kvSessionMessageBudget(int perSecond, Clock clock)
    : m_perSecond(qMax(0, perSecond))
    , m_burst(qMax(0, perSecond))
    , m_clock(std::move(clock))
{
}

void kvSessionMessageBudget::refill(Bucket* bucket, qint64 now) const
{
    if (now > bucket->refilled)
        bucket->tokens = qMin(m_burst, bucket->tokens + double(now - bucket->refilled) * m_perSecond / 1000.0);
    bucket->refilled = now;
}

bool kvSessionMessageBudget::spend(const QString& address)
{
    if (m_burst <= 0)
        return true;
    const qint64 now = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_buckets.find(address);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= MaxAddresses)
            forget(now);
        it = m_buckets.insert(address, Bucket{m_burst, now, now});
    }
    refill(&it.value(), now);
    it->lastSeen = now;
    if (it->tokens < 1.0)
        return false;
    it->tokens -= 1.0;
    return true;
}

int kvSessionMessageBudget::addresses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets.size();
}

void kvSessionMessageBudget::forget(qint64 now)
{
    // Full buckets first: forgetting them changes nothing.
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(&it.value(), now);
        it = it->tokens >= m_burst ? m_buckets.erase(it) : std::next(it);
    }
    if (m_buckets.size() < MaxAddresses)
        return;
    // Else the tenth heard from least recently goes at once, so that a
    // flood of ever new addresses costs a sweep per tenth, not per address;
    // an address that floods is heard from all the time and stays.
    QVector<qint64> times;
    times.reserve(m_buckets.size());
    for (const Bucket& bucket : qAsConst(m_buckets))
        times.append(bucket.lastSeen);
    const auto cut = times.begin() + times.size() / 10;
    std::nth_element(times.begin(), cut, times.end());
    const qint64 oldest = *cut;
    int erase = int(times.size() / 10) + 1;
    for (auto it = m_buckets.begin(); it != m_buckets.end() && erase > 0;) {
        if (it->lastSeen <= oldest) {
            it = m_buckets.erase(it);
            --erase;
        } else {
            ++it;
        }
    }
}
