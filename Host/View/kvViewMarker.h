#pragma once

#include "kvCamera.h"

#include <QColor>
#include <QString>

// Someone's place in the scene as the view draws it: a small camera or
// headset shape at a pose, looking where the pose looks, in a colour, with a
// text label, faded by `opacity` (0 to 1).
struct kvViewMarker
{
    enum class Shape { Camera, Headset };

    kvCamera pose;
    QColor color{Qt::white};
    QString label;
    float opacity = 1.0f;
    Shape shape = Shape::Camera;
};
