// How the benchmark programs report: one "name value" line per figure, for
// measure.py to read, and the few sums they make of their samples.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Bench {

inline void print(const char *name, double value)
{
    std::printf("%s %.3f\n", name, value);
    std::fflush(stdout);
}

inline double milliseconds(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace Bench
