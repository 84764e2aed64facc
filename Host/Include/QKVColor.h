/*
 * A value type of four floats that QVariant can carry, thanks to the metatype declaration at the
 * end.
 */
#pragma once

#include "kvHostExport.h"

#include <QColor>
#include <QMetaType>

// A colour set and read in display (gamma) space, components 0 to 1.
class KVHOST_EXPORT QKVColor
{
public:
    QKVColor() = default;
    QKVColor(float r, float g, float b, float a = 1.0f);

    void setGammaRGB(float r, float g, float b);
    QColor getGammaQColor() const;

    float red() const { return m_r; }
    float green() const { return m_g; }
    float blue() const { return m_b; }
    float alpha() const { return m_a; }

    bool operator==(const QKVColor& other) const;
    bool operator!=(const QKVColor& other) const { return !(*this == other); }

private:
    // These initialisers make a default-constructed colour opaque black; alpha starts at 1, not 0.
    float m_r = 0.0f;
    float m_g = 0.0f;
    float m_b = 0.0f;
    float m_a = 1.0f;
};

Q_DECLARE_METATYPE(QKVColor)
