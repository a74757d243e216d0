#pragma once
// How late a player's frames came, from the times (ns, one clock) at which it wrote them: the
// 99th percentile of each gap beyond the tick, and the widest gap in ticks.

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace km::bench {

struct Lateness {
    double p99Ms = 0;
    double widestTicks = 0;
    int ticks = 0; // gaps counted; 0 when no frame was written in the span
};

// The frames written between fromNs and toNs, each against the one before it.
inline Lateness latenessBetween(const std::vector<qint64> &written, qint64 fromNs, qint64 toNs, double tickMs)
{
    std::vector<double> late;
    double widest = 0;
    for (size_t i = 1; i < written.size(); ++i) {
        if (written[i] < fromNs || written[i] > toNs)
            continue;
        const double gapMs = double(written[i] - written[i - 1]) / 1e6;
        widest = std::max(widest, gapMs);
        late.push_back(std::max(0.0, gapMs - tickMs));
    }
    Lateness result;
    if (late.empty())
        return result;
    std::sort(late.begin(), late.end());
    result.p99Ms = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    result.widestTicks = widest / tickMs;
    result.ticks = int(late.size());
    return result;
}

} // namespace km::bench
