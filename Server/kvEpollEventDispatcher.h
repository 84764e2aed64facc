#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

class QSocketNotifier;

// An event loop for a worker thread holding thousands of connections. Qt's
// Unix dispatcher hands poll() every socket on every wake-up, so each pong of
// an idle connection costs as much as all of them; epoll asks the kernel
// only for the sockets that are ready. Timers are kept in due order, so a
// wake-up looks at the next one only. A socket that wants to write is
// nearly always writable: it is asked with one poll() for all of them in
// the next pass instead of being added to the epoll set and taken out again
// around every message (two system calls each); only one that is full
// waits in the set.
class kvEpollEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    explicit kvEpollEventDispatcher(QObject* parent = nullptr);
    ~kvEpollEventDispatcher() override;

    // False where epoll is not to be had: the thread then keeps Qt's own.
    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override { }

private:
    struct Watch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        quint32 inSet = 0;        // the events the epoll set has for it
        bool known = false;       // it may be in the set (added, not taken out)
        bool writeInSet = false;  // a write that found the socket full waits there
        bool writeQueued = false; // in m_writes, to be asked in the next pass
    };
    struct Timer
    {
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 dueMs = 0;
        bool firing = false;
    };

    Watch* watchFor(int fd);
    void updateWatch(int fd, Watch& watch);
    int waitMs() const;
    bool activateSockets(const void* events, int count);
    bool activateWrites();
    void takeWakeUp();
    bool activateTimers();
    void schedule(int timerId, Timer* timer, qint64 dueMs);

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_interrupted{false};
    // Set by the first wakeUp() since the event descriptor was last read:
    // every event posted to this thread asks for a wake-up, and one write
    // of the descriptor serves them all.
    std::atomic<bool> m_wakePending{false};
    // Events posted by the loop's own thread need no write at all (it is
    // not waiting); it only must not wait before it delivered them.
    std::atomic<Qt::HANDLE> m_owner{nullptr};
    bool m_postedHere = false;
    std::vector<Watch> m_watches; // by descriptor
    std::vector<int> m_writes;    // descriptors whose write notifier was enabled since the last pass
    QHash<int, Timer> m_timers;
    std::map<std::pair<qint64, int>, int> m_due; // (due, id) -> id, soonest first
};
