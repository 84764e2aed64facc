/*
 * Reads the clock and the processor time that the benchmarks compare, and brings up the Node relay
 * that serves as their reference. The two readings keep no state, so a caller takes one before and
 * one after and subtracts. The relay's process belongs to the caller, who gets it back running
 * with its port line already consumed, or killed when it printed no port in time.
 */
#include "kvBench.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <chrono>

#include <unistd.h>

namespace kvBench {

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // The fields after the command name in parentheses, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Index 0 is the state, the third field of the line, so utime and stime, fields 14 and 15,
    // stand at 11 and 12.
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks > 0 ? ticks : 100);
}

quint16 startNodeRelay(QProcess* node, int pingMs, QString* why)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"),
                       environment.value(QStringLiteral("NODE_PATH")) + QStringLiteral(":/usr/share/nodejs"));
    node->setProcessEnvironment(environment);
    node->start(QStringLiteral("node"),
                {QStringLiteral(KALVO_BENCH_SOURCE_DIR "/session/ws_relay.js"), QString::number(pingMs)});
    if (!node->waitForStarted(5000)) {
        *why = QStringLiteral("node is not installed (scripts/bench-deps.sh)");
        return 0;
    }
    QString port;
    QElapsedTimer started;
    started.start();
    while (port.isEmpty() && started.elapsed() < 10000 && node->state() == QProcess::Running) {
        node->waitForReadyRead(100);
        // peek leaves the output in the buffer, so a line that arrives in pieces is matched from
        // its start on the next round.
        port =
            QRegularExpression(QStringLiteral("port=(\\d+)")).match(QString::fromLatin1(node->peek(256))).captured(1);
    }
    if (port.isEmpty()) {
        *why = QStringLiteral("the Node relay did not start: %1")
                   .arg(QString::fromLocal8Bit(node->readAllStandardError()).trimmed().left(200));
        node->kill();
        node->waitForFinished();
        return 0;
    }
    node->readAllStandardOutput();
    return quint16(port.toUInt());
}

} // namespace kvBench
