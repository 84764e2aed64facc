#pragma once

#include <QColor>
#include <QVector3D>

// A line with a mark at its end (a pointer ray and the point it rests on),
// in millimetres, faded by `opacity` (0 to 1). `width` and `markPixels`
// are the least sizes on screen, in pixels, of the line and of the mark;
// a mark of 0 pixels is left out.
struct kvViewLine
{
    QVector3D from;
    QVector3D to;
    QColor color{Qt::white};
    float opacity = 1.0f;
    float width = 1.0f;
    float markPixels = 7.0f;
};
