// The OpenGL view on a real context (Mesa's llvmpipe under Xvfb): a drawn
// frame checked by simple image statistics, markers and lines, the glide to a
// new pose, and the main window's picture holding the view.
#include "kvHostMainWindow.h"
#include "kvSceneLoader.h"
#include "kvSceneView.h"

#include "kvTestFiles.h"
#include "kvTestSettingsScope.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A red square of 200 mm facing the front view, its colour from the material file.
const QByteArray kSquareObj("mtllib square.mtl\nusemtl red\n"
                            "v -100 -100 0\nv 100 -100 0\nv 100 100 0\nv -100 100 0\nf 1 2 3 4\n");
const QByteArray kSquareMtl("newmtl red\nKd 1 0 0\n");

struct Counts
{
    int reddish = 0;
    int greenish = 0;
    int magentaish = 0;
    int total = 0;
};

Counts count(const QImage& image, const QRect& area)
{
    Counts counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++counts.total;
            if (c.red() > 60 && c.red() > 2 * c.green() && c.red() > 2 * c.blue())
                ++counts.reddish;
            if (c.green() > 60 && c.green() > 2 * c.red() && c.green() > 2 * c.blue())
                ++counts.greenish;
            if (c.red() > 60 && c.blue() > 60 && c.green() * 2 < c.red() && c.green() * 2 < c.blue())
                ++counts.magentaish;
        }
    return counts;
}

// The background: grey-blue, brighter at the bottom than at the top.
bool looksLikeBackground(const QImage& image, const QRect& area)
{
    const Counts c = count(image, area);
    return c.reddish == 0 && c.greenish == 0;
}
} // namespace

class tst_SceneView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frameShowsTheModelOverTheBackground();
    void markersAndLinesAreDrawnAsGiven();
    void aNewPoseIsApproachedSmoothly();
    void standardViewsAndFitShowTheModel();
    void mainWindowPictureHoldsTheView();

private:
    std::shared_ptr<const kvSceneModel> m_square;
    std::unique_ptr<kvSceneView> m_view;
    QTemporaryDir m_dir;
};

void tst_SceneView::initTestCase()
{
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.obj")), kSquareObj);
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.mtl")), kSquareMtl);
    const kvSceneLoader::Result result =
        kvSceneLoader::load(m_dir.filePath(QStringLiteral("square.obj")), kvSceneLoader::Options());
    QVERIFY2(result.ok, qPrintable(result.error));
    m_square = result.model;
}

void tst_SceneView::init()
{
    m_view = std::make_unique<kvSceneView>();
    m_view->resize(400, 300);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->setModel(m_square);
    m_view->showStandardView(kvCamera::View::Front, false);
    QTRY_VERIFY(m_view->hasDetail());
    const QImage first = m_view->grabFramebuffer();
    QVERIFY2(m_view->hasRenderer(), "No OpenGL 3.3 core context: run under xvfb-run (Mesa's llvmpipe).");
    QVERIFY(!first.isNull());
}

void tst_SceneView::cleanup()
{
    m_view.reset();
}

void tst_SceneView::frameShowsTheModelOverTheBackground()
{
    const QImage frame = m_view->grabFramebuffer();
    const int w = frame.width(), h = frame.height();
    // The square, fitted, covers the middle: red there, lit by the head light
    // (facing it, so bright), not the background's colour.
    const Counts middle = count(frame, QRect(w / 2 - 20, h / 2 - 20, 40, 40));
    QCOMPARE(middle.reddish, middle.total);
    const QColor centre = frame.pixelColor(w / 2, h / 2);
    QVERIFY2(centre.red() > 180, qPrintable(centre.name()));
    // The corners are background, and it is a gradient: lighter at the bottom.
    QVERIFY(looksLikeBackground(frame, QRect(0, 0, 12, 12)));
    QVERIFY(looksLikeBackground(frame, QRect(w - 12, h - 12, 12, 12)));
    QVERIFY(frame.pixelColor(2, h - 3).lightness() > frame.pixelColor(2, 2).lightness() + 20);
    // The model is a fair part of the frame but not all of it.
    const Counts all = count(frame, frame.rect());
    QVERIFY2(all.reddish > all.total / 10 && all.reddish < all.total * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(all.reddish).arg(all.total)));

    // Picking answers the square's surface at the centre, nothing at a corner.
    const kvRayHit hit = m_view->pickAt(QPointF(m_view->width() / 2.0, m_view->height() / 2.0));
    QVERIFY(hit.hit);
    QVERIFY(qAbs(hit.point.z()) < 1e-2f);
    QVERIFY(!m_view->pickAt(QPointF(2, 2)).hit);
}

void tst_SceneView::markersAndLinesAreDrawnAsGiven()
{
    // A green marker left of the square, looking at it; a magenta line to its centre.
    const kvCamera front = m_view->camera();
    kvViewMarker marker;
    marker.pose = kvCamera(QVector3D(-60, 40, 80), QQuaternion::fromAxisAndAngle(0, 1, 0, -30));
    marker.color = QColor(0, 255, 0);
    marker.label = QStringLiteral("Alice");
    kvViewLine line;
    line.from = QVector3D(-60, 40, 80);
    line.to = QVector3D(0, 0, 0);
    line.color = QColor(255, 0, 255);
    m_view->setMarkers({marker});
    m_view->setLines({line});
    const Counts shown = count(m_view->grabFramebuffer(), m_view->grabFramebuffer().rect());
    QVERIFY2(shown.greenish > 20, qPrintable(QString::number(shown.greenish)));
    QVERIFY2(shown.magentaish > 5, qPrintable(QString::number(shown.magentaish)));

    // Faded out completely, neither is seen; the square is as before.
    marker.opacity = 0.0f;
    line.opacity = 0.0f;
    m_view->setMarkers({marker});
    m_view->setLines({line});
    const Counts hidden = count(m_view->grabFramebuffer(), m_view->grabFramebuffer().rect());
    QCOMPARE(hidden.greenish, 0);
    QCOMPARE(hidden.magentaish, 0);
    QVERIFY(hidden.reddish > 0);
    QCOMPARE(m_view->camera().position(), front.position());
}

void tst_SceneView::aNewPoseIsApproachedSmoothly()
{
    const kvCamera start = m_view->camera();
    const kvCamera goal = start.orbited(QVector3D(), 60.0f, 0.0f);
    QSignalSpy changed(m_view.get(), &kvSceneView::cameraChanged);
    m_view->setCamera(goal);
    // Asked for, the view answers the new pose at once; it shows it a little later.
    QVERIFY(kvCamera::isClose(m_view->camera(), goal, 1e-3f, 1e-3f));
    QCOMPARE(changed.count(), 1);
    QVERIFY(kvCamera::isClose(m_view->shownCamera(), start, 1e-3f, 1e-3f));
    // On the way it passes poses between the two, never jumping past the goal.
    bool between = false;
    QTRY_VERIFY_WITH_TIMEOUT((between = between
                                  || (!kvCamera::isClose(m_view->shownCamera(), start, 1.0f, 1.0f)
                                      && !kvCamera::isClose(m_view->shownCamera(), goal, 1.0f, 1.0f)),
                              kvCamera::isClose(m_view->shownCamera(), goal, 1e-2f, 1e-2f)),
                             5000);
    QVERIFY(between);
}

void tst_SceneView::standardViewsAndFitShowTheModel()
{
    // From the side the square is an edge; from the front and after a fit it fills the middle.
    m_view->showStandardView(kvCamera::View::Left, false);
    const QImage side = m_view->grabFramebuffer();
    QVERIFY(count(side, side.rect()).reddish < side.width() * side.height() / 20);
    m_view->showStandardView(kvCamera::View::Front, false);
    m_view->setCamera(m_view->camera().panned(QPointF(-300, 0), 500.0f, 300.0f), false);
    QCOMPARE(count(m_view->grabFramebuffer(), QRect(195, 145, 10, 10)).reddish, 0);
    m_view->fitScene(false);
    QCOMPARE(count(m_view->grabFramebuffer(), QRect(195, 145, 10, 10)).reddish, 100);
}

void tst_SceneView::mainWindowPictureHoldsTheView()
{
    m_view.reset();
    kvTestSettingsScope settings;
    kvHostMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy finished(&window, &kvHostMainWindow::sceneLoadFinished);
    window.openScene(m_dir.filePath(QStringLiteral("square.obj")), false);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(finished.first().at(0).toBool());
    window.sceneView()->showStandardView(kvCamera::View::Front, false);
    // What --screenshot saves: the window's own picture, with the view drawn into it.
    const QImage picture = window.grab().toImage();
    const QRect view(window.sceneView()->mapTo(&window, QPoint(0, 0)), window.sceneView()->size());
    const Counts inView = count(picture, view);
    QVERIFY2(inView.reddish > inView.total / 10, qPrintable(QString::number(inView.reddish)));
    // The view has most of the window.
    QVERIFY(view.width() * view.height() > window.width() * window.height() / 2);
    kvCurrentScene::the().setScene(kvScene());
}

QTEST_MAIN(tst_SceneView)
#include "tst_sceneview.moc"
