/*
 * Hashes queued blocks in order on one background thread. addData() appends under m_mutex and
 * wakes run(), which hashes each block with the mutex released and then signals m_done. result()
 * sets m_finishing, after which addData() drops its data, and waits until the queue is empty and
 * the digest stored.
 */
#include "kvSha256Worker.h"

#include "kvSha256.h"

// m_thread is declared last, so the members run() uses exist before it starts.
kvSha256Worker::kvSha256Worker()
    : m_thread(&kvSha256Worker::run, this)
{
}

kvSha256Worker::~kvSha256Worker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_wake.notify_one();
    m_thread.join();
}

void kvSha256Worker::addData(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Tested before adding, so a block may overshoot the limit: with 15 MiB queued, 4 MiB more
        // still enter.
        m_done.wait(lock, [this] { return m_queuedBytes < MaxQueuedBytes || m_finishing; });
        if (m_finishing)
            return;
        m_queue.push_back(data);
        m_queuedBytes += data.size();
    }
    m_wake.notify_one();
}

QByteArray kvSha256Worker::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finishing = true;
    m_wake.notify_one();
    m_done.wait(lock, [this] { return m_finished; });
    return m_digest;
}

void kvSha256Worker::run()
{
    kvSha256 sha;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_finishing; });
        while (!m_queue.empty()) {
            const QByteArray data = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            sha.addData(data);
            lock.lock();
            m_queuedBytes -= data.size();
            m_done.notify_all();
        }
        if (m_finishing)
            break;
    }
    m_digest = sha.result();
    m_finished = true;
    m_done.notify_all();
}
