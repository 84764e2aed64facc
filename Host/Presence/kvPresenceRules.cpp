/*
 * Turns distances and room names into a fade opacity and a hide decision, using nothing but the
 * arguments.
 */
#include "kvPresenceRules.h"

#include <algorithm>
#include <cmath>

namespace {
float usableDistance(float value)
{
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}
} // namespace

float kvPresenceRules::fadeOpacity(float distance, float opaqueDistance, float transparentDistance)
{
    // Tested first, since a NaN would fail both comparisons below and come out as a NaN opacity.
    if (std::isnan(distance) || (std::isinf(distance) && distance > 0.0f))
        return 1.0f;
    const float a = usableDistance(opaqueDistance);
    const float b = usableDistance(transparentDistance);
    const float nearer = std::min(a, b);
    const float farther = std::max(a, b);
    if (distance <= nearer)
        return 0.0f;
    if (distance >= farther)
        return 1.0f;
    // Equal limits have returned by now, so the divisor is above zero. With limits 500 and 1000,
    // distance 600 gives 0.2.
    return (distance - nearer) / (farther - nearer);
}

bool kvPresenceRules::hiddenInSharedRoom(bool localHmd, const QString& localRoom, bool otherHmd,
                                         const QString& otherRoom)
{
    if (!localHmd || !otherHmd)
        return false;
    const QString here = localRoom.trimmed();
    return !here.isEmpty() && here.compare(otherRoom.trimmed(), Qt::CaseInsensitive) == 0;
}
