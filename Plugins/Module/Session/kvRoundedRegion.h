#pragma once

#include <QRect>
#include <QRegion>

// The region of `rect` with its four corners rounded by quarter ellipses of
// `radius` pixels: the shape of a frameless rounded window's mask. Integer
// pixel coordinates, right and bottom inclusive as QRect has them. A negative
// radius counts as 0 (the plain rectangle).
QRegion kvRoundedRegion(const QRect& rect, int radius);
