/*
 * Runs a Qt thread's event loop on one epoll set. Each pass of processEvents() delivers posted
 * events, waits for a socket, the wake descriptor or the nearest timer, then serves sockets, newly
 * enabled write notifiers and due timers. Notifiers sit in a table indexed by descriptor, which
 * updateWatch() mirrors into the set. Timers are held twice, by id in m_timers and by due time in
 * m_due, and both must change together. Other threads reach the loop through wakeUp() and
 * interrupt(), which use atomics and the eventfd.
 */
#include "kvEpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// QtCore exports this function but no public header declares it, hence the declaration here.
Q_CORE_EXPORT uint qGlobalPostedEventsCount();

namespace {
// Sockets beyond this many stay ready and are reported by a later pass, since the set is
// level-triggered.
constexpr int MaxEvents = 512;

// A steady clock, so that setting the system time neither delays timers nor fires them early.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

kvEpollEventDispatcher::kvEpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , m_epoll(epoll_create1(EPOLL_CLOEXEC))
    , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_wake;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
            ::close(m_wake);
            m_wake = -1;
        }
    }
}

kvEpollEventDispatcher::~kvEpollEventDispatcher()
{
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool kvEpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Lets wakeUp() recognise calls from this thread. Relaxed is enough: a thread always sees its
    // own last store.
    m_owner.store(QThread::currentThreadId(), std::memory_order_relaxed);
    // Reset before the posted events go out, so that an interrupt() from one of their handlers
    // still keeps this pass from blocking.
    m_interrupted.store(false);
    emit awake();
    m_postedHere = false; // what was posted so far is delivered now
    QCoreApplication::sendPostedEvents();

    const bool sockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    // Blocks only when nothing is left to do. Queued write notifiers count as work because no
    // descriptor in the set would end the wait for them. A wake-up from another thread after this
    // check makes the eventfd readable, so the wait ends at once.
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted.load() && !m_postedHere
        && !(sockets && !m_writes.empty());
    const int timeout = mayWait ? waitMs() : 0;
    if (timeout != 0)
        emit aboutToBlock();
    epoll_event events[MaxEvents];
    int count = epoll_wait(m_epoll, events, MaxEvents, timeout);
    if (count < 0)
        count = 0; // EINTR: the caller's loop comes back
    if (timeout != 0)
        emit awake();

    bool handled = false;
    if (sockets) {
        handled = activateSockets(events, count);
        if (activateWrites())
            handled = true;
    } else {
        // Ready sockets are left alone and reported again later. The wake-up must still be taken,
        // or the eventfd would stay readable and end every following wait immediately.
        for (int i = 0; i < count; ++i)
            if (events[i].data.fd == m_wake)
                takeWakeUp();
    }
    if (activateTimers())
        handled = true;
    return handled;
}

bool kvEpollEventDispatcher::hasPendingEvents()
{
    // Counts posted events only; ready sockets and due timers are not looked at.
    return qGlobalPostedEventsCount() > 0;
}

int kvEpollEventDispatcher::waitMs() const
{
    // No timer: wait without limit, until a socket or a wake-up.
    if (m_due.empty())
        return -1;
    const qint64 wait = m_due.begin()->first.first - nowMs();
    // Due at 1500 with now at 1200 waits 300 ms. The cap of one day keeps the value within int; a
    // longer wait is simply worked out again by a later pass.
    return wait <= 0 ? 0 : int(qMin<qint64>(wait, 24 * 3600 * 1000));
}

kvEpollEventDispatcher::Watch* kvEpollEventDispatcher::watchFor(int fd)
{
    // The pointer goes into a vector that registerSocketNotifier() may grow, so it must be fetched
    // again after any event was sent.
    return fd >= 0 && std::size_t(fd) < m_watches.size() ? &m_watches[std::size_t(fd)] : nullptr;
}

bool kvEpollEventDispatcher::activateSockets(const void* data, int count)
{
    const auto* events = static_cast<const epoll_event*>(data);
    bool handled = false;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        const quint32 ready = events[i].events;
        if (fd == m_wake) {
            takeWakeUp();
            continue;
        }
        // Looked up before each: a notifier's slot may end another of the
        // same socket, or the socket.
        QEvent event(QEvent::SockAct);
        // Hang-ups and errors go to the read notifier as well, whose next read then finds the end
        // or the error.
        if (ready & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
            const Watch* watch = watchFor(fd);
            if (watch && watch->read) {
                QCoreApplication::sendEvent(watch->read, &event);
                handled = true;
            }
        }
        if (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
            const Watch* watch = watchFor(fd);
            // A write notifier enabled by the read slot just above is not in the set yet; it waits
            // for activateWrites().
            if (watch && watch->write && watch->writeInSet) {
                QCoreApplication::sendEvent(watch->write, &event);
                handled = true;
            }
        }
        if (ready & EPOLLPRI) {
            const Watch* watch = watchFor(fd);
            if (watch && watch->exception) {
                QCoreApplication::sendEvent(watch->exception, &event);
                handled = true;
            }
        }
    }
    return handled;
}

bool kvEpollEventDispatcher::activateWrites()
{
    // A newly enabled write notifier is first asked about with one poll() shared by all of them.
    // If its slot writes everything and turns it off again, it never enters the epoll set and
    // costs no epoll_ctl().
    if (m_writes.empty())
        return false;
    std::vector<int> fds;
    // Slots called below may enable write notifiers again; those land in the emptied m_writes and
    // are served by the next pass.
    fds.swap(m_writes);
    std::vector<pollfd> asked;
    asked.reserve(fds.size());
    for (const int fd : fds) {
        Watch* watch = watchFor(fd);
        // writeQueued keeps a descriptor in the queue at most once. Unregistering leaves the entry
        // behind, and it is dropped here when no notifier is left.
        if (!watch || !watch->writeQueued)
            continue;
        watch->writeQueued = false;
        if (watch->write && !watch->writeInSet)
            asked.push_back(pollfd{fd, POLLOUT, 0});
    }
    if (asked.empty())
        return false;
    if (::poll(asked.data(), nfds_t(asked.size()), 0) < 0)
        for (pollfd& entry : asked)
            entry.revents = 0; // asked again through the set below
    bool handled = false;
    for (const pollfd& entry : asked) {
        Watch* watch = watchFor(entry.fd);
        // An earlier slot in this loop may have removed this notifier.
        if (!watch || !watch->write || watch->writeInSet)
            continue;
        if (entry.revents & (POLLOUT | POLLERR | POLLHUP)) {
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(watch->write, &event);
            handled = true;
            watch = watchFor(entry.fd); // the table may have grown meanwhile
        }
        // Still wanted (full, or not ready yet): from now on the set reports it.
        if (watch && watch->write && !watch->writeInSet && !watch->writeQueued) {
            watch->writeInSet = true;
            updateWatch(entry.fd, *watch);
        }
    }
    return handled;
}

void kvEpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    if (fd < 0)
        return;
    // Growing moves the entries, so no Watch pointer from before this call may be used after it.
    if (std::size_t(fd) >= m_watches.size())
        m_watches.resize(std::size_t(fd) + 1);
    Watch& watch = m_watches[std::size_t(fd)];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        watch.read = notifier;
        break;
    case QSocketNotifier::Write:
        watch.write = notifier;
        // Keeps EPOLLOUT out of the updateWatch() call below until activateWrites() has polled the
        // socket.
        watch.writeInSet = false;
        if (!watch.writeQueued) {
            watch.writeQueued = true;
            m_writes.push_back(fd);
        }
        break;
    case QSocketNotifier::Exception:
        watch.exception = notifier;
        break;
    }
    updateWatch(fd, watch);
}

void kvEpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    Watch* watch = watchFor(fd);
    if (!watch)
        return;
    // Compared first, because another notifier may have taken this place for the same descriptor.
    if (watch->read == notifier)
        watch->read = nullptr;
    if (watch->write == notifier) {
        watch->write = nullptr;
        watch->writeInSet = false;
    }
    if (watch->exception == notifier)
        watch->exception = nullptr;
    updateWatch(fd, *watch);
}

void kvEpollEventDispatcher::updateWatch(int fd, Watch& watch)
{
    quint32 wanted = 0;
    if (watch.read)
        wanted |= EPOLLIN;
    if (watch.write && watch.writeInSet)
        wanted |= EPOLLOUT;
    if (watch.exception)
        wanted |= EPOLLPRI;
    // Saves the system call when the set already asks for exactly these events.
    if (watch.known && wanted == watch.inSet)
        return;
    if (wanted == 0) {
        // Out of the set: one without events would still report a hang-up,
        // over and over, with nobody to take it. The socket may be closed
        // already, which took it out.
        if (watch.known)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        watch.known = false;
        watch.inSet = 0;
        return;
    }
    epoll_event event{};
    event.data.fd = fd;
    event.events = wanted;
    // A descriptor closed and opened again under the same number has left
    // the set on its own; one seen first may still be in it.
    if (epoll_ctl(m_epoll, watch.known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        if (errno == ENOENT)
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        else if (errno == EEXIST)
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    }
    watch.known = true;
    watch.inSet = wanted;
}

void kvEpollEventDispatcher::schedule(int timerId, Timer* timer, qint64 dueMs)
{
    // Erased under the old due time, which is part of the key, so this must precede the
    // assignment. The id in the key keeps timers due in the same millisecond apart: (1500, 3) and
    // (1500, 7) are two entries.
    m_due.erase({timer->dueMs, timerId});
    timer->dueMs = dueMs;
    m_due.emplace(std::make_pair(dueMs, timerId), timerId);
}

void kvEpollEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object)
{
    Timer timer;
    timer.interval = qMax(0, interval);
    timer.type = timerType;
    timer.object = object;
    timer.dueMs = nowMs() + timer.interval;
    m_timers.insert(timerId, timer);
    m_due.emplace(std::make_pair(timer.dueMs, timerId), timerId);
}

bool kvEpollEventDispatcher::unregisterTimer(int timerId)
{
    auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    // m_due goes first, as its key is read from the entry erased next.
    m_due.erase({it->dueMs, timerId});
    m_timers.erase(it);
    return true;
}

bool kvEpollEventDispatcher::unregisterTimers(QObject* object)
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

QList<QAbstractEventDispatcher::TimerInfo> kvEpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (auto it = m_timers.constBegin(); it != m_timers.constEnd(); ++it)
        if (it->object == object)
            list.append(TimerInfo(it.key(), it->interval, it->type));
    return list;
}

int kvEpollEventDispatcher::remainingTime(int timerId)
{
    auto it = m_timers.constFind(timerId);
    if (it == m_timers.constEnd())
        return -1;
    // An overdue timer has 0 left; -1 is kept for an unknown id.
    return int(qMax<qint64>(0, it->dueMs - nowMs()));
}

bool kvEpollEventDispatcher::activateTimers()
{
    const qint64 now = nowMs();
    // Only those due now: a timer started by one of them waits for the next pass.
    QVector<int> due;
    for (auto it = m_due.begin(); it != m_due.end() && it->first.first <= now; ++it)
        due.append(it->second);
    bool handled = false;
    for (const int timerId : due) {
        auto it = m_timers.find(timerId);
        // An earlier handler may have removed this timer, or a nested event loop may have fired
        // and rescheduled it already. `firing` keeps a timer from being entered again while its
        // own handler runs such a loop.
        if (it == m_timers.end() || it->firing || it->dueMs > now)
            continue;
        // Counted from the due time, so lateness does not add up: due at 1000, interval 100, now
        // 1030 gives 1100. At 1350 the missed ticks are dropped and the next is 1450.
        qint64 next = it->dueMs + qMax(1, it->interval);
        if (next <= now)
            next = now + it->interval;
        // Rescheduled before the event is sent, so that a handler which stops the timer finds both
        // tables in agreement. The iterator is not used after the send.
        schedule(timerId, &*it, next);
        QObject* object = it->object;
        it->firing = true;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(object, &event);
        handled = true;
        // The timer may be gone, or the table grown under it.
        auto after = m_timers.find(timerId);
        if (after != m_timers.end())
            after->firing = false;
    }
    return handled;
}

void kvEpollEventDispatcher::wakeUp()
{
    // This thread is running and so not blocked in epoll_wait(); the flag is enough to keep the
    // current pass from waiting.
    if (QThread::currentThreadId() == m_owner.load(std::memory_order_relaxed)) {
        m_postedHere = true;
        return;
    }
    // Only the first caller writes; later ones rely on that write until takeWakeUp() clears the
    // flag.
    if (m_wakePending.exchange(true))
        return;
    const quint64 one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void kvEpollEventDispatcher::takeWakeUp()
{
    // One read empties the eventfd however often it was written. It must come before the flag is
    // cleared: the other way round, it could swallow a new write and leave the flag set, and later
    // wakeUp() calls would write nothing while the thread sleeps.
    quint64 value = 0;
    (void)!::read(m_wake, &value, sizeof value);
    // Events posted from here on write again; those posted before are
    // delivered at the start of the next pass. An exchange, so that this
    // thread acquires what the threads that posted them wrote.
    m_wakePending.exchange(false, std::memory_order_acq_rel);
}

void kvEpollEventDispatcher::interrupt()
{
    // Set before waking, since the flag alone does not end a wait already in progress.
    m_interrupted.store(true);
    wakeUp();
}
