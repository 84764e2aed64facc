// The view service's plain parts, without a window: the eased glide, where
// pins land and which one a click meets, segments cut at the camera and their
// labels, and the viewpoint record against the view's camera.
#include "kvCameraGlide.h"
#include "kvHostViewService.h"
#include "kvViewOverlay.h"

#include <QtTest>

namespace {
// Looking down -Z from 1000 mm in front of the origin, 60 degrees high.
kvCamera frontCamera()
{
    // The identity rotation leaves the camera with forward -Z and up +Y, so screen right is +X and
    // a point on the Z axis lands in the middle.
    return kvCamera(QVector3D(0, 0, 1000), QQuaternion(), 60.0f);
}

// The middle is (400, 300). Half the height, 300 pixels, covers tan(30°) * 1000 = 577 mm at the
// origin's distance, so one pixel is about 1.9 mm there.
const QSizeF kViewport(800, 600);

// Makes a pin without a label, so that only its disc can be hit. The number matters to hit tests
// because the radius depends on its digits.
kvdViewPin pin(const QString& id, const QVector3D& point, int number = 1)
{
    kvdViewPin p;
    p.id = id;
    p.point = point;
    p.number = number;
    p.color = Qt::red;
    return p;
}

// Compares by the length of the difference, not component by component, as rotations and
// projections leave small rounding errors. The tolerance has the unit of the vectors: mm for
// points, plain numbers for unit directions.
bool fuzzyEqual(const QVector3D& a, const QVector3D& b, float tolerance = 1e-3f)
{
    return (a - b).length() <= tolerance;
}
} // namespace

// Each test builds its own glide, overlay or viewpoint and shares nothing but the constant camera
// and viewport above, so the tests do not depend on their order. The functions ending in _data
// fill the table that the function of the same name then runs through row by row.
class tst_ReviewView : public QObject
{
    Q_OBJECT
private slots:
    void glideEasesFromStartToEnd();
    void glideTimeGrowsWithTheWay();
    void pinsInFrontAreDrawnFarToNear();
    void aClickMeetsTheTopmostPin_data();
    void aClickMeetsTheTopmostPin();
    void aPinsLabelIsPartOfIt();
    void pinsKeepOneScreenSizeAtAnyDistance();
    void ownersReplaceOnlyTheirOwnSets();
    void segmentsAreCutAtTheCamera_data();
    void segmentsAreCutAtTheCamera();
    void segmentLabelsStayInTheViewport_data();
    void segmentLabelsStayInTheViewport();
    void viewpointsAndCamerasAgree_data();
    void viewpointsAndCamerasAgree();
    void unusableViewpointsKeepTheCamera();
    void snapshotsAreBounded_data();
    void snapshotsAreBounded();
};

void tst_ReviewView::glideEasesFromStartToEnd()
{
    const kvCamera from = frontCamera();
    // Position, rotation and field of view all differ from the start, so each of them has to be
    // carried along.
    const kvCamera to(QVector3D(1000, 200, 0), QQuaternion::fromAxisAndAngle(0, 1, 0, 90), 40.0f);
    const kvCameraGlide glide(from, to, 0.8f);
    QCOMPARE(glide.at(0.0f).position(), from.position());
    QCOMPARE(glide.at(0.8f).position(), to.position());
    // Times past the end are held at the target; a late frame must not shoot beyond it.
    QCOMPARE(glide.at(5.0f).position(), to.position());
    QVERIFY(!glide.isFinished(0.79f));
    QVERIFY(glide.isFinished(0.8f));
    // Halfway in time is halfway along the way, turned halfway.
    QVERIFY(fuzzyEqual(glide.at(0.4f).position(), (from.position() + to.position()) / 2.0f, 0.5f));
    // The angles 60 and 40 meet at 50 halfway, so the field of view follows the same progress as
    // the position.
    QVERIFY(qAbs(glide.at(0.4f).verticalFov() - 50.0f) < 0.01f);
    // Slow at the ends, fast in the middle, never back.
    const float early = (glide.at(0.08f).position() - from.position()).length();
    // Both distances cover a tenth of the time: "early" the first tenth, this one from 45 to 55
    // percent. At constant speed both would be about 143 mm of the 1428 mm and the check would
    // fail.
    const float middle = (glide.at(0.44f).position() - glide.at(0.36f).position()).length();
    QVERIFY2(early < middle / 3, qPrintable(QStringLiteral("%1 %2").arg(early).arg(middle)));
    // Below any distance, so that the first sample, which lies at 0, passes.
    float last = -1.0f;
    // Steps of 0.02 up to 40 * 0.02 = 0.8 cover the whole glide. Equal neighbours are allowed, a
    // step back is not.
    for (int i = 0; i <= 40; ++i) {
        const float along = (glide.at(0.02f * i).position() - from.position()).length();
        QVERIFY(along >= last);
        last = along;
    }
}

void tst_ReviewView::glideTimeGrowsWithTheWay()
{
    const kvCamera from = frontCamera();
    kvCamera near = from;
    near.setPosition(from.position() + QVector3D(10, 0, 0));
    kvCamera far = from;
    far.setPosition(from.position() + QVector3D(3000, 0, 0));
    kvCamera turned = from;
    // Turned on the spot: there is no way to travel, so only the angle can lengthen this glide.
    turned.setOrientation(QQuaternion::fromAxisAndAngle(0, 1, 0, 170));
    // The same radius goes into each call, so the durations differ by the movement alone.
    const float radius = 1000.0f;
    const float none = kvCameraGlide::durationFor(from, from, radius);
    const float small = kvCameraGlide::durationFor(from, near, radius);
    const float large = kvCameraGlide::durationFor(from, far, radius);
    // Even a glide that goes nowhere has a duration above zero, so its progress can be divided by
    // it.
    QVERIFY(none >= 0.3f);
    QVERIFY(small < large);
    QVERIFY(none < kvCameraGlide::durationFor(from, turned, radius));
    QVERIFY(large <= 1.2f);
    // However far, it ends within the longest glide.
    far.setPosition(QVector3D(1e7f, 0, 0));
    QVERIFY(kvCameraGlide::durationFor(from, far, radius) <= 1.2f);
}

void tst_ReviewView::pinsInFrontAreDrawnFarToNear()
{
    kvViewOverlay overlay;
    overlay.setPins(QStringLiteral("notes"),
                    {pin("near", QVector3D(0, 0, 500)), pin("far", QVector3D(0, 0, -2000)),
                     pin("behind", QVector3D(0, 0, 1500)), pin("outside", QVector3D(5000, 0, 0)),
                     pin("middle", QVector3D(0, 0, 0))});
    const std::vector<kvViewOverlay::PlacedPin> placed = overlay.placePins(frontCamera(), kViewport);
    QStringList order;
    for (const kvViewOverlay::PlacedPin& p : placed)
        order << p.pin.id;
    // Far to near is painting order: what is drawn last covers the rest, so the nearest pin ends
    // up on top.
    QCOMPARE(order, QStringList({"far", "middle", "near"}));
    // On the axis of the camera: the middle of the view.
    QVERIFY(qAbs(placed.front().centre.x() - 400.0) < 0.01);
    QVERIFY(qAbs(placed.front().centre.y() - 300.0) < 0.01);
}

void tst_ReviewView::aClickMeetsTheTopmostPin_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<bool>("hit");
    QTest::addColumn<QString>("id");
    // "near" stands over "far" at the centre; "side" lies to the right.
    QTest::newRow("centre: the nearer") << QPointF(400, 300) << true << "near";
    // Ten pixels from the centre still hit and sixteen in the next row do not, so the radius that
    // counts for a one-digit pin lies between them.
    QTest::newRow("inside the rim") << QPointF(410, 300) << true << "near";
    QTest::newRow("just outside") << QPointF(400, 316) << false << "";
    QTest::newRow("the side pin") << QPointF(600, 300) << true << "side";
    QTest::newRow("nothing") << QPointF(100, 100) << false << "";
}

void tst_ReviewView::aClickMeetsTheTopmostPin()
{
    QFETCH(QPointF, position);
    QFETCH(bool, hit);
    QFETCH(QString, id);
    kvViewOverlay overlay;
    // The three pins belong to three owners, so the nearest has to be found across all sets, not
    // within one. "far" is 4000 mm away and "near" 1000 mm, on the same spot of the screen.
    overlay.setPins(QStringLiteral("a"), {pin("far", QVector3D(0, 0, -3000))});
    overlay.setPins(QStringLiteral("b"), {pin("near", QVector3D(0, 0, 0))});
    // 200 pixels right of the centre at 1000 mm: tan(30°) * 1000 mm spans 300 pixels.
    const float x = 200.0f / 300.0f * std::tan(qDegreesToRadians(30.0f)) * 1000.0f;
    // x comes to about 385 mm: two thirds of the 577 mm that 300 pixels cover at this depth.
    overlay.setPins(QStringLiteral("c"), {pin("side", QVector3D(x, 0, 0))});
    const kvViewOverlay::Hit found = overlay.pinAt(frontCamera(), kViewport, position);
    QCOMPARE(found.hit, hit);
    QCOMPARE(found.id, id);
    // No row expects "far", which is covered at the centre, so a hit belongs either to "b" or to
    // "c".
    if (hit)
        QCOMPARE(found.owner, id == "near" ? QString("b") : QString("c"));
}

void tst_ReviewView::aPinsLabelIsPartOfIt()
{
    kvViewOverlay overlay;
    kvdViewPin labelled = pin("labelled", QVector3D(0, 0, 0), 3);
    labelled.label = QStringLiteral("Check the clearance here");
    overlay.setPins(QStringLiteral("notes"), {labelled});
    const float radius = kvViewOverlay::pinRadius(3);
    // The pin at the origin is drawn at (400, 300), so the box computed for that centre is the one
    // the overlay uses for its hit test.
    const QRectF box = kvViewOverlay::labelBox(labelled.label, QPointF(400, 300), radius);
    // The label begins to the right of the disc's rim, so the clicks below meet the label and not
    // the disc.
    QVERIFY(box.left() > 400 + radius && box.width() > 50);
    // On the label, at its end, and just past it.
    QCOMPARE(overlay.pinAt(frontCamera(), kViewport, QPointF(box.left() + 5, 300)).id, labelled.id);
    QCOMPARE(overlay.pinAt(frontCamera(), kViewport, QPointF(box.right() - 1, 300)).id, labelled.id);
    // The clickable area ends with the box: two pixels past its right edge is a miss.
    QVERIFY(!overlay.pinAt(frontCamera(), kViewport, QPointF(box.right() + 2, 300)).hit);
    // Without a label, the same place is beside it.
    overlay.setPins(QStringLiteral("notes"), {pin("bare", QVector3D(0, 0, 0), 3)});
    QVERIFY(!overlay.pinAt(frontCamera(), kViewport, QPointF(box.left() + 5, 300)).hit);
    // A long label is cut, so that it never covers the view.
    const QString shown = kvViewOverlay::shownLabel(QString(200, QLatin1Char('x')));
    // The 200 letters are cut to fewer than 40 characters, with the ellipsis (U+2026) at the end
    // counted in.
    QVERIFY(shown.size() < 40);
    QVERIFY(shown.endsWith(QChar(0x2026)));
}

void tst_ReviewView::pinsKeepOneScreenSizeAtAnyDistance()
{
    kvViewOverlay overlay;
    // One pin is 10 mm from the camera, the other about a kilometre, both on its axis. One pixel
    // covers about 0.02 mm at the first and 1.9 m at the second, so a size kept in mm could not
    // serve both.
    overlay.setPins(QStringLiteral("notes"), {pin("close", QVector3D(0, 0, 990)), pin("far", QVector3D(0, 0, -1e6f))});
    // A distant pin is as large to click as a close one.
    const QPointF offCentre(405, 305);
    QCOMPARE(overlay.pinAt(frontCamera(), kViewport, offCentre).id, QStringLiteral("close"));
    kvCamera far = frontCamera();
    // Moving the camera back to 500 m puts the formerly close pin far away too; the same click
    // still has to hit.
    far.setPosition(QVector3D(0, 0, 5e5f));
    QVERIFY(overlay.pinAt(far, kViewport, offCentre).hit);
    // With the close pin gone nothing covers the distant one, so the hit is now its own.
    overlay.setPins(QStringLiteral("notes"), {pin("far", QVector3D(0, 0, -1e6f))});
    QCOMPARE(overlay.pinAt(frontCamera(), kViewport, offCentre).id, QStringLiteral("far"));
    // Room for the number: more digits, a wider pin.
    QVERIFY(kvViewOverlay::pinRadius(7) == kvViewOverlay::pinRadius(42));
    // One and two digits share a radius, so pins do not change size between 9 and 10; four digits
    // need more room.
    QVERIFY(kvViewOverlay::pinRadius(1000) > kvViewOverlay::pinRadius(42));
}

void tst_ReviewView::ownersReplaceOnlyTheirOwnSets()
{
    kvViewOverlay overlay;
    overlay.setPins(QStringLiteral("notes"), {pin("1", QVector3D())});
    overlay.setPins(QStringLiteral("tool"), {pin("2", QVector3D()), pin("3", QVector3D(1, 0, 0))});
    kvdViewSegment segment;
    segment.id = QStringLiteral("m");
    segment.to = QVector3D(100, 0, 0);
    // Pins and segments are kept apart under one owner: the setPins() that follows replaces the
    // pins and must leave this segment alone.
    overlay.setSegments(QStringLiteral("notes"), {segment});
    overlay.setPins(QStringLiteral("notes"), {pin("4", QVector3D())});
    QCOMPARE(overlay.pins(QStringLiteral("notes")).size(), 1);
    QCOMPARE(overlay.pins(QStringLiteral("notes")).front().id, QStringLiteral("4"));
    QCOMPARE(overlay.pins(QStringLiteral("tool")).size(), 2);
    QCOMPARE(overlay.segments(QStringLiteral("notes")).size(), 1);
    // Clearing takes both kinds of the owner at once, while the pins of "tool" keep the overlay
    // from being empty.
    overlay.clear(QStringLiteral("notes"));
    QVERIFY(overlay.pins(QStringLiteral("notes")).isEmpty());
    QVERIFY(overlay.segments(QStringLiteral("notes")).isEmpty());
    QVERIFY(!overlay.isEmpty());
    // Setting an empty list is as good as clearing: an owner left with nothing must not count as
    // content in isEmpty().
    overlay.setPins(QStringLiteral("tool"), {});
    QVERIFY(overlay.isEmpty());
}

void tst_ReviewView::segmentsAreCutAtTheCamera_data()
{
    QTest::addColumn<QVector3D>("from");
    QTest::addColumn<QVector3D>("to");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QVector3D>("cutFrom");
    QTest::addColumn<QVector3D>("cutTo");
    // The camera stands at z = 1000 looking down -Z; the cut lies 1 mm in front (z = 999).
    QTest::newRow("in front") << QVector3D(0, 0, 0) << QVector3D(100, 0, 0) << true << QVector3D(0, 0, 0)
                              << QVector3D(100, 0, 0);
    // From z = 1999 to -1 is 2000 mm, and the cut at 999 lies 1000 mm along it, exactly halfway.
    // The end in front stays as it was.
    QTest::newRow("start behind") << QVector3D(0, 0, 1999) << QVector3D(0, 0, -1) << true << QVector3D(0, 0, 999)
                                  << QVector3D(0, 0, -1);
    QTest::newRow("end behind") << QVector3D(0, 0, 0) << QVector3D(0, 0, 1998) << true << QVector3D(0, 0, 0)
                                << QVector3D(0, 0, 999);
    // Both ends lie beyond the cut, so nothing remains and the expected points are not looked at.
    QTest::newRow("all behind") << QVector3D(0, 0, 1500) << QVector3D(50, 0, 2000) << false << QVector3D()
                                << QVector3D();
}

void tst_ReviewView::segmentsAreCutAtTheCamera()
{
    QFETCH(QVector3D, from);
    QFETCH(QVector3D, to);
    QFETCH(bool, visible);
    QFETCH(QVector3D, cutFrom);
    QFETCH(QVector3D, cutTo);
    QVector3D a, b;
    // The 1.0 is the distance of the cut in front of the camera. A point behind the camera has no
    // usable projection, so the segment has to be shortened in space before it is brought to the
    // screen. The ends keep their order: a belongs to from, b to to.
    QCOMPARE(kvViewOverlay::clipToFront(frontCamera(), from, to, 1.0f, &a, &b), visible);
    if (visible) {
        QVERIFY2(fuzzyEqual(a, cutFrom, 0.01f),
                 qPrintable(QStringLiteral("%1 %2 %3").arg(a.x()).arg(a.y()).arg(a.z())));
        QVERIFY2(fuzzyEqual(b, cutTo, 0.01f), qPrintable(QStringLiteral("%1 %2 %3").arg(b.x()).arg(b.y()).arg(b.z())));
    }
    kvViewOverlay overlay;
    kvdViewSegment segment;
    segment.from = from;
    segment.to = to;
    segment.label = QStringLiteral("12.0 mm");
    overlay.setSegments(QStringLiteral("m"), {segment});
    // Placing has to agree with cutting: a segment wholly behind the camera is left out, the
    // others give one entry. The cast matches the type of size(), as QCOMPARE wants the same type
    // on both sides.
    QCOMPARE(overlay.placeSegments(frontCamera(), kViewport).size(), std::size_t(visible ? 1 : 0));
}

void tst_ReviewView::segmentLabelsStayInTheViewport_data()
{
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QPointF>("label");
    QTest::newRow("middle") << QPointF(100, 100) << QPointF(300, 200) << QPointF(200, 150);
    // The midpoint is x = (-900 + 100) / 2 = -400, moved in to the margin of 20. It is the
    // midpoint of the whole segment that is moved: the middle of the visible piece would be at 50.
    QTest::newRow("left of the view") << QPointF(-900, 100) << QPointF(100, 100) << QPointF(20, 100);
    // The midpoint y = 1500 is moved up to 600 - 20 = 580; x stays at 400.
    QTest::newRow("below the view") << QPointF(400, 500) << QPointF(400, 2500) << QPointF(400, 580);
}

void tst_ReviewView::segmentLabelsStayInTheViewport()
{
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QPointF, label);
    QCOMPARE(kvViewOverlay::labelCentre(from, to, kViewport, 20.0f), label);
}

void tst_ReviewView::viewpointsAndCamerasAgree_data()
{
    QTest::addColumn<QVector3D>("position");
    QTest::addColumn<QVector3D>("direction");
    QTest::addColumn<QVector3D>("up");
    QTest::newRow("front") << QVector3D(0, 0, 1000) << QVector3D(0, 0, -1) << QVector3D(0, 1, 0);
    // Up is chosen square to the direction: (-1)(-0.5) + (-0.5)(1) = 0. A camera's axes are
    // perpendicular, so a slanted up would not come back unchanged.
    QTest::newRow("from the side, tilted")
        << QVector3D(500, 300, 0) << QVector3D(-1, -0.5f, 0).normalized() << QVector3D(-0.5f, 1, 0).normalized();
    // Looking straight down, +Y lies along the line of sight and cannot be up, so -Z takes its
    // place.
    QTest::newRow("from above") << QVector3D(0, 2000, 0) << QVector3D(0, -1, 0) << QVector3D(0, 0, -1);
}

void tst_ReviewView::viewpointsAndCamerasAgree()
{
    QFETCH(QVector3D, position);
    QFETCH(QVector3D, direction);
    QFETCH(QVector3D, up);
    kvdReviewViewpoint viewpoint;
    viewpoint.valid = true;
    viewpoint.position = position;
    viewpoint.direction = direction;
    viewpoint.up = up;
    viewpoint.fieldOfView = 50.0f;
    // Goes through the camera and back, as the record holds two direction vectors and the camera
    // one rotation. An error in one conversion shows in the camera's axes, one in the other shows
    // in the record that comes back.
    const kvCamera camera = kvHostViewService::toCamera(viewpoint);
    QVERIFY(fuzzyEqual(camera.position(), position));
    QVERIFY(fuzzyEqual(camera.forward(), direction));
    QVERIFY(fuzzyEqual(camera.up(), up));
    QCOMPARE(camera.verticalFov(), 50.0f);
    const kvdReviewViewpoint back = kvHostViewService::toViewpoint(camera);
    QVERIFY(back.valid);
    QVERIFY(fuzzyEqual(back.direction, direction));
    QVERIFY(fuzzyEqual(back.up, up));
    QCOMPARE(back.fieldOfView, 50.0f);
}

void tst_ReviewView::unusableViewpointsKeepTheCamera()
{
    const kvCamera fallback(QVector3D(1, 2, 3), QQuaternion::fromAxisAndAngle(0, 1, 0, 20), 45.0f);
    // The valid flag is left unset although position and direction are usable: the flag alone
    // decides that the fallback is taken.
    kvdReviewViewpoint invalid;
    invalid.position = QVector3D(100, 0, 0);
    invalid.direction = QVector3D(0, 0, -1);
    QCOMPARE(kvHostViewService::toCamera(invalid, fallback).position(), fallback.position());
    kvdReviewViewpoint noDirection = invalid;
    noDirection.valid = true;
    // Marked valid, but a zero direction cannot be normalised into a line of sight, so this too
    // gives the fallback.
    noDirection.direction = QVector3D();
    QCOMPARE(kvHostViewService::toCamera(noDirection, fallback).position(), fallback.position());
    // An up along the direction still gives a camera that looks that way.
    kvdReviewViewpoint down = invalid;
    down.valid = true;
    down.direction = QVector3D(0, -1, 0);
    // With up along the direction their cross product is zero and no sideways axis follows from
    // it, so another up has to be chosen. The check below asks only that it is square to the line
    // of sight, not which one it is.
    down.up = QVector3D(0, -1, 0);
    // No perspective view can be 1000 degrees high; the angle is limited to 150 at most instead of
    // the viewpoint being dropped.
    down.fieldOfView = 1000.0f;
    const kvCamera camera = kvHostViewService::toCamera(down, fallback);
    QVERIFY(fuzzyEqual(camera.forward(), QVector3D(0, -1, 0)));
    QVERIFY(qAbs(QVector3D::dotProduct(camera.up(), camera.forward())) < 1e-3f);
    QVERIFY(camera.verticalFov() <= 150.0f);
}

void tst_ReviewView::snapshotsAreBounded_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QSize>("result");
    QTest::newRow("small stays") << QSize(400, 300) << QSize(800, 600) << QSize(400, 300);
    // The smaller of the two ratios decides: 800/1600 = 0.5 against 600/600 = 1, so 1600 by 600
    // becomes 800 by 300 and keeps its shape.
    QTest::newRow("wide shrinks") << QSize(1600, 600) << QSize(800, 600) << QSize(800, 300);
    // Here the height decides: 600/2000 = 0.3 gives 300 by 600.
    QTest::newRow("tall shrinks") << QSize(1000, 2000) << QSize(800, 600) << QSize(300, 600);
    // With no room the result is a null image, whose size Qt reports as 0 by 0.
    QTest::newRow("no room") << QSize(100, 100) << QSize(0, 0) << QSize(0, 0);
}

void tst_ReviewView::snapshotsAreBounded()
{
    QFETCH(QSize, image);
    QFETCH(QSize, maximum);
    QFETCH(QSize, result);
    QImage picture(image, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QImage bounded = kvHostViewService::bounded(picture, maximum);
    QCOMPARE(bounded.size(), result);
    // A null image has no pixel to read. For the others one colour throughout stays the same under
    // any smoothing, so the centre shows that the picture was really carried over.
    if (!bounded.isNull())
        QCOMPARE(bounded.pixelColor(bounded.width() / 2, bounded.height() / 2), QColor(Qt::blue));
}

QTEST_MAIN(tst_ReviewView)
#include "tst_reviewview.moc"
