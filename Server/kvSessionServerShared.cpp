/*
 * Keeps the server-wide tables of running sessions and connections under one mutex. A session
 * enters in admit(), gets its member count from setMembers() and leaves through sessionClosed();
 * connectionOpened() and connectionClosed() must be paired with the same address. The mutex is not
 * recursive, so code run inside withAdmission() must not call the methods here that lock it.
 */
#include "kvSessionServerShared.h"

#include <QCryptographicHash>

kvSessionServerShared::kvSessionServerShared(const kvSessionServerOptions& options)
    : budget(options.maxMessagesPerAddress, kvSessionAdmission::steadyClock())
    , m_admission(options)
{
}

// Eight hex digits are the first four bytes of the digest; the same id gives the same tag, so log
// lines can be matched.
QString kvSessionServerShared::tagFor(const QString& sessionId)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

kvSessionAdmission::Verdict kvSessionServerShared::admit(kvSessionAdmission::Request request, const QString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    request.sessions = m_sessions.size();
    request.sessionsOfAddress = m_sessionsPerAddress.value(address);
    const kvSessionAdmission::Verdict verdict = m_admission.checkAdmission(request);
    // The caller's sessionRuns may be out of date: if another thread has started the session
    // since, contains() keeps it from being counted twice.
    if (verdict == kvSessionAdmission::Verdict::Admit && !request.sessionRuns
        && !m_sessions.contains(request.sessionId)) {
        m_sessions.insert(request.sessionId, Running{address, 0});
        ++m_sessionsPerAddress[address];
    }
    return verdict;
}

void kvSessionServerShared::sessionClosed(const QString& sessionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto running = m_sessions.find(sessionId);
    if (running == m_sessions.end())
        return;
    // The place goes back to the address that started the session, whoever left last. The creator
    // is read from the entry, so the entry is erased afterwards.
    const auto created = m_sessionsPerAddress.find(running->creator);
    if (created != m_sessionsPerAddress.end() && --created.value() <= 0)
        m_sessionsPerAddress.erase(created);
    m_sessions.erase(running);
}

void kvSessionServerShared::setMembers(const QString& sessionId, int members)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto running = m_sessions.find(sessionId);
    if (running != m_sessions.end())
        running->members = members;
}

int kvSessionServerShared::sessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

int kvSessionServerShared::participantCount(const QString& sessionId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unknown id yields a default Running, hence 0 members.
    return m_sessions.value(sessionId).members;
}

int kvSessionServerShared::totalParticipantCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const Running& running : m_sessions)
        count += running.members;
    return count;
}

int kvSessionServerShared::connectionOpened(const QString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connections;
    return ++m_connectionsPerAddress[address];
}

void kvSessionServerShared::connectionClosed(const QString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_connections;
    const auto it = m_connectionsPerAddress.find(address);
    // Entries are erased at zero, so the table does not grow with past addresses.
    if (it != m_connectionsPerAddress.end() && --it.value() <= 0)
        m_connectionsPerAddress.erase(it);
}
