/*
 * Runs the session database's work on one worker thread and carries the outcomes back to the
 * callers. Each job is a closure invoked on m_home, an object living on that thread, so jobs run
 * one at a time in the order they were queued. A registration goes through attempt(), which drops
 * it, answers it or hands it to keepWaiting(); the retry timer brings it back through retry().
 * Ends that could not be written wait in a list of their own, which shareEnds() empties. close()
 * ends the thread for good, so open() has to come before it.
 */
#include "kvSessionStoreThread.h"

#include "kvSessionServerShared.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

namespace {
constexpr qint64 HourMs = 3600 * 1000;
constexpr int HousekeepingMs = 60 * 1000;
} // namespace

kvSessionStoreThread::kvSessionStoreThread(const kvSessionServerOptions& options)
    : m_options(options)
{
    m_thread.setObjectName(QStringLiteral("kvsession-store"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    m_home = new QObject;
    m_home->moveToThread(&m_thread);
    m_thread.start();
    // A QTimer has to be started and stopped on the thread it lives on, and must share that thread
    // with its parent. Blocking here means both pointers are set before the constructor returns.
    wait([this] {
        // A little past the store's pause, so that each round really tries.
        m_retry = new QTimer(m_home);
        m_retry->setInterval(int(kvSessionStore::ReconnectPauseMs) + 100);
        QObject::connect(m_retry, &QTimer::timeout, m_home, [this] { retry(); });
        m_housekeeping = new QTimer(m_home);
        m_housekeeping->setInterval(HousekeepingMs);
        QObject::connect(m_housekeeping, &QTimer::timeout, m_home, [this] { housekeeping(); });
    });
}

kvSessionStoreThread::~kvSessionStoreThread()
{
    close();
    // The thread has finished by now, so m_home and its child timers can be deleted from here
    // without racing a job.
    delete m_home;
}

void kvSessionStoreThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_home, std::move(work), Qt::QueuedConnection);
}

// Blocks until the work has run, which is why callers may capture their locals by reference.
// Calling it on m_thread itself would deadlock. Once the thread has ended the work is dropped, and
// the caller keeps the values it started with.
void kvSessionStoreThread::wait(std::function<void()> work)
{
    if (m_thread.isRunning())
        QMetaObject::invokeMethod(m_home, std::move(work), Qt::BlockingQueuedConnection);
}

void kvSessionStoreThread::answer(QObject* context, std::function<void()> call)
{
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

bool kvSessionStoreThread::open(const kvSessionDatabaseSetting& setting, QString* error)
{
    bool opened = false;
    wait([&] {
        // A second open() keeps the database already in use and ignores the new setting.
        if (m_store.isOpen()) {
            opened = true;
            return;
        }
        opened = m_store.open(setting, error);
        if (!opened)
            return;
        m_shareEnded = setting.isShared() || m_options.shareEndedInSqlite;
        const int expired = m_store.expire(m_options.registrationExpiryMs);
        // The notes of what expired go with it.
        m_store.forgetNotesOfExpired();
        if (expired > 0)
            qCInfo(lcSessionServer) << "removed" << expired << "unused protected sessions";
        m_lastExpiry = m_store.now();
        m_housekeeping->start();
    });
    m_open = opened;
    return opened;
}

void kvSessionStoreThread::close()
{
    // Queued behind the jobs posted earlier, so those still run against an open store.
    // Registrations that are still waiting are dropped without an answer.
    wait([this] {
        m_retry->stop();
        m_housekeeping->stop();
        m_waiting.clear();
        m_waitingCount = 0;
        m_store.close();
    });
    m_open = false;
    m_thread.quit();
    m_thread.wait();
}

void kvSessionStoreThread::lookup(const QString& sessionId, QObject* context, LookupAnswer answerWith)
{
    post([this, sessionId, context, answerWith] {
        Lookup lookup;
        lookup.registered = m_store.find(sessionId, &lookup.verifier, &lookup.failed);
        bool endedFailed = false;
        // Without the database, what each server remembers decides.
        lookup.ended = m_shareEnded && !lookup.failed
            && m_store.isEnded(sessionId, m_options.endedSessionMemoryMs, &endedFailed) && !endedFailed;
        answer(context, [answerWith, lookup] { answerWith(lookup); });
    });
}

void kvSessionStoreThread::registerSession(const QString& sessionId, const kvScram::Verifier& verifier, Cancel cancel,
                                           QObject* context, RegistrationAnswer answerWith)
{
    // The -1 marks a registration that has not waited yet and so is not part of m_waitingCount.
    post([=] { attempt({sessionId, verifier, cancel, context, answerWith, -1}); });
}

void kvSessionStoreThread::touch(const QString& sessionId)
{
    post([this, sessionId] { m_store.touch(sessionId); });
}

void kvSessionStoreThread::recordEnded(const QString& sessionId)
{
    post([this, sessionId] {
        if (!m_shareEnded || !m_store.isOpen())
            return;
        // Taken before the write is tried, so an end that is shared late still carries the time it
        // happened.
        const qint64 endedAt = m_store.now();
        // While older ends are waiting, a new one joins them at the back instead of overtaking
        // them.
        if (m_unsharedEnds.isEmpty() && m_store.recordEnded(sessionId, endedAt)) {
            // Bounded as the memory is, at once.
            m_store.forgetEnded(m_options.endedSessionMemoryMs, m_options.maxEndedSessions);
            return;
        }
        qCWarning(lcSessionServer) << "the end of session" << kvSessionServerShared::tagFor(sessionId)
                                   << "waits for the session database; other servers may admit it meanwhile";
        m_unsharedEnds.append({sessionId, endedAt});
        m_retry->start();
    });
}

int kvSessionStoreThread::registrationCount()
{
    int count = 0;
    // A negative count is the store's sign of failure and is shown as 0.
    wait([&] { count = m_store.isOpen() ? qMax(0, m_store.count()) : 0; });
    return count;
}

// Takes one registration as far as the database allows. The steps that depend on the database send
// it to keepWaiting() when they fail, so an outage is never mistaken for a refusal.
void kvSessionStoreThread::attempt(Waiting waiting)
{
    if (waiting.cancel && *waiting.cancel) {
        // Only a registration that has waited was counted, so only that one is taken off the
        // count.
        if (waiting.since >= 0)
            --m_waitingCount;
        return;
    }
    // Refers to `waiting` in place, so it must not be called after `waiting` has been moved into
    // keepWaiting().
    auto finish = [this, &waiting](Registration outcome) {
        if (waiting.since >= 0)
            --m_waitingCount;
        answer(waiting.context, [call = waiting.answer, outcome] { call(outcome); });
    };
    const int count = m_store.count();
    if (count < 0)
        return keepWaiting(std::move(waiting));
    // Checked before the id itself: with a maximum of 100 and 100 stored, even an id that is
    // already registered gets Full, not Taken.
    if (count >= m_options.maxRegistrations)
        return finish(Registration::Full);
    bool failed = false;
    // Ended on another server that shares the database: as good as taken.
    if (m_shareEnded && m_store.isEnded(waiting.sessionId, m_options.endedSessionMemoryMs, &failed))
        return finish(Registration::Taken);
    // isEnded() answering false means nothing when it failed; going on could store an id that
    // ended elsewhere.
    if (failed)
        return keepWaiting(std::move(waiting));
    switch (m_store.add(waiting.sessionId, waiting.verifier)) {
    case kvSessionStore::AddResult::Added:
        break;
    case kvSessionStore::AddResult::Exists:
        return finish(Registration::Taken);
    case kvSessionStore::AddResult::Failed:
        return keepWaiting(std::move(waiting));
    }
    const QString tag = kvSessionServerShared::tagFor(waiting.sessionId);
    if (waiting.since >= 0)
        qCInfo(lcSessionServer) << "the registration of session" << tag << "is stored after waiting"
                                << m_store.now() - waiting.since << "ms";
    else
        qCInfo(lcSessionServer) << "registered protected session" << tag;
    finish(Registration::Stored);
}

void kvSessionStoreThread::keepWaiting(Waiting waiting)
{
    // Only the first failure sets the time and the count. Later rounds keep both, so the wait is
    // measured from the first failure and nothing is counted twice.
    if (waiting.since < 0) {
        waiting.since = m_store.now();
        ++m_waitingCount;
        qCWarning(lcSessionServer).noquote()
            << "the session database is unreachable: the registration of session"
            << kvSessionServerShared::tagFor(waiting.sessionId)
            << "waits (" + QString::number(m_waitingCount) + " waiting) and is tried again every second for up to"
            << m_options.registrationWaitMs / 1000.0 << "s";
    }
    m_waiting.append(std::move(waiting));
    // Starting a running timer begins its interval again, so a steady flow of registrations could
    // otherwise keep putting the next round off.
    if (!m_retry->isActive())
        m_retry->start();
}

void kvSessionStoreThread::shareEnds()
{
    while (!m_unsharedEnds.isEmpty()) {
        // An end leaves the list only once it is recorded. The first failure stops the round and
        // keeps the rest in order.
        if (!m_store.recordEnded(m_unsharedEnds.first().first, m_unsharedEnds.first().second))
            return;
        m_store.forgetEnded(m_options.endedSessionMemoryMs, m_options.maxEndedSessions);
        m_unsharedEnds.removeFirst();
        if (m_unsharedEnds.isEmpty())
            qCInfo(lcSessionServer) << "the ended sessions are shared again";
    }
}

void kvSessionStoreThread::retry()
{
    // Ends first: a registration must not take an id that ended elsewhere.
    shareEnds();
    // Taken out of the member first, because attempt() may append to m_waiting through
    // keepWaiting() while this loop runs.
    const QList<Waiting> waiting = std::move(m_waiting);
    m_waiting.clear();
    bool tried = false;
    for (const Waiting& registration : waiting) {
        // With a wait of 30000 ms and a start at 1000, the first round at 31000 or later refuses
        // it without another try. A cancelled one is passed over here, since attempt() drops it
        // without an answer.
        if (m_store.now() - registration.since >= m_options.registrationWaitMs
            && !(registration.cancel && *registration.cancel)) {
            qCWarning(lcSessionServer) << "the registration of session"
                                       << kvSessionServerShared::tagFor(registration.sessionId)
                                       << "is refused: the session database stayed unreachable";
            --m_waitingCount;
            answer(registration.context, [call = registration.answer] { call(Registration::Unavailable); });
            continue;
        }
        // Still away: the rest goes back to the queue as it was.
        if (tried && !m_store.isReachable()) {
            m_waiting.append(registration);
            continue;
        }
        // The first registration to get here is tried whatever isReachable() says; without that,
        // the check alone could send all of them back untried.
        tried = true;
        attempt(registration);
    }
    if (m_waiting.isEmpty() && m_unsharedEnds.isEmpty())
        m_retry->stop();
}

void kvSessionStoreThread::housekeeping()
{
    // Returning before m_lastExpiry is set leaves an overdue expiry to the first tick that finds
    // the database reachable.
    if (!m_store.isReachable())
        return;
    // Hourly is often enough for registrations counted in days.
    if (m_store.now() - m_lastExpiry > HourMs) {
        m_lastExpiry = m_store.now();
        m_store.expire(m_options.registrationExpiryMs);
        m_store.forgetNotesOfExpired();
    }
    // The shared ends are kept within the same time and number as those in memory.
    if (m_shareEnded)
        m_store.forgetEnded(m_options.endedSessionMemoryMs, m_options.maxEndedSessions);
}
