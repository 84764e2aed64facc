#pragma once

#include "kvBvh.h"
#include "kvCamera.h"
#include "kvCameraGlide.h"
#include "kvSceneDetail.h"
#include "kvSceneModel.h"
#include "kvUpAxis.h"
#include "kvViewLine.h"
#include "kvViewMarker.h"
#include "kvViewOverlay.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QOpenGLWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class kvSceneRenderer;

// The host's 3D view of the current scene. Left drag orbits (around the
// point under the cursor, or the scene's centre), middle drag or Shift+left
// drag pans, the wheel zooms towards the cursor, F fits the scene. The
// camera can be set from outside and read back; a new pose is approached
// smoothly. Markers and lines are drawn as given, without knowing whose they are.
// A new model is fitted into the view from the direction it looks.
class kvSceneView : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit kvSceneView(QWidget* parent = nullptr);
    ~kvSceneView() override;

    // The OpenGL format the view asks for: 3.3 core, depth buffer, multisampling.
    static QSurfaceFormat surfaceFormat();

    // The model in its file's coordinates; the view turns it by its up axis.
    void setModel(std::shared_ptr<const kvSceneModel> model);
    // The model as shown, in the view's (Y-up) coordinates.
    std::shared_ptr<const kvSceneModel> model() const { return m_model; }
    // Which axis of the file is up; a change turns the model and fits it anew.
    void setUpAxis(kvUpAxis::Axis axis);
    kvUpAxis::Axis upAxis() const { return m_upAxis; }

    // The pose the view shows or moves to.
    kvCamera camera() const { return m_target; }
    // The pose of the last drawn frame (on the way to camera()).
    kvCamera shownCamera() const { return m_shown; }
    // smooth: glide there within a fraction of a second; else jump.
    void setCamera(const kvCamera& camera, bool smooth = true);
    // An eased glide over a time that suits the way (kvCameraGlide); a drag
    // or another pose takes over from it where it has got to.
    void glideTo(const kvCamera& camera);
    bool isGliding() const { return m_gliding; }
    // Both are the user's own moves (userMovedCamera()), as drags are.
    void fitScene(bool smooth = true);
    void showStandardView(kvCamera::View view, bool smooth = true);

    // The scene point under a position of the view (logical pixels); no hit
    // until the model's detail (its picking hierarchy) is ready.
    kvRayHit pickAt(const QPointF& position) const;
    // The scene point straight ahead of a camera (where the centre of its
    // view meets the model); no hit before the model's detail is ready.
    kvRayHit pickAlong(const kvCamera& camera) const;
    bool hasDetail() const { return m_detail != nullptr; }

    void setMarkers(std::vector<kvViewMarker> markers);
    void setLines(std::vector<kvViewLine> lines);
    const std::vector<kvViewMarker>& markers() const { return m_markers; }
    const std::vector<kvViewLine>& lines() const { return m_lines; }
    // Paints over each frame, after the markers' labels (logical pixels);
    // an empty function paints nothing.
    void setOverlayPainter(std::function<void(QPainter&)> painter);

    // Pins and labelled segments over the scene, one set each per owner key,
    // their points in the file's coordinates (as the session shares them).
    void setOverlayPins(const QString& owner, const QVector<kvdViewPin>& pins);
    void setOverlaySegments(const QString& owner, const QVector<kvdViewSegment>& segments);
    void clearOverlay(const QString& owner);
    const kvViewOverlay& overlay() const { return m_overlay; }

    // False when the view got no OpenGL 3.3 context (it then draws a notice only).
    bool hasRenderer() const;
    // Draws a frame now, into the view's framebuffer (for measurements).
    void renderNow();

signals:
    void cameraChanged(const kvCamera& camera);
    // The pose that is drawn changed: at once, or on each step of a glide.
    void shownCameraChanged(const kvCamera& camera);
    // The user moved the camera: a drag, the wheel, a fit or a standard view.
    void userMovedCamera();
    // The model's picking hierarchy and coarse copy are ready.
    void detailReady();
    // After every drawn frame; `withModel` when the model was in it.
    void frameDrawn(bool withModel);
    // A left click (no drag) on a pin of the overlay, else on the model (the
    // point in the view's coordinates), else on nothing.
    void pinClicked(const QString& owner, const QString& pinId);
    void modelClicked(const QVector3D& point, const QPointF& position);
    void emptyClicked(const QPointF& position);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Drag { None, Orbit, Pan };

    void step();
    // A press and release this close together is a click, not a drag.
    void finishClick(const QPointF& position);
    void showModel(std::shared_ptr<const kvSceneModel> model);
    void detailFinished();
    // The camera moved: draw the coarse copy until it rests again.
    void markMoving();
    void releaseGL();
    void moveTo(const kvCamera& camera);
    kvBounds sceneBounds() const;
    float aspect() const;
    // The point under the cursor, or the point at the depth of the scene's centre.
    QVector3D pointUnder(const QPointF& position) const;

    std::unique_ptr<kvSceneRenderer> m_renderer;
    std::shared_ptr<const kvSceneModel> m_model;
    std::shared_ptr<const kvSceneModel> m_fileModel;
    kvUpAxis::Axis m_upAxis = kvUpAxis::Axis::Y;
    std::shared_ptr<const kvSceneDetail> m_detail;
    QFutureWatcher<std::shared_ptr<const kvSceneDetail>> m_detailWatcher;
    bool m_uploadPending = false;
    bool m_coarsePending = false;
    bool m_moving = false;
    QTimer m_rest;
    bool m_glFailed = false;
    kvCamera m_shown;
    kvCamera m_target;
    QTimer m_animation;
    QElapsedTimer m_clock;
    std::vector<kvViewMarker> m_markers;
    std::vector<kvViewLine> m_lines;
    kvViewOverlay m_overlay;
    kvCameraGlide m_glide;
    bool m_gliding = false;
    QElapsedTimer m_glideClock;
    QPointF m_pressPosition;
    bool m_maybeClick = false;
    std::function<void(QPainter&)> m_overlayPainter;

    Drag m_drag = Drag::None;
    QPointF m_lastPosition;
    QVector3D m_pivot;
    float m_panDepth = 0.0f;
};
