/*
 * Works out how long a camera move takes and the pose at a given moment of it. It keeps no clock:
 * the caller passes the elapsed time, which at() eases before kvCamera interpolates.
 */
#include "kvCameraGlide.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
constexpr float kShortest = 0.35f;
constexpr float kLongest = 1.2f;
} // namespace

kvCameraGlide::kvCameraGlide(const kvCamera& from, const kvCamera& to, float seconds)
    : m_from(from)
    , m_to(to)
    , m_seconds(std::max(seconds, 0.0f))
{
}

float kvCameraGlide::durationFor(const kvCamera& from, const kvCamera& to, float sceneRadius)
{
    const float distance = (to.position() - from.position()).length() / std::max(sceneRadius, 1e-3f);
    const QQuaternion turn = from.orientation().conjugated() * to.orientation();
    // q and -q are the same rotation; abs() on the scalar picks the shorter way, at most 180
    // degrees.
    const float degrees = qRadiansToDegrees(2.0f * std::atan2(turn.vector().length(), std::abs(turn.scalar())));
    // A scene's width or a half turn takes about 0.8 s; nearby steps are quick.
    const float seconds = kShortest + 0.45f * std::min(distance, 2.0f) + 0.25f * std::min(degrees / 180.0f, 1.0f);
    // One radius and a quarter turn give 0.35 + 0.45 + 0.125 = 0.925 s.
    return std::clamp(seconds, kShortest, kLongest);
}

float kvCameraGlide::ease(float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

kvCamera kvCameraGlide::at(float elapsed) const
{
    if (m_seconds <= 0.0f || elapsed >= m_seconds)
        return m_to;
    return kvCamera::interpolated(m_from, m_to, ease(elapsed / m_seconds));
}
