#pragma once

#include <QMap>
#include <QString>
#include <mutex>

#include <atomic>

// What the server counts for its operator, written in the Prometheus text
// exposition format. Counters only grow; the gauges (sessions, participants,
// connections) are read from the server when the text is written. Every
// thread of the server counts into the same one: the counts are atomic.
class kvSessionMetrics
{
public:
    struct Gauges
    {
        int sessions = 0;
        int participants = 0;
        int connections = 0;
    };

    void messageSent(qint64 bytes)
    {
        ++m_messagesSent;
        m_bytesSent += bytes;
    }
    void messageReceived(qint64 bytes)
    {
        ++m_messagesReceived;
        m_bytesReceived += bytes;
    }
    void refused(int closeCode);
    void queueDropped() { ++m_queueDrops; }
    // Messages turned away unread because their address spent its budget.
    void messageOverBudget() { ++m_overBudget; }
    // "completed", "aborted" or "declined".
    void transferEnded(const QString& outcome);

    qint64 messagesSent() const { return m_messagesSent; }
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 messagesOverBudget() const { return m_overBudget; }
    qint64 refusals(int closeCode) const;
    qint64 transfers(const QString& outcome) const;

    QString text(const Gauges& gauges) const;

private:
    std::atomic<qint64> m_messagesSent{0};
    std::atomic<qint64> m_bytesSent{0};
    std::atomic<qint64> m_messagesReceived{0};
    std::atomic<qint64> m_bytesReceived{0};
    std::atomic<qint64> m_queueDrops{0};
    std::atomic<qint64> m_overBudget{0};
    // The tables, rarely written, under one lock.
    mutable std::mutex m_mutex;
    QMap<int, qint64> m_refusals;
    QMap<QString, qint64> m_transfers;
};
