#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Writes the server's log lines to a file descriptor (standard error) from
// a thread of its own, so that a reader that stops reading (a full pipe)
// never stops the event loops. Lines wait in a bounded queue; when it is
// full a line is dropped and counted, and the next line written says how
// many were lost.
class kvServerLogWriter
{
public:
    // `capacity`: lines that may wait. The descriptor stays open; the
    // writer does not own it.
    explicit kvServerLogWriter(int fd, int capacity = 4096);
    // Writes what waits, giving up after `drainMs` without progress (a
    // reader that is gone for good must not keep the process from ending).
    ~kvServerLogWriter();

    kvServerLogWriter(const kvServerLogWriter&) = delete;
    kvServerLogWriter& operator=(const kvServerLogWriter&) = delete;

    // Queues one line (a newline is added); never waits for the writing.
    // False when the queue was full and the line was dropped.
    bool write(const QByteArray& line);
    // Lines dropped so far, in all.
    quint64 dropped() const;

    // Makes `writer` the process's Qt message handler (null: Qt's own
    // again). Lines keep Qt's message pattern (QT_MESSAGE_PATTERN).
    static void install(kvServerLogWriter* writer);

    static constexpr int DrainMs = 2000;

private:
    void run();
    // Writes all of `bytes`, waiting while the descriptor is full; false
    // when stopping and nothing could be written for DrainMs.
    bool writeAll(const QByteArray& bytes);

    const int m_fd;
    const int m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    quint64 m_dropped = 0;
    quint64 m_droppedUnsaid = 0;
    bool m_stopping = false;
    // Wakes the writing thread out of a wait for room in the descriptor.
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};
