/*
 * Shows a scene model in an OpenGL widget and turns mouse, wheel and key input into camera moves,
 * picks and click signals. Two cameras carry the motion: m_target is where the view is heading and
 * m_shown is what is drawn and picked with. moveTo() sets both at once, while setCamera() and
 * glideTo() set the target and let the timer's step() bring the shown one after it. Model changes
 * only raise pending flags, since GPU copies need the current context that paintGL() has. A worker
 * thread builds the detail (pick tree and coarse copy), so picking finds nothing until
 * detailFinished() has stored it.
 */
#include "kvSceneView.h"

#include "kvSceneLoader.h"
#include "kvSceneRenderer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {
// Degrees of orbit per pixel of drag.
constexpr float kOrbitPerPixel = 0.4f;
// Share of the distance one wheel notch moves.
constexpr float kZoomPerNotch = 0.15f;
// A press and release less than this far apart (pixels) is a click.
constexpr qreal kClickSlop = 4.0;
// Time constant of the glide to a new pose, in seconds.
constexpr float kGlideSeconds = 0.09f;
} // namespace

kvSceneView::kvSceneView(QWidget* parent)
    : QOpenGLWidget(parent)
    , m_renderer(std::make_unique<kvSceneRenderer>())
{
    setObjectName(QStringLiteral("sceneView"));
    // The format has to be set before the widget creates its context, which is when it is read.
    setFormat(surfaceFormat());
    // Without keyboard focus keyPressEvent() would not get the F key.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
    // About 60 steps a second; step() measures the real time between ticks, so a late tick does
    // not slow the motion.
    m_animation.setInterval(16);
    connect(&m_animation, &QTimer::timeout, this, &kvSceneView::step);
    // Full detail again once the camera has rested this long.
    m_rest.setSingleShot(true);
    m_rest.setInterval(150);
    // markMoving() restarts this timer on each move, so it fires only after 150 ms without one.
    connect(&m_rest, &QTimer::timeout, this, [this] {
        m_moving = false;
        update();
    });
    connect(&m_detailWatcher, &QFutureWatcherBase::finished, this, &kvSceneView::detailFinished);
    // Both cameras are set directly and not through moveTo(), as there is no listener yet and
    // nothing to animate. The aspect is a plain 4:3 because the widget has not been laid out.
    m_target = m_shown =
        kvCamera(QVector3D(), kvCamera::orientationOf(kvCamera::View::Isometric)).fitted(sceneBounds(), 4.0f / 3.0f);
}

kvSceneView::~kvSceneView()
{
    // Has to run while m_renderer still exists, as it frees the GPU copies through it.
    releaseGL();
    // QOpenGLWidget destroys the context after this destructor, when the
    // renderer is gone: the context must not call back into this view then.
    if (QOpenGLContext* gl = context())
        disconnect(gl, nullptr, this, nullptr);
}

QSurfaceFormat kvSceneView::surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setSamples(0);
    return format;
}

bool kvSceneView::hasRenderer() const
{
    return m_renderer->isInitialized();
}

void kvSceneView::setModel(std::shared_ptr<const kvSceneModel> model)
{
    // The model is kept as it came from the file, so each change of up axis turns the original and
    // turns never add up.
    m_fileModel = std::move(model);
    showModel(kvUpAxis::turned(m_fileModel, m_upAxis));
}

void kvSceneView::setUpAxis(kvUpAxis::Axis axis)
{
    if (axis == m_upAxis)
        return;
    // Kept even without a model; the next setModel() turns by it.
    m_upAxis = axis;
    if (m_fileModel)
        showModel(kvUpAxis::turned(m_fileModel, m_upAxis));
}

void kvSceneView::showModel(std::shared_ptr<const kvSceneModel> model)
{
    m_model = std::move(model);
    // The old detail goes at once, so that no pick can hit triangles of the model that was just
    // replaced.
    m_detail.reset();
    m_uploadPending = true;
    m_coarsePending = false;
    if (m_model) {
        // The worker holds its own shared pointer, which keeps the model alive even if the view
        // moves on to another one before the work ends.
        std::shared_ptr<const kvSceneModel> shared = m_model;
        m_detailWatcher.setFuture(QtConcurrent::run([shared] { return kvSceneLoader::detail(*shared); }));
    }
    // Refits but keeps the orientation the view was heading for.
    moveTo(m_target.fitted(sceneBounds(), aspect()));
    update();
}

kvBounds kvSceneView::sceneBounds() const
{
    if (m_model && !m_model->bounds.isEmpty())
        return m_model->bounds;
    return kvBounds(QVector3D(-500, 0, -500), QVector3D(500, 300, 500));
}

float kvSceneView::aspect() const
{
    return height() > 0 ? float(width()) / float(height()) : 4.0f / 3.0f;
}

void kvSceneView::setCamera(const kvCamera& camera, bool smooth)
{
    // Clearing this makes step() ease towards the target instead of following an earlier glide.
    m_gliding = false;
    if (!smooth) {
        moveTo(camera);
        return;
    }
    m_target = camera;
    m_clock.restart();
    m_animation.start();
    // Announces the destination right away; the cameras on the way there are reported by
    // shownCameraChanged from step().
    emit cameraChanged(m_target);
}

void kvSceneView::glideTo(const kvCamera& camera)
{
    // Starts from the shown camera, not the target, so a glide begun in the middle of another
    // motion does not jump.
    m_glide = kvCameraGlide(m_shown, camera, kvCameraGlide::durationFor(m_shown, camera, sceneBounds().radius()));
    m_gliding = true;
    m_target = camera;
    // Two clocks: this one runs through the whole glide and gives its position, while m_clock is
    // restarted at each step for the time since the last one.
    m_glideClock.start();
    m_clock.restart();
    m_animation.start();
    emit cameraChanged(m_target);
}

void kvSceneView::moveTo(const kvCamera& camera)
{
    // Stopped first, or a later tick would carry on with the motion this call replaces.
    m_animation.stop();
    m_gliding = false;
    m_target = m_shown = camera;
    markMoving();
    emit cameraChanged(m_target);
    emit shownCameraChanged(m_shown);
    update();
}

void kvSceneView::fitScene(bool smooth)
{
    // Fits from the target, so a fit asked for during a turn keeps the orientation the turn ends
    // in.
    setCamera(m_target.fitted(sceneBounds(), aspect()), smooth);
    emit userMovedCamera();
}

void kvSceneView::showStandardView(kvCamera::View view, bool smooth)
{
    kvCamera camera = m_target;
    camera.setOrientation(kvCamera::orientationOf(view));
    setCamera(camera.fitted(sceneBounds(), aspect()), smooth);
    emit userMovedCamera();
}

void kvSceneView::detailFinished()
{
    // The watcher delivers its signal on the view's thread, so m_detail is never written while
    // painting or picking reads it.
    std::shared_ptr<const kvSceneDetail> detail = m_detailWatcher.result();
    // A detail of a model that has been replaced meanwhile is dropped.
    if (!m_model || !detail || m_detailWatcher.future().isCanceled())
        return;
    // A different triangle count shows that the result was built from another model.
    if (detail->bvh.triangleCount() != m_model->triangleCount())
        return;
    m_detail = std::move(detail);
    m_coarsePending = true;
    emit detailReady();
    update();
}

void kvSceneView::markMoving()
{
    m_moving = true;
    m_rest.start();
}

void kvSceneView::step()
{
    // At least one millisecond, so that two ticks within the same one still make progress.
    const float seconds = std::max(m_clock.restart(), qint64(1)) / 1000.0f;
    if (m_gliding) {
        const float elapsed = m_glideClock.elapsed() / 1000.0f;
        m_shown = m_glide.at(elapsed);
        markMoving();
        if (m_glide.isFinished(elapsed)) {
            m_gliding = false;
            m_animation.stop();
        }
        emit shownCameraChanged(m_shown);
        update();
        return;
    }
    // The share of the remaining way to cover, independent of the tick rate: 16 ms gives about
    // 0.16, and two such steps cover 1 - 0.84 * 0.84, about 0.30, the same as one step of 32 ms.
    const float t = 1.0f - std::exp(-seconds / kGlideSeconds);
    m_shown = kvCamera::interpolated(m_shown, m_target, t);
    markMoving();
    // Easing only ever approaches the target, so once close enough it snaps there and the timer
    // stops. The position tolerance grows with the scene: 0.05 units for a radius of 500.
    if (kvCamera::isClose(m_shown, m_target, std::max(sceneBounds().radius() * 1e-4f, 1e-4f), 0.02f)) {
        m_shown = m_target;
        m_animation.stop();
    }
    emit shownCameraChanged(m_shown);
    update();
}

kvRayHit kvSceneView::pickAt(const QPointF& position) const
{
    if (!m_detail)
        return kvRayHit();
    // Uses the shown camera, as the cursor points at what is on screen and not at where the view
    // is heading.
    return kvBvh::pick(m_detail->bvh, m_shown, QSizeF(size()), position);
}

kvRayHit kvSceneView::pickAlong(const kvCamera& camera) const
{
    if (!m_detail)
        return kvRayHit();
    // The point (1, 1) is the middle of a 2 by 2 viewport, so the ray runs straight along the
    // camera's view direction whatever the widget's size.
    return kvBvh::pick(m_detail->bvh, camera, QSizeF(2.0, 2.0), QPointF(1.0, 1.0));
}

void kvSceneView::setOverlayPainter(std::function<void(QPainter&)> painter)
{
    m_overlayPainter = std::move(painter);
    update();
}

QVector3D kvSceneView::pointUnder(const QPointF& position) const
{
    const kvRayHit hit = pickAt(position);
    if (hit.hit)
        return hit.point;
    const kvRay ray = m_shown.rayThrough(QSizeF(size()), position);
    // At the depth of the scene's centre, so that zoom and pan feel the same off the model.
    const float depth = std::max(QVector3D::dotProduct(sceneBounds().center() - ray.origin, m_shown.forward()),
                                 sceneBounds().radius() * 0.05f);
    // Turns a depth along the view direction into a length along the slanted ray: where their dot
    // product is 0.5, a depth of 100 takes 200 along the ray. The lower limit keeps the division
    // away from zero.
    const float along = depth / std::max(QVector3D::dotProduct(ray.direction, m_shown.forward()), 1e-3f);
    return ray.origin + ray.direction * along;
}

void kvSceneView::setMarkers(std::vector<kvViewMarker> markers)
{
    m_markers = std::move(markers);
    update();
}

void kvSceneView::setLines(std::vector<kvViewLine> lines)
{
    m_lines = std::move(lines);
    update();
}

void kvSceneView::setOverlayPins(const QString& owner, const QVector<kvdViewPin>& pins)
{
    m_overlay.setPins(owner, pins);
    update();
}

void kvSceneView::setOverlaySegments(const QString& owner, const QVector<kvdViewSegment>& segments)
{
    m_overlay.setSegments(owner, segments);
    update();
}

void kvSceneView::clearOverlay(const QString& owner)
{
    m_overlay.clear(owner);
    update();
}

void kvSceneView::initializeGL()
{
    if (!m_renderer->initialize()) {
        m_glFailed = true;
        qWarning("kvSceneView: no OpenGL 3.3 core context; the scene is not drawn.");
        return;
    }
    // A new context starts without buffers, so the model has to be copied again even if it was
    // uploaded to an earlier one.
    m_uploadPending = true;
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &kvSceneView::releaseGL, Qt::UniqueConnection);
}

void kvSceneView::releaseGL()
{
    if (!m_renderer->isInitialized())
        return;
    makeCurrent();
    m_renderer->release();
    doneCurrent();
    // The view keeps its model and detail, and the next paint after a new initializeGL() restores
    // the GPU copies from them.
    m_uploadPending = true;
}

void kvSceneView::renderNow()
{
    if (!isValid())
        return;
    // Also binds the widget's framebuffer, which paintGL() expects when it is called outside Qt's
    // own paint cycle.
    makeCurrent();
    paintGL();
    // Waits until the GPU is done, so the frame is complete when this returns.
    context()->functions()->glFinish();
    doneCurrent();
}

void kvSceneView::paintGL()
{
    if (m_glFailed)
        return;
    if (m_uploadPending) {
        m_uploadPending = false;
        m_renderer->upload(m_model);
        // The coarse copy follows each upload of the model if its detail is already there;
        // otherwise detailFinished() raises the flag later.
        m_coarsePending = m_detail != nullptr;
    }
    if (m_coarsePending) {
        m_coarsePending = false;
        m_renderer->uploadCoarse(m_detail);
    }
    const qreal ratio = devicePixelRatioF();
    // The renderer works in device pixels: a widget of 800 by 600 at a ratio of 1.5 is drawn at
    // 1200 by 900. The painter below keeps to logical coordinates through the device's ratio.
    const QSize pixels(int(width() * ratio), int(height() * ratio));
    // While the camera moves, m_moving asks for the coarse model.
    m_renderer->draw(m_shown, pixels, m_markers, m_lines, m_moving);

    // Labels above the markers, in the marker's colour, as faded as the
    // marker; the overlay's pins and segments, then the painter's picture, over everything.
    if (!m_markers.empty() || !m_overlay.isEmpty() || m_overlayPainter) {
        // Into the bound framebuffer itself: a painter on the widget would be
        // redirected while the widget is grabbed, and the frame drawn over it.
        QOpenGLPaintDevice device(pixels);
        device.setDevicePixelRatio(ratio);
        QPainter painter(&device);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QSizeF viewport(size());
        if (!m_overlay.isEmpty())
            // The overlay's points are in the file's coordinates: seen by
            // the camera turned back into them, they land where the model does.
            painter.drawImage(QPointF(0, 0), m_overlay.layer(kvUpAxis::toFile(m_upAxis, m_shown), viewport, ratio));
        for (const kvViewMarker& marker : m_markers) {
            // Just above the shape, as large as the renderer draws it.
            const float lift =
                kvSceneRenderer::markerSize(m_shown, marker.pose.position(), m_model.get(), float(pixels.height()));
            QPointF where;
            if (marker.label.isEmpty() || marker.opacity <= 0.0f
                || !m_shown.project(marker.pose.position() + m_shown.up() * lift * 0.8f, viewport, &where))
                continue;
            painter.setOpacity(std::clamp(marker.opacity, 0.0f, 1.0f));
            const QRectF box = painter.fontMetrics().boundingRect(marker.label).adjusted(-4, -2, 4, 2);
            // Centred on the projected point with its bottom edge there: a box of 40 by 16 at
            // (100, 50) covers (80, 34) to (120, 50).
            const QRectF placed(where.x() - box.width() / 2, where.y() - box.height(), box.width(), box.height());
            painter.fillRect(placed, QColor(0, 0, 0, 140));
            painter.setPen(marker.color);
            painter.drawText(placed, Qt::AlignCenter, marker.label);
        }
        if (m_overlayPainter) {
            // The loop leaves the last marker's opacity set, which would fade the painter's
            // picture.
            painter.setOpacity(1.0);
            m_overlayPainter(painter);
        }
    }
    emit frameDrawn(m_renderer->hasModel());
}

void kvSceneView::mousePressEvent(QMouseEvent* event)
{
    m_lastPosition = event->localPos();
    const bool pan = event->button() == Qt::MiddleButton
        || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (pan) {
        m_drag = Drag::Pan;
        // The depth of the grabbed point is measured once and kept for the whole drag, so the pan
        // does not change speed as other surfaces pass under the cursor.
        m_panDepth = QVector3D::dotProduct(pointUnder(event->localPos()) - m_shown.position(), m_shown.forward());
    } else if (event->button() == Qt::LeftButton) {
        m_drag = Drag::Orbit;
        m_maybeClick = true;
        m_pressPosition = event->localPos();
        const kvRayHit hit = pickAt(event->localPos());
        // The orbit turns about the point that was pressed, or about the scene's centre when the
        // press missed the model or no detail is there yet.
        m_pivot = hit.hit ? hit.point : sceneBounds().center();
    } else {
        QOpenGLWidget::mousePressEvent(event);
        return;
    }
    // A drag takes over from a glide in progress where it has got to.
    moveTo(m_shown);
    event->accept();
}

void kvSceneView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag == Drag::None) {
        QOpenGLWidget::mouseMoveEvent(event);
        return;
    }
    if (m_maybeClick) {
        // A hand that shakes while it clicks does not turn the view: the
        // drag starts past a few pixels, with all of its way.
        if ((event->localPos() - m_pressPosition).manhattanLength() <= kClickSlop) {
            // m_lastPosition stays at the press here, so the first real move includes the way up
            // to it. An offset of (2, 2) still counts as a click, one of (3, 2) starts the drag.
            event->accept();
            return;
        }
        m_maybeClick = false;
    }
    const QPointF delta = event->localPos() - m_lastPosition;
    m_lastPosition = event->localPos();
    if (m_drag == Drag::Orbit)
        moveTo(m_shown.orbited(m_pivot, -float(delta.x()) * kOrbitPerPixel, -float(delta.y()) * kOrbitPerPixel));
    else
        moveTo(m_shown.panned(delta, m_panDepth, float(height())));
    emit userMovedCamera();
    event->accept();
}

void kvSceneView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_drag == Drag::None) {
        QOpenGLWidget::mouseReleaseEvent(event);
        return;
    }
    m_drag = Drag::None;
    // The flag is still set only if the pointer never went past the click distance.
    if (m_maybeClick && event->button() == Qt::LeftButton) {
        m_maybeClick = false;
        finishClick(event->localPos());
    }
    event->accept();
}

void kvSceneView::finishClick(const QPointF& position)
{
    // Pins are tested before the model because they are painted over it. They lie in the file's
    // coordinates, so the camera is turned back into those, as in paintGL().
    const kvViewOverlay::Hit pin = m_overlay.pinAt(kvUpAxis::toFile(m_upAxis, m_shown), QSizeF(size()), position);
    if (pin.hit) {
        emit pinClicked(pin.owner, pin.id);
        return;
    }
    const kvRayHit hit = pickAt(position);
    if (hit.hit)
        emit modelClicked(hit.point, position);
    else
        emit emptyClicked(position);
}

void kvSceneView::wheelEvent(QWheelEvent* event)
{
    const float notches = float(event->angleDelta().y()) / 120.0f;
    // Purely horizontal scrolling has no vertical part and is left to the parent widget.
    if (notches == 0.0f) {
        event->ignore();
        return;
    }
    // Powers make notches combine by multiplication: one notch gives 0.15, three give 1 - 0.85^3,
    // about 0.39. A notch back gives about -0.18, which undoes one forward, since 0.85 * 1.18 is
    // about 1.
    const float amount = 1.0f - std::pow(1.0f - kZoomPerNotch, notches);
    moveTo(m_shown.zoomedTowards(pointUnder(event->position()), amount));
    emit userMovedCamera();
    event->accept();
}

void kvSceneView::keyPressEvent(QKeyEvent* event)
{
    // Only the bare key fits the scene, so shortcuts that combine F with a modifier go on to the
    // base class.
    if (event->key() == Qt::Key_F && event->modifiers() == Qt::NoModifier) {
        fitScene();
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}
