#pragma once

#include "kvCamera.h"

// A camera's way from one pose to another over a fixed time, eased at both
// ends: slow away, fast in the middle, slow in. A plain value: the view asks
// it where the camera is at each frame's time.
class kvCameraGlide
{
public:
    kvCameraGlide() = default;
    kvCameraGlide(const kvCamera& from, const kvCamera& to, float seconds);

    // A time that suits the way: longer the farther it goes (against the
    // scene's size, `sceneRadius`) and the more it turns, within 0.35 s to 1.2 s.
    static float durationFor(const kvCamera& from, const kvCamera& to, float sceneRadius);
    // The eased share of the way at a share `t` of the time (0 to 1).
    static float ease(float t);

    kvCamera from() const { return m_from; }
    kvCamera to() const { return m_to; }
    float seconds() const { return m_seconds; }
    // The pose `elapsed` seconds after the start; `to` from the end on.
    kvCamera at(float elapsed) const;
    bool isFinished(float elapsed) const { return elapsed >= m_seconds; }

private:
    kvCamera m_from;
    kvCamera m_to;
    float m_seconds = 0.0f;
};
