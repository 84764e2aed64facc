#include "kvPoseInterpolator.h"

#include <algorithm>
#include <cmath>

namespace {
// Enough poses to span the delay with room for bunched arrivals.
constexpr std::size_t kMaxSamples = 16;
} // namespace

kvPoseInterpolator::kvPoseInterpolator(qint64 delayMs)
    : m_delayMs(std::max<qint64>(delayMs, 0))
{
}

void kvPoseInterpolator::clear()
{
    m_samples.clear();
}

void kvPoseInterpolator::add(qint64 timeMs, const kvCamera& pose)
{
    if (!m_samples.empty()) {
        // A clock that seems to go back (or two poses at once): keep the
        // order, the newer pose counts from the newest time.
        timeMs = std::max(timeMs, m_samples.back().time);
        const qint64 playback = timeMs - m_delayMs;
        // The playback had caught up and rests on the newest pose: start the
        // next stretch from there and now, not from when that pose came.
        if (playback > m_samples.back().time)
            m_samples.push_back({playback, m_samples.back().pose});
    }
    m_samples.push_back({timeMs, pose});
    // Only the stretch being played and what follows it are needed.
    const qint64 playback = timeMs - m_delayMs;
    std::size_t drop = 0;
    while (drop + 1 < m_samples.size() && m_samples[drop + 1].time <= playback)
        ++drop;
    if (m_samples.size() - drop > kMaxSamples)
        drop = m_samples.size() - kMaxSamples;
    m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(drop));
}

kvCamera kvPoseInterpolator::at(qint64 timeMs) const
{
    if (m_samples.empty())
        return kvCamera();
    const qint64 playback = timeMs - m_delayMs;
    if (playback <= m_samples.front().time)
        return m_samples.front().pose;
    if (playback >= m_samples.back().time)
        return m_samples.back().pose;
    // The first sample later than the playback time; the one before it is not.
    const auto next = std::upper_bound(m_samples.cbegin(), m_samples.cend(), playback,
                                       [](qint64 t, const Sample& s) { return t < s.time; });
    const auto previous = next - 1;
    const qint64 span = next->time - previous->time;
    const float t = span > 0 ? float(playback - previous->time) / float(span) : 1.0f;
    return kvCamera::interpolated(previous->pose, next->pose, t);
}

bool kvPoseInterpolator::isSettled(qint64 timeMs) const
{
    return m_samples.empty() || timeMs - m_delayMs >= m_samples.back().time;
}

kvCamera kvPoseInterpolator::newest() const
{
    return m_samples.empty() ? kvCamera() : m_samples.back().pose;
}

kvCamera kvPoseInterpolator::approach(const kvCamera& from, const kvCamera& to, float seconds, float tauSeconds)
{
    if (!(tauSeconds > 0.0f))
        return to;
    const float t = 1.0f - std::exp(-std::max(seconds, 0.0f) / tauSeconds);
    return kvCamera::interpolated(from, to, t);
}
