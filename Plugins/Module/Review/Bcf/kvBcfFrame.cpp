#include "kvBcfFrame.h"

#include <QString>

// Y up to Z up is a quarter turn about X that keeps the axes right-handed:
// the scene's up (Y) becomes BCF's Z, the scene's Z (towards the viewer)
// becomes BCF's -Y. The arithmetic is in double so that millimetres survive
// the trip through metres exactly at float precision.

kvBcfFrame::Vector kvBcfFrame::directionToBcf(const QVector3D& scene) const
{
    const double x = scene.x(), y = scene.y(), z = scene.z();
    if (m_up == Up::Z)
        return {x, y, z};
    return {x, -z, y};
}

QVector3D kvBcfFrame::directionFromBcf(const Vector& bcf) const
{
    if (m_up == Up::Z)
        return QVector3D(float(bcf.x), float(bcf.y), float(bcf.z));
    return QVector3D(float(bcf.x), float(bcf.z), float(-bcf.y));
}

kvBcfFrame::Vector kvBcfFrame::pointToBcf(const QVector3D& scene) const
{
    const Vector turned = directionToBcf(scene);
    return {turned.x / MillimetresPerMetre, turned.y / MillimetresPerMetre, turned.z / MillimetresPerMetre};
}

QVector3D kvBcfFrame::pointFromBcf(const Vector& bcf) const
{
    return directionFromBcf({bcf.x * MillimetresPerMetre, bcf.y * MillimetresPerMetre, bcf.z * MillimetresPerMetre});
}

bool kvBcfFrame::parseUp(const QString& name, Up* up)
{
    const QString wanted = name.trimmed();
    if (wanted.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0)
        *up = Up::Y;
    else if (wanted.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0)
        *up = Up::Z;
    else
        return false;
    return true;
}
