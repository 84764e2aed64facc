/*
 * Checks kvRoundedRegion by asking which pixels the returned region contains, for several
 * rectangles and radii. The cases cover corners that must be cut, edge middles that must stay, the
 * depth of the arc on the diagonal, radii of zero and below, and the outer bounds. The data slot
 * fills a table and the slot of the same name runs once for each row, so the column names must
 * match in both.
 */
#include "kvRoundedRegion.h"

#include <QtTest>

class tst_RoundedRegion : public QObject
{
    Q_OBJECT
private slots:
    void cornersAreCutAndEdgesKept_data();
    void cornersAreCutAndEdgesKept();
    void cornerArcFollowsTheRadius();
    void zeroAndNegativeRadiusGiveThePlainRectangle();
    void regionStaysInsideTheRectangle();
};

void tst_RoundedRegion::cornersAreCutAndEdgesKept_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("radius");
    QTest::newRow("progress dialog size") << QRect(0, 0, 396, 92) << 6;
    QTest::newRow("offset rectangle") << QRect(10, 20, 50, 40) << 6;
    QTest::newRow("large radius") << QRect(0, 0, 100, 60) << 20;
    QTest::newRow("radius of one pixel") << QRect(0, 0, 30, 30) << 2;
}

void tst_RoundedRegion::cornersAreCutAndEdgesKept()
{
    QFETCH(QRect, rect);
    QFETCH(int, radius);
    const QRegion region = kvRoundedRegion(rect, radius);

    // QRect corners are the last pixels inside: for QRect(10, 20, 50, 40) bottomRight() is (59,
    // 59). A plain rectangle would contain all four, so these checks fail if nothing is cut.
    QVERIFY(!region.contains(rect.topLeft()));
    QVERIFY(!region.contains(rect.topRight()));
    QVERIFY(!region.contains(rect.bottomLeft()));
    QVERIFY(!region.contains(rect.bottomRight()));

    QVERIFY(region.contains(rect.center()));
    QVERIFY(region.contains(QPoint(rect.center().x(), rect.top())));
    QVERIFY(region.contains(QPoint(rect.center().x(), rect.bottom())));
    QVERIFY(region.contains(QPoint(rect.left(), rect.center().y())));
    QVERIFY(region.contains(QPoint(rect.right(), rect.center().y())));
}

void tst_RoundedRegion::cornerArcFollowsTheRadius()
{
    const QRect rect(0, 0, 200, 100);
    const int r = 20;
    const QRegion region = kvRoundedRegion(rect, r);

    // Where the straight edges start the region is full again.
    QVERIFY(region.contains(QPoint(r, 0)));
    QVERIFY(region.contains(QPoint(0, r)));
    QVERIFY(region.contains(QPoint(rect.right() - r, 0)));
    QVERIFY(region.contains(QPoint(rect.right(), rect.bottom() - r)));
    // On the diagonal of a corner square the arc passes at r(1 - 1/sqrt(2)),
    // about 5.9 pixels in: pixels well before it are cut, well after kept.
    for (const QPoint& corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        // The signs point from the corner into the rectangle. For the bottom right corner (199,
        // 99) both are -1, so the two probes are (196, 96) and (190, 90).
        const int dx = corner.x() == rect.left() ? 1 : -1;
        const int dy = corner.y() == rect.top() ? 1 : -1;
        QVERIFY2(!region.contains(corner + QPoint(3 * dx, 3 * dy)), "too close to the corner");
        QVERIFY2(region.contains(corner + QPoint(9 * dx, 9 * dy)), "inside the arc");
    }
}

void tst_RoundedRegion::zeroAndNegativeRadiusGiveThePlainRectangle()
{
    const QRect rect(3, 4, 40, 30);
    // The region must be the whole rectangle, corner pixels included, not an empty region.
    QCOMPARE(kvRoundedRegion(rect, 0), QRegion(rect));
    QCOMPARE(kvRoundedRegion(rect, -5), QRegion(rect));
}

void tst_RoundedRegion::regionStaysInsideTheRectangle()
{
    const QRect rect(5, 5, 60, 30);
    const QRegion region = kvRoundedRegion(rect, 6);
    // Equal bounds mean that the region still reaches all four sides after the corners are cut.
    QCOMPARE(region.boundingRect(), rect);
    QVERIFY((region - QRegion(rect)).isEmpty());
}

QTEST_APPLESS_MAIN(tst_RoundedRegion)
#include "tst_roundedregion.moc"
