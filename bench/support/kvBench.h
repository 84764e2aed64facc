#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <vector>

// What the benchmarks measure with, in one place so that every figure is
// taken the same way.
namespace kvBench {

// Microseconds of the monotonic clock: comparable between the processes of
// one run on this machine.
qint64 nowUs();

// User and system time that a running process has used so far, in seconds;
// -1 when it cannot be read.
double cpuSeconds(qint64 pid);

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
