#pragma once

#include "kvScram.h"

#include <QString>

#include <functional>

// The SCRAM verifiers of the protected sessions, in an SQLite database
// through Qt SQL, so that they survive a restart of the server. Nothing in
// it opens a session without the work of guessing a password through
// PBKDF2; the file is still kept private to the server's user. Time is the
// wall clock in milliseconds since 1970 (a registration outlives the
// process), injectable for tests.
class kvSessionVerifierStore
{
public:
    using Clock = std::function<qint64()>;
    enum class AddResult { Added, Exists, Failed };

    explicit kvSessionVerifierStore(Clock clock = wallClock());
    ~kvSessionVerifierStore();
    kvSessionVerifierStore(const kvSessionVerifierStore&) = delete;
    kvSessionVerifierStore& operator=(const kvSessionVerifierStore&) = delete;

    // A file (its folder is made), or ":memory:" for one that ends with the
    // store. False with a reason when it cannot be opened or is not ours.
    bool open(const QString& path, QString* error);
    void close();
    bool isOpen() const;

    // Whether `sessionId` is registered; false also when the database
    // failed, which *failed tells.
    bool find(const QString& sessionId, kvScram::Verifier* verifier, bool* failed = nullptr) const;
    AddResult add(const QString& sessionId, const kvScram::Verifier& verifier);
    // The registration was used just now: it does not expire for a while.
    void touch(const QString& sessionId);
    // Removes registrations not used for `unusedMs`; answers how many.
    int expire(qint64 unusedMs);
    int count() const;

    // The database file a server uses when none is given.
    static QString defaultPath();
    static Clock wallClock();

private:
    QString m_connection;
    Clock m_clock;
};
