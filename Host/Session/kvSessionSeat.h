#pragma once

#include "kvScram.h"
#include "kvSessionMessage.h"

#include <QByteArray>
#include <QVector>

#include <memory>

class kvScramClient;

// What this host keeps, in memory only, to take its seat back after the
// connection dropped: the token of the server's welcome, what the first
// password exchange derived from the password (never the password itself),
// and the id and colour it had, for a server that lost its seats.
class kvSessionSeat
{
public:
    kvSessionSeat() = default;
    ~kvSessionSeat() { clear(); }
    kvSessionSeat(const kvSessionSeat&) = delete;
    kvSessionSeat& operator=(const kvSessionSeat&) = delete;

    void setToken(const QByteArray& token) { m_token = token; }
    QByteArray token() const { return m_token; }
    void setKeys(const kvScram::ClientKeys& keys) { m_keys = keys; }
    bool hasKeys() const { return m_keys.isValid(); }
    // Who this host was in the session it lost: its id, and its colour in
    // `participants`.
    void remember(quint32 userId, const QVector<kvSessionParticipant>& participants);

    // The greeting that asks for the seat back: the join's `hello` with
    // the token, the old id and the profile as it is now.
    kvSessionMessage hello(const kvSessionMessage& joinHello, const kvSessionParticipant& profile) const;
    // The password exchange for that greeting; none for an open session.
    std::unique_ptr<kvScramClient> scramClient(const QString& sessionId) const;

    // Forgets the seat; the keys are overwritten.
    void clear();

private:
    QByteArray m_token;
    kvScram::ClientKeys m_keys;
    quint32 m_previousId = 0;
    quint32 m_previousColor = 0;
};
