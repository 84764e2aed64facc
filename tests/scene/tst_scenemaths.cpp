// Camera maths, picking through the bounding volume hierarchy, the scene's
// unit and the view's grid and clip planes: plain functions, no window.
#include "kvBvh.h"
#include "kvCamera.h"
#include "kvSceneRenderer.h"
#include "kvSceneSimplifier.h"
#include "kvSceneUnits.h"
#include "kvUpAxis.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
// The cursor positions written out in the tests below belong to this size, such as (400, 300) for
// the centre, so a change here means changing them too.
const QSizeF kViewport(800, 600);

// The tolerance is a distance in pixels, so the default is a twentieth of a pixel. A coordinate
// that is not a number makes the comparison false and so fails the test.
bool near(const QPointF& a, const QPointF& b, qreal tolerance = 0.05)
{
    return QLineF(a, b).length() <= tolerance;
}

// The tolerance is absolute. Between two unit directions 1e-3 is about 0.06 degrees; between
// positions it is a thousandth of a unit.
bool near(const QVector3D& a, const QVector3D& b, float tolerance = 1e-3f)
{
    return (a - b).length() <= tolerance;
}

// Used for failure messages, so that a failed QVERIFY2 shows the vector it got.
QString text(const QVector3D& v)
{
    return QStringLiteral("(%1, %2, %3)").arg(v.x()).arg(v.y()).arg(v.z());
}

// A camera somewhere off the axes, looking at the origin.
kvCamera obliqueCamera()
{
    // The right-hand rotation acts first: 20 degrees down about X, then 30 degrees about the
    // vertical. In this order the right vector stays level, which the orbit test relies on when it
    // checks for roll; the other order would tilt it.
    kvCamera camera(QVector3D(),
                    QQuaternion::fromAxisAndAngle(0, 1, 0, 30) * QQuaternion::fromAxisAndAngle(1, 0, 0, -20), 50.0f);
    // Backing off 500 along the view direction alone would put the origin in the exact middle of
    // the view. The small offset moves it aside, so that a test cannot pass merely by that
    // symmetry.
    camera.setPosition(-camera.forward() * 500.0f + QVector3D(20, -10, 5));
    return camera;
}

// The brute-force answer the hierarchy must match.
kvRayHit bruteForce(const std::vector<kvTriangle>& triangles, const kvRay& ray)
{
    // Tests each triangle in a hierarchy of its own and keeps the nearest hit. Both sides of the
    // comparison thus share one triangle test, and a difference points to how the larger tree is
    // built or walked.
    kvRayHit best;
    for (std::uint32_t i = 0; i < triangles.size(); ++i) {
        kvBvh single(std::vector<kvTriangle>{triangles[i]});
        const kvRayHit hit = single.intersect(ray);
        // The strict comparison keeps the lowest index when two triangles are hit at the same
        // distance.
        if (hit.hit && (!best.hit || hit.distance < best.distance)) {
            best = hit;
            // A hierarchy of one triangle knows nothing of the full list, so the hit's index is
            // replaced by the triangle's place in that list.
            best.triangle = i;
        }
    }
    return best;
}

// One half of the square from (-1, -1) to (1, 1) at the given z, cut along the diagonal through
// those two corners. The lower half holds the points with x >= y, the upper those with x <= y, so
// (0, 0) lies on both. Seen from +Z both halves run counterclockwise.
kvTriangle quadHalf(float z, bool upper)
{
    return upper ? kvTriangle{{-1, -1, z}, {1, 1, z}, {-1, 1, z}} : kvTriangle{{-1, -1, z}, {1, -1, z}, {1, 1, z}};
}
} // namespace

// QtTest runs the private slots as tests. One that ends in _data is not a test itself: it fills
// the rows for the slot of the same name, which then runs once per row.
class tst_SceneMaths : public QObject
{
    Q_OBJECT
private slots:
    void rayThroughAndProjectAgree_data();
    void rayThroughAndProjectAgree();
    void standardViewsLookAlongTheAxes_data();
    void standardViewsLookAlongTheAxes();
    void orbitKeepsThePivotAndItsDistance();
    void orbitStopsShortOfThePoles();
    void panMovesThePointWithTheCursor();
    void zoomKeepsTheTargetUnderTheCursor();
    void fitShowsTheWholeBox_data();
    void fitShowsTheWholeBox();
    void interpolationRunsBetweenThePoses();

    void pickFindsTheNearestSurface();
    void hierarchyAgreesWithBruteForce();
    void hierarchyCopesWithDegenerateInput();

    void coarseCopyKeepsTheShapeWithFewerTriangles();

    void unitsOfTheFormats_data();
    void unitsOfTheFormats();
    void gridSpacingIsRound_data();
    void gridSpacingIsRound();
    void clipPlanesHoldTheScene();
    void upAxisByFormat_data();
    void upAxisByFormat();
    void aZUpModelStandsUp();
    void sharedPlacesStayInTheFilesCoordinates();
};

void tst_SceneMaths::rayThroughAndProjectAgree_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::newRow("centre") << QPointF(400, 300);
    QTest::newRow("top left") << QPointF(0, 0);
    // The outer corner of the viewport, one pixel beyond the origin of the last pixel at (799,
    // 599).
    QTest::newRow("bottom right") << QPointF(800, 600);
    // A position between pixels shows that neither direction of the conversion rounds to whole
    // pixels, since the check allows only 0.05.
    QTest::newRow("off centre") << QPointF(123.5, 456.25);
}

void tst_SceneMaths::rayThroughAndProjectAgree()
{
    QFETCH(QPointF, point);
    const kvCamera camera = obliqueCamera();
    const kvRay ray = camera.rayThrough(kViewport, point);
    // With a unit direction, the factor in the loop below is a true distance from the camera.
    QVERIFY(qAbs(ray.direction.length() - 1.0f) < 1e-5f);
    QCOMPARE(ray.origin, camera.position());
    // Points along one ray must land on the same pixel whatever their depth, so a close, a
    // middling and a very far one are tried.
    for (const float distance : {1.0f, 250.0f, 10000.0f}) {
        QPointF back;
        QVERIFY(camera.project(ray.origin + ray.direction * distance, kViewport, &back));
        QVERIFY2(near(back, point), qPrintable(QStringLiteral("%1,%2").arg(back.x()).arg(back.y())));
    }
    // Behind the camera nothing is on screen.
    QVERIFY(!camera.project(camera.position() - camera.forward() * 10.0f, kViewport, nullptr));
    // The centre ray is the view direction.
    QVERIFY(near(camera.rayThrough(kViewport, QPointF(400, 300)).direction, camera.forward()));
}

void tst_SceneMaths::standardViewsLookAlongTheAxes_data()
{
    // The view travels as an int, which a QtTest column holds without the enum being known to Qt's
    // type system; the test casts it back.
    QTest::addColumn<int>("view");
    QTest::addColumn<QVector3D>("forward");
    QTest::addColumn<QVector3D>("up");
    QTest::newRow("front") << int(kvCamera::View::Front) << QVector3D(0, 0, -1) << QVector3D(0, 1, 0);
    QTest::newRow("back") << int(kvCamera::View::Back) << QVector3D(0, 0, 1) << QVector3D(0, 1, 0);
    QTest::newRow("left") << int(kvCamera::View::Left) << QVector3D(1, 0, 0) << QVector3D(0, 1, 0);
    QTest::newRow("right") << int(kvCamera::View::Right) << QVector3D(-1, 0, 0) << QVector3D(0, 1, 0);
    // Looking straight down, the vertical cannot serve as the up direction. The top view therefore
    // has -Z at the top of the screen, and the bottom view +Z.
    QTest::newRow("top") << int(kvCamera::View::Top) << QVector3D(0, -1, 0) << QVector3D(0, 0, -1);
    QTest::newRow("bottom") << int(kvCamera::View::Bottom) << QVector3D(0, 1, 0) << QVector3D(0, 0, 1);
    // The camera looks from the (+, +, +) side. Its up is the Y axis with the part along the view
    // direction taken out: (0, 1, 0) less a third of (1, 1, 1) gives (-1, 2, -1) / 3, which is
    // then normalized.
    QTest::newRow("isometric") << int(kvCamera::View::Isometric) << QVector3D(-1, -1, -1).normalized()
                               << QVector3D(-1, 2, -1).normalized();
}

void tst_SceneMaths::standardViewsLookAlongTheAxes()
{
    QFETCH(int, view);
    QFETCH(QVector3D, forward);
    QFETCH(QVector3D, up);
    const kvCamera camera(QVector3D(), kvCamera::orientationOf(kvCamera::View(view)));
    QVERIFY2(near(camera.forward(), forward), qPrintable(text(camera.forward())));
    QVERIFY2(near(camera.up(), up), qPrintable(text(camera.up())));
}

void tst_SceneMaths::orbitKeepsThePivotAndItsDistance()
{
    const kvCamera camera = obliqueCamera();
    // This pivot is away from the middle of the view. The orbit has to hold it at its own pixel,
    // not bring it to the centre.
    const QVector3D pivot(30, 40, -20);
    QPointF before;
    QVERIFY(camera.project(pivot, kViewport, &before));
    // Each pair is a yaw and a pitch in degrees, applied to the starting camera and not to the
    // previous result. The 720 is two full turns. From the starting pitch of -20 the pitches end
    // at -20, -45, 20 and -10, clear of the poles.
    for (const QPointF& turn : {QPointF(35, 0), QPointF(0, -25), QPointF(-120, 40), QPointF(720, 10)}) {
        const kvCamera turned = camera.orbited(pivot, float(turn.x()), float(turn.y()));
        QPointF after;
        QVERIFY(turned.project(pivot, kViewport, &after));
        QVERIFY2(near(after, before), qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));
        QVERIFY(qAbs((turned.position() - pivot).length() - (camera.position() - pivot).length()) < 1e-2f);
        // No roll: the camera's right stays level.
        QVERIFY(qAbs(turned.right().y()) < 1e-4f);
    }
    // A yaw of 90 degrees about the vertical turns the view direction by 90 degrees.
    const kvCamera front(QVector3D(0, 0, 100), QQuaternion());
    // The camera swings from +Z to +X, counterclockwise seen from above, and still faces the
    // pivot, so it now looks along -X.
    const kvCamera turned = front.orbited(QVector3D(), 90, 0);
    QVERIFY2(near(turned.position(), QVector3D(100, 0, 0), 1e-3f), qPrintable(text(turned.position())));
    QVERIFY(near(turned.forward(), QVector3D(-1, 0, 0)));
}

void tst_SceneMaths::orbitStopsShortOfThePoles()
{
    kvCamera camera(QVector3D(0, 0, 100), QQuaternion());
    // Twenty steps of -30 degrees ask for 600 degrees of pitch, far more than the 90 to the pole,
    // so the limit has to act. The small yaw checks that turning still works while the pitch is
    // held there.
    for (int i = 0; i < 20; ++i)
        camera = camera.orbited(QVector3D(), 3, -30);
    // Looking down, nearly straight, but never over the top (which would flip up to down).
    QVERIFY(camera.forward().y() < -0.99f);
    // An up vector that points below the horizon would mean the camera had gone over the pole. The
    // view direction alone cannot show this, as it is nearly vertical on both sides.
    QVERIFY(camera.up().y() > 0.0f);
    QVERIFY(qAbs((camera.position()).length() - 100.0f) < 1e-2f);
    // From nearly straight down, 1200 degrees the other way must pass the level view and stop
    // short of the upper pole.
    for (int i = 0; i < 40; ++i)
        camera = camera.orbited(QVector3D(), 0, 30);
    QVERIFY(camera.forward().y() > 0.99f);
    QVERIFY(camera.up().y() > 0.0f);
}

void tst_SceneMaths::panMovesThePointWithTheCursor()
{
    const kvCamera camera = obliqueCamera();
    const QPointF cursor(300, 200);
    const kvRay ray = camera.rayThrough(kViewport, cursor);
    const QVector3D point = ray.origin + ray.direction * 400.0f;
    // The pan needs the depth along the view direction, not the distance along the ray. The cursor
    // is 100 pixels left of and above the centre, so 400 along the ray is a depth of about 391.
    // There a pixel covers about 0.61 units, and the drag of 37 pixels means about 22.5 units
    // sideways.
    const float depth = QVector3D::dotProduct(point - camera.position(), camera.forward());
    const QPointF drag(37, -22);
    const kvCamera panned = camera.panned(drag, depth, float(kViewport.height()));
    QPointF after;
    QVERIFY(panned.project(point, kViewport, &after));
    QVERIFY2(near(after, cursor + drag, 0.05), qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));
    // A pan changes the position and leaves the direction of view alone.
    QCOMPARE(panned.orientation(), camera.orientation());
}

void tst_SceneMaths::zoomKeepsTheTargetUnderTheCursor()
{
    const kvCamera camera = obliqueCamera();
    const QPointF cursor(620, 140);
    const kvRay ray = camera.rayThrough(kViewport, cursor);
    const QVector3D target = ray.origin + ray.direction * 300.0f;
    const QVector3D elsewhere(0, 0, 0);
    QPointF elsewhereBefore;
    QVERIFY(camera.project(elsewhere, kViewport, &elsewhereBefore));
    // The amount is the share of the distance to the target that is covered, held at 0.95. From
    // 300 the four amounts leave 255, 345, 150 and 15; without the limit, 5.0 would carry the
    // camera through the target and out behind it.
    for (const float amount : {0.15f, -0.15f, 0.5f, 5.0f}) {
        const kvCamera zoomed = camera.zoomedTowards(target, amount);
        QPointF after;
        QVERIFY(zoomed.project(target, kViewport, &after));
        QVERIFY2(near(after, cursor, 0.05),
                 qPrintable(QStringLiteral("%1: %2,%3").arg(amount).arg(after.x()).arg(after.y())));
        const float distance = (zoomed.position() - target).length();
        // Closer for a positive amount, farther for a negative one, never through the target.
        QVERIFY2(qAbs(distance - 300.0f * (1.0f - std::min(amount, 0.95f))) < 0.05f,
                 qPrintable(QString::number(distance)));
    }
    // Other points do move on screen: it is a zoom, not a no-op.
    QPointF elsewhereAfter;
    QVERIFY(camera.zoomedTowards(target, 0.5f).project(elsewhere, kViewport, &elsewhereAfter));
    // The origin is not on the line from the camera to the target, so it has to shift visibly,
    // here by more than 5 pixels.
    QVERIFY(!near(elsewhereAfter, elsewhereBefore, 5.0));
}

void tst_SceneMaths::fitShowsTheWholeBox_data()
{
    QTest::addColumn<float>("aspect");
    QTest::addColumn<int>("view");
    QTest::newRow("wide, isometric") << 2.0f << int(kvCamera::View::Isometric);
    QTest::newRow("square, front") << 1.0f << int(kvCamera::View::Front);
    QTest::newRow("tall, top") << 0.5f << int(kvCamera::View::Top);
}

void tst_SceneMaths::fitShowsTheWholeBox()
{
    QFETCH(float, aspect);
    QFETCH(int, view);
    // A long, flat box, 1200 by 190 by 125, whose centre (300, 105, 12.5) is away from the origin.
    // A fit that aimed at the origin would fail the centre check below.
    const kvBounds box(QVector3D(-300, 10, -50), QVector3D(900, 200, 75));
    // The starting position is far off on purpose: the fit has to find a place from the box, the
    // orientation and the field of view.
    const kvCamera camera =
        kvCamera(QVector3D(5000, 5000, 5000), kvCamera::orientationOf(kvCamera::View(view)), 40.0f).fitted(box, aspect);
    // The viewport must have the aspect the camera was fitted to, or the corners could fall
    // outside although the fit was right.
    const QSizeF viewport(600 * aspect, 600);
    QPointF centre;
    QVERIFY(camera.project(box.center(), viewport, &centre));
    QVERIFY(near(centre, QPointF(viewport.width() / 2, viewport.height() / 2), 0.5));
    qreal widest = 0;
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of the corner number picks the low or high side of one axis: corner 5, binary
        // 101, has the high x, the low y and the high z.
        const QVector3D p((corner & 1) ? box.max().x() : box.min().x(), (corner & 2) ? box.max().y() : box.min().y(),
                          (corner & 4) ? box.max().z() : box.min().z());
        QPointF where;
        QVERIFY(camera.project(p, viewport, &where));
        QVERIFY2(where.x() >= 0 && where.x() <= viewport.width() && where.y() >= 0 && where.y() <= viewport.height(),
                 qPrintable(QStringLiteral("%1,%2").arg(where.x()).arg(where.y())));
        // The largest offset of a corner from the centre, as a share of the viewport's width or
        // height. The edge is at about 0.5, so the 0.2 asked for below means the box reaches well
        // out on at least one side.
        widest = std::max({widest, qAbs(where.x() - centre.x()) / viewport.width(),
                           qAbs(where.y() - centre.y()) / viewport.height()});
    }
    // And it fills a good part of the view rather than being a speck.
    QVERIFY2(widest > 0.2, qPrintable(QString::number(widest)));
}

void tst_SceneMaths::interpolationRunsBetweenThePoses()
{
    // The poses differ in position, direction and field of view, so the halfway camera shows each
    // being blended: x = 50, a yaw of 45 degrees and a field of view of 50.
    const kvCamera from(QVector3D(0, 0, 0), QQuaternion(), 40.0f);
    const kvCamera to(QVector3D(100, 0, 0), QQuaternion::fromAxisAndAngle(0, 1, 0, 90), 60.0f);
    QVERIFY(kvCamera::isClose(kvCamera::interpolated(from, to, 0.0f), from, 1e-4f, 1e-3f));
    QVERIFY(kvCamera::isClose(kvCamera::interpolated(from, to, 1.0f), to, 1e-4f, 1e-3f));
    const kvCamera half = kvCamera::interpolated(from, to, 0.5f);
    QVERIFY(near(half.position(), QVector3D(50, 0, 0)));
    // A yaw of 45 degrees turns (0, 0, -1) into (-1, 0, -1), normalized. Blending the quaternions
    // without keeping their length could miss this.
    QVERIFY(near(half.forward(), QVector3D(-1, 0, -1).normalized()));
    QCOMPARE(half.verticalFov(), 50.0f);
    // The halfway pose is 50 units and 45 degrees short of the end, so even wide tolerances must
    // tell them apart. Otherwise the checks with isClose above would prove nothing.
    QVERIFY(!kvCamera::isClose(half, to, 1.0f, 1.0f));
    // The short way round: q and -q are one orientation.
    const kvCamera flipped(QVector3D(), -to.orientation(), 60.0f);
    QVERIFY(kvCamera::isClose(flipped, kvCamera(QVector3D(), to.orientation(), 60.0f), 1e-4f, 1e-2f));
}

void tst_SceneMaths::pickFindsTheNearestSurface()
{
    // Two squares one behind the other, seen from the front.
    const kvBvh bvh({quadHalf(-50, false), quadHalf(-50, true), quadHalf(20, false), quadHalf(20, true)});
    // The front square at z = 20 is 80 away, the rear one 150. With this field of view the front
    // one reaches about 9 pixels to each side of the centre, so (10, 10) is far outside.
    const kvCamera camera(QVector3D(0, 0, 100), QQuaternion(), 45.0f);
    const kvRayHit centre = kvBvh::pick(bvh, camera, kViewport, QPointF(400, 300));
    QVERIFY(centre.hit);
    QVERIFY2(near(centre.point, QVector3D(0, 0, 20)), qPrintable(text(centre.point)));
    // Triangles 2 and 3 make up the front square. The centre ray meets their shared diagonal, so
    // either may be reported. The rear square comes first in the list, so taking the first hit
    // found would not do.
    QVERIFY(centre.triangle == 2 || centre.triangle == 3);
    QVERIFY(qAbs(centre.distance - 80.0f) < 1e-3f);
    // Beside the squares there is nothing.
    QVERIFY(!kvBvh::pick(bvh, camera, kViewport, QPointF(10, 10)).hit);
    // A limit short of the front square finds nothing either.
    QVERIFY(!bvh.intersect(camera.rayThrough(kViewport, QPointF(400, 300)), 50.0f).hit);
    // An empty hierarchy must answer with a miss.
    QVERIFY(!kvBvh().intersect(camera.rayThrough(kViewport, QPointF(400, 300))).hit);
}

void tst_SceneMaths::hierarchyAgreesWithBruteForce()
{
    // The fixed seed gives the same sequence on each run, so that a failure can be repeated.
    QRandomGenerator random(20240611);
    // Turns the generator's 0 up to 2 * range into -range up to range, the upper end left out.
    auto coordinate = [&random](double range) { return float(random.bounded(2.0 * range) - range); };
    std::vector<kvTriangle> triangles;
    for (int i = 0; i < 3000; ++i) {
        // Small triangles around scattered centres: the corners lie within 20 of the centre on
        // each axis, the centres within 500 of the origin. Neighbours overlap, so the boxes in the
        // tree do too.
        const QVector3D centre(coordinate(500), coordinate(500), coordinate(500));
        auto corner = [&] { return centre + QVector3D(coordinate(20), coordinate(20), coordinate(20)); };
        triangles.push_back({corner(), corner(), corner()});
    }
    const kvBvh bvh(triangles);
    QCOMPARE(bvh.triangleCount(), triangles.size());
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        // The origins come from a larger cube than the centres, so that rays can start both
        // outside the soup and within it.
        const kvRay ray{QVector3D(coordinate(600), coordinate(600), coordinate(600)),
                        QVector3D(coordinate(1), coordinate(1), coordinate(1)).normalized()};
        const kvRayHit fast = bvh.intersect(ray);
        const kvRayHit slow = bruteForce(triangles, ray);
        // Misses are compared as well; a tree that skipped a box wrongly could show up here as a
        // miss where the slow way has a hit.
        QCOMPARE(fast.hit, slow.hit);
        if (!slow.hit)
            continue;
        ++hits;
        QVERIFY2(qAbs(fast.distance - slow.distance) < 1e-3f,
                 qPrintable(QString::number(fast.distance - slow.distance)));
        // The index must refer to the list as it was handed in, even if the tree keeps its
        // triangles in another order.
        QCOMPARE(fast.triangle, slow.triangle);
    }
    // The rays did meet the soup often enough for the comparison to mean something.
    QVERIFY2(hits > 30, qPrintable(QString::number(hits)));
}

void tst_SceneMaths::hierarchyCopesWithDegenerateInput()
{
    // Many triangles on one spot cannot be split; an axis-parallel ray runs in a box's face.
    std::vector<kvTriangle> same(100, quadHalf(0, false));
    // With a hundred copies of the lower half, the one upper half also shares their plane, so the
    // whole tree has no thickness along Z.
    same.push_back(quadHalf(0, true));
    const kvBvh bvh(same);
    // The ray goes through (0.5, -0.5), inside the lower half, and so meets the hundred copies at
    // one distance. Two parts of its direction are zero, the case where a box test that divides by
    // the direction meets a zero. The index is not checked, since each copy is as good as another.
    const kvRayHit hit = bvh.intersect({QVector3D(0.5f, -0.5f, 10), QVector3D(0, 0, -1)});
    QVERIFY(hit.hit);
    QVERIFY(near(hit.point, QVector3D(0.5f, -0.5f, 0)));
    // A ray along the plane of the triangles meets none of them.
    QVERIFY(!bvh.intersect({QVector3D(-5, 0, 0), QVector3D(1, 0, 0)}).hit);
    const kvBounds bounds = bvh.bounds();
    // The box is flat: its low and high z are both 0, and it must still count as a box that a ray
    // can enter.
    QCOMPARE(bounds.min(), QVector3D(-1, -1, 0));
    QCOMPARE(bounds.max(), QVector3D(1, 1, 0));
}

void tst_SceneMaths::coarseCopyKeepsTheShapeWithFewerTriangles()
{
    // A wavy sheet of 1 m by 1 m in 300 by 300 squares, in two materials.
    kvSceneModel sheet;
    // This makes 301 by 301 = 90601 vertices and 300 * 300 * 2 = 180000 triangles, nine times the
    // target asked for below.
    const int n = 300;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const float x = 1000.0f * i / n, z = 1000.0f * j / n;
            const float y = 40.0f * std::sin(x / 90.0f) * std::cos(z / 120.0f);
            sheet.vertices.push_back({{x, y, z}, {0, 1, 0}, {0, 0}});
            sheet.bounds.add(QVector3D(x, y, z));
        }
    for (int i = 0; i < n; ++i) {
        // Halfway, the indices written so far become the first run: 150 * 300 * 6 = 270000 of
        // them, with material 0.
        if (i == n / 2)
            sheet.parts.push_back({0, std::uint32_t(sheet.indices.size()), 0});
        for (int j = 0; j < n; ++j) {
            // The vertices were written row by row, n + 1 to a row, so a + 1 is the next vertex in
            // the row and b the one beside a in the next row. Each square becomes two triangles
            // that share the edge from a + 1 to b.
            const std::uint32_t a = std::uint32_t(i * (n + 1) + j), b = a + std::uint32_t(n + 1);
            sheet.indices.insert(sheet.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    // The second run begins where the first ends and takes the rest, with material 1, so the two
    // leave no gap and no overlap.
    sheet.parts.push_back(
        {sheet.parts.front().indexCount, std::uint32_t(sheet.indices.size()) - sheet.parts.front().indexCount, 1});
    sheet.materials.resize(2);

    std::vector<std::uint32_t> indices;
    std::vector<kvScenePart> parts;
    kvSceneSimplifier::cluster(sheet, 20000, &indices, &parts);
    const std::size_t kept = indices.size() / 3;
    // The target is approximate, because joining vertices cannot hit an exact count. The test
    // accepts a third of it up to a quarter more: 6666 to 25000 triangles.
    QVERIFY2(kept >= 20000 / 3 && kept <= 25000, qPrintable(QString::number(kept)));
    // Both materials stay, each with its own run; no degenerate triangle; the
    // corners are the model's own vertices, so the outline stays where it was.
    QCOMPARE(int(parts.size()), 2);
    QCOMPARE(parts[0].material, 0);
    QCOMPARE(parts[1].material, 1);
    // The last run has to end exactly at the end of the index list.
    QCOMPARE(std::size_t(parts[1].firstIndex + parts[1].indexCount), indices.size());
    kvBounds covered;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        QVERIFY(indices[t] != indices[t + 1] && indices[t + 1] != indices[t + 2] && indices[t] != indices[t + 2]);
        for (int k = 0; k < 3; ++k) {
            QVERIFY(indices[t + std::size_t(k)] < sheet.vertices.size());
            const kvSceneVertex& v = sheet.vertices[indices[t + std::size_t(k)]];
            covered.add(QVector3D(v.position[0], v.position[1], v.position[2]));
        }
    }
    // Joining vertices may pull the border in a little, so 950 of the 1000 are asked for along x
    // and z.
    QVERIFY2(covered.size().x() > 950.0f && covered.size().z() > 950.0f, qPrintable(text(covered.size())));

    // A model below the target needs no coarse copy.
    kvSceneSimplifier::cluster(sheet, sheet.triangleCount(), &indices, &parts);
    // Both lists still held the first result, so this also shows that the call empties them. The
    // target here equals the triangle count, the smallest one that needs no copy.
    QVERIFY(indices.empty());
    QVERIFY(parts.empty());
}

void tst_SceneMaths::unitsOfTheFormats_data()
{
    QTest::addColumn<QString>("suffix");
    // An invalid QVariant stands for a file that carries no factor.
    QTest::addColumn<QVariant>("unitScaleFactor");
    QTest::addColumn<double>("millimetres");
    QTest::newRow("glTF is metres") << "gltf" << QVariant() << 1000.0;
    // The factor is ignored for this format, and the suffix is understood in capitals.
    QTest::newRow("GLB whatever it says") << "GLB" << QVariant(2.54) << 1000.0;
    QTest::newRow("COLLADA in metres after import") << "dae" << QVariant() << 1000.0;
    // For FBX the factor counts centimetres per unit, so the result is ten times the factor: 1
    // gives 10 mm, 100 gives 1000 mm and 2.54 gives 25.4 mm.
    QTest::newRow("FBX in centimetres") << "fbx" << QVariant(1.0) << 10.0;
    QTest::newRow("FBX in metres") << "fbx" << QVariant(100.0) << 1000.0;
    QTest::newRow("FBX in inches") << "fbx" << QVariant(2.54) << 25.4;
    // Without a unit from the format or the file, one unit is taken as one millimetre.
    QTest::newRow("STL says nothing") << "stl" << QVariant() << 1.0;
    QTest::newRow("OBJ says nothing") << "obj" << QVariant() << 1.0;
    // A factor of zero or below would flatten or mirror the model's measures, so it is treated
    // like a missing one.
    QTest::newRow("zero factor is no unit") << "fbx" << QVariant(0.0) << 1.0;
    QTest::newRow("negative factor is no unit") << "fbx" << QVariant(-10.0) << 1.0;
    QTest::newRow("text factor is no unit") << "ply" << QVariant(QStringLiteral("big")) << 1.0;
}

void tst_SceneMaths::unitsOfTheFormats()
{
    QFETCH(QString, suffix);
    QFETCH(QVariant, unitScaleFactor);
    QFETCH(double, millimetres);
    QCOMPARE(kvSceneUnits::millimetresPerUnit(suffix, unitScaleFactor), millimetres);
}

void tst_SceneMaths::gridSpacingIsRound_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("spacing");
    // The expected values are a tenth of the size, taken up to the next 1, 2 or 5 times a power of
    // ten: 100 stays 100, 4200 becomes 5000, 3.7 becomes 5 and 0.15 becomes 0.2.
    QTest::newRow("a metre") << 1000.0f << 100.0f;
    QTest::newRow("a hall") << 42000.0f << 5000.0f;
    QTest::newRow("a part") << 37.0f << 5.0f;
    QTest::newRow("a screw") << 1.5f << 0.2f;
}

void tst_SceneMaths::gridSpacingIsRound()
{
    QFETCH(float, size);
    QFETCH(float, spacing);
    // The tolerance is relative, because the spacings run from 0.2 to 5000 and 0.2 has no exact
    // float.
    QVERIFY2(qAbs(kvSceneRenderer::gridSpacing(size) - spacing) < spacing * 1e-4f,
             qPrintable(QString::number(kvSceneRenderer::gridSpacing(size))));
}

void tst_SceneMaths::clipPlanesHoldTheScene()
{
    const kvBounds box(QVector3D(-100, 0, -100), QVector3D(100, 50, 100));
    // At 20 the camera is inside the box, at 400 in front of it, and at 1e6 so far away that the
    // box is tiny against its distance.
    for (const float distance : {20.0f, 400.0f, 1e6f}) {
        const kvCamera camera(QVector3D(0, 25, distance), QQuaternion());
        // Starting from zero, a plane that was never written fails the checks below.
        float nearPlane = 0, farPlane = 0;
        kvSceneRenderer::clipPlanes(camera, box, &nearPlane, &farPlane);
        // A perspective projection needs a near plane in front of the eye, even when the box
        // reaches behind it.
        QVERIFY(nearPlane > 0.0f);
        QVERIFY(nearPlane < farPlane);
        // The box's nearest and farthest faces along the view lie between the
        // planes (from inside the box, the near plane is a small fraction of it).
        QVERIFY2(nearPlane <= std::max(distance - 100.0f, 1.0f) && farPlane >= distance + 100.0f,
                 qPrintable(QStringLiteral("%1..%2").arg(nearPlane).arg(farPlane)));
    }
}

void tst_SceneMaths::upAxisByFormat_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("zUp");
    QTest::newRow("STL") << "/d/part.stl" << true;
    // The suffix is compared without regard to case.
    QTest::newRow("STL in capitals") << "/d/PART.STL" << true;
    QTest::newRow("PLY") << "scan.ply" << true;
    QTest::newRow("3DS") << "old.3ds" << true;
    QTest::newRow("glTF") << "a.gltf" << false;
    QTest::newRow("OBJ") << "a.obj" << false;
    // Without a suffix there is nothing to tell the format by, so Z is not assumed.
    QTest::newRow("no suffix") << "model" << false;
}

void tst_SceneMaths::upAxisByFormat()
{
    QFETCH(QString, path);
    QFETCH(bool, zUp);
    QCOMPARE(kvUpAxis::defaultFor(path) == kvUpAxis::Axis::Z, zUp);
}

void tst_SceneMaths::aZUpModelStandsUp()
{
    // A post 100 high along the file's Z, with its face's normal along +X
    // and a top whose normal points up (+Z).
    auto model = std::make_shared<kvSceneModel>();
    model->vertices = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0}}, {{10, 0, 0}, {1, 0, 0}, {0, 0}}, {{0, 5, 100}, {0, 0, 1}, {0, 0}}};
    model->indices = {0, 1, 2};
    model->parts = {{0, 3, 0}};
    model->bounds = kvBounds(QVector3D(0, 0, 0), QVector3D(10, 5, 100));
    // A model that is already Y-up comes back as the same object, not as a copy.
    QCOMPARE(kvUpAxis::turned(model, kvUpAxis::Axis::Y), std::shared_ptr<const kvSceneModel>(model));
    const auto turned = kvUpAxis::turned(model, kvUpAxis::Axis::Z);
    QVERIFY(turned != model);
    // Up is +Y in the view: the post is 100 high there, and 5 deep.
    QCOMPARE(turned->bounds.min(), QVector3D(0, 0, -5));
    QCOMPARE(turned->bounds.max(), QVector3D(10, 100, 0));
    const kvSceneVertex& top = turned->vertices[2];
    QCOMPARE(QVector3D(top.position[0], top.position[1], top.position[2]), QVector3D(0, 100, -5));
    QCOMPARE(QVector3D(top.normal[0], top.normal[1], top.normal[2]), QVector3D(0, 1, 0));
    // The turn is about the X axis, so a normal along X stays as it is.
    QCOMPARE(turned->vertices[0].normal[0], 1.0f);
    // The file's model is left as it was.
    QCOMPARE(model->vertices[2].position[2], 100.0f);
    // The point turns as the vertices do.
    QVERIFY((kvUpAxis::toView(kvUpAxis::Axis::Z, QVector3D(0, 5, 100)) - QVector3D(0, 100, -5)).length() < 1e-4f);
}

void tst_SceneMaths::sharedPlacesStayInTheFilesCoordinates()
{
    // One host shows the file Z-up, the other Y-up: a camera of the first,
    // shared in the file's coordinates, is the same place in the file for both.
    const kvCamera shown(QVector3D(100, 200, 300), QQuaternion::fromAxisAndAngle(QVector3D(0, 1, 0), 30.0f), 50.0f);
    // The way back takes (x, y, z) to (x, -z, y), so (100, 200, 300) becomes (100, -300, 200).
    const kvCamera shared = kvUpAxis::toFile(kvUpAxis::Axis::Z, shown);
    QVERIFY((shared.position() - QVector3D(100, -300, 200)).length() < 1e-3f);
    // Going to the file and back has to give the same pose, position and direction alike.
    QVERIFY(kvCamera::isClose(kvUpAxis::toView(kvUpAxis::Axis::Z, shared), shown, 1e-3f, 0.01f));
    // For a Y-up host the file's coordinates are the view's, so nothing changes.
    QVERIFY(kvCamera::isClose(kvUpAxis::toView(kvUpAxis::Axis::Y, shared), shared, 1e-3f, 0.01f));
    QCOMPARE(kvUpAxis::toFile(kvUpAxis::Axis::Z, shown).verticalFov(), 50.0f);
    // Looking along the view's -Y (down) is looking along the file's -Z.
    const kvCamera down(QVector3D(), QQuaternion::fromAxisAndAngle(QVector3D(1, 0, 0), -90.0f));
    QVERIFY((kvUpAxis::toFile(kvUpAxis::Axis::Z, down).forward() - QVector3D(0, 0, -1)).length() < 1e-4f);
    // Remembered per file, by its place.
    QVERIFY(kvUpAxis::settingsKey(QStringLiteral("/a/part.stl"))
            != kvUpAxis::settingsKey(QStringLiteral("/b/part.stl")));
    // Two spellings of one place must give one key, or a remembered axis would be lost when the
    // path is written differently.
    QCOMPARE(kvUpAxis::settingsKey(QStringLiteral("/a/part.stl")),
             kvUpAxis::settingsKey(QStringLiteral("/a/./part.stl")));
}

// The class is declared in a .cpp file, so the moc output has to be included here for its slots
// and meta-object to be compiled.
QTEST_MAIN(tst_SceneMaths)
#include "tst_scenemaths.moc"
