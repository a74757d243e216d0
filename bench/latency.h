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
    state.counters[std::string(prefix) + "p50_us"] = double(tookNs[tookNs.size() / 2]) / 1000.0;
    state.counters[std::string(prefix) + "p99_us"] =
        double(tookNs[std::min(tookNs.size() - 1, tookNs.size() * 99 / 100)]) / 1000.0;
}

} // namespace km::bench
