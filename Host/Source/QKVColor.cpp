/*
 * Holds a colour as four floats kept within 0 to 1, so that the conversion to QColor gets valid
 * components. The constructor and the setter both clamp: 1.5 becomes 1, and -0.2 becomes 0.
 * Comparison is exact, without tolerance.
 */
#include "QKVColor.h"

#include <algorithm>

namespace {
float clampUnit(float value)
{
    // NaN fails both comparisons and would poison QColor; treat it as 0.
    if (!(value >= 0.0f))
        return 0.0f;
    return std::min(value, 1.0f);
}
} // namespace

QKVColor::QKVColor(float r, float g, float b, float a)
    : m_r(clampUnit(r))
    , m_g(clampUnit(g))
    , m_b(clampUnit(b))
    , m_a(clampUnit(a))
{
}

void QKVColor::setGammaRGB(float r, float g, float b)
{
    m_r = clampUnit(r);
    m_g = clampUnit(g);
    m_b = clampUnit(b);
}

QColor QKVColor::getGammaQColor() const
{
    return QColor::fromRgbF(m_r, m_g, m_b, m_a);
}

bool QKVColor::operator==(const QKVColor& other) const
{
    return m_r == other.m_r && m_g == other.m_g && m_b == other.m_b && m_a == other.m_a;
}
