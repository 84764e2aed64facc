#pragma once

#include "kvSessionParticipant.h"
#include "kvSessionPose.h"

#include <kvSessionDefaults.h>

#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

struct kvSessionMessage;

// What the session keeps of presence: this host's pose, sent when it
// changed and at most kvSessionProtocol::MaxPosesPerSecond times a second
// (the newest wins), the others' last poses, the pointer tool, whom this host
// follows, and the avatars' fading distances. The setters answer whether
// something changed, so that the service tells its listeners.
class kvSessionPresenceState : public QObject
{
    Q_OBJECT
public:
    using SendFunction = std::function<void(const kvSessionMessage&)>;
    using Gate = std::function<bool()>;
    // Milliseconds on a clock that only goes forward.
    using Clock = std::function<qint64()>;

    // `send` puts a pose on the connection; `connected` tells whether there
    // is one that takes poses.
    kvSessionPresenceState(SendFunction send, Gate connected, QObject* parent = nullptr);

    // Tests move their own clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    void setLocalPose(const kvSessionPose& pose);
    kvSessionPose localPose() const { return m_localPose; }
    // The local pose as the others get it: its point only while the
    // pointer tool is on.
    kvSessionPose sharedPose() const;
    // Sends the local pose now, or in the next slot when one went out
    // within the interval.
    void schedulePose();
    // The connection is gone: nothing waits, and the next one gets the pose
    // again even when it did not change.
    void stopSending();
    bool isPoseWaiting() const { return m_poseTimer.isActive(); }

    bool setPointerToolActive(bool on);
    bool isPointerToolActive() const { return m_pointerToolActive; }

    // `target` 0: following nobody in particular.
    bool setSpectating(bool on, quint32 target);
    bool isSpectating() const { return m_spectating; }
    quint32 spectatedUser() const { return m_spectating ? m_spectated : 0; }
    // Whether this host follows `userId` in particular.
    bool follows(quint32 userId) const;

    void setRemotePose(quint32 userId, const kvSessionPose& pose);
    bool remotePose(quint32 userId, kvSessionPose* pose = nullptr) const;
    QHash<quint32, kvSessionPose> remotePoses() const { return m_remotePoses; }
    // Forgets the poses of everyone not in `participants`; true when the
    // participant this host follows is not among them.
    bool keepOnly(const QVector<kvSessionParticipant>& participants);
    void forgetPose(quint32 userId) { m_remotePoses.remove(userId); }
    void forgetPoses() { m_remotePoses.clear(); }

    // Millimetres; a negative distance (or none at all, NaN) changes nothing.
    bool setOpaqueDistance(float distance);
    bool setTransparentDistance(float distance);
    float opaqueDistance() const { return m_opaqueDistance; }
    float transparentDistance() const { return m_transparentDistance; }

private:
    void sendPose();

    SendFunction m_send;
    Gate m_connected;
    Clock m_clock;
    QTimer m_poseTimer;
    kvSessionPose m_localPose;
    kvSessionPose m_sentPose;
    bool m_poseSent = false;
    bool m_hasLocalPose = false;
    bool m_everSent = false;
    qint64 m_sentAt = 0;
    QHash<quint32, kvSessionPose> m_remotePoses;
    bool m_pointerToolActive = false;
    bool m_spectating = false;
    quint32 m_spectated = 0;
    // Millimetres, as the preferences page's defaults, until the host hands over the stored ones.
    float m_opaqueDistance = float(kvSessionDefaults::OpaqueProximityDistance);
    float m_transparentDistance = float(kvSessionDefaults::TransparentProximityDistance);
};
