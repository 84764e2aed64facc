#pragma once

#include "kvSessionServerOptions.h"

#include <QHash>
#include <QPair>
#include <QQueue>
#include <QString>

#include <functional>

// Who may join, apart from the network and the password check itself: the
// limits, whether a greeting fits the session's protection, the slow-down
// of wrong passwords per session, the rate of registrations per address and
// the memory of ended sessions. Every table here is keyed by what clients
// send, so each has a size cap and forgets old entries. Time comes from the
// clock given (milliseconds on any steady scale), so that a test can move it.
class kvSessionAdmission
{
public:
    using Clock = std::function<qint64()>;

    enum class Verdict {
        Admit,
        SessionEnded,
        SessionFull,
        ServerFull,
        AddressFull,      // the joiner's address runs its most sessions
        PasswordRequired, // the session is protected, the greeting has no password
        UnknownProtected, // a password for a session id that has no verifier
    };

    // A join as the server sees it: the greeting, and the session if it runs.
    struct Request
    {
        QString sessionId;
        bool registered = false;   // the id has a verifier
        bool withPassword = false; // the greeting starts the password exchange
        bool sessionRuns = false;
        bool endedElsewhere = false; // the shared database has its end
        int members = 0;             // of the running session
        int sessions = 0;            // running on the server
        int sessionsOfAddress = 0;   // running sessions the joiner's address started
    };

    explicit kvSessionAdmission(const kvSessionServerOptions& options, Clock clock = steadyClock());

    // Before any password: whether the greeting fits the session's protection.
    Verdict checkGreeting(const Request& request) const;
    // Once the password (if any) is right: ended, full and the limits.
    Verdict checkAdmission(const Request& request) const;

    // False while so many wrong answers for this session wait that a further
    // attempt is turned away unread.
    bool mayTryPassword(const QString& sessionId) const;
    // Counts a wrong password and answers how long its answer is held; the
    // answer counts as waiting until answered().
    qint64 wrongPassword(const QString& sessionId);
    void answered(const QString& sessionId);
    int failures(const QString& sessionId) const;
    int heldAnswers(const QString& sessionId) const;
    int failureRecords() const { return m_failures.size(); }

    // Registrations from one address within the last hour.
    bool mayRegister(const QString& address) const;
    void registered(const QString& address);
    int registrationRecords() const { return m_registrations.size(); }

    void sessionEnded(const QString& sessionId);
    bool isEnded(const QString& sessionId) const;
    int endedRecords() const { return m_ended.size(); }
    // Forgets what is old enough.
    void forgetOld();

    static constexpr qint64 RegistrationWindowMs = 3600 * 1000;
    // At most this many addresses are remembered for their registrations.
    static constexpr int MaxRegistrationRecords = 10000;

    static Clock steadyClock();

private:
    struct Failures
    {
        int count = 0;
        int held = 0;
        qint64 last = 0;
    };
    struct Registrations
    {
        int count = 0;
        qint64 windowStart = 0;
    };

    void forgetOldestEnded();
    void forgetOldestFailures();

    kvSessionServerOptions m_options;
    Clock m_clock;
    QHash<QString, Failures> m_failures;           // session id -> wrong passwords
    QHash<QString, Registrations> m_registrations; // address -> registrations this hour
    QHash<QString, qint64> m_ended;                // session id -> when it ended
    QQueue<QPair<QString, qint64>> m_endedOrder;   // the same, oldest first
};
