/*
 * Adapts a kvSceneView to the view service. Camera poses and picked points leave in the file's
 * axes through kvUpAxis::toFile(), and viewpoints come in through toView(); pins and segments are
 * handed to the view as given. m_view is a QPointer that turns null when the view is destroyed, so
 * calls through it are guarded by a test.
 */
#include "kvHostViewService.h"

#include "kvSceneView.h"

#include <algorithm>
#include <cmath>

kvHostViewService::kvHostViewService(kvSceneView* view, QObject* parent)
    : kvViewService(parent)
    , m_view(view)
{
    if (!view)
        return;
    connect(view, &kvSceneView::pinClicked, this, &kvViewService::pinClicked);
    // The view picks in its own coordinates; callers get the file's.
    connect(view, &kvSceneView::modelClicked, this, [this](const QVector3D& point, const QPointF& position) {
        emit modelClicked(m_view ? kvUpAxis::toFile(m_view->upAxis(), point) : point, position);
    });
    connect(view, &kvSceneView::emptyClicked, this, &kvViewService::emptyClicked);
}

kvHostViewService::~kvHostViewService() = default;

QWidget* kvHostViewService::viewWidget()
{
    return m_view;
}

kvViewService::UpAxis kvHostViewService::sceneUpAxis()
{
    // A missing view answers Y as well.
    return m_view && m_view->upAxis() == kvUpAxis::Axis::Z ? UpAxis::Z : UpAxis::Y;
}

kvdReviewViewpoint kvHostViewService::toViewpoint(const kvCamera& camera)
{
    kvdReviewViewpoint viewpoint;
    viewpoint.valid = true;
    viewpoint.position = camera.position();
    viewpoint.direction = camera.forward().normalized();
    viewpoint.up = camera.up().normalized();
    viewpoint.fieldOfView = camera.verticalFov();
    return viewpoint;
}

kvCamera kvHostViewService::toCamera(const kvdReviewViewpoint& viewpoint, const kvCamera& fallback)
{
    const QVector3D direction = viewpoint.direction.normalized();
    // normalized() turns a zero direction into a null vector, and a NaN or infinite coordinate
    // makes lengthSquared() non-finite, so one test covers each case.
    if (!viewpoint.valid || direction.isNull() || !std::isfinite(viewpoint.position.lengthSquared()))
        return fallback;
    // 0.999 is the cosine of about 2.6 degrees. When the given up is no use and the camera looks
    // straight down, direction.y is -1 and the substitute is (0, 0, 1).
    QVector3D up = viewpoint.up.normalized();
    // An up along the direction (or none) says nothing: take the scene's up,
    // or its depth axis when looking straight up or down.
    if (up.isNull() || std::abs(QVector3D::dotProduct(up, direction)) > 0.999f)
        up = std::abs(direction.y()) > 0.999f ? QVector3D(0, 0, -direction.y()) : QVector3D(0, 1, 0);
    // A perspective needs an angle above 0 and below 180 degrees; the clamp keeps well inside
    // that.
    const float fov = std::isfinite(viewpoint.fieldOfView) ? std::clamp(viewpoint.fieldOfView, 5.0f, 150.0f) : 45.0f;
    // The camera looks along -Z unturned: the turn takes +Z to the opposite of the direction.
    return kvCamera(viewpoint.position, QQuaternion::fromDirection(-direction, up), fov);
}

QImage kvHostViewService::bounded(const QImage& image, const QSize& maximum)
{
    // QSize::isEmpty() is true when either side is zero or less, so such a maximum gives a null
    // image.
    if (image.isNull() || maximum.isEmpty())
        return QImage();
    if (image.width() <= maximum.width() && image.height() <= maximum.height())
        return image;
    // 2048 x 1024 within 1024 x 768 becomes 1024 x 512.
    return image.scaled(maximum, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

kvdReviewViewpoint kvHostViewService::viewpoint()
{
    if (!m_view)
        return kvdReviewViewpoint();
    return toViewpoint(kvUpAxis::toFile(m_view->upAxis(), m_view->camera()));
}

void kvHostViewService::setViewpoint(const kvdReviewViewpoint& viewpoint, bool glide)
{
    if (!m_view || !viewpoint.valid)
        return;
    const kvUpAxis::Axis axis = m_view->upAxis();
    // toCamera() works in the file's axes, so the current camera is converted before it serves as
    // fallback. A viewpoint without a direction thus comes back through toView() as the pose the
    // view already has.
    const kvCamera camera = kvUpAxis::toView(axis, toCamera(viewpoint, kvUpAxis::toFile(axis, m_view->camera())));
    if (glide)
        m_view->glideTo(camera);
    else
        m_view->setCamera(camera, false);
}

bool kvHostViewService::pick(const QPointF& position, QVector3D* point)
{
    if (!m_view)
        return false;
    const kvRayHit hit = m_view->pickAt(position);
    // The point is written only on a hit, and a caller may pass null to learn just whether there
    // was one.
    if (hit.hit && point)
        *point = kvUpAxis::toFile(m_view->upAxis(), hit.point);
    return hit.hit;
}

void kvHostViewService::setPins(const QString& owner, const QVector<kvdViewPin>& pins)
{
    if (m_view)
        m_view->setOverlayPins(owner, pins);
}

void kvHostViewService::setSegments(const QString& owner, const QVector<kvdViewSegment>& segments)
{
    if (m_view)
        m_view->setOverlaySegments(owner, segments);
}

void kvHostViewService::clearOverlay(const QString& owner)
{
    if (m_view)
        m_view->clearOverlay(owner);
}

QImage kvHostViewService::snapshot(const QSize& maximum)
{
    if (!m_view || !m_view->hasRenderer())
        return QImage();
    // The frame as it is now, with the overlay, as the user sees it.
    QImage frame = m_view->grabFramebuffer();
    // RGB32 carries no alpha, so the picture is opaque wherever it is shown or saved.
    frame = frame.convertToFormat(QImage::Format_RGB32);
    return bounded(frame, maximum);
}
