/*
 * Converts between world space, camera space and viewport pixels, and derives new poses from a
 * given one. Camera space looks along -Z, and the stored quaternion turns it into world space, so
 * its conjugate leads back. rayThrough() and project() are each other's inverse and must share the
 * same field of view and aspect formulas. The navigation methods copy the camera, change the copy
 * and return it.
 */
#include "kvCamera.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
const QVector3D kWorldUp(0, 1, 0);
// Closest the view direction comes to the up axis while orbiting.
constexpr float kMinPoleAngle = 1.0f;
} // namespace

QMatrix4x4 kvCamera::viewMatrix() const
{
    QMatrix4x4 view;
    // Each call multiplies on the right, so a point is first moved by the translation and then
    // rotated.
    view.rotate(m_orientation.conjugated());
    view.translate(-m_position);
    return view;
}

QMatrix4x4 kvCamera::projectionMatrix(float aspect, float nearPlane, float farPlane) const
{
    QMatrix4x4 projection;
    projection.perspective(m_verticalFov, aspect, nearPlane, farPlane);
    return projection;
}

kvRay kvCamera::rayThrough(const QSizeF& viewport, const QPointF& point) const
{
    const float width = std::max<qreal>(viewport.width(), 1.0);
    const float height = std::max<qreal>(viewport.height(), 1.0);
    // Pixels become -1 to 1 with y flipped to point up. In a 200 by 100 viewport with a 90 degree
    // field of view, pixel (150, 50) gives ndcX 0.5 and the local direction (1, 0, -1), 45 degrees
    // to the right.
    const float ndcX = 2.0f * float(point.x()) / width - 1.0f;
    const float ndcY = 1.0f - 2.0f * float(point.y()) / height;
    const float tanHalf = std::tan(qDegreesToRadians(m_verticalFov) * 0.5f);
    const QVector3D local(ndcX * tanHalf * (width / height), ndcY * tanHalf, -1.0f);
    return {m_position, m_orientation.rotatedVector(local).normalized()};
}

bool kvCamera::project(const QVector3D& point, const QSizeF& viewport, QPointF* where) const
{
    const QVector3D local = m_orientation.conjugated().rotatedVector(point - m_position);
    if (local.z() >= 0.0f)
        return false;
    const float tanHalf = std::tan(qDegreesToRadians(m_verticalFov) * 0.5f);
    const float aspect = float(viewport.width() / std::max<qreal>(viewport.height(), 1.0));
    const float ndcX = local.x() / (-local.z() * tanHalf * aspect);
    const float ndcY = local.y() / (-local.z() * tanHalf);
    if (where)
        *where = QPointF((ndcX + 1.0f) * 0.5f * viewport.width(), (1.0f - ndcY) * 0.5f * viewport.height());
    // True says only that the point is in front; the position may still lie outside the viewport.
    return true;
}

kvCamera kvCamera::orbited(const QVector3D& pivot, float yawDegrees, float pitchDegrees) const
{
    // Keep the view direction off the poles: the yaw axis would flip there.
    const float elevation =
        qRadiansToDegrees(std::asin(std::clamp(QVector3D::dotProduct(forward(), kWorldUp), -1.0f, 1.0f)));
    const float maxElevation = 90.0f - kMinPoleAngle;
    // A positive pitch tilts the view up, so the elevation grows with it.
    const float newElevation = std::clamp(elevation + pitchDegrees, -maxElevation, maxElevation);
    // Only the part of the pitch that fits is kept: at elevation 80, a pitch of 30 becomes 9. A
    // camera already at a pole, as in the Top view, is tilted back to 89 degrees even by a pure
    // yaw.
    pitchDegrees = newElevation - elevation;

    const QQuaternion yaw = QQuaternion::fromAxisAndAngle(kWorldUp, yawDegrees);
    const QQuaternion pitch = QQuaternion::fromAxisAndAngle(right(), pitchDegrees);
    // The right factor acts first, so the pitch uses the right axis from before the yaw. Position
    // and orientation below take the same turn, which keeps the pivot fixed on screen.
    const QQuaternion turn = yaw * pitch;
    kvCamera result(*this);
    result.m_position = pivot + turn.rotatedVector(m_position - pivot);
    result.m_orientation = (turn * m_orientation).normalized();
    return result;
}

kvCamera kvCamera::panned(const QPointF& pixels, float depth, float viewportHeight) const
{
    // The height visible at this depth divided by the viewport's pixels: depth 100 at 90 degrees
    // over 200 pixels is 1 unit per pixel. A negative depth counts as 0 and moves nothing.
    const float worldPerPixel = 2.0f * std::max(depth, 0.0f) * std::tan(qDegreesToRadians(m_verticalFov) * 0.5f)
        / std::max(viewportHeight, 1.0f);
    kvCamera result(*this);
    // The scene follows the cursor, so the camera moves the other way.
    result.m_position += (-right() * float(pixels.x()) + up() * float(pixels.y())) * worldPerPixel;
    return result;
}

kvCamera kvCamera::zoomedTowards(const QVector3D& target, float amount) const
{
    kvCamera result(*this);
    // Never onto or through the target.
    result.m_position += (target - m_position) * std::min(amount, 0.95f);
    return result;
}

kvCamera kvCamera::fitted(const kvBounds& bounds, float aspect) const
{
    if (bounds.isEmpty())
        return *this;
    // The minimum keeps a box of a single point from putting the camera right on it.
    const float radius = std::max(bounds.radius(), 1e-3f);
    const float halfV = qDegreesToRadians(m_verticalFov) * 0.5f;
    const float halfH = std::atan(std::tan(halfV) * std::max(aspect, 1e-3f));
    // The sine, not the tangent, because the edge of the view must touch the sphere around the
    // box. The narrower half angle decides: at 30 degrees the distance is twice the radius.
    const float distance = radius / std::sin(std::min(halfV, halfH));
    kvCamera result(*this);
    result.m_position = bounds.center() - forward() * distance;
    return result;
}

QQuaternion kvCamera::orientationOf(View view)
{
    switch (view) {
    case View::Front:
        return QQuaternion();
    case View::Back:
        return QQuaternion::fromAxisAndAngle(kWorldUp, 180.0f);
    case View::Left:
        return QQuaternion::fromAxisAndAngle(kWorldUp, -90.0f);
    case View::Right:
        return QQuaternion::fromAxisAndAngle(kWorldUp, 90.0f);
    case View::Top:
        return QQuaternion::fromAxisAndAngle(QVector3D(1, 0, 0), -90.0f);
    case View::Bottom:
        return QQuaternion::fromAxisAndAngle(QVector3D(1, 0, 0), 90.0f);
    case View::Isometric:
        // Front, right and top equally foreshortened.
        return QQuaternion::fromAxisAndAngle(kWorldUp, 45.0f)
            * QQuaternion::fromAxisAndAngle(QVector3D(1, 0, 0), -qRadiansToDegrees(std::atan(1.0f / std::sqrt(2.0f))));
    }
    return QQuaternion();
}

kvCamera kvCamera::interpolated(const kvCamera& from, const kvCamera& to, float t)
{
    // Values outside 0 to 1 stop at the end poses instead of overshooting.
    t = std::clamp(t, 0.0f, 1.0f);
    return kvCamera(from.m_position + (to.m_position - from.m_position) * t,
                    QQuaternion::slerp(from.m_orientation, to.m_orientation, t),
                    from.m_verticalFov + (to.m_verticalFov - from.m_verticalFov) * t);
}

bool kvCamera::isClose(const kvCamera& a, const kvCamera& b, float distance, float degrees)
{
    // From the turn between the two; acos of their dot product is too coarse near zero.
    const QQuaternion turn = a.m_orientation.conjugated() * b.m_orientation;
    // A quaternion and its negative are the same rotation, so the scalar's sign is dropped and the
    // angle stays within 0 to 180 degrees.
    const float angle = qRadiansToDegrees(2.0f * std::atan2(turn.vector().length(), std::abs(turn.scalar())));
    return (a.m_position - b.m_position).length() <= distance && angle <= degrees
        && std::abs(a.m_verticalFov - b.m_verticalFov) <= degrees;
}
