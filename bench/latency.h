#pragma once
// Latencies measured in nanoseconds on the steady clock, reported as a benchmark's p50 and p99
// counters in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace km::bench {

inline long long steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The entry at pct per cent of a sorted, non-empty list (p99 of 1000 entries is the 990th).
template <typename T> T percentileOf(const std::vector<T> &sorted, int pct)
{
    return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(pct) / 100)];
}

// Sets "<prefix>p50_us" and "<prefix>p99_us"; entries of -1 (no answer) are left out. An
// empty list skips the benchmark with an error.
inline void reportLatency(benchmark::State &state, std::vector<long long> tookNs, const char *prefix)
{
    tookNs.erase(std::remove(tookNs.begin(), tookNs.end(), -1), tookNs.end());
    if (tookNs.empty()) {
        state.SkipWithError("no answers");
        return;
    }
    std::sort(tookNs.begin(), tookNs.end());
    state.counters[std::string(prefix) + "p50_us"] = double(percentileOf(tookNs, 50)) / 1000.0;
    state.counters[std::string(prefix) + "p99_us"] = double(percentileOf(tookNs, 99)) / 1000.0;
}

} // namespace km::bench
