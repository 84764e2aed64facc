/*
 * Keeps what a host shows of itself and knows of the others: its own pose, sent at a limited rate,
 * the last pose of each remote user, and whom it spectates. Changes to the local pose or the
 * pointer tool go through schedulePose(), which sends at once or arms m_poseTimer; both ways end
 * in sendPose(). The setters that return bool say whether anything changed, so that a caller can
 * skip needless updates.
 */
#include "kvSessionPresenceState.h"

#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {
// Milliseconds since the first call, unaffected by changes of the wall clock. Only differences
// between two readings mean anything.
qint64 monotonicMs()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}
} // namespace

kvSessionPresenceState::kvSessionPresenceState(SendFunction send, Gate connected, QObject* parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_connected(std::move(connected))
    , m_clock(&monotonicMs)
{
    m_poseTimer.setSingleShot(true);
    connect(&m_poseTimer, &QTimer::timeout, this, &kvSessionPresenceState::sendPose);
}

void kvSessionPresenceState::setLocalPose(const kvSessionPose& pose)
{
    m_localPose = pose;
    m_hasLocalPose = true;
    schedulePose();
}

void kvSessionPresenceState::schedulePose()
{
    // A host without a view has no pose to show.
    if (!m_connected() || !m_hasLocalPose || m_poseTimer.isActive())
        return;
    // At most MaxPosesPerSecond; what changes in between waits for the next
    // slot, where only the newest pose is sent.
    const qint64 interval = (1000 + kvSessionProtocol::MaxPosesPerSecond - 1) / kvSessionProtocol::MaxPosesPerSecond;
    // The interval is rounded up so the limit holds: a limit of 30 gives 34 ms, since 33 ms would
    // let 31 poses into a second. 10 ms after a send, the timer then waits 24 ms. Before any send
    // there is no time to compare with, so the first pose goes out at once.
    const qint64 elapsed = m_everSent ? m_clock() - m_sentAt : interval;
    if (elapsed >= interval)
        sendPose();
    else
        m_poseTimer.start(int(interval - elapsed));
}

kvSessionPose kvSessionPresenceState::sharedPose() const
{
    // Works on a copy, so m_localPose keeps its pointing flag and shows it again when the tool is
    // switched on.
    kvSessionPose pose = m_localPose;
    if (!m_pointerToolActive)
        pose.pointing = false;
    return pose;
}

void kvSessionPresenceState::sendPose()
{
    // Asked again because the timer may fire after the connection went down.
    if (!m_connected())
        return;
    const kvSessionPose pose = sharedPose();
    if (m_poseSent && pose == m_sentPose)
        return;
    kvSessionMessage message;
    message.type = kvSessionMessage::Type::Pose;
    message.pose = pose;
    m_send(message);
    m_sentPose = pose;
    m_poseSent = true;
    m_sentAt = m_clock();
    m_everSent = true;
}

void kvSessionPresenceState::stopSending()
{
    m_poseTimer.stop();
    // Makes the next sendPose() send even an unchanged pose, as after a reconnect. m_everSent and
    // m_sentAt stay, so the rate limit holds across the gap.
    m_poseSent = false;
}

bool kvSessionPresenceState::setPointerToolActive(bool on)
{
    if (m_pointerToolActive == on)
        return false;
    m_pointerToolActive = on;
    // Switching the pointer off takes the point away from the others too.
    schedulePose();
    return true;
}

bool kvSessionPresenceState::setSpectating(bool on, quint32 target)
{
    if (m_spectating == on && m_spectated == target)
        return false;
    m_spectating = on;
    m_spectated = target;
    return true;
}

bool kvSessionPresenceState::follows(quint32 userId) const
{
    // Target 0 stands for spectating without following anyone, so it matches no user.
    return m_spectating && m_spectated != 0 && m_spectated == userId;
}

void kvSessionPresenceState::setRemotePose(quint32 userId, const kvSessionPose& pose)
{
    m_remotePoses.insert(userId, pose);
}

bool kvSessionPresenceState::remotePose(quint32 userId, kvSessionPose* pose) const
{
    const auto it = m_remotePoses.constFind(userId);
    if (it == m_remotePoses.constEnd())
        return false;
    // `pose` may be null to ask only whether one is known; it is left untouched when none is.
    if (pose)
        *pose = *it;
    return true;
}

bool kvSessionPresenceState::keepOnly(const QVector<kvSessionParticipant>& participants)
{
    auto listed = [&participants](quint32 id) {
        return std::any_of(participants.cbegin(), participants.cend(),
                           [id](const kvSessionParticipant& p) { return p.userId == id; });
    };
    // erase() returns the next position; stepping on from an erased iterator would be invalid.
    for (auto it = m_remotePoses.begin(); it != m_remotePoses.end();) {
        if (listed(it.key()))
            ++it;
        else
            it = m_remotePoses.erase(it);
    }
    // True tells the caller that the followed user has left; the spectating state itself is not
    // changed here. With poses of 3 and 5, a list of only 3 and target 5, the pose of 5 goes and
    // the result is true.
    return m_spectating && m_spectated != 0 && !listed(m_spectated);
}

bool kvSessionPresenceState::setOpaqueDistance(float distance)
{
    // Written as a negated comparison so that NaN is rejected along with negative values.
    if (!(distance >= 0.0f) || distance == m_opaqueDistance)
        return false;
    m_opaqueDistance = distance;
    return true;
}

bool kvSessionPresenceState::setTransparentDistance(float distance)
{
    if (!(distance >= 0.0f) || distance == m_transparentDistance)
        return false;
    m_transparentDistance = distance;
    return true;
}
