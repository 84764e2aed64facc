#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// A SHA-256 computed on a thread of its own, so that hashing a large scene
// neither blocks the GUI thread nor waits for it: addData() only queues
// (QByteArray shares the bytes, nothing is copied), result() waits for the
// queue to be hashed. A queue that outgrows its limit (a machine that
// hashes slower than it sends) makes addData() wait, so memory stays bounded.
class kvSha256Worker
{
public:
    kvSha256Worker();
    ~kvSha256Worker();
    kvSha256Worker(const kvSha256Worker&) = delete;
    kvSha256Worker& operator=(const kvSha256Worker&) = delete;

    void addData(const QByteArray& data);
    // The digest of everything added; call once.
    QByteArray result();

    static constexpr qint64 MaxQueuedBytes = 16 * 1024 * 1024;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_finishing = false;
    bool m_finished = false;
    QByteArray m_digest;
    std::thread m_thread;
};
