/*
 * Gives out user ids and keeps the seats of dropped participants by token. A seat goes from hold()
 * either back through takeBack() or, when its time is over, through releaseExpired() into a
 * bounded list from which idFor() can still return the old id. Expiry happens only when
 * releaseExpired() is called; msUntilNextExpiry() tells when that is due.
 */
#include "kvSessionSeats.h"

#include "kvSessionProtocol.h"

#include <QRandomGenerator>

kvSessionSeats::kvSessionSeats(const kvSessionServerOptions& options, Clock clock)
    : m_graceMs(options.seatGraceMs)
    // As many as a full session leaves behind at once, a few times over.
    , m_maxGivenUp(4 * options.maxParticipantsPerSession)
    , m_clock(std::move(clock))
{
}

const kvSessionSeats::HeldSeat& kvSessionSeats::hold(const QByteArray& token, const kvSessionParticipant& profile,
                                                     const kvSessionPose& lastPose, bool hasPose)
{
    HeldSeat seat;
    seat.profile = profile;
    seat.profile.away = true;
    seat.lastPose = lastPose;
    seat.hasPose = hasPose;
    seat.until = m_clock() + m_graceMs;
    // The reference points into m_held and is good only until that hash changes.
    return *m_held.insert(token, seat);
}

bool kvSessionSeats::takeBack(const QByteArray& token, HeldSeat* seat)
{
    const auto it = m_held.find(token);
    if (token.isEmpty() || it == m_held.end())
        return false;
    *seat = it.value();
    m_held.erase(it);
    return true;
}

quint32 kvSessionSeats::takeGivenUp(const QByteArray& token)
{
    for (int i = 0; !token.isEmpty() && i < m_givenUp.size(); ++i)
        if (m_givenUp.at(i).first == token)
            return m_givenUp.takeAt(i).second;
    return 0;
}

quint32 kvSessionSeats::idFor(const QByteArray& token, quint32 requestedUserId)
{
    // The token comes first: its id was given before, so claiming it anew would not bring it back.
    quint32 userId = takeGivenUp(token);
    if (userId == 0 && m_ids.claim(requestedUserId))
        userId = requestedUserId;
    if (userId == 0)
        userId = m_ids.next();
    return userId;
}

QVector<quint32> kvSessionSeats::releaseExpired()
{
    QVector<quint32> released;
    const qint64 now = m_clock();
    for (auto it = m_held.begin(); it != m_held.end();) {
        // A seat is over at `until` itself, the moment msUntilNextExpiry() reaches 0.
        if (it->until > now) {
            ++it;
            continue;
        }
        const quint32 userId = it->profile.userId;
        m_givenUp.append({it.key(), userId});
        // The oldest go first; with 10 participants allowed, 40 are remembered.
        while (m_givenUp.size() > m_maxGivenUp)
            m_givenUp.removeFirst();
        it = m_held.erase(it);
        released.append(userId);
    }
    return released;
}

qint64 kvSessionSeats::msUntilNextExpiry() const
{
    qint64 wait = -1;
    const qint64 now = m_clock();
    for (const HeldSeat& seat : m_held) {
        // An overdue seat counts as 0, since a negative wait would read as none held.
        const qint64 left = qMax<qint64>(0, seat.until - now);
        wait = wait < 0 ? left : qMin(wait, left);
    }
    return wait;
}

QByteArray kvSessionSeats::newToken()
{
    QByteArray token(kvSessionProtocol::SeatTokenSize, Qt::Uninitialized);
    // Fills whole 32-bit words, so the token size must be a multiple of four.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), token.size() / 4);
    return token;
}
