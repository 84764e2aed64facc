#pragma once

#include <QVector3D>

// The one place where BCF's world meets the host's scene: BCF counts in
// metres with Z up, the host in millimetres on the scene's own axes. Every
// point and direction that crosses between a file and a note goes through here.
class kvBcfFrame
{
public:
    // The scene's up axis; glTF and most meshes are Y up, CAD exports often Z up.
    enum class Up { Y, Z };

    struct Vector
    {
        double x = 0;
        double y = 0;
        double z = 0;
        bool operator==(const Vector& other) const { return x == other.x && y == other.y && z == other.z; }
    };

    explicit kvBcfFrame(Up up = Up::Y)
        : m_up(up)
    {
    }
    Up up() const { return m_up; }

    // A point in millimetres on the scene's axes to metres, Z up; and back.
    Vector pointToBcf(const QVector3D& scene) const;
    QVector3D pointFromBcf(const Vector& bcf) const;
    // Directions turn the same way but keep their length.
    Vector directionToBcf(const QVector3D& scene) const;
    QVector3D directionFromBcf(const Vector& bcf) const;

    static constexpr double MillimetresPerMetre = 1000.0;

    // "Y", "Z" (case ignored) to an axis; false for anything else.
    static bool parseUp(const QString& name, Up* up);

private:
    Up m_up;
};
