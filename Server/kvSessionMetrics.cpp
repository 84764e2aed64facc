/*
 * Counts refusals by close code and transfers by outcome in two tables, and renders them as
 * Prometheus text together with the atomic counters and the gauges the caller passes in. The
 * methods here that touch the tables take the same mutex. text() holds it from start to end, so
 * both tables are read at one moment, while the atomic counters may still move between two lines
 * of its output. For each metric, family() has to run before sample(), since the format wants the
 * HELP and TYPE lines ahead of the values.
 */
#include "kvSessionMetrics.h"

namespace {
// The texts are filled in by one arg() call in a single pass, so a percent sign in `help` would
// not be taken for a placeholder.
void family(QString* out, const char* name, const char* type, const char* help)
{
    *out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
}

// Labels go in as given, without escaping: sample(&out, "x", 3, "code=\"7\"") writes x{code="7"}
// 3, and without labels the braces are left out.
void sample(QString* out, const char* name, qint64 value, const QString& labels = QString())
{
    *out += QLatin1String(name) + (labels.isEmpty() ? QString() : QLatin1Char('{') + labels + QLatin1Char('}'))
        + QLatin1Char(' ') + QString::number(value) + QLatin1Char('\n');
}
} // namespace

void kvSessionMetrics::refused(int closeCode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] starts a code not seen before at 0, so its first refusal makes it 1.
    ++m_refusals[closeCode];
}

void kvSessionMetrics::transferEnded(const QString& outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_transfers[outcome];
}

qint64 kvSessionMetrics::refusals(int closeCode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusals.value(closeCode);
}

qint64 kvSessionMetrics::transfers(const QString& outcome) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers.value(outcome);
}

QString kvSessionMetrics::text(const Gauges& gauges) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QString out;
    family(&out, "kvsession_sessions", "gauge", "Sessions with at least one participant.");
    sample(&out, "kvsession_sessions", gauges.sessions);
    family(&out, "kvsession_participants", "gauge", "Participants in all sessions.");
    sample(&out, "kvsession_participants", gauges.participants);
    family(&out, "kvsession_connections", "gauge", "Open WebSocket connections, admitted or not.");
    sample(&out, "kvsession_connections", gauges.connections);
    family(&out, "kvsession_messages_sent_total", "counter", "Messages the server sent.");
    sample(&out, "kvsession_messages_sent_total", m_messagesSent);
    family(&out, "kvsession_bytes_sent_total", "counter", "Bytes of the messages the server sent.");
    sample(&out, "kvsession_bytes_sent_total", m_bytesSent);
    family(&out, "kvsession_messages_received_total", "counter", "Messages the server received.");
    sample(&out, "kvsession_messages_received_total", m_messagesReceived);
    family(&out, "kvsession_bytes_received_total", "counter", "Bytes of the messages the server received.");
    sample(&out, "kvsession_bytes_received_total", m_bytesReceived);
    family(&out, "kvsession_refusals_total", "counter", "Connections refused or closed, by close code.");
    // Ascending by code; until the first refusal the family has its header lines but no sample.
    for (auto it = m_refusals.cbegin(); it != m_refusals.cend(); ++it)
        sample(&out, "kvsession_refusals_total", it.value(), QStringLiteral("code=\"%1\"").arg(it.key()));
    family(&out, "kvsession_queue_drops_total", "counter",
           "Participants dropped because their outgoing queue stayed too long.");
    sample(&out, "kvsession_queue_drops_total", m_queueDrops);
    family(&out, "kvsession_messages_over_budget_total", "counter",
           "Messages dropped unread because their address sent more than its budget.");
    sample(&out, "kvsession_messages_over_budget_total", m_overBudget);
    family(&out, "kvsession_transfers_total", "counter", "Scene transfers by how they ended.");
    // A fixed list, so that these series exist with 0 before the first transfer ends. An outcome
    // under another word is counted by transferEnded() but written out only once it is added here.
    for (const char* outcome : {"completed", "aborted", "declined"})
        sample(&out, "kvsession_transfers_total", m_transfers.value(QLatin1String(outcome)),
               QStringLiteral("outcome=\"%1\"").arg(QLatin1String(outcome)));
    return out;
}
