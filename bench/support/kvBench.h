#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <vector>

class QProcess;

// What the benchmarks measure with, in one place so that every figure is
// taken the same way.
namespace kvBench {

// Microseconds of the monotonic clock: comparable between the processes of
// one run on this machine.
qint64 nowUs();

// User and system time that a running process has used so far, in seconds;
// -1 when it cannot be read.
double cpuSeconds(qint64 pid);

// Starts the reference relay of the benchmarks (`session/ws_relay.js`, Node
// with the `ws` package: a broadcast to the other clients of the same path)
// in `node`, pinging every client each `pingMs` when not 0. Answers its
// port, or 0 with the reason in `why`.
quint16 startNodeRelay(QProcess* node, int pingMs, QString* why);

// The value below which the share `p` (0 to 1) of the sorted values lies;
// 0 for none.
template <class T>
double percentile(const std::vector<T>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    return double(sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))]);
}

} // namespace kvBench
