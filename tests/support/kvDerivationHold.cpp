/*
 * Cuts the global thread pool to one thread and parks that on a semaphore, while a 1 ms timer
 * watches for a queued derivation; the destructor puts the old thread count back.
 */
#include "kvDerivationHold.h"

#include "kvScramKeyJob.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThreadPool>

kvDerivationHold::kvDerivationHold()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    // Work already running must end first, or the gate would not get the only thread at once.
    pool->waitForDone();
    m_maxThreads = pool->maxThreadCount();
    // One thread, taken by the gate: whatever comes next queues behind it.
    pool->setMaxThreadCount(1);
    pool->start(QRunnable::create([this] { m_gate.acquire(); }));
    m_poll.setInterval(1);
}

kvDerivationHold::~kvDerivationHold()
{
    release();
    QThreadPool::globalInstance()->waitForDone();
    QThreadPool::globalInstance()->setMaxThreadCount(m_maxThreads);
}

void kvDerivationHold::whenWaiting(std::function<void()> action)
{
    QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, action] {
        if (kvScramKeyJob::pending() == 0)
            return;
        m_poll.stop();
        m_ran = true;
        action();
    });
    m_poll.start();
}

void kvDerivationHold::release()
{
    if (!m_released)
        m_gate.release();
    m_released = true;
}

void kvDerivationHold::drain()
{
    release();
    QThreadPool::globalInstance()->waitForDone();
    // Posted results go first; plain sendPostedEvents() leaves deferred deletions, hence the
    // second call.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
