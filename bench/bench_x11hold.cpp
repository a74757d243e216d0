// How long the X connection hold keeps start-up waiting, beside its goal:
//  - a local display with no server behind it: the hold tries for its patience (200 ms here)
//    and gives up; the goal is the patience and one 20 ms retry more;
//  - the display in DISPLAY, when there is one: a finished connection, its goal a few
//    milliseconds (the player holds it before the application object connects).
// Run by hand, under a loaded machine too, since a busy one decides these:
//   build/bench/bench_x11hold
//   xvfb-run -a build/bench/bench_x11hold

#include "platform/display/x11hold.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPatienceMs = 200;
constexpr int kRetryMs = 20;

double g_worstMissingMs = 0;

void BM_MissingServerGivesUp(benchmark::State &state)
{
    int free = 90;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)))
        ++free;
    const QByteArray display = ":" + QByteArray::number(free);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        km::X11ConnectionHold held(display, kPatienceMs);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (held.held()) {
            state.SkipWithError("something answered on a display with no socket");
            return;
        }
        g_worstMissingMs = std::max(g_worstMissingMs, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = g_worstMissingMs;
}
BENCHMARK(BM_MissingServerGivesUp)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HoldTheDisplay(benchmark::State &state)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !km::isLocalX11Display(display)) {
        state.SkipWithError("no local X display in DISPLAY (run under xvfb-run -a)");
        return;
    }
    for (auto _ : state) {
        km::X11ConnectionHold held(display, kPatienceMs);
        if (!held.held()) {
            state.SkipWithError("the display did not take the connection");
            return;
        }
    }
}
BENCHMARK(BM_HoldTheDisplay)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\na display with no server: given up after %.0f ms at worst, goal at most %d ms (%d ms patience, "
                "one %d ms retry)\n",
                g_worstMissingMs, kPatienceMs + kRetryMs, kPatienceMs, kRetryMs);
    return 0;
}
