#pragma once

#include "kvBounds.h"

#include <QMatrix4x4>
#include <QPointF>
#include <QQuaternion>
#include <QSizeF>
#include <QVector3D>

// A ray from `origin` along the unit vector `direction`.
struct kvRay
{
    QVector3D origin;
    QVector3D direction;
};

// A camera pose as a plain value: where it is, how it is turned and its
// vertical field of view. Unturned it looks along -Z with +Y up (the scene's
// up); every operation answers a new camera and leaves this one as it was.
class kvCamera
{
public:
    enum class View { Front, Back, Left, Right, Top, Bottom, Isometric };

    kvCamera() = default;
    kvCamera(const QVector3D& position, const QQuaternion& orientation, float verticalFov = 45.0f)
        : m_position(position)
        , m_orientation(orientation.normalized())
        , m_verticalFov(verticalFov)
    {
    }

    QVector3D position() const { return m_position; }
    QQuaternion orientation() const { return m_orientation; }
    float verticalFov() const { return m_verticalFov; }
    void setPosition(const QVector3D& position) { m_position = position; }
    void setOrientation(const QQuaternion& orientation) { m_orientation = orientation.normalized(); }
    void setVerticalFov(float degrees) { m_verticalFov = degrees; }

    QVector3D forward() const { return m_orientation.rotatedVector(QVector3D(0, 0, -1)); }
    QVector3D up() const { return m_orientation.rotatedVector(QVector3D(0, 1, 0)); }
    QVector3D right() const { return m_orientation.rotatedVector(QVector3D(1, 0, 0)); }

    QMatrix4x4 viewMatrix() const;
    QMatrix4x4 projectionMatrix(float aspect, float nearPlane, float farPlane) const;

    // The ray through a point of a viewport of that size (logical pixels,
    // origin top left).
    kvRay rayThrough(const QSizeF& viewport, const QPointF& point) const;
    // Where a world point lands in the viewport; false when it is behind the camera.
    bool project(const QVector3D& point, const QSizeF& viewport, QPointF* where) const;

    // Turned around `pivot`: `yawDegrees` about the scene's up axis, then
    // `pitchDegrees` about the camera's right axis. The pivot stays where it
    // is on screen. The pitch stops short of looking straight up or down.
    kvCamera orbited(const QVector3D& pivot, float yawDegrees, float pitchDegrees) const;
    // Moved sideways so that a point at `depth` in front of the camera
    // follows the cursor by `pixels` (x right, y down) in a viewport of that height.
    kvCamera panned(const QPointF& pixels, float depth, float viewportHeight) const;
    // Moved towards `target` by the fraction `amount` of the way (negative
    // moves away); what lies under `target` on screen stays there.
    kvCamera zoomedTowards(const QVector3D& target, float amount) const;
    // Keeps the orientation and steps back until the whole box is in view.
    kvCamera fitted(const kvBounds& bounds, float aspect) const;

    // The orientation of a standard view of a Y-up scene.
    static QQuaternion orientationOf(View view);
    // Between two poses: t = 0 is `from`, 1 is `to`; the orientation turns
    // the short way round.
    static kvCamera interpolated(const kvCamera& from, const kvCamera& to, float t);
    // Whether two poses are the same within a distance and an angle.
    static bool isClose(const kvCamera& a, const kvCamera& b, float distance, float degrees);

private:
    QVector3D m_position{0, 0, 1000};
    QQuaternion m_orientation;
    float m_verticalFov = 45.0f;
};

Q_DECLARE_METATYPE(kvCamera)
