/*
 * Grows an axis-aligned box from points or other boxes. Emptiness is stored as inverted corners,
 * with the minimum above the maximum, so the first added point replaces both without a separate
 * flag.
 */
#pragma once

#include <QVector3D>

#include <limits>

// An axis-aligned box; empty until something is added to it.
class kvBounds
{
public:
    kvBounds() = default;
    kvBounds(const QVector3D& min, const QVector3D& max)
        : m_min(min)
        , m_max(max)
    {
    }

    // One axis is enough, because add() updates all three together.
    bool isEmpty() const { return m_min.x() > m_max.x(); }
    QVector3D min() const { return m_min; }
    QVector3D max() const { return m_max; }
    QVector3D center() const { return (m_min + m_max) * 0.5f; }
    QVector3D size() const { return isEmpty() ? QVector3D() : m_max - m_min; }
    // Radius of the sphere around the box; 0 for an empty box.
    float radius() const { return isEmpty() ? 0.0f : size().length() * 0.5f; }

    void add(const QVector3D& point)
    {
        for (int i = 0; i < 3; ++i) {
            m_min[i] = std::min(m_min[i], point[i]);
            m_max[i] = std::max(m_max[i], point[i]);
        }
    }
    void add(const kvBounds& other)
    {
        // The inverted corners of an empty box, added as points, would stretch this one to the
        // limits of float.
        if (other.isEmpty())
            return;
        add(other.m_min);
        add(other.m_max);
    }

private:
    QVector3D m_min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max()};
    QVector3D m_max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max()};
};
