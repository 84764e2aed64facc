#pragma once

#include "kvSessionParticipant.h"
#include "kvSessionPose.h"
#include "kvSessionServerOptions.h"
#include "kvSessionUserIds.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QVector>

#include <functional>

// The seats of one session: the ids it gives (each once while it lives),
// the seats of participants whose connection dropped, kept for the grace
// period under the token that takes them back, and the seats given up after
// it, so that one who comes back late with its token gets its own id again.
// Time comes from the clock given (milliseconds on any steady scale), so
// that a test can move it.
class kvSessionSeats
{
public:
    using Clock = std::function<qint64()>;

    struct HeldSeat
    {
        kvSessionParticipant profile;
        kvSessionPose lastPose;
        bool hasPose = false;
        qint64 until = 0;
    };

    kvSessionSeats(const kvSessionServerOptions& options, Clock clock);

    // Keeps the seat of a participant whose connection dropped, shown away
    // to the others, until the grace is over.
    const HeldSeat& hold(const QByteArray& token, const kvSessionParticipant& profile, const kvSessionPose& lastPose,
                         bool hasPose);
    // The held seat of this token, taken back; false when none is held.
    bool takeBack(const QByteArray& token, HeldSeat* seat);
    // The id of a joiner who is not back in a held seat: its own when it
    // comes with the token of a seat that was given up, else the id it asks
    // for (`ruid`) when this session never gave it, else a new one; 0 when
    // every id has been given.
    quint32 idFor(const QByteArray& token, quint32 requestedUserId);
    // Gives up the seats whose grace is over and answers their ids.
    QVector<quint32> releaseExpired();
    // Until the next held seat's grace is over; -1 when none is held.
    qint64 msUntilNextExpiry() const;

    const QHash<QByteArray, HeldSeat>& held() const { return m_held; }
    int givenUpCount() const { return m_givenUp.size(); }

    // A token no one can guess, for a seat given now.
    static QByteArray newToken();

private:
    quint32 takeGivenUp(const QByteArray& token);

    int m_graceMs;
    int m_maxGivenUp;
    Clock m_clock;
    kvSessionUserIds m_ids;
    QHash<QByteArray, HeldSeat> m_held;
    // Seats given up after the grace period (token, id), oldest first.
    QList<QPair<QByteArray, quint32>> m_givenUp;
};
