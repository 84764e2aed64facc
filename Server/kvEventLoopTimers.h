#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QList>

#include <map>
#include <utility>

class QObject;

// The Qt timers of one event loop, kept in due order so that a wake-up looks
// at the next one only (Qt's own list is scanned whole). Times are
// milliseconds of the monotonic clock, given by the caller, so that a test
// can name them.
class kvEventLoopTimers
{
public:
    static qint64 nowMs();

    void add(int timerId, int interval, Qt::TimerType type, QObject* object, qint64 nowMs);
    bool remove(int timerId);
    bool removeFor(QObject* object);
    QList<QAbstractEventDispatcher::TimerInfo> timersOf(QObject* object) const;
    // Milliseconds until the timer is due (0 when it is), -1 for one not known.
    int remainingMs(int timerId, qint64 nowMs) const;

    bool isEmpty() const { return m_due.empty(); }
    // When the soonest is due; only for a table that is not empty.
    qint64 nextDueMs() const { return m_due.begin()->first.first; }

    // Sends a QTimerEvent for each timer due at `nowMs` and schedules it
    // again; true if any fired. A timer started by one of them waits for
    // the next call, so that one of interval 0 cannot hold the loop.
    bool activate(qint64 nowMs);

private:
    struct Timer
    {
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 dueMs = 0;
        bool firing = false;
    };
    void schedule(int timerId, Timer* timer, qint64 dueMs);

    QHash<int, Timer> m_timers;
    std::map<std::pair<qint64, int>, int> m_due; // (due, id) -> id, soonest first
};
