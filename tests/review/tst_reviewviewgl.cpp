// The view service on a real view (Mesa's llvmpipe under Xvfb): pins and
// labelled segments drawn over the model, clicks on a pin, on the model and
// beside it, the glide to a viewpoint, the snapshot, and kvhost registering
// the service and docking the Review plug-in's panel.
#include "kvHostMainWindow.h"
#include "kvHostRuntime.h"
#include "kvHostViewService.h"
#include "kvSceneLoader.h"
#include "kvSceneView.h"

#include "kvTestFiles.h"
#include "kvTestSettingsScope.h"

#include <kvKernelServiceFactory.h>

#include <QApplication>
#include <QDockWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A red square of 200 mm facing the front view.
const QByteArray kSquareObj("mtllib square.mtl\nusemtl red\n"
                            "v -100 -100 0\nv 100 -100 0\nv 100 100 0\nv -100 100 0\nf 1 2 3 4\n");
// The geometry names this text as square.mtl and asks for the material "red", so it has to be
// written under that name beside the .obj file. Pure red lets the tests tell the model from green
// pins and magenta segments.
const QByteArray kSquareMtl("newmtl red\nKd 1 0 0\n");

// Counts in the image's own pixels, not the widget's, so callers scale by the device pixel ratio
// first. bottom() and right() of a QRect belong to it, hence <=: a 16 by 16 area gives 256 tests.
// The area has to lie within the image.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test)
{
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixelColor(x, y)))
                ++found;
    return found;
}

bool greenish(const QColor& c)
{
    // Green must be strong and more than double the other two, so white text, grey and the red
    // square are not counted, while slightly blended edges of a pin still are.
    return c.green() > 120 && c.green() > 2 * c.red() && c.green() > 2 * c.blue();
}

bool magentaish(const QColor& c)
{
    // The low green keeps white text out, and the blue keeps out the red square.
    return c.red() > 120 && c.blue() > 120 && c.green() * 2 < c.red();
}
} // namespace

// The model is loaded once and shared, while the view and its service are made anew for each test
// by init(), so overlays, cameras and up axes do not carry over. Positions are worked out with the
// view's camera and then checked in the drawn frame or by sending mouse events there.
class tst_ReviewViewGl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pinsAreDrawnAndClicked();
    void segmentsAreDrawnWithTheirLabel();
    void theCameraGlidesToAViewpoint();
    void theSnapshotIsTheBoundedFrame();
    void aZUpFileKeepsItsOwnCoordinates();
    void kvhostOffersTheViewAndDocksTheReview();

private:
    // Gives widget pixels, as mouse events need them; multiply by the device pixel ratio for a
    // place in a grabbed frame. The point is taken as the view shows it, so a file's Z-up point
    // has to be turned by kvUpAxis::toView first.
    QPointF screenOf(const QVector3D& point) const;

    std::shared_ptr<const kvSceneModel> m_square;
    std::unique_ptr<kvSceneView> m_view;
    // Works on the view above and is declared after it, so it is also destroyed before it.
    std::unique_ptr<kvHostViewService> m_service;
    QTemporaryDir m_dir;
};

// Runs once before the first test; if a check fails here, QtTest runs none of the tests.
void tst_ReviewViewGl::initTestCase()
{
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.obj")), kSquareObj);
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.mtl")), kSquareMtl);
    const kvSceneLoader::Result result =
        kvSceneLoader::load(m_dir.filePath(QStringLiteral("square.obj")), kvSceneLoader::Options());
    QVERIFY2(result.ok, qPrintable(result.error));
    m_square = result.model;
}

void tst_ReviewViewGl::init()
{
    m_view = std::make_unique<kvSceneView>();
    m_view->resize(400, 300);
    m_view->show();
    // Without an exposed window there is nothing to render to, so this comes before the model and
    // the grabs.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->setModel(m_square);
    m_view->showStandardView(kvCamera::View::Front, false);
    // The detail need not be there when setModel() returns, so it is polled while events are
    // processed.
    QTRY_VERIFY(m_view->hasDetail());
    // Grabbing renders a frame at once. Only after that does hasRenderer() tell whether OpenGL
    // could be set up.
    QVERIFY(!m_view->grabFramebuffer().isNull());
    QVERIFY2(m_view->hasRenderer(), "No OpenGL 3.3 core context: run under xvfb-run (Mesa's llvmpipe).");
    m_service = std::make_unique<kvHostViewService>(m_view.get());
}

void tst_ReviewViewGl::cleanup()
{
    // The service was given the view's bare pointer, so it goes first.
    m_service.reset();
    m_view.reset();
}

QPointF tst_ReviewViewGl::screenOf(const QVector3D& point) const
{
    QPointF where;
    // The return value is not looked at: callers pass points in front of the camera.
    m_view->camera().project(point, QSizeF(m_view->size()), &where);
    return where;
}

void tst_ReviewViewGl::pinsAreDrawnAndClicked()
{
    kvdViewPin pin;
    pin.id = QStringLiteral("note-7");
    pin.point = QVector3D(50, 50, 0);
    pin.number = 7;
    pin.color = QColor(0, 230, 0);
    pin.label = QStringLiteral("Gap");
    m_service->setPins(QStringLiteral("review"), {pin});
    const QPointF at = screenOf(pin.point);
    const QImage frame = m_view->grabFramebuffer();
    const qreal ratio = frame.devicePixelRatio();
    // The pin's place is in widget pixels and the frame in device pixels, so place and size are
    // both scaled. At a ratio of 1 this is 16 by 16, and more than 256 / 3 = 85 pixels must be
    // green; the rest leaves room for the number and the rim.
    const QRect around(int((at.x() - 8) * ratio), int((at.y() - 8) * ratio), int(16 * ratio), int(16 * ratio));
    QVERIFY2(countPixels(frame, around, greenish) > around.width() * around.height() / 3,
             qPrintable(frame.pixelColor(around.center()).name()));
    // Nowhere else is green.
    QCOMPARE(countPixels(frame, QRect(0, 0, frame.width() / 3, frame.height()), greenish), 0);

    // The spies are set up before the first click and count through the whole test, so later
    // numbers include the earlier clicks.
    QSignalSpy pins(m_service.get(), &kvViewService::pinClicked);
    QSignalSpy model(m_service.get(), &kvViewService::modelClicked);
    QSignalSpy empty(m_service.get(), &kvViewService::emptyClicked);
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, at.toPoint());
    QCOMPARE(pins.count(), 1);
    QCOMPARE(pins.front().at(0).toString(), QStringLiteral("review"));
    QCOMPARE(pins.front().at(1).toString(), pin.id);
    // A pin takes the click for itself, although the square lies right behind it.
    QCOMPARE(model.count(), 0);

    // Off the pin, on the square: the point picked there.
    const QPointF onModel = screenOf(QVector3D(-50, -40, 0));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, onModel.toPoint());
    QCOMPARE(model.count(), 1);
    const QVector3D picked = model.front().at(0).value<QVector3D>();
    // The click falls on a whole pixel, so the point picked can be off by the size of a pixel; 3
    // mm allows for that.
    QVERIFY2((picked - QVector3D(-50, -40, 0)).length() < 3.0f, qPrintable(QString::number(picked.x())));
    QVector3D direct;
    // Asks at the same rounded pixel as the click, so here the two answers must agree much more
    // closely than either does with the wanted point.
    QVERIFY(m_service->pick(QPointF(onModel.toPoint()), &direct));
    QVERIFY((direct - picked).length() < 1e-3f);

    // Beside the model, and a drag is no click.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(empty.count(), 1);
    // Where there is no model, pick() says so by returning false.
    QVERIFY(!m_service->pick(QPointF(3, 3), &direct));
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, onModel.toPoint());
    // Sent, not moved to: QTest moves the pointer of the screen instead.
    QMouseEvent drag(QEvent::MouseMove, onModel + QPointF(30, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view.get(), &drag);
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, onModel.toPoint() + QPoint(30, 0));
    // Still the three clicks from before, one each on the pin, the model and the empty space: the
    // drag of 30 pixels has added none.
    QCOMPARE(model.count() + empty.count() + pins.count(), 3);
    // A click that wobbles a little is still a click, and turns nothing.
    const kvCamera before = m_view->camera();
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, onModel.toPoint());
    // The pointer moves by (2, 1), a little over 2 pixels, as an unsteady hand does; that stays
    // below what counts as a drag.
    QMouseEvent wobble(QEvent::MouseMove, onModel + QPointF(2, 1), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view.get(), &wobble);
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, onModel.toPoint() + QPoint(2, 1));
    QCOMPARE(model.count(), 2);
    // A click that passed its small movement on to the camera would turn the view each time, so
    // the camera is compared as well.
    QVERIFY(kvCamera::isClose(m_view->camera(), before, 1e-4f, 1e-4f));

    // Cleared by its owner, it is gone; another owner's stays.
    m_service->setPins(QStringLiteral("other"), {pin});
    m_service->clearOverlay(QStringLiteral("review"));
    // The same pin, with the same id, is held by two owners; clearing "review" must not reach the
    // one of "other".
    QCOMPARE(m_view->overlay().pins(QStringLiteral("other")).size(), 1);
    m_service->clearOverlay(QStringLiteral("other"));
    QCOMPARE(countPixels(m_view->grabFramebuffer(), m_view->grabFramebuffer().rect(), greenish), 0);
}

void tst_ReviewViewGl::segmentsAreDrawnWithTheirLabel()
{
    kvdViewSegment segment;
    segment.id = QStringLiteral("m");
    // Runs along the lower part of the square, 10 mm inside its edges, so that line and label both
    // have red behind them.
    segment.from = QVector3D(-90, -90, 0);
    segment.to = QVector3D(90, -90, 0);
    segment.color = QColor(255, 0, 255);
    // The text is handed over ready made: the view draws it and does not measure the segment.
    segment.label = QStringLiteral("180.0 mm");
    m_service->setSegments(QStringLiteral("review"), {segment});
    const QImage frame = m_view->grabFramebuffer();
    const int line = countPixels(frame, frame.rect(), magentaish);
    QVERIFY2(line > 50, qPrintable(QString::number(line)));
    // The label's box is dark and holds light text, over the red square.
    const QPointF middle = screenOf(QVector3D(0, -90, 0)) * frame.devicePixelRatio();
    // 40 by 10 pixels around the segment's midpoint, where the label is centred; small enough to
    // lie within its box.
    const QRect box(int(middle.x()) - 20, int(middle.y()) - 5, 40, 10);
    // Lightness is the mean of the strongest and the weakest channel, so pure red and pure magenta
    // both give 127. Neither the square nor the line can pass for text above 200 or for the box
    // below 60.
    const int light = countPixels(frame, box, [](const QColor& c) { return c.lightness() > 200; });
    const int dark = countPixels(frame, box, [](const QColor& c) { return c.lightness() < 60; });
    QVERIFY2(light > 5 && dark > 50, qPrintable(QStringLiteral("%1 %2").arg(light).arg(dark)));
}

void tst_ReviewViewGl::theCameraGlidesToAViewpoint()
{
    const kvdReviewViewpoint start = m_service->viewpoint();
    QVERIFY(start.valid);
    kvdReviewViewpoint target;
    target.valid = true;
    target.position = QVector3D(600, 200, 600);
    target.direction = (QVector3D() - target.position).normalized();
    target.up = QVector3D(0, 1, 0);
    target.fieldOfView = 40.0f;
    // Listens to the camera that is shown, which changes with each step of a glide, and is
    // connected before the glide starts.
    QSignalSpy steps(m_view.get(), &kvSceneView::shownCameraChanged);
    m_service->setViewpoint(target, true);
    QVERIFY(m_view->isGliding());
    // The view says where it is going at once, and gets there in steps.
    QVERIFY((m_service->viewpoint().position - target.position).length() < 1e-2f);
    // The wait is far longer than a glide takes, to leave room for slow software rendering.
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->isGliding(), 5000);
    // More than three changes prove a movement in steps; a jump would change the camera too, but
    // not that often.
    QVERIFY2(steps.count() > 3, qPrintable(QString::number(steps.count())));
    const kvCamera shown = m_view->shownCamera();
    QVERIFY((shown.position() - target.position).length() < 1e-2f);
    // Only the forward direction is compared: the target's up, +Y, is not square to its slanted
    // direction, so the camera cannot hold it exactly.
    QVERIFY((shown.forward() - target.direction).length() < 1e-3f);
    QCOMPARE(shown.verticalFov(), 40.0f);

    // Without a glide it jumps; an invalid one changes nothing.
    m_service->setViewpoint(start, false);
    QVERIFY(!m_view->isGliding());
    QVERIFY((m_view->shownCamera().position() - start.position).length() < 1e-2f);
    // A default record is not valid, so the call is ignored even though a glide is asked for; the
    // camera stays at the start.
    m_service->setViewpoint(kvdReviewViewpoint(), true);
    QVERIFY((m_view->shownCamera().position() - start.position).length() < 1e-2f);
}

void tst_ReviewViewGl::theSnapshotIsTheBoundedFrame()
{
    const QImage snapshot = m_service->snapshot(QSize(200, 100));
    QVERIFY(!snapshot.isNull());
    // Neither side may pass its limit. A frame of 400 by 300 is held by the height: 100/300 makes
    // it about 133 by 100.
    QVERIFY(snapshot.width() <= 200 && snapshot.height() <= 100);
    const QColor centre = snapshot.pixelColor(snapshot.width() / 2, snapshot.height() / 2);
    // The middle of the front view shows the square, so red there proves that the snapshot holds
    // the rendered scene and not an empty picture.
    QVERIFY2(centre.red() > 150 && centre.green() < 80, qPrintable(centre.name()));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(snapshot.save(&buffer, "PNG"));
    // Each PNG begins with the byte 0x89 and the letters PNG. The P is no hex digit, so the escape
    // ends before it.
    QVERIFY(png.startsWith("\x89PNG"));
}

void tst_ReviewViewGl::aZUpFileKeepsItsOwnCoordinates()
{
    // The square lies in the file's XY plane; shown Z-up, it lies flat, so
    // look down on it.
    m_view->setUpAxis(kvUpAxis::Axis::Z);
    m_view->showStandardView(kvCamera::View::Top, false);
    // The up axis and the camera have changed since init(), so the detail is waited for again
    // before anything is drawn or picked.
    QTRY_VERIFY(m_view->hasDetail());
    QCOMPARE(m_service->sceneUpAxis(), kvViewService::UpAxis::Z);

    // A pin at a file point is drawn where that point of the model is shown.
    const QVector3D filePoint(50, 50, 0);
    kvdViewPin pin;
    pin.id = QStringLiteral("p");
    // Handed over in the file's coordinates; turning it into the shown ones is left to the
    // service. The test itself uses toView only to know where to look.
    pin.point = filePoint;
    pin.color = QColor(0, 230, 0);
    m_service->setPins(QStringLiteral("review"), {pin});
    const QPointF at = screenOf(kvUpAxis::toView(kvUpAxis::Axis::Z, filePoint));
    const QImage frame = m_view->grabFramebuffer();
    const qreal ratio = frame.devicePixelRatio();
    const QRect around(int((at.x() - 6) * ratio), int((at.y() - 6) * ratio), int(12 * ratio), int(12 * ratio));
    QVERIFY(countPixels(frame, around, greenish) > around.width() * around.height() / 3);
    QSignalSpy pins(m_service.get(), &kvViewService::pinClicked);
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, at.toPoint());
    // The hit test has to use the turned point as well; otherwise the pin would be drawn in one
    // place and clicked in another.
    QCOMPARE(pins.count(), 1);

    // What is picked comes back in the file's coordinates.
    const QPointF other = screenOf(kvUpAxis::toView(kvUpAxis::Axis::Z, QVector3D(-60, -30, 0)));
    QSignalSpy model(m_service.get(), &kvViewService::modelClicked);
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, other.toPoint());
    QCOMPARE(model.count(), 1);
    const QVector3D picked = model.front().at(0).value<QVector3D>();
    QVERIFY2((picked - QVector3D(-60, -30, 0)).length() < 3.0f,
             qPrintable(QStringLiteral("%1 %2 %3").arg(picked.x()).arg(picked.y()).arg(picked.z())));

    // The viewpoint too: looking down the shown Y is looking down the file's Z.
    const kvdReviewViewpoint viewpoint = m_service->viewpoint();
    // The shown camera looks along (0, -1, 0), and the service reports (0, 0, -1), the same line
    // of sight in the file's axes.
    QVERIFY((viewpoint.direction - QVector3D(0, 0, -1)).length() < 1e-3f);
    // Setting what was just read must leave the view as it is. If only one of the two ways turned
    // the axes, the camera would no longer look down.
    m_service->setViewpoint(viewpoint, false);
    QVERIFY((m_view->camera().forward() - QVector3D(0, -1, 0)).length() < 1e-3f);
}

void tst_ReviewViewGl::kvhostOffersTheViewAndDocksTheReview()
{
    // The runtime brings its own window and view, so those made by init() are taken down first,
    // the service before its view. cleanup() finds both pointers empty, which reset() allows.
    m_service.reset();
    m_view.reset();
    // Gives the preferences a folder of their own. It is declared before the runtime and so
    // outlives it.
    kvTestSettingsScope scope;
    // The Review plug-in alone in a plug-in folder of its own.
    QTemporaryDir plugins;
    const QString plugin = QStringLiteral(KV_REVIEW_PLUGIN_DIR "/libkvReviewModule.so");
    // Copied alone into an empty folder, which is why exactly one plug-in result is expected
    // below.
    QVERIFY(QFile::copy(plugin, plugins.filePath(QStringLiteral("libkvReviewModule.so"))));
    kvHostCommandLine options;
    options.pluginDirectory = plugins.path();
    kvHostRuntime runtime(options, scope.path() + QStringLiteral("/preferences.ini"));
    runtime.start();
    auto* view = kvKernelServiceFactory::the().getService<kvViewService>();
    QVERIFY(view);
    // The service has to act on the very view in kvhost's window, not on another one.
    QCOMPARE(view->viewWidget(), static_cast<QWidget*>(runtime.window()->sceneView()));
    QCOMPARE(runtime.pluginResults().size(), 1);
    QVERIFY2(runtime.pluginResults().front().loaded, qPrintable(runtime.pluginResults().front().error));
    // Found by object name, and so is "notesView": renaming either in the plug-in or the host
    // breaks this test.
    auto* dock = runtime.window()->findChild<QDockWidget*>(QStringLiteral("Review"));
    QVERIFY(dock);
    QVERIFY(dock->widget()->findChild<QWidget*>(QStringLiteral("notesView")));
    runtime.shutdown();
    // The factory lives as long as the process, so shutdown() has to take the service out before
    // the window behind it goes.
    QCOMPARE(kvKernelServiceFactory::the().registeredService<kvViewService>(), nullptr);
}

QTEST_MAIN(tst_ReviewViewGl)
#include "tst_reviewviewgl.moc"
