/*
 * Keeps a set of timers twice: by id in a hash, and ordered by due time in a map whose key holds
 * that time and the id. Changing a due time means changing both, which goes through schedule() for
 * a running timer. activate() collects what is due, moves each timer to its next time and then
 * delivers its event, so handlers may add or remove timers while it runs.
 */
#include "kvEventLoopTimers.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>
#include <QVector>

#include <chrono>

qint64 kvEventLoopTimers::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void kvEventLoopTimers::schedule(int timerId, Timer* timer, qint64 dueMs)
{
    // The old key is built from the old due time, so it must be erased before dueMs changes;
    // otherwise a stale entry would stay in m_due.
    m_due.erase({timer->dueMs, timerId});
    timer->dueMs = dueMs;
    m_due.emplace(std::make_pair(dueMs, timerId), timerId);
}

void kvEventLoopTimers::add(int timerId, int interval, Qt::TimerType type, QObject* object, qint64 nowMs)
{
    remove(timerId); // an id is Qt's to reuse once it was given up
    Timer timer;
    timer.interval = qMax(0, interval);
    timer.type = type;
    timer.object = object;
    timer.dueMs = nowMs + timer.interval;
    m_timers.insert(timerId, timer);
    m_due.emplace(std::make_pair(timer.dueMs, timerId), timerId);
}

bool kvEventLoopTimers::remove(int timerId)
{
    auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    m_due.erase({it->dueMs, timerId});
    m_timers.erase(it);
    return true;
}

bool kvEventLoopTimers::removeFor(QObject* object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->object == object) {
            m_due.erase({it->dueMs, it.key()});
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> kvEventLoopTimers::timersOf(QObject* object) const
{
    QList<QAbstractEventDispatcher::TimerInfo> list;
    for (auto it = m_timers.constBegin(); it != m_timers.constEnd(); ++it)
        if (it->object == object)
            list.append(QAbstractEventDispatcher::TimerInfo(it.key(), it->interval, it->type));
    return list;
}

int kvEventLoopTimers::remainingMs(int timerId, qint64 nowMs) const
{
    auto it = m_timers.constFind(timerId);
    if (it == m_timers.constEnd())
        return -1;
    return int(qMax<qint64>(0, it->dueMs - nowMs));
}

bool kvEventLoopTimers::activate(qint64 nowMs)
{
    // The ids are copied first because a handler may change m_due while its event is delivered.
    QVector<int> due;
    for (auto it = m_due.begin(); it != m_due.end() && it->first.first <= nowMs; ++it)
        due.append(it->second);
    bool fired = false;
    for (const int timerId : due) {
        auto it = m_timers.find(timerId);
        // An earlier handler may have removed this timer or started it anew for later, and a
        // nested event loop may come here while its own event is still being handled.
        if (it == m_timers.end() || it->firing || it->dueMs > nowMs)
            continue;
        // Kept to its rhythm; one that fell behind starts afresh rather than firing in a burst.
        qint64 next = it->dueMs + qMax(1, it->interval);
        if (next <= nowMs)
            next = nowMs + it->interval;
        schedule(timerId, &*it, next);
        QObject* object = it->object;
        it->firing = true;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(object, &event);
        fired = true;
        // The timer may be gone, or the table grown under it.
        auto after = m_timers.find(timerId);
        if (after != m_timers.end())
            after->firing = false;
    }
    return fired;
}
