#pragma once

#include "kvScram.h"
#include "kvSessionDatabaseSetting.h"
#include "kvSessionServerOptions.h"
#include "kvSessionStore.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QTimer;

// The session database on a thread of its own, so that a database that
// stops answering never stalls a session: every call is queued to that
// thread, and its answer comes back as a queued call on the thread of the
// `context` given (which must live until close()). A registration the
// database cannot take waits for it, tried again every second up to the
// options' wait; an end for all it cannot take yet is tried again until it
// can. It also removes old registrations and ends on its own.
class kvSessionStoreThread
{
public:
    struct Lookup
    {
        bool registered = false; // the id has a verifier
        kvScram::Verifier verifier;
        bool ended = false;  // ended on a server that shares the database
        bool failed = false; // the database did not answer
    };
    enum class Registration { Stored, Taken, Full, Unavailable };
    using LookupAnswer = std::function<void(const Lookup&)>;
    using RegistrationAnswer = std::function<void(Registration)>;
    // Set by the caller when the answer is no longer wanted.
    using Cancel = std::shared_ptr<std::atomic<bool>>;

    explicit kvSessionStoreThread(const kvSessionServerOptions& options);
    ~kvSessionStoreThread();
    kvSessionStoreThread(const kvSessionStoreThread&) = delete;
    kvSessionStoreThread& operator=(const kvSessionStoreThread&) = delete;

    // Waits for the database to open (and for old registrations to go).
    bool open(const kvSessionDatabaseSetting& setting, QString* error);
    bool isOpen() const { return m_open; }
    // Waits for the thread and closes the database; no answer comes after it.
    void close();

    void lookup(const QString& sessionId, QObject* context, LookupAnswer answer);
    void registerSession(const QString& sessionId, const kvScram::Verifier& verifier, Cancel cancel, QObject* context,
                         RegistrationAnswer answer);
    void touch(const QString& sessionId);
    // Shared with the servers of the same database, when it is shared.
    void recordEnded(const QString& sessionId);
    // Runs `work` on the database's thread and waits for it: for what
    // cannot wait for an answer (the notes of a protected session). The
    // store is touched there only.
    void run(const std::function<void()>& work) { wait(work); }
    // Runs `work` there after what was asked before it, without waiting:
    // for a write whose outcome only goes to the log.
    void later(std::function<void()> work) { post(std::move(work)); }
    kvSessionStore* store() { return &m_store; }
    // Waits for the count; 0 when the database is closed or away.
    int registrationCount();
    int waitingRegistrations() const { return m_waitingCount; }

private:
    struct Waiting
    {
        QString sessionId;
        kvScram::Verifier verifier;
        Cancel cancel;
        QObject* context = nullptr;
        RegistrationAnswer answer;
        qint64 since = -1; // when it began to wait, -1 while it has not
    };

    void post(std::function<void()> work);
    void wait(std::function<void()> work);
    static void answer(QObject* context, std::function<void()> call);
    // On the thread:
    void attempt(Waiting waiting);
    void keepWaiting(Waiting waiting);
    void retry();
    void shareEnds();
    void housekeeping();

    kvSessionServerOptions m_options;
    QThread m_thread;
    QObject* m_home = nullptr; // lives on m_thread; the calls run there
    std::atomic<bool> m_open{false};
    std::atomic<int> m_waitingCount{0};
    // Touched on the thread only:
    kvSessionStore m_store;
    bool m_shareEnded = false;
    QTimer* m_retry = nullptr;
    QTimer* m_housekeeping = nullptr;
    qint64 m_lastExpiry = 0;
    QList<Waiting> m_waiting;                     // oldest first
    QList<QPair<QString, qint64>> m_unsharedEnds; // with their (wall clock) times
};
