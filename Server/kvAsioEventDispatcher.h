#pragma once

#include "kvEventLoopTimers.h"

#include <QAbstractEventDispatcher>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <memory>
#include <vector>

class QSocketNotifier;

// An event loop that runs a thread's Qt objects on a boost::asio::io_context,
// so that asio and Beast streams made on ioContext() live on the same thread
// as the Qt objects they serve (hubs, their timers, queued calls) and may
// call them directly.
//
// One pass of processEvents() delivers the posted Qt events, runs the
// context (waiting, when asked to, until one of its handlers is ready or the
// next Qt timer is due), then activates the socket notifiers that became
// ready and the Qt timers that are due. Socket notifiers are waits on the
// context's reactor (asio::posix::stream_descriptor::async_wait on the
// notifier's descriptor, which the descriptor does not own); Qt timers are
// kept in a due-ordered table of our own, whose soonest bounds the wait.
// wakeUp() and interrupt() post to the context.
//
// Qt slots run outside asio's handlers; asio and Beast handlers run inside
// the context's run, and must not start a nested Qt event loop: asio does not
// allow the context to be run from one of its own handlers, so a nested
// loop there would never wait and never see a socket. ExcludeSocketNotifiers
// holds back Qt's socket notifiers, not the context's own handlers.
class kvAsioEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    explicit kvAsioEventDispatcher(QObject* parent = nullptr);
    // Anything else made on ioContext() must be gone or given up by then; what
    // its pending handlers hold is destroyed with the context.
    ~kvAsioEventDispatcher() override;

    boost::asio::io_context& ioContext() { return m_io; }
    // The dispatcher of the calling thread, if it is one of these.
    static kvAsioEventDispatcher* current();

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
    enum Kind { Read, Write, Exception, Kinds };
    struct Watch
    {
        QSocketNotifier* notifiers[Kinds] = {};
        // Made when the descriptor is first watched and given up (not closed)
        // when its last notifier goes: Qt closes the socket right after.
        std::unique_ptr<boost::asio::posix::stream_descriptor> descriptor;
        bool waiting[Kinds] = {};
        // Counts the descriptors this number was watched under: a wait or a
        // readiness of an earlier one is stale.
        quint64 generation = 0;
    };
    struct Ready
    {
        int fd;
        Kind kind;
        quint64 generation;
    };

    Watch* watchFor(int fd);
    void wait(int fd, Kind kind);
    void waited(int fd, Kind kind, quint64 generation, const boost::system::error_code& error);
    void giveUp(Watch& watch);
    std::size_t runContext(bool mayWait);
    bool activateSockets();

    // Declared first, destroyed last: the members below hold objects of it.
    boost::asio::io_context m_io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::vector<Watch> m_watches; // by descriptor
    std::vector<Ready> m_ready;   // became ready, not yet activated
    kvEventLoopTimers m_timers;
    std::atomic<bool> m_interrupted{false};
    // Set by the first wakeUp() since the last one's post ran: every event
    // posted to this thread asks for a wake-up, and one post serves them all.
    std::atomic<bool> m_wakePending{false};
    int m_runDepth = 0; // inside the context's run (an asio handler is running)
    bool m_nestedWarned = false;
};
