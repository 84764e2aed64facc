#pragma once

#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QSet>
#include <QVector>

#include <functional>

// The poses of one session on their way: each connection's token bucket
// (bursts of a few poses pass, more than the rate over time is dropped, so
// a client that sends too many loses poses, not its seat) and the members
// who moved since the last tick, sent in one batch per tick. Time comes
// from the clock given (milliseconds on any steady scale), so that a test
// can move it.
class kvSessionPoseRelay
{
public:
    using Clock = std::function<qint64()>;
    // A member's newest pose, or null when it has none (or is gone).
    using PoseOf = std::function<const kvSessionPose*(quint32 userId)>;

    static constexpr double Rate = kvSessionProtocol::MaxPosesPerSecond;
    static constexpr double Burst = Rate / 3.0;

    // What one connection may still send.
    struct Bucket
    {
        double tokens = Burst;
        qint64 refilled = 0; // when tokens were last topped up
    };

    explicit kvSessionPoseRelay(Clock clock);

    // A member's new pose, sent on its connection's bucket: false when the
    // bucket is empty (the pose is dropped); else it goes with the next tick.
    bool offer(Bucket* bucket, quint32 userId);
    bool hasMoved() const { return !m_moved.isEmpty(); }
    // The batch of this tick: the newest pose of each member who moved and
    // is still there, each once. Empty when nobody moved.
    QVector<kvSessionMessage::PoseOf> takeTick(const PoseOf& poseOf);

private:
    Clock m_clock;
    // Members whose new pose waits for the next tick.
    QSet<quint32> m_moved;
};
