#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <map>
#include <utility>

class QSocketNotifier;

// An event loop for a worker thread holding thousands of connections. Qt's
// Unix dispatcher hands poll() every socket on every wake-up, so each pong of
// an idle connection costs as much as all of them; epoll asks the kernel
// only for the sockets that are ready. Timers are kept in due order, so a
// wake-up looks at the next one only.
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
    };
    struct Timer
    {
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 dueMs = 0;
        bool firing = false;
    };

    void updateWatch(int fd, const Watch& watch, bool known);
    int waitMs() const;
    bool activateSockets(const void* events, int count);
    bool activateTimers();
    void schedule(int timerId, Timer* timer, qint64 dueMs);

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_interrupted{false};
    QHash<int, Watch> m_watches;
    QHash<int, Timer> m_timers;
    std::map<std::pair<qint64, int>, int> m_due; // (due, id) -> id, soonest first
};
