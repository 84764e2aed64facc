// The plain rules of presence, without a window or a session: fading by
// distance, who is left out in a shared room, the playback of a pose stream,
// what is drawn for whom, the pose on the wire, the followers' notice and
// the starting view of the command line.
#include "kvHostCommandLine.h"
#include "kvPoseInterpolator.h"
#include "kvPresenceController.h"
#include "kvPresenceDrawing.h"
#include "kvPresenceOverlay.h"
#include "kvPresenceRules.h"
#include "kvSceneRenderer.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// Builds a camera with no rotation, so it looks along -Z. Tests that only care about movement can
// then read the x of a played-back pose as a distance in millimetres.
kvCamera at(float x, float y = 0, float z = 0)
{
    return kvCamera(QVector3D(x, y, z), QQuaternion());
}

// The defaults describe the common case: the same project CRC, 7, puts everyone in the same scene,
// and no headset and no room means the shared-room rule hides no one. A test passes crc, hmd or
// room only when that rule is what it checks.
kvdSessionUser user(quint32 id, const QString& name, const QColor& color, quint32 crc = 7, bool hmd = false,
                    const QString& room = QString())
{
    kvdSessionUser u;
    u.setUserId(id);
    u.setUserName(name);
    u.setUserColor(color);
    u.setProjectCRC(crc);
    u.setIsHmd(hmd);
    u.setRoom(room);
    return u;
}
} // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data fills the table for the
// slot of the same name, which then runs once for each row, so the two names must stay in step and
// the columns must match the QFETCH types.
class tst_PresenceRules : public QObject
{
    Q_OBJECT
private slots:
    void fading_data();
    void fading();
    void sharedRoomHidesHeadsets_data();
    void sharedRoomHidesHeadsets();

    void playbackRunsBetweenThePoses();
    void playbackHasNoStepsUnderJitter();
    void aPoseAfterAPauseGlidesOn();
    void approachIsTheSameAtAnyFrameRate();

    void farMarkersKeepAVisibleSize();
    void markersAreSizedForTheScene_data();
    void markersAreSizedForTheScene();
    void clipPlanesTakeInTheOthers();

    void othersAreDrawnInTheirColourFadedByDistance();
    void anotherSceneIsDimmedAndSaidSo();
    void headsetsInTheSameRoomAreLeftOutButNotTheirPointer();
    void theOwnPointerStartsInSight();
    void aLineOfSightEndsOnTheModelOrIsShort();
    void aLostConnectionGreysEveryone();
    void plateTextIsBlackOrWhiteByLightness_data();
    void plateTextIsBlackOrWhiteByLightness();
    void edgeMarkersPointWhereTheyAre_data();
    void edgeMarkersPointWhereTheyAre();
    void platesStandAboveTheAvatarAndClicksFindThem();

    void posesCarryTheCamera();
    void followersAreNamed_data();
    void followersAreNamed();
    void startingViewIsParsed_data();
    void startingViewIsParsed();
};

void tst_PresenceRules::fading_data()
{
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("opaque");
    QTest::addColumn<float>("transparent");
    QTest::addColumn<float>("expected");
    // NaN and infinity stand for distances that could not be worked out. They must come out as a
    // definite opacity, because NaN would otherwise carry on into drawing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("beyond the opaque distance") << 5000.0f << 1000.0f << 400.0f << 1.0f;
    QTest::newRow("at the opaque distance") << 1000.0f << 1000.0f << 400.0f << 1.0f;
    // The fade is linear between the two limits: (700 - 400) / (1000 - 400) = 0.5. The next row
    // gives 150 / 600 = 0.25.
    QTest::newRow("half way") << 700.0f << 1000.0f << 400.0f << 0.5f;
    QTest::newRow("a quarter of the way") << 550.0f << 1000.0f << 400.0f << 0.25f;
    QTest::newRow("at the transparent distance") << 400.0f << 1000.0f << 400.0f << 0.0f;
    QTest::newRow("nearer than the transparent distance") << 100.0f << 1000.0f << 400.0f << 0.0f;
    QTest::newRow("on the camera") << 0.0f << 1000.0f << 400.0f << 0.0f;
    // Swapped limits behave as if they had been given in order: the larger one is the opaque
    // distance. At 700 between 400 and 1000 the result is 0.5 as before, not an inverted fade.
    QTest::newRow("wrong order: far") << 1200.0f << 400.0f << 1000.0f << 1.0f;
    QTest::newRow("wrong order: at the larger") << 1000.0f << 400.0f << 1000.0f << 1.0f;
    QTest::newRow("wrong order: between") << 700.0f << 400.0f << 1000.0f << 0.5f;
    QTest::newRow("wrong order: at the smaller") << 400.0f << 400.0f << 1000.0f << 0.0f;
    QTest::newRow("wrong order: near") << 300.0f << 400.0f << 1000.0f << 0.0f;
    // With equal limits there is no span to divide by, so the fade becomes a step. The limit
    // itself still belongs to the transparent side: 500 gives 0 and 501 gives 1.
    QTest::newRow("equal: just nearer") << 499.0f << 500.0f << 500.0f << 0.0f;
    QTest::newRow("equal: at") << 500.0f << 500.0f << 500.0f << 0.0f;
    QTest::newRow("equal: just beyond") << 501.0f << 500.0f << 500.0f << 1.0f;
    QTest::newRow("both zero") << 1.0f << 0.0f << 0.0f << 1.0f;
    // The opaque setting of -100 becomes 0, which leaves the limits 0 and 400 in the wrong order.
    // They are then swapped, and 200 lies half way between them. Clamping therefore has to come
    // before ordering.
    QTest::newRow("negative distance counts as 0") << 200.0f << -100.0f << 400.0f << 0.5f;
    QTest::newRow("unknown distance setting counts as 0") << 200.0f << nan << 400.0f << 0.5f;
    // A distance that is not a number shows the person fully. Comparisons with NaN are false, so
    // this result depends on how the conditions are written and can flip when they are rearranged.
    QTest::newRow("unknown distance: far") << nan << 1000.0f << 400.0f << 1.0f;
    QTest::newRow("infinitely far") << inf << 1000.0f << 400.0f << 1.0f;
}

void tst_PresenceRules::fading()
{
    QFETCH(float, distance);
    QFETCH(float, opaque);
    QFETCH(float, transparent);
    QFETCH(float, expected);
    // QCOMPARE compares floats by relative difference, so a row that expects 0 passes only with
    // exactly 0, not with a tiny remainder.
    QCOMPARE(kvPresenceRules::fadeOpacity(distance, opaque, transparent), expected);
}

void tst_PresenceRules::sharedRoomHidesHeadsets_data()
{
    QTest::addColumn<bool>("localHmd");
    QTest::addColumn<QString>("localRoom");
    QTest::addColumn<bool>("otherHmd");
    QTest::addColumn<QString>("otherRoom");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("both in headsets, same room") << true << "Lab" << true << "Lab" << true;
    // Room names are compared without case and without the spaces around them, so " lab" and "LAB
    // " are one room.
    QTest::newRow("same room written differently") << true << " lab" << true << "LAB " << true;
    QTest::newRow("other rooms") << true << "Lab" << true << "Office" << false;
    QTest::newRow("I sit at a desk") << false << "Lab" << true << "Lab" << false;
    QTest::newRow("they sit at a desk") << true << "Lab" << false << "Lab" << false;
    // Two empty names do not count as the same room. Otherwise all headset users who never entered
    // a room would vanish from each other's view.
    QTest::newRow("no room named") << true << "" << true << "" << false;
    // Blanks have to be trimmed before the test for an empty name, or a name of spaces would pass
    // as a room.
    QTest::newRow("blank room") << true << "  " << true << " " << false;
}

void tst_PresenceRules::sharedRoomHidesHeadsets()
{
    QFETCH(bool, localHmd);
    QFETCH(QString, localRoom);
    QFETCH(bool, otherHmd);
    QFETCH(QString, otherRoom);
    QFETCH(bool, hidden);
    QCOMPARE(kvPresenceRules::hiddenInSharedRoom(localHmd, localRoom, otherHmd, otherRoom), hidden);
}

void tst_PresenceRules::playbackRunsBetweenThePoses()
{
    // The argument is the playback delay in milliseconds. It keeps the playback behind the newest
    // pose, so there is usually a later pose to move towards.
    kvPoseInterpolator motion(50);
    // With no pose added yet the result is a default camera, not an error. Callers that must not
    // show it ask isEmpty() first.
    QCOMPARE(motion.at(0).position(), kvCamera().position());
    motion.add(0, at(0));
    // One pose: shown as it is.
    QCOMPARE(motion.at(10).position().x(), 0.0f);
    motion.add(33, at(33));
    motion.add(66, at(66));
    // 50 ms late: at 83 ms the playback is at 33 ms, at 100 half way to 66.
    QCOMPARE(motion.at(83).position().x(), 33.0f);
    // The playback time is 100 - 50 = 50 ms, which lies 17 of 33 ms into the step from 33 to 66,
    // so x is 33 + 17 = 50.
    QVERIFY(qAbs(motion.at(100).position().x() - 50.0f) < 1e-3f);
    // Settled means that the delayed playback has reached the newest pose. At 100 ms it is at 50
    // of 66, so there is still movement to draw; at 116 ms it has arrived.
    QVERIFY(!motion.isSettled(100));
    QCOMPARE(motion.at(116).position().x(), 66.0f);
    QVERIFY(motion.isSettled(116));
    // It never runs past the newest pose.
    QCOMPARE(motion.at(1000).position().x(), 66.0f);
    // Orientation and field of view move along too.
    kvPoseInterpolator turning(50);
    // At 70 ms the playback is at 20 ms, half way between the poses at 0 and 40. That gives a turn
    // of 45 degrees and a field of view of (40 + 60) / 2 = 50.
    turning.add(0, kvCamera(QVector3D(), QQuaternion(), 40));
    turning.add(40, kvCamera(QVector3D(), QQuaternion::fromAxisAndAngle(0, 1, 0, 90), 60));
    const kvCamera half = turning.at(70);
    QVERIFY(
        kvCamera::isClose(half, kvCamera(QVector3D(), QQuaternion::fromAxisAndAngle(0, 1, 0, 45), 50), 1e-3f, 0.01f));
}

void tst_PresenceRules::playbackHasNoStepsUnderJitter()
{
    // Someone moves steadily at 1 mm per ms; their poses leave every 33 ms
    // and arrive 0 to 30 ms late. Drawn every 16 ms, the avatar moves ahead
    // at every frame, by no more than the gap between two poses allows.
    kvPoseInterpolator motion(50);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same delays on
    // every run and platform, so a failure can be repeated.
    quint32 seed = 12345;
    auto jitter = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The higher bits are used because the low bits of such a generator repeat after short
        // periods. The remainder by 31 gives delays from 0 to 30 ms.
        return qint64((seed >> 16) % 31);
    };
    std::vector<std::pair<qint64, float>> arrivals;
    for (int i = 0; i < 60; ++i) {
        const qint64 sent = i * 33;
        // Each entry pairs the arrival time with the position at sending, which at 1 mm per ms
        // equals the sending time. A pose sent at 66 with a delay of 20 becomes (86, 66).
        arrivals.emplace_back(sent + jitter(), float(sent));
    }
    std::sort(arrivals.begin(), arrivals.end());
    // The -1 marks that no frame has been drawn yet. Real positions start at 0, so the first one
    // passes the check for going backwards and is not counted as a step.
    float previous = -1.0f;
    float largestStep = 0.0f;
    std::size_t next = 0;
    for (qint64 frame = 0; frame < 60 * 33; frame += 16) {
        // All poses that have arrived by this frame are added before the frame is drawn. Two can
        // fall into one frame, since arrivals may be as little as 33 - 30 = 3 ms apart.
        while (next < arrivals.size() && arrivals[next].first <= frame) {
            // The interpolator is given the arrival time, not the sending time, so the jitter is
            // still in its input and the smoothing has to cope with it.
            motion.add(arrivals[next].first, at(arrivals[next].second));
            ++next;
        }
        // The first pose may arrive after frame 0. Until then there is only the default camera,
        // which is not a position of this person.
        if (motion.isEmpty())
            continue;
        const float x = motion.at(frame).position().x();
        QVERIFY2(x >= previous,
                 qPrintable(QStringLiteral("backwards at %1 ms: %2 after %3").arg(frame).arg(x).arg(previous)));
        if (previous >= 0.0f)
            largestStep = std::max(largestStep, x - previous);
        previous = x;
    }
    // Showing each pose as it arrives leaps by more than 60 mm in a frame.
    QVERIFY2(largestStep <= 40.0f, qPrintable(QString::number(largestStep)));
    // Guards against a playback that passes the other checks by standing still or lagging behind.
    // The last frame is at 1968 ms; less 50 ms of playback delay and up to 30 ms of jitter, about
    // 1888 mm are due.
    QVERIFY(previous > 1800.0f);
}

void tst_PresenceRules::aPoseAfterAPauseGlidesOn()
{
    kvPoseInterpolator motion(50);
    motion.add(0, at(0));
    motion.add(33, at(100));
    QCOMPARE(motion.at(500).position().x(), 100.0f);
    // A second later a pose far away: the avatar leaves from where it stood,
    // and reaches it within the delay.
    motion.add(1000, at(400));
    // At 1000 ms the playback is at 950 ms. Interpolating straight from the pose at 33 ms to the
    // one at 1000 ms would give about 384 here, a leap of 284 mm in one frame. The old pose has to
    // hold until the glide begins.
    QCOMPARE(motion.at(1000).position().x(), 100.0f);
    const float between = motion.at(1025).position().x();
    QVERIFY2(between > 100.0f && between < 400.0f, qPrintable(QString::number(between)));
    // The glide takes the 50 ms of the delay, from 1000 to 1050 ms, however long the pause was.
    QCOMPARE(motion.at(1050).position().x(), 400.0f);
    motion.clear();
    // After clear() there is nothing left to play, and an empty interpolator counts as settled, so
    // it gives no reason to go on drawing frames.
    QVERIFY(motion.isEmpty());
    QVERIFY(motion.isSettled(0));
}

void tst_PresenceRules::approachIsTheSameAtAnyFrameRate()
{
    const kvCamera from = at(0);
    const kvCamera to = kvCamera(QVector3D(1000, 0, 0), QQuaternion::fromAxisAndAngle(0, 1, 0, 60), 30);
    // Each result is fed back as the next start, as a frame loop would do: ten steps of 0.01 s
    // here against one step of 0.1 s below. A fixed share per frame would make the two differ.
    kvCamera fine = from;
    for (int i = 0; i < 10; ++i)
        fine = kvPoseInterpolator::approach(fine, to, 0.01f, 0.06f);
    const kvCamera coarse = kvPoseInterpolator::approach(from, to, 0.1f, 0.06f);
    QVERIFY(kvCamera::isClose(fine, coarse, 0.5f, 0.05f));
    // Part of the way, never past it.
    QVERIFY(coarse.position().x() > 700.0f && coarse.position().x() < 1000.0f);
    // A very long frame, such as after a stall, must end at the target and not overshoot it.
    QVERIFY(kvPoseInterpolator::approach(from, to, 100.0f, 0.06f).position().x() <= 1000.0f);
    // No time constant: there at once; no time: where it was.
    QVERIFY(kvCamera::isClose(kvPoseInterpolator::approach(from, to, 0.01f, 0.0f), to, 1e-3f, 1e-3f));
    // A frame that took no time must leave the camera unmoved, even when the time constant is set.
    QVERIFY(kvCamera::isClose(kvPoseInterpolator::approach(from, to, 0.0f, 0.06f), from, 1e-3f, 1e-3f));
}

void tst_PresenceRules::farMarkersKeepAVisibleSize()
{
    // Near: its own size. Far: at least 28 of 300 pixels.
    QCOMPARE(kvSceneRenderer::visibleSize(10.0f, 100.0f, 45.0f, 300.0f, 28.0f), 10.0f);
    const float far = kvSceneRenderer::visibleSize(10.0f, 10000.0f, 45.0f, 300.0f, 28.0f);
    // The height the view covers at that depth, 2 * 10000 * tan(22.5 degrees), about 8284.
    // Dividing the size by it and multiplying by 300 turns it back into pixels; the size itself is
    // about 773.
    const float visible = 2.0f * 10000.0f * std::tan(qDegreesToRadians(22.5f));
    QVERIFY(qAbs(far / visible * 300.0f - 28.0f) < 0.01f);
    // Behind the camera or with no viewport: its own size.
    QCOMPARE(kvSceneRenderer::visibleSize(10.0f, -50.0f, 45.0f, 300.0f, 28.0f), 10.0f);
    // A viewport height of 0 occurs before the first layout and must not be divided by.
    QCOMPARE(kvSceneRenderer::visibleSize(10.0f, 500.0f, 45.0f, 0.0f, 28.0f), 10.0f);
}

void tst_PresenceRules::markersAreSizedForTheScene_data()
{
    // The shape and its label take their size from here: a camera at the
    // origin with a 45 degree field of view, the marker `depth` in front.
    QTest::addColumn<float>("sceneRadius"); // 0: no scene
    QTest::addColumn<float>("depth");
    QTest::addColumn<float>("viewportHeight");
    QTest::addColumn<float>("expected");
    // What 28 pixels of that viewport cover at that depth.
    auto pixels28 = [](float depth, float height) {
        // The same perspective arithmetic as the renderer's, worked out independently: at depth
        // 100000 and height 300 it gives about 7732, at height 600 half of that.
        return 2.0f * depth * std::tan(qDegreesToRadians(22.5f)) * 28.0f / height;
    };
    // 6 % of 1000 is 60, well above the 7.7 units that 28 pixels cover at this depth, so the size
    // in the scene counts.
    QTest::newRow("near: 6 % of the scene's radius") << 1000.0f << 100.0f << 300.0f << 60.0f;
    QTest::newRow("near, no scene: as for a radius of 500") << 0.0f << 100.0f << 300.0f << 30.0f;
    // 6 % of 5 is 0.3 and 28 pixels cover less than 0.1 at depth 1, so the lower limit of 1
    // decides.
    QTest::newRow("a tiny scene: at least a millimetre") << 5.0f << 1.0f << 300.0f << 1.0f;
    QTest::newRow("far: 28 pixels tall") << 1000.0f << 100000.0f << 300.0f << pixels28(100000.0f, 300.0f);
    QTest::newRow("far in a taller viewport: still 28 of its pixels")
        << 1000.0f << 100000.0f << 600.0f << pixels28(100000.0f, 600.0f);
    // A negative depth has no size on the screen. Used unchecked, it would give a negative pixel
    // size.
    QTest::newRow("behind the camera: its size in the scene") << 1000.0f << -5000.0f << 300.0f << 60.0f;
    QTest::newRow("no viewport yet") << 1000.0f << 100000.0f << 0.0f << 60.0f;
}

void tst_PresenceRules::markersAreSizedForTheScene()
{
    QFETCH(float, sceneRadius);
    QFETCH(float, depth);
    QFETCH(float, viewportHeight);
    QFETCH(float, expected);
    kvSceneModel scene;
    // The box extends along x only, so half its diagonal is exactly sceneRadius and the expected 6
    // % can be read from the table.
    scene.bounds = kvBounds(QVector3D(-sceneRadius, 0, 0), QVector3D(sceneRadius, 0, 0));
    const kvCamera camera(QVector3D(0, 0, 0), QQuaternion(), 45.0f);
    // The camera looks along -Z, so a positive depth becomes a negative z and the row with -5000
    // ends up behind it.
    const QVector3D position(0, 0, -depth);
    // Radius 0 is passed as a null scene, which must fall back to a default size and not be
    // dereferenced.
    const float size =
        kvSceneRenderer::markerSize(camera, position, sceneRadius > 0 ? &scene : nullptr, viewportHeight);
    QVERIFY2(qAbs(size - expected) <= expected * 1e-4f, qPrintable(QString::number(size)));
}

void tst_PresenceRules::clipPlanesTakeInTheOthers()
{
    const kvCamera camera(QVector3D(0, 0, 1000), QQuaternion());
    float nearPlane = 0, farPlane = 0;
    kvSceneRenderer::clipPlanes(camera, kvBounds(QVector3D(-100, -100, -100), QVector3D(100, 100, 100)), &nearPlane,
                                &farPlane);
    // Widening changes the planes in place, so the values for the scene alone are kept here for
    // comparing and for the reset below.
    const float sceneNear = nearPlane, sceneFar = farPlane;
    // Someone behind the camera changes nothing; someone far beyond the
    // scene and someone close in front of it widen the planes.
    kvSceneRenderer::widenClipPlanes(camera, {QVector3D(0, 0, 2000)}, 20.0f, &nearPlane, &farPlane);
    QCOMPARE(nearPlane, sceneNear);
    QCOMPARE(farPlane, sceneFar);
    kvSceneRenderer::widenClipPlanes(camera, {QVector3D(0, 0, -5000), QVector3D(0, 0, 900)}, 20.0f, &nearPlane,
                                     &farPlane);
    // The point at z -5000 is 6000 from the eye, and the 20 around it must fit as well, so the far
    // plane lies beyond 6000. The point at z 900 is 100 away, so the near plane comes to 80 or
    // closer.
    QVERIFY(farPlane > 6000.0f);
    QVERIFY(nearPlane <= 100.0f - 20.0f && nearPlane > 0.0f);
    // Someone on the camera does not pull the near plane to nothing.
    nearPlane = sceneNear;
    // Both planes are put back because widening only builds on what it is given; the last step
    // would otherwise start from planes that are already wide.
    farPlane = sceneFar;
    kvSceneRenderer::widenClipPlanes(camera, {QVector3D(0, 0, 999.9f)}, 20.0f, &nearPlane, &farPlane);
    // At a depth of 0.1 less the size of 20 the near plane would be negative. It stops at a
    // twentieth of the scene's near plane instead, which keeps the projection valid and some depth
    // precision.
    QVERIFY(nearPlane >= sceneNear * 0.05f - 1e-3f);
}

void tst_PresenceRules::othersAreDrawnInTheirColourFadedByDistance()
{
    kvPresenceDrawing::Person me;
    me.user = user(1, QStringLiteral("Ann"), Qt::green);
    me.pose = at(0);
    kvPresenceDrawing::Person bob{user(2, QStringLiteral("Bob"), QColor(0, 0, 255, 255)), at(700), false, {}};
    kvPresenceDrawing::Person cy{
        user(3, QStringLiteral("Cy"), QColor(255, 0, 0), 7, true, QStringLiteral("Lab")), at(0, 0, -3000), false, {}};
    // The own record among the others is not drawn.
    kvPresenceDrawing::Person self = me;
    const auto picture = kvPresenceDrawing::draw(me, {bob, self, cy}, 1000.0f, 400.0f);
    QCOMPARE(picture.markers.size(), std::size_t(2));
    // No pointers; each one's line of sight, a short ray with no model here.
    QCOMPARE(picture.lines.size(), std::size_t(2));
    // Neither of them points or sees a model, so their lines have the width of a line of sight and
    // no dot at the end.
    for (const kvViewLine& line : picture.lines) {
        QCOMPARE(line.width, kvPresenceDrawing::kSightWidth);
        QCOMPARE(line.markPixels, 0.0f);
    }
    QCOMPARE(picture.plates.size(), 2);
    QCOMPARE(picture.plates[0].name, QStringLiteral("Bob"));
    QVERIFY(picture.plates[0].state.isEmpty());
    QCOMPARE(picture.plates[0].color, QColor(0, 0, 255));
    QCOMPARE(picture.plates[1].name, QStringLiteral("Cy"));
    const kvViewMarker& b = picture.markers[0];
    // The name is on the plate, so a label on the marker as well would show it twice.
    QVERIFY(b.label.isEmpty());
    QCOMPARE(b.color, QColor(0, 0, 255));
    QCOMPARE(b.shape, kvViewMarker::Shape::Camera);
    QCOMPARE(b.pose.position(), QVector3D(700, 0, 0));
    // Bob is 700 away with limits 1000 and 400, so he is at (700 - 400) / 600 = 0.5. Cy is 3000
    // away and stays opaque.
    QCOMPARE(b.opacity, 0.5f);
    const kvViewMarker& c = picture.markers[1];
    QCOMPARE(c.shape, kvViewMarker::Shape::Headset);
    QCOMPARE(c.opacity, 1.0f);
}

void tst_PresenceRules::anotherSceneIsDimmedAndSaidSo()
{
    // The CRCs 7 and 8 make the scenes differ. Bob stands 5000 away, beyond the opaque distance,
    // so any loss of opacity comes from the dimming alone.
    kvPresenceDrawing::Person me{user(1, QStringLiteral("Ann"), Qt::green, 7), at(0), false, {}};
    kvPresenceDrawing::Person bob{user(2, QStringLiteral("Bob"), QColor(0, 0, 255), 8), at(5000), true,
                                  QVector3D(10, 0, 0)};
    const auto picture = kvPresenceDrawing::draw(me, {bob}, 1000.0f, 400.0f);
    QCOMPARE(picture.markers.size(), std::size_t(1));
    const kvViewMarker& b = picture.markers.front();
    // The avatar is dimmed, its plate is not: the name in full colour and
    // the state on a line of its own.
    QCOMPARE(picture.plates.size(), 1);
    QCOMPARE(picture.plates.front().name, QStringLiteral("Bob"));
    QCOMPARE(picture.plates.front().state, kvPresenceDrawing::stateLine(true));
    QVERIFY(!picture.plates.front().state.isEmpty());
    QCOMPARE(picture.plates.front().color, QColor(0, 0, 255));
    QCOMPARE(picture.plates.front().opacity, 1.0f);
    QCOMPARE(b.color, kvPresenceDrawing::dimmed(QColor(0, 0, 255)));
    // The dimmed colour has to differ from the full one and still be recognisable as the person's
    // own, so blue must stay stronger than red.
    QVERIFY(b.color != QColor(0, 0, 255) && b.color.blue() > b.color.red());
    QCOMPARE(b.opacity, kvPresenceDrawing::kDimmedOpacity);
    // Their pointer is dimmed the same way.
    QCOMPARE(picture.lines.size(), std::size_t(1));
    QCOMPARE(picture.lines.front().color, b.color);
    QCOMPARE(picture.lines.front().opacity, kvPresenceDrawing::kDimmedOpacity);
    // With no scene on either side the scenes do not differ.
    QVERIFY(!kvPresenceDrawing::hasOtherScene(user(1, "A", Qt::red, 0), user(2, "B", Qt::red, 0)));
    // A CRC of 0 means no scene is loaded. One side without a scene and one with do differ; two
    // without do not.
    QVERIFY(kvPresenceDrawing::hasOtherScene(user(1, "A", Qt::red, 0), user(2, "B", Qt::red, 5)));
}

void tst_PresenceRules::headsetsInTheSameRoomAreLeftOutButNotTheirPointer()
{
    kvPresenceDrawing::Person me{
        user(1, QStringLiteral("Ann"), Qt::green, 7, true, QStringLiteral("Lab")), at(0), false, {}};
    kvPresenceDrawing::Person near{user(2, QStringLiteral("Bob"), Qt::blue, 7, true, QStringLiteral("Lab")), at(2000),
                                   true, QVector3D(0, 0, -100)};
    kvPresenceDrawing::Person away{
        user(3, QStringLiteral("Cy"), Qt::red, 7, true, QStringLiteral("Home")), at(3000), false, {}};
    const auto picture = kvPresenceDrawing::draw(me, {near, away}, 1000.0f, 400.0f);
    // Bob can be seen in the real room, so his avatar and plate are left out. Cy also wears a
    // headset, but in another room, and is drawn.
    QCOMPARE(picture.markers.size(), std::size_t(1));
    QCOMPARE(picture.plates.size(), 1);
    QCOMPARE(picture.plates.front().name, QStringLiteral("Cy"));
    // What Bob points at is not in the room: it is drawn (beside Cy's line of sight).
    QCOMPARE(picture.lines.size(), std::size_t(2));
    const kvViewLine& pointer = picture.lines.front();
    QCOMPARE(pointer.width, kvPresenceDrawing::kPointerWidth);
    QCOMPARE(pointer.from, QVector3D(2000, 0, 0));
    QCOMPARE(pointer.to, QVector3D(0, 0, -100));
    QCOMPARE(pointer.color, QColor(Qt::blue));
}

void tst_PresenceRules::theOwnPointerStartsInSight()
{
    const kvCamera camera(QVector3D(0, 0, 1000), QQuaternion());
    // The pointer aims at the centre of the view. A line that started at the eye would be seen
    // exactly end-on, as a single dot.
    kvPresenceDrawing::Person me{user(1, QStringLiteral("Ann"), QColor(0, 200, 0)), camera, true, QVector3D(0, 0, 0)};
    const auto picture = kvPresenceDrawing::draw(me, {}, 1000.0f, 400.0f);
    QVERIFY(picture.markers.empty());
    QCOMPARE(picture.lines.size(), std::size_t(1));
    const kvViewLine& line = picture.lines.front();
    QCOMPARE(line.to, QVector3D(0, 0, 0));
    QCOMPARE(line.color, QColor(0, 200, 0));
    // The line's start is in front of the eye, in the lower right of the view.
    QPointF where;
    // Screen y grows downwards, so the lower right of 400 x 300 means large x and large y. The
    // line's start must also be inside the view, or it would seem to come from nowhere.
    QVERIFY(camera.project(line.from, QSizeF(400, 300), &where));
    QVERIFY2(where.x() > 250 && where.x() < 400 && where.y() > 200 && where.y() < 300,
             qPrintable(QStringLiteral("%1, %2").arg(where.x()).arg(where.y())));
}

void tst_PresenceRules::aLineOfSightEndsOnTheModelOrIsShort()
{
    kvPresenceDrawing::Person me{user(1, QStringLiteral("Ann"), Qt::green), at(0), false, {}};
    kvPresenceDrawing::Person bob{user(2, QStringLiteral("Bob"), Qt::blue), at(1000), false, {}};
    // draw() does not work out this size itself; it comes with the person. The length of the sight
    // ray and the height of the plate both scale with it.
    bob.markerSize = 40.0f;
    bob.seesModel = true;
    bob.sight = QVector3D(1000, 0, -500);
    auto picture = kvPresenceDrawing::draw(me, {bob}, 1000.0f, 400.0f);
    QCOMPARE(picture.lines.size(), std::size_t(1));
    QCOMPARE(picture.lines.front().from, QVector3D(1000, 0, 0));
    QCOMPARE(picture.lines.front().to, QVector3D(1000, 0, -500));
    QCOMPARE(picture.lines.front().markPixels, kvPresenceDrawing::kSightMarkPixels);
    // Looking past the model: a ray ahead of them, without a dot.
    bob.seesModel = false;
    picture = kvPresenceDrawing::draw(me, {bob}, 1000.0f, 400.0f);
    QCOMPARE(picture.lines.size(), std::size_t(1));
    // The sight point set above is still in the record but must be ignored once seesModel is
    // false. The ray runs along Bob's own view direction, -Z, for a multiple of his marker size.
    QCOMPARE(picture.lines.front().to, QVector3D(1000, 0, -40.0f * kvPresenceDrawing::kSightRayShapes));
    QCOMPARE(picture.lines.front().markPixels, 0.0f);
    // The plate stands above the shape.
    QCOMPARE(picture.plates.front().plateAnchor, QVector3D(1000, 40.0f * 0.8f, 0));
}

void tst_PresenceRules::aLostConnectionGreysEveryone()
{
    kvPresenceDrawing::Person me{user(1, QStringLiteral("Ann"), Qt::green), at(0), true, QVector3D(0, 0, -10)};
    kvPresenceDrawing::Person bob{user(2, QStringLiteral("Bob"), Qt::blue), at(5000), true, QVector3D(10, 0, 0)};
    kvPresenceDrawing::Options options;
    options.stale = true;
    // This overload takes the options as a whole, while the tests above pass the two fade
    // distances directly.
    const auto picture = kvPresenceDrawing::draw(me, {bob}, options);
    QCOMPARE(picture.markers.front().color, kvPresenceDrawing::staleColor());
    QVERIFY(picture.markers.front().opacity < 1.0f);
    QCOMPARE(picture.plates.front().color, kvPresenceDrawing::staleColor());
    // The own pointer is recognised by where it starts and left out of the check, since the rule
    // here is about the others, whose data is no longer fresh.
    for (const kvViewLine& line : picture.lines)
        if (line.from != kvPresenceDrawing::localPointerOrigin(me.pose, me.pointer))
            QCOMPARE(line.color, kvPresenceDrawing::staleColor());
    // Not stale: in their colour again.
    QCOMPARE(kvPresenceDrawing::draw(me, {bob}, kvPresenceDrawing::Options()).markers.front().color, QColor(Qt::blue));
}

void tst_PresenceRules::plateTextIsBlackOrWhiteByLightness_data()
{
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("text");
    QTest::newRow("yellow") << QColor(Qt::yellow) << QColor(Qt::black);
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    // Orange is a mixed case: the green part makes it light enough for black text although blue is
    // 0.
    QTest::newRow("the palette's orange") << QColor(0xFB, 0x8C, 0x00) << QColor(Qt::black);
    QTest::newRow("navy") << QColor(0, 0, 128) << QColor(Qt::white);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
    // Pure blue and yellow both have a channel at full strength, yet they need opposite text. The
    // channels must be weighted by how light they look, not judged by the strongest one.
    QTest::newRow("pure blue") << QColor(Qt::blue) << QColor(Qt::white);
    QTest::newRow("dark red") << QColor(139, 0, 0) << QColor(Qt::white);
    // An invalid QColor reports 0 for red, green and blue, so without a check of its own it would
    // be treated as black and get white text.
    QTest::newRow("invalid as white") << QColor() << QColor(Qt::black);
}

void tst_PresenceRules::plateTextIsBlackOrWhiteByLightness()
{
    QFETCH(QColor, fill);
    QFETCH(QColor, text);
    QCOMPARE(kvPresenceOverlay::textColorOn(fill), text);
}

void tst_PresenceRules::edgeMarkersPointWhereTheyAre_data()
{
    QTest::addColumn<QVector3D>("point");
    QTest::addColumn<bool>("offScreen");
    QTest::addColumn<QString>("edge"); // left, right, top, bottom
    // The camera at the origin looks along -Z, 800 × 600 pixels.
    QTest::newRow("in view") << QVector3D(0, 0, -1000) << false << "";
    // At depth 1000 the view reaches about 552 to each side and 414 up and down, so 5000 is well
    // outside.
    QTest::newRow("far right") << QVector3D(5000, 0, -1000) << true << "right";
    QTest::newRow("far left") << QVector3D(-5000, 0, -1000) << true << "left";
    QTest::newRow("high above") << QVector3D(0, 5000, -1000) << true << "top";
    QTest::newRow("below") << QVector3D(0, -5000, -1000) << true << "bottom";
    // Dividing by a negative depth mirrors the point: -500 / -1000 would land on the right. The
    // side has to be corrected, or the marker would send the user the wrong way round.
    QTest::newRow("behind, to the left") << QVector3D(-500, 0, 1000) << true << "left";
    QTest::newRow("behind, to the right") << QVector3D(500, 0, 1000) << true << "right";
}

void tst_PresenceRules::edgeMarkersPointWhereTheyAre()
{
    QFETCH(QVector3D, point);
    QFETCH(bool, offScreen);
    QFETCH(QString, edge);
    const kvCamera camera(QVector3D(), QQuaternion(), 45.0f);
    const QSizeF viewport(800, 600);
    const float margin = kvPresenceOverlay::kEdgeMargin;
    QPointF at;
    float angle = 0.0f;
    QCOMPARE(kvPresenceOverlay::edgePoint(camera, viewport, point, margin, &at, &angle), offScreen);
    // Someone in view gets no edge marker, so the point and angle are not checked.
    if (!offScreen)
        return;
    const QMap<QString, bool> onEdge = {
        {"left", qAbs(at.x() - margin) < 0.5},
        {"right", qAbs(at.x() - (800 - margin)) < 0.5},
        {"top", qAbs(at.y() - margin) < 0.5},
        {"bottom", qAbs(at.y() - (600 - margin)) < 0.5},
    };
    // A misspelt edge name in the table is not in the map; value() then returns false and the row
    // fails.
    QVERIFY2(onEdge.value(edge), qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
    // The arrow points outward from the centre, towards the edge.
    const QPointF outward(std::cos(angle), std::sin(angle));
    const QPointF fromCentre = at - QPointF(400, 300);
    // A positive dot product means the arrow is within 90 degrees of the direction from the centre
    // to the marker. Both use screen coordinates with y downwards.
    QVERIFY(outward.x() * fromCentre.x() + outward.y() * fromCentre.y() > 0);
}

void tst_PresenceRules::platesStandAboveTheAvatarAndClicksFindThem()
{
    const kvCamera camera(QVector3D(), QQuaternion(), 45.0f);
    const QSizeF viewport(800, 600);
    kvPresenceOverlay::Person bob;
    bob.userId = 2;
    bob.name = QStringLiteral("Bob");
    bob.state = kvPresenceDrawing::stateLine(true);
    bob.color = Qt::blue;
    bob.position = QVector3D(0, 0, -1000);
    bob.plateAnchor = QVector3D(0, 40, -1000);
    bob.size = 50.0f;
    kvPresenceOverlay::Person cy = bob;
    cy.userId = 3;
    cy.name = QStringLiteral("Cy");
    cy.state.clear();
    // Only the position is moved; the plate anchor is still Bob's, in view. The edge marker must
    // therefore follow from the position.
    cy.position = QVector3D(8000, 0, -1000);
    const auto items = kvPresenceOverlay::layout(camera, viewport, {bob, cy}, QFont(), {QStringLiteral("Following")});
    // These point into items, so that list must stay unchanged for as long as they are used.
    const kvPresenceOverlay::Item* plate = nullptr;
    const kvPresenceOverlay::Item* edge = nullptr;
    const kvPresenceOverlay::Item* banner = nullptr;
    for (const kvPresenceOverlay::Item& item : items) {
        if (item.kind == kvPresenceOverlay::Item::Kind::Plate)
            plate = &item;
        if (item.kind == kvPresenceOverlay::Item::Kind::EdgeMarker)
            edge = &item;
        if (item.kind == kvPresenceOverlay::Item::Kind::Banner)
            banner = &item;
    }
    QVERIFY(plate && edge && banner);
    QCOMPARE(plate->userId, 2u);
    QCOMPARE(plate->lines, (QStringList{QStringLiteral("Bob"), kvPresenceDrawing::stateLine(true)}));
    QCOMPARE(plate->text, QColor(Qt::white));
    // Above the avatar, which is at the centre of the view.
    QVERIFY(plate->rect.bottom() < 300.0);
    QVERIFY(qAbs(plate->rect.center().x() - 400.0) < 1.0);
    QCOMPARE(edge->userId, 3u);
    QCOMPARE(edge->lines, QStringList{QStringLiteral("Cy")});
    QVERIFY(QRectF(0, 0, 800, 600).contains(edge->rect));
    QVERIFY(banner->rect.top() >= 0.0 && banner->rect.bottom() < 100.0);
    // Clicks: the plate, the edge marker, the avatar itself, and nothing.
    QCOMPARE(kvPresenceOverlay::hit(items, plate->rect.center()), 2u);
    QCOMPARE(kvPresenceOverlay::hit(items, edge->rect.center()), 3u);
    // Just below the centre there is no plate, so the avatar's own area answers: a size of 50 is
    // about 36 pixels here, reaching some 18 from the centre.
    QCOMPARE(kvPresenceOverlay::hit(items, QPointF(400, 302)), 2u);
    QCOMPARE(kvPresenceOverlay::hit(items, QPointF(100, 500)), 0u);
    // 0 means no one was hit, so it cannot serve as a user id. The banner belongs to no person and
    // yields 0 as well.
    QCOMPARE(kvPresenceOverlay::hit(items, banner->rect.center()), 0u);
    // Near the view's edge the plate stays whole inside it.
    kvPresenceOverlay::Person corner = cy;
    // This projects to about (16, 18), still in view, with the anchor at about y 3. A wide plate
    // centred above it would leave the view at the left and the top, so it has to be pushed back
    // in.
    corner.position = QVector3D(-530, 390, -1000);
    corner.plateAnchor = QVector3D(-530, 410, -1000);
    corner.name = QStringLiteral("A rather long name for a corner");
    bool plated = false;
    for (const kvPresenceOverlay::Item& item : kvPresenceOverlay::layout(camera, viewport, {corner}, QFont()))
        if (item.kind == kvPresenceOverlay::Item::Kind::Plate) {
            plated = true;
            QVERIFY(QRectF(0, 0, 800, 600).contains(item.rect));
        }
    // Without this the test would also pass if the layout dropped the plate, since the loop would
    // then check nothing.
    QVERIFY(plated);
    // Faded out entirely (too near): no plate, nothing to click.
    bob.opacity = 0.0f;
    QVERIFY(kvPresenceOverlay::hit(kvPresenceOverlay::layout(camera, viewport, {bob}, QFont()), QPointF(400, 300))
            == 0u);
}

void tst_PresenceRules::posesCarryTheCamera()
{
    const kvCamera camera(QVector3D(120.5f, -30, 2500), QQuaternion::fromAxisAndAngle(QVector3D(1, 2, 0.5f), 33), 52);
    const kvSessionPose pose = kvPresenceController::toPose(camera, true, QVector3D(1, 2, 3));
    // 120.5 has an exact binary form, so it survives the change from float to double unaltered and
    // can be compared directly.
    QCOMPARE(pose.position[0], 120.5);
    QCOMPARE(pose.fieldOfView, 52.0);
    QVERIFY(pose.pointing);
    QCOMPARE(pose.pointer[2], 3.0);
    QVERIFY(kvCamera::isClose(kvPresenceController::toCamera(pose), camera, 1e-3f, 1e-3f));
    // The quaternion on the wire is x, y, z, w.
    QCOMPARE(float(pose.orientation[3]), camera.orientation().scalar());
    QCOMPARE(float(pose.orientation[0]), camera.orientation().x());
    QVERIFY(!kvPresenceController::toPose(camera, false, QVector3D(1, 2, 3)).pointing);

    // What a peer may send that makes no camera: a zero quaternion looks
    // ahead, a quaternion of any length is a turn, an absurd field of view is held in range.
    kvSessionPose odd;
    odd.orientation = {{0, 0, 0, 0}};
    odd.fieldOfView = 0;
    // A zero quaternion has no length to normalise by, so it is treated as no turn at all.
    QCOMPARE(kvPresenceController::toCamera(odd).forward(), QVector3D(0, 0, -1));
    // The field of view is held between 1 and 179 degrees. At 0 or 180 the tangent of half the
    // angle gives 0 or grows without bound, and no projection can be built.
    QCOMPARE(kvPresenceController::toCamera(odd).verticalFov(), 1.0f);
    // Four components with only w set are no turn, here five times too long. After scaling to
    // length 1 the camera looks ahead.
    odd.orientation = {{0, 0, 0, 5}};
    odd.fieldOfView = 720;
    QCOMPARE(kvPresenceController::toCamera(odd).forward(), QVector3D(0, 0, -1));
    QCOMPARE(kvPresenceController::toCamera(odd).verticalFov(), 179.0f);
}

void tst_PresenceRules::followersAreNamed_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    // No followers gives an empty text, so a caller can tell that there is nothing to announce.
    QTest::newRow("no one") << QStringList() << QString();
    QTest::newRow("one") << QStringList{"Bob"} << "Bob is following your view";
    QTest::newRow("two") << QStringList{"Bob", "Cy"} << "Bob and Cy are following your view";
    // Commas separate all but the last two names, which are joined by "and" with no comma before
    // it. One name takes "is", more take "are".
    QTest::newRow("three") << QStringList{"Ann", "Bob", "Cy"} << "Ann, Bob and Cy are following your view";
}

void tst_PresenceRules::followersAreNamed()
{
    QFETCH(QStringList, names);
    QTEST(kvPresenceController::followersMessage(names), "text");
}

void tst_PresenceRules::startingViewIsParsed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("given");
    // The view is held as an int, which Qt's test table can store without registering the enum as
    // a type.
    QTest::addColumn<int>("view");
    QTest::newRow("none: isometric") << QStringList() << true << false << int(kvCamera::View::Isometric);
    QTest::newRow("front") << QStringList{"--view", "front"} << true << true << int(kvCamera::View::Front);
    QTest::newRow("back") << QStringList{"--view=back"} << true << true << int(kvCamera::View::Back);
    QTest::newRow("left") << QStringList{"--view", "left"} << true << true << int(kvCamera::View::Left);
    // View names are matched without regard to case, and the value may follow as its own argument
    // or after an equals sign.
    QTest::newRow("right") << QStringList{"--view", "Right"} << true << true << int(kvCamera::View::Right);
    QTest::newRow("top") << QStringList{"--view", "TOP"} << true << true << int(kvCamera::View::Top);
    QTest::newRow("bottom") << QStringList{"--view", "bottom"} << true << true << int(kvCamera::View::Bottom);
    QTest::newRow("iso") << QStringList{"--view", "iso"} << true << true << int(kvCamera::View::Isometric);
    QTest::newRow("isometric") << QStringList{"--view", "isometric"} << true << true << int(kvCamera::View::Isometric);
    // The scene's file name after the view must not be taken as part of the option or make the
    // parsing fail.
    QTest::newRow("with a scene") << QStringList{"--view", "top", "hall.glb"} << true << true
                                  << int(kvCamera::View::Top);
    // In the failing rows the last two columns are fillers; the test returns before reading them.
    QTest::newRow("unknown view") << QStringList{"--view", "sideways"} << false << false << 0;
    QTest::newRow("no name") << QStringList{"--view"} << false << false << 0;
    QTest::newRow("empty name") << QStringList{"--view="} << false << false << 0;
}

void tst_PresenceRules::startingViewIsParsed()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    // The parser expects the program's name first, as in argv. Without it the first real argument
    // would be skipped.
    arguments.prepend(QStringLiteral("kvhost"));
    kvHostCommandLine options;
    QString error;
    QCOMPARE(options.parse(arguments, &error), ok);
    // The message and the result must agree: a failure explains itself, and a success leaves no
    // text behind.
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    // A view left at its default and one asked for by name can have the same value, as with
    // isometric, so hasStartView is checked separately.
    QTEST(options.hasStartView, "given");
    QTEST(int(options.startView), "view");
}

// Creates the application object before the tests run, which the fonts used by the plate layout
// need. The moc file is included after it because the Q_OBJECT class is declared in this source
// and not in a header.
QTEST_MAIN(tst_PresenceRules)
#include "tst_presencerules.moc"
