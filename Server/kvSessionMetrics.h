#pragma once

#include <QMap>
#include <QString>

// What the server counts for its operator, written in the Prometheus text
// exposition format. Counters only grow; the gauges (sessions, participants,
// connections) are read from the server when the text is written.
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
    void refused(int closeCode) { ++m_refusals[closeCode]; }
    void queueDropped() { ++m_queueDrops; }
    // "completed", "aborted" or "declined".
    void transferEnded(const QString& outcome) { ++m_transfers[outcome]; }

    qint64 messagesSent() const { return m_messagesSent; }
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 refusals(int closeCode) const { return m_refusals.value(closeCode); }
    qint64 transfers(const QString& outcome) const { return m_transfers.value(outcome); }

    QString text(const Gauges& gauges) const;

private:
    qint64 m_messagesSent = 0;
    qint64 m_bytesSent = 0;
    qint64 m_messagesReceived = 0;
    qint64 m_bytesReceived = 0;
    qint64 m_queueDrops = 0;
    QMap<int, qint64> m_refusals;
    QMap<QString, qint64> m_transfers;
};
