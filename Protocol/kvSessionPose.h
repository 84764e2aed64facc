#pragma once

#include <QtGlobal>

#include <QMetaType>

#include <array>

// Where a participant looks, in the scene's millimetres, and what their
// pointer picks: what a pose message carries. Plain numbers, so that the
// server needs only Qt Core.
struct kvSessionPose
{
    std::array<double, 3> position{{0, 0, 0}};
    // A unit quaternion (x, y, z, w) turning the camera's rest orientation
    // (looking down -z, y up) into the view's.
    std::array<double, 4> orientation{{0, 0, 0, 1}};
    // Vertical field of view in degrees.
    double fieldOfView = 45;
    // The scene point under the pointer, while the pointer tool is on and
    // points at the model.
    bool pointing = false;
    std::array<double, 3> pointer{{0, 0, 0}};

    bool operator==(const kvSessionPose& other) const
    {
        return position == other.position && orientation == other.orientation && fieldOfView == other.fieldOfView
            && pointing == other.pointing && (!pointing || pointer == other.pointer);
    }
    bool operator!=(const kvSessionPose& other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(kvSessionPose)
