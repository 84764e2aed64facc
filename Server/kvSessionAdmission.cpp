#include "kvSessionAdmission.h"

#include "kvSessionProof.h"

#include <chrono>

kvSessionAdmission::kvSessionAdmission(const kvSessionServerOptions& options, Clock clock)
    : m_options(options)
    , m_clock(clock ? std::move(clock) : steadyClock())
{
}

kvSessionAdmission::Clock kvSessionAdmission::steadyClock()
{
    // Steady: a wall clock set back must not block a joiner for the difference.
    return [] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

QString kvSessionAdmission::penaltyKey(const QString& address, const QString& sessionId)
{
    // Per session: a join elsewhere (to a session of the guesser's own)
    // must not clear the count.
    return address + QLatin1Char(' ') + sessionId;
}

qint64 kvSessionAdmission::waitBeforeAttempt(const QString& address, const QString& sessionId) const
{
    const auto penalty = m_penalties.constFind(penaltyKey(address, sessionId));
    if (penalty == m_penalties.constEnd())
        return 0;
    return qMax<qint64>(0, penalty->blockedUntil - m_clock());
}

int kvSessionAdmission::failures(const QString& address, const QString& sessionId) const
{
    return m_penalties.value(penaltyKey(address, sessionId)).failures;
}

kvSessionAdmission::Verdict kvSessionAdmission::decide(const Request& request)
{
    const Verdict verdict = check(request);
    const QString key = penaltyKey(request.address, request.sessionId);
    if (verdict == Verdict::WrongPassword)
        wrongPassword(key);
    else if (verdict == Verdict::Admit)
        m_penalties.remove(key);
    return verdict;
}

kvSessionAdmission::Verdict kvSessionAdmission::check(const Request& request) const
{
    if (isEnded(request.sessionId))
        return Verdict::SessionEnded;
    if (request.sessionRuns) {
        if (request.members >= m_options.maxParticipantsPerSession)
            return Verdict::SessionFull;
        if (!request.sessionVerifier.isEmpty() && request.verifier.isEmpty())
            return Verdict::PasswordRequired;
        if (request.sessionVerifier.isEmpty() && !request.verifier.isEmpty())
            return Verdict::AddressMismatch;
        if (!kvSessionProof::constantTimeEquals(request.sessionVerifier, request.verifier))
            return Verdict::WrongPassword;
    } else if (request.sessions >= m_options.maxSessions) {
        return Verdict::ServerFull;
    }
    // The first joiner's verifier becomes the session's.
    if (!request.verifier.isEmpty() && !kvSessionProof::matches(request.proof, request.verifier))
        return Verdict::WrongPassword;
    return Verdict::Admit;
}

void kvSessionAdmission::wrongPassword(const QString& key)
{
    Penalty& penalty = m_penalties[key];
    ++penalty.failures;
    penalty.lastFailure = m_clock();
    const int extra = penalty.failures - m_options.wrongPasswordFreeAttempts;
    if (extra > 0) {
        const qint64 delay = qMin<qint64>(qint64(m_options.wrongPasswordDelayMs)
                                              << qMin(extra - 1, 20),
                                          m_options.wrongPasswordMaxDelayMs);
        penalty.blockedUntil = penalty.lastFailure + delay;
    }
}

void kvSessionAdmission::sessionEnded(const QString& sessionId)
{
    // Ending costs a client little: the memory of ended sessions is bounded.
    while (!m_endedOrder.isEmpty() && m_endedOrder.size() >= qMax(1, m_options.maxEndedSessions))
        forgetOldestEnded();
    const qint64 now = m_clock();
    m_ended.insert(sessionId, now);
    m_endedOrder.enqueue({sessionId, now});
}

void kvSessionAdmission::forgetOldestEnded()
{
    const QPair<QString, qint64> oldest = m_endedOrder.dequeue();
    // A session that ended again since is remembered from its later end.
    const auto it = m_ended.find(oldest.first);
    if (it != m_ended.end() && it.value() == oldest.second)
        m_ended.erase(it);
}

bool kvSessionAdmission::isEnded(const QString& sessionId) const
{
    const auto it = m_ended.constFind(sessionId);
    return it != m_ended.constEnd() && m_clock() - it.value() <= m_options.endedSessionMemoryMs;
}

void kvSessionAdmission::forgetOld()
{
    const qint64 now = m_clock();
    while (!m_endedOrder.isEmpty()
           && now - m_endedOrder.head().second > m_options.endedSessionMemoryMs)
        forgetOldestEnded();
    for (auto it = m_penalties.begin(); it != m_penalties.end();) {
        if (now - it.value().lastFailure > FailureMemoryMs)
            it = m_penalties.erase(it);
        else
            ++it;
    }
}
