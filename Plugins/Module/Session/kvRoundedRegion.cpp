#include "kvRoundedRegion.h"

QRegion kvRoundedRegion(const QRect& rect, int radius)
{
    const int r = radius < 0 ? 0 : radius;

    // Two crossing bands cover all but the corners...
    QRegion region(rect.adjusted(r, 0, -r, 0));
    region += QRegion(rect.adjusted(0, r, 0, -r));

    // ...and one ellipse in each corner square rounds them off.
    QRect corner(rect.topLeft(), QSize(2 * r, 2 * r));
    region += QRegion(corner, QRegion::Ellipse);
    corner.moveTopRight(rect.topRight());
    region += QRegion(corner, QRegion::Ellipse);
    corner.moveBottomLeft(rect.bottomLeft());
    region += QRegion(corner, QRegion::Ellipse);
    corner.moveBottomRight(rect.bottomRight());
    region += QRegion(corner, QRegion::Ellipse);
    return region;
}
