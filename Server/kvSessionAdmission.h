#pragma once

#include "kvSessionServerOptions.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QQueue>
#include <QString>

#include <functional>

// Who may join, apart from the network: the password check against the
// session's verifier, the limits, the slow-down of repeated wrong passwords
// from one address and the memory of ended sessions. Time comes from the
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
        PasswordRequired, // the session has a password, the address lacks it
        AddressMismatch,  // the address carries a password, the session has none
        WrongPassword,
    };

    // A join as the server sees it: the hello, and the session if it runs.
    struct Request
    {
        QString address; // the joiner's remote address
        QString sessionId;
        QByteArray verifier; // from the joiner's address
        QByteArray proof;
        bool sessionRuns = false;
        QByteArray sessionVerifier;
        int members = 0;  // of the running session
        int sessions = 0; // running on the server
    };

    explicit kvSessionAdmission(const kvSessionServerOptions& options, Clock clock = steadyClock());

    // How long a join from this address to this session must wait before it
    // is looked at: 0 unless wrong passwords came from there.
    qint64 waitBeforeAttempt(const QString& address, const QString& sessionId) const;
    // Decides a join; a wrong password counts against the address, an
    // admission clears its count.
    Verdict decide(const Request& request);
    // Wrong passwords in a row from this address to this session.
    int failures(const QString& address, const QString& sessionId) const;

    void sessionEnded(const QString& sessionId);
    bool isEnded(const QString& sessionId) const;
    // Forgets ended sessions and wrong-password counts that are old enough.
    void forgetOld();

    // Wrong-password counts are kept this long after the last failure.
    static constexpr qint64 FailureMemoryMs = 15 * 60 * 1000;

    static Clock steadyClock();

private:
    struct Penalty
    {
        int failures = 0;
        qint64 lastFailure = 0;
        qint64 blockedUntil = 0;
    };

    static QString penaltyKey(const QString& address, const QString& sessionId);
    Verdict check(const Request& request) const;
    void wrongPassword(const QString& key);
    void forgetOldestEnded();

    kvSessionServerOptions m_options;
    Clock m_clock;
    QHash<QString, Penalty> m_penalties; // address and session -> wrong passwords
    QHash<QString, qint64> m_ended;      // session id -> when it ended
    QQueue<QPair<QString, qint64>> m_endedOrder; // the same, oldest first
};
