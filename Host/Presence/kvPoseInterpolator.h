#pragma once

#include "kvCamera.h"

#include <QtGlobal>

#include <vector>

// Smooths a stream of poses that arrives about 30 times a second, with the
// network's uneven gaps, into a pose for every drawn frame: it plays the
// stream back a short delay late and interpolates between the two poses
// around that moment, so the motion has no steps and never runs ahead of
// what was received. Times are milliseconds of any one steady clock.
class kvPoseInterpolator
{
public:
    // `delayMs`: how far behind the newest pose the playback runs; a little
    // more than the usual gap between poses absorbs their jitter.
    explicit kvPoseInterpolator(qint64 delayMs = 50);

    // A pose that arrived at `timeMs`. A pose after a pause glides on from
    // where the playback stands instead of jumping.
    void add(qint64 timeMs, const kvCamera& pose);
    void clear();
    bool isEmpty() const { return m_samples.empty(); }

    // The pose to show at `timeMs` (the first pose before there are two; a
    // default camera with none).
    kvCamera at(qint64 timeMs) const;
    // True once the playback has reached the newest pose: at() no longer changes.
    bool isSettled(qint64 timeMs) const;
    kvCamera newest() const;

    // One step of an exponential approach from `from` to `to` over
    // `seconds`, with the time constant `tauSeconds`: the same path whatever
    // the frame rate, never past `to`.
    static kvCamera approach(const kvCamera& from, const kvCamera& to, float seconds, float tauSeconds);

private:
    struct Sample
    {
        qint64 time;
        kvCamera pose;
    };
    std::vector<Sample> m_samples;
    qint64 m_delayMs;
};
