/*
 * Lets poses through a token bucket per connection and gathers the ids of those who moved, which
 * takeTick() empties into one batch.
 */
#include "kvSessionPoseRelay.h"

kvSessionPoseRelay::kvSessionPoseRelay(Clock clock)
    : m_clock(std::move(clock))
{
}

bool kvSessionPoseRelay::offer(Bucket* bucket, quint32 userId)
{
    const qint64 t = m_clock();
    bucket->tokens = qMin(Burst, bucket->tokens + (t - bucket->refilled) * Rate / 1000.0);
    bucket->refilled = t;
    if (bucket->tokens < 1.0)
        return false;
    bucket->tokens -= 1.0;
    // Only the id is kept: takeTick() asks for the pose, so several offers between ticks send the
    // newest.
    m_moved.insert(userId);
    return true;
}

QVector<kvSessionMessage::PoseOf> kvSessionPoseRelay::takeTick(const PoseOf& poseOf)
{
    QVector<kvSessionMessage::PoseOf> poses;
    for (quint32 userId : qAsConst(m_moved))
        if (const kvSessionPose* pose = poseOf(userId))
            poses.append({userId, *pose});
    m_moved.clear();
    return poses;
}
