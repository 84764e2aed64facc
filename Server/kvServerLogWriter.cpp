/*
 * Takes log output off the threads that log: write() queues a line under a mutex, and a thread in
 * run() takes the whole queue at once and writes it out through writeAll(). install() leads Qt's
 * messages here by way of handleMessage(). The condition variable wakes the thread when it is
 * idle; the stop pipe reaches it while it waits in poll().
 */
#include "kvServerLogWriter.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {
std::atomic<kvServerLogWriter*> g_installed{nullptr};
QtMessageHandler g_previous = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    kvServerLogWriter* writer = g_installed.load();
    if (!writer || type == QtFatalMsg) {
        // A fatal message ends the process right after this: it cannot wait
        // for the thread.
        if (g_previous)
            g_previous(type, context, message);
        return;
    }
    const QString line = qFormatLogMessage(type, context, message);
    if (!line.isEmpty())
        writer->write(line.toLocal8Bit());
}
} // namespace

// A capacity below 1 would drop every line, so 1 is the least.
kvServerLogWriter::kvServerLogWriter(int fd, int capacity)
    : m_fd(fd)
    , m_capacity(qMax(1, capacity))
{
    // Without the pipe both ends are -1: writeAll() then polls the descriptor alone, and the
    // destructor skips its wake-up byte.
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_stopPipe[0] = m_stopPipe[1] = -1;
    m_thread = std::thread([this] { run(); });
}

kvServerLogWriter::~kvServerLogWriter()
{
    // Unhooked first, so that messages logged from here on go to the previous handler.
    if (g_installed.load() == this)
        install(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // The byte is never read, so the pipe stays readable and each later writeAll() learns of the
    // stop too.
    if (m_stopPipe[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_stopPipe[1], &stop, 1);
    }
    // The pipe may be closed only after the join, as the thread still polls it.
    m_thread.join();
    for (int fd : m_stopPipe)
        if (fd >= 0)
            ::close(fd);
}

bool kvServerLogWriter::write(const QByteArray& line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The newest line is the one lost. Lines the thread has already taken no longer count
        // against the capacity.
        if (int(m_queue.size()) >= m_capacity) {
            ++m_dropped;
            ++m_droppedUnsaid;
            return false;
        }
        m_queue.push_back(line + '\n');
    }
    m_wake.notify_one();
    return true;
}

quint64 kvServerLogWriter::dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

void kvServerLogWriter::install(kvServerLogWriter* writer)
{
    kvServerLogWriter* before = g_installed.exchange(writer);
    // Swapping one writer for another changes only the pointer. Installing again would store
    // handleMessage() as its own previous handler, and a fatal message would then recurse.
    if (writer && !before)
        g_previous = qInstallMessageHandler(handleMessage);
    else if (!writer && before)
        qInstallMessageHandler(g_previous);
}

void kvServerLogWriter::run()
{
    // A reader that went away makes write() fail with EPIPE here instead of
    // ending the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    for (;;) {
        std::deque<QByteArray> lines;
        quint64 unsaid = 0;
        bool stopping = false;
        {
            // The lock is held only for the swap, so write() never waits behind the descriptor.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty() || m_droppedUnsaid > 0; });
            // The queue only grows between two takes, and a line is dropped
            // only when it is full: every line taken came before the drops.
            lines.swap(m_queue);
            unsaid = m_droppedUnsaid;
            m_droppedUnsaid = 0;
            stopping = m_stopping;
        }
        bool writing = true;
        for (const QByteArray& line : lines)
            if (!(writing = writeAll(line)))
                break;
        if (writing && unsaid > 0)
            writing = writeAll(QStringLiteral("kvsession-server: %1 log lines were dropped: standard error did not "
                                              "take them in time\n")
                                   .arg(unsaid)
                                   .toLocal8Bit());
        // A failed write loses the rest of its batch but ends the thread only when stopping. After
        // a good write, lines queued since the swap get another round before the thread ends.
        if (stopping || !writing) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping && (m_queue.empty() || !writing))
                return;
        }
    }
}

bool kvServerLogWriter::writeAll(const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qint64 left = bytes.size();
    bool stopping = false;
    auto lastProgress = std::chrono::steady_clock::now();
    while (left > 0) {
        // Rebuilt each round, so that the pipe's revents is 0 once it is no longer polled.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_stopPipe[0], POLLIN, 0}};
        int timeoutMs = -1;
        if (stopping) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastProgress)
                    .count();
            // The limit runs from the last progress, not from the stop: after 500 ms without any,
            // poll() may wait 1500 ms more.
            if (waited >= DrainMs)
                return false;
            timeoutMs = int(DrainMs - waited);
        }
        const int ready = ::poll(fds, stopping || m_stopPipe[0] < 0 ? 1 : 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            // Stopping: go on writing, but only as long as the reader takes it.
            stopping = true;
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
        // A hang-up goes on to write(), whose error then decides.
        if (!(fds[0].revents & (POLLOUT | POLLHUP)))
            continue;
        // A write of up to PIPE_BUF fits in a pipe that polls writable, so
        // the thread never sleeps in write() where stopping cannot reach it.
        const ssize_t written = ::write(m_fd, at, size_t(qMin<qint64>(left, PIPE_BUF)));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        // A write may take only part; the loop goes on from there, and any progress restarts the
        // drain limit.
        at += written;
        left -= written;
        lastProgress = std::chrono::steady_clock::now();
    }
    return true;
}
