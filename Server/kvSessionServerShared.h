#pragma once

#include "kvSessionAdmission.h"
#include "kvSessionMessageBudget.h"
#include "kvSessionMetrics.h"
#include "kvSessionServerOptions.h"

#include <QHash>
#include <QString>
#include <mutex>

#include <atomic>

// What the server's threads share: admission (limits, the wrong-password
// slow-down, registrations, ended sessions), the connections and running
// sessions of each address, which sessions run and how many members each
// has, the budget of messages, the bytes that wait in all queues and the
// operator's counts. Every call may come from any thread.
class kvSessionServerShared
{
public:
    explicit kvSessionServerShared(const kvSessionServerOptions& options);

    // Runs `use` on the admission tables under their lock.
    template <typename Use>
    auto withAdmission(Use use)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return use(m_admission);
    }
    // Read only while no other thread runs sessions (the tests' server).
    const kvSessionAdmission& admission() const { return m_admission; }

    // Checks a join that passed the password check against the limits
    // (filling in the server's and the address's counts); admitted into a
    // session that does not run yet, it runs from now, started by
    // `address`, so that two threads cannot both take the last place.
    kvSessionAdmission::Verdict admit(kvSessionAdmission::Request request, const QString& address);
    void sessionClosed(const QString& sessionId);
    void setMembers(const QString& sessionId, int members);
    int sessionCount() const;
    int participantCount(const QString& sessionId) const;
    int totalParticipantCount() const;

    // Counts a connection from `address` and answers how many it has now.
    int connectionOpened(const QString& address);
    void connectionClosed(const QString& address);
    int connectionCount() const { return m_connections; }

    // Bytes waiting to be written to all connections, as last seen.
    std::atomic<qint64> queuedBytes{0};
    kvSessionMessageBudget budget;
    kvSessionMetrics metrics;

    // Session ids are capabilities: logs name a short digest instead.
    static QString tagFor(const QString& sessionId);

private:
    struct Running
    {
        QString creator;
        int members = 0;
    };

    mutable std::mutex m_mutex;
    kvSessionAdmission m_admission;
    QHash<QString, Running> m_sessions;
    QHash<QString, int> m_sessionsPerAddress; // running sessions each address started
    QHash<QString, int> m_connectionsPerAddress;
    std::atomic<int> m_connections{0};
};
