#include "kvAsioEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <boost/asio/post.hpp>

#include <chrono>

Q_CORE_EXPORT uint qGlobalPostedEventsCount();

namespace {
// Handlers of the io context run in one pass before Qt's events get a turn.
constexpr std::size_t MaxHandlersPerPass = 256;

boost::asio::posix::descriptor_base::wait_type waitTypeOf(int kind)
{
    using boost::asio::posix::descriptor_base;
    switch (kind) {
    case 0:
        return descriptor_base::wait_read;
    case 1:
        return descriptor_base::wait_write;
    default:
        return descriptor_base::wait_error;
    }
}

// Counts the calls into the context that are running, also when a handler throws.
struct RunDepth
{
    explicit RunDepth(int& depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~RunDepth() { --m_depth; }
    int& m_depth;
};
} // namespace

kvAsioEventDispatcher::kvAsioEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , m_work(boost::asio::make_work_guard(m_io))
{
}

kvAsioEventDispatcher::~kvAsioEventDispatcher()
{
    // The descriptors are Qt's: given back, not closed.
    for (Watch& watch : m_watches)
        giveUp(watch);
    m_work.reset();
}

kvAsioEventDispatcher* kvAsioEventDispatcher::current()
{
    return qobject_cast<kvAsioEventDispatcher*>(QAbstractEventDispatcher::instance());
}

bool kvAsioEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.store(false);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool sockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    // Readiness held back by an earlier pass that excluded sockets is
    // activated now, not after the next wait.
    const bool mayWait =
        flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted.load() && !(sockets && !m_ready.empty());
    bool handled = false;
    // A nested loop started by an asio handler must not run the context
    // again (asio forbids it); it only delivers what Qt has, and cannot wait.
    if (m_runDepth == 0) {
        handled = runContext(mayWait) > 0;
    } else if (mayWait && !m_nestedWarned) {
        m_nestedWarned = true;
        qWarning("kvAsioEventDispatcher: an event loop started inside an asio handler cannot wait for events");
    }
    if (sockets && activateSockets())
        handled = true;
    if (m_timers.activate(kvEventLoopTimers::nowMs()))
        handled = true;
    return handled;
}

std::size_t kvAsioEventDispatcher::runContext(bool mayWait)
{
    RunDepth depth(m_runDepth);
    if (m_io.stopped())
        m_io.restart(); // stopped by someone else: the loop still has to run
    std::size_t ran = 0;
    if (mayWait) {
        const qint64 now = kvEventLoopTimers::nowMs();
        const bool timerDue = !m_timers.isEmpty() && m_timers.nextDueMs() <= now;
        if (!timerDue) {
            emit aboutToBlock();
            if (m_timers.isEmpty()) {
                ran = m_io.run_one(); // the work guard keeps it waiting
            } else {
                using namespace std::chrono;
                ran = m_io.run_one_until(steady_clock::time_point(milliseconds(m_timers.nextDueMs())));
            }
            emit awake();
        }
    }
    // Whatever else is ready now, without waiting, but not without end: a
    // socket that always has more to read completes each read at once, and
    // poll() would then never return to Qt's posted events and timers (a
    // flood from one client would hold up every other connection's hand-over
    // and every session's ticks on the thread).
    while (ran < MaxHandlersPerPass && m_io.poll_one() > 0)
        ++ran;
    return ran;
}

bool kvAsioEventDispatcher::hasPendingEvents()
{
    return qGlobalPostedEventsCount() > 0;
}

kvAsioEventDispatcher::Watch* kvAsioEventDispatcher::watchFor(int fd)
{
    return fd >= 0 && std::size_t(fd) < m_watches.size() ? &m_watches[std::size_t(fd)] : nullptr;
}

void kvAsioEventDispatcher::wait(int fd, Kind kind)
{
    Watch& watch = m_watches[std::size_t(fd)];
    if (!watch.descriptor) {
        auto descriptor = std::make_unique<boost::asio::posix::stream_descriptor>(m_io);
        boost::system::error_code error;
        descriptor->assign(fd, error);
        if (error) {
            qWarning("kvAsioEventDispatcher: cannot watch descriptor %d: %s", fd, error.message().c_str());
            return;
        }
        watch.descriptor = std::move(descriptor);
    }
    watch.waiting[kind] = true;
    const quint64 generation = watch.generation;
    watch.descriptor->async_wait(waitTypeOf(kind), [this, fd, kind, generation](const boost::system::error_code& e) {
        waited(fd, kind, generation, e);
    });
}

void kvAsioEventDispatcher::waited(int fd, Kind kind, quint64 generation, const boost::system::error_code& error)
{
    Watch* watch = watchFor(fd);
    if (!watch || watch->generation != generation)
        return; // given up meanwhile
    watch->waiting[kind] = false;
    if (error == boost::asio::error::operation_aborted)
        return;
    if (error) {
        // As Qt's own dispatcher does with a descriptor poll() calls invalid:
        // said once, and not asked again until the notifier is enabled anew.
        qWarning("kvAsioEventDispatcher: descriptor %d cannot be watched: %s", fd, error.message().c_str());
        return;
    }
    m_ready.push_back(Ready{fd, kind, generation});
}

bool kvAsioEventDispatcher::activateSockets()
{
    if (m_ready.empty())
        return false;
    std::vector<Ready> ready;
    ready.swap(m_ready);
    bool handled = false;
    for (const Ready& entry : ready) {
        // Looked up before each: a notifier's slot may end another of the
        // same socket, or the socket, or make new ones (the table grows).
        Watch* watch = watchFor(entry.fd);
        if (!watch || watch->generation != entry.generation || !watch->notifiers[entry.kind])
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(watch->notifiers[entry.kind], &event);
        handled = true;
        // Still enabled: Qt's notifiers report for as long as the socket is ready.
        watch = watchFor(entry.fd);
        if (watch && watch->generation == entry.generation && watch->notifiers[entry.kind]
            && !watch->waiting[entry.kind])
            wait(entry.fd, entry.kind);
    }
    return handled;
}

void kvAsioEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    if (fd < 0)
        return;
    if (std::size_t(fd) >= m_watches.size())
        m_watches.resize(std::size_t(fd) + 1);
    Kind kind = Exception;
    if (notifier->type() == QSocketNotifier::Read)
        kind = Read;
    else if (notifier->type() == QSocketNotifier::Write)
        kind = Write;
    Watch& watch = m_watches[std::size_t(fd)];
    watch.notifiers[kind] = notifier;
    // A wait left from an earlier notifier of this kind serves this one.
    if (!watch.waiting[kind])
        wait(fd, kind);
}

void kvAsioEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    Watch* watch = watchFor(int(notifier->socket()));
    if (!watch)
        return;
    for (QSocketNotifier*& registered : watch->notifiers)
        if (registered == notifier)
            registered = nullptr;
    // A wait of a kind no longer wanted stays: asio cancels only all of a
    // descriptor's at once, and one that completes is not activated. The
    // last notifier gives the descriptor up, before Qt closes it.
    if (!watch->notifiers[Read] && !watch->notifiers[Write] && !watch->notifiers[Exception])
        giveUp(*watch);
}

void kvAsioEventDispatcher::giveUp(Watch& watch)
{
    if (watch.descriptor) {
        watch.descriptor->release(); // out of the reactor; its waits end as aborted
        watch.descriptor.reset();
    }
    for (bool& waiting : watch.waiting)
        waiting = false;
    ++watch.generation;
}

void kvAsioEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object)
{
    m_timers.add(timerId, interval, timerType, object, kvEventLoopTimers::nowMs());
}

bool kvAsioEventDispatcher::unregisterTimer(int timerId)
{
    return m_timers.remove(timerId);
}

bool kvAsioEventDispatcher::unregisterTimers(QObject* object)
{
    return m_timers.removeFor(object);
}

QList<QAbstractEventDispatcher::TimerInfo> kvAsioEventDispatcher::registeredTimers(QObject* object) const
{
    return m_timers.timersOf(object);
}

int kvAsioEventDispatcher::remainingTime(int timerId)
{
    return m_timers.remainingMs(timerId, kvEventLoopTimers::nowMs());
}

void kvAsioEventDispatcher::wakeUp()
{
    if (m_wakePending.exchange(true))
        return;
    // Cleared before the next pass delivers what was posted: an event posted
    // after that asks again.
    boost::asio::post(m_io, [this] { m_wakePending.store(false); });
}

void kvAsioEventDispatcher::interrupt()
{
    m_interrupted.store(true);
    wakeUp();
}
