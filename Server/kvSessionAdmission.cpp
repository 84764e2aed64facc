/*
 * Decides whether a joiner gets in, and keeps the tables behind those decisions: wrong passwords,
 * registrations and ended sessions. A join passes checkGreeting() before any password and
 * checkAdmission() after it; both only read. Each wrongPassword() is to be paired with an
 * answered() once the held answer is out, since mayTryPassword() goes by the answers still
 * waiting. The tables make room for themselves when an entry is added to a full one, and
 * forgetOld() clears what has aged.
 */
#include "kvSessionAdmission.h"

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

kvSessionAdmission::Verdict kvSessionAdmission::checkGreeting(const Request& request) const
{
    if (request.registered && !request.withPassword)
        return Verdict::PasswordRequired;
    if (!request.registered && request.withPassword)
        return Verdict::UnknownProtected;
    return Verdict::Admit;
}

kvSessionAdmission::Verdict kvSessionAdmission::checkAdmission(const Request& request) const
{
    // The end of a session outranks the rest: an id remembered as ended is turned away even where
    // seats are free.
    if (request.endedElsewhere || isEnded(request.sessionId))
        return Verdict::SessionEnded;
    if (request.sessionRuns) {
        // Joining a running session is measured by its seats alone; the server and address limits
        // below count sessions, and this join adds none.
        if (request.members >= m_options.maxParticipantsPerSession)
            return Verdict::SessionFull;
        return Verdict::Admit;
    }
    if (request.sessions >= m_options.maxSessions)
        return Verdict::ServerFull;
    if (request.sessionsOfAddress >= m_options.maxSessionsPerAddress)
        return Verdict::AddressFull;
    return Verdict::Admit;
}

bool kvSessionAdmission::mayTryPassword(const QString& sessionId) const
{
    return m_failures.value(sessionId).held < qMax(1, m_options.maxHeldGuessesPerSession);
}

qint64 kvSessionAdmission::wrongPassword(const QString& sessionId)
{
    // Room is made before the new record goes in, so the record being counted cannot be the one
    // thrown out.
    if (!m_failures.contains(sessionId))
        while (m_failures.size() >= qMax(1, m_options.maxFailureRecords))
            forgetOldestFailures();
    Failures& record = m_failures[sessionId];
    ++record.count;
    ++record.held;
    record.last = m_clock();
    const int extra = record.count - m_options.wrongPasswordFreeAttempts;
    if (extra <= 0)
        return 0;
    // With 3 free attempts, a delay of 1000 ms and a maximum of 30000, the 4th wrong password
    // waits 1000 ms, the 5th 2000, the 8th 16000 and the 9th 30000 instead of 32000. The shift
    // stops at 20, so that a long count cannot overflow the 64 bits.
    return qMin<qint64>(qint64(m_options.wrongPasswordDelayMs) << qMin(extra - 1, 20),
                        m_options.wrongPasswordMaxDelayMs);
}

void kvSessionAdmission::answered(const QString& sessionId)
{
    const auto it = m_failures.find(sessionId);
    // The record may have been dropped from a full table while its answer waited; held must not go
    // below zero then.
    if (it != m_failures.end() && it->held > 0)
        --it->held;
}

int kvSessionAdmission::failures(const QString& sessionId) const
{
    return m_failures.value(sessionId).count;
}

int kvSessionAdmission::heldAnswers(const QString& sessionId) const
{
    return m_failures.value(sessionId).held;
}

void kvSessionAdmission::forgetOldestFailures()
{
    // Rare (the table is full): a scan is cheaper than a second index.
    auto oldest = m_failures.end();
    // Records with a waiting answer are passed over, as dropping one would lose its held count;
    // only when all have one does the first in the hash go.
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it)
        if (it->held == 0 && (oldest == m_failures.end() || it->last < oldest->last))
            oldest = it;
    if (oldest == m_failures.end())
        oldest = m_failures.begin();
    m_failures.erase(oldest);
}

bool kvSessionAdmission::mayRegister(const QString& address) const
{
    const auto it = m_registrations.constFind(address);
    if (it == m_registrations.constEnd() || m_clock() - it->windowStart > RegistrationWindowMs)
        return true;
    return it->count < m_options.maxRegistrationsPerAddress;
}

void kvSessionAdmission::registered(const QString& address)
{
    const qint64 now = m_clock();
    auto it = m_registrations.find(address);
    if (it == m_registrations.end()) {
        if (m_registrations.size() >= MaxRegistrationRecords)
            forgetOld();
        // Still full of addresses inside their hour: the oldest window goes.
        if (m_registrations.size() >= MaxRegistrationRecords) {
            auto oldest = m_registrations.begin();
            for (auto r = m_registrations.begin(); r != m_registrations.end(); ++r)
                if (r->windowStart < oldest->windowStart)
                    oldest = r;
            m_registrations.erase(oldest);
        }
        it = m_registrations.insert(address, Registrations{0, now});
    }
    // The window is fixed from its first registration and does not slide: registrations at minutes
    // 0 and 59 share it, one at minute 61 starts a new count at 1.
    if (now - it->windowStart > RegistrationWindowMs)
        *it = Registrations{0, now};
    ++it->count;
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
    // Ends are queued in the order of the clock, so the first one young enough ends the walk.
    while (!m_endedOrder.isEmpty() && now - m_endedOrder.head().second > m_options.endedSessionMemoryMs)
        forgetOldestEnded();
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        if (it->held == 0 && now - it->last > m_options.failureMemoryMs)
            it = m_failures.erase(it);
        else
            ++it;
    }
    for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if (now - it->windowStart > RegistrationWindowMs)
            it = m_registrations.erase(it);
        else
            ++it;
    }
}
