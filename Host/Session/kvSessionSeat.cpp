/*
 * Keeps the token, keys, id and colour of a seat, and builds from them the greeting and the
 * password exchange that ask for it back. remember() has to run before hello(); otherwise the
 * greeting requests id 0 and has no old colour to offer.
 */
#include "kvSessionSeat.h"

#include "kvScramClient.h"

#include <QColor>

void kvSessionSeat::remember(quint32 userId, const QVector<kvSessionParticipant>& participants)
{
    m_previousId = userId;
    // Reset first, so that an id missing from the list does not keep an earlier seat's colour.
    m_previousColor = 0;
    for (const kvSessionParticipant& p : participants)
        if (p.userId == userId)
            m_previousColor = p.color;
}

kvSessionMessage kvSessionSeat::hello(const kvSessionMessage& joinHello, const kvSessionParticipant& profile) const
{
    kvSessionMessage hello = joinHello;
    hello.scram.clear();
    hello.seat = m_token;
    hello.requestedUserId = m_previousId;
    hello.profile = profile;
    hello.profile.userId = 0;
    // "Auto" asks for the colour the server had given: a restarted server
    // then shows everyone as before.
    if (qAlpha(hello.profile.color) == 0 && qAlpha(m_previousColor) != 0)
        hello.profile.color = m_previousColor;
    return hello;
}

std::unique_ptr<kvScramClient> kvSessionSeat::scramClient(const QString& sessionId) const
{
    if (!m_keys.isValid())
        return nullptr;
    return std::make_unique<kvScramClient>(sessionId, m_keys);
}

void kvSessionSeat::clear()
{
    m_token.clear();
    m_keys.clear();
    m_previousId = 0;
    m_previousColor = 0;
}
