// The show tick's lighting at stage scale, side by side in one run: one km::renderLook of the
// base look (every fixture encoded once), and km::compileCues with 1, 4 and 16 live cues, for
// 1,000 and 4,000 fixtures over 64 universes (the stage of stagerig.h). "x_renderLook" is the
// compile's time over the render's, both measured in the same benchmark in processor time;
// "allocs" counts heap blocks per call once the cue set is stable. The whole-rig and colour mixes light every
// fixture with every cue, at 1,000 to 16,000 fixtures and 1 to 64 cues; "ns_per_fixture_cue"
// is the compile's time over fixtures times cues. The last benchmarks show a tick right after
// the show's data changed (a fresh look index each time: an edit of the looks), and the first
// tick of a show just armed (rig, profiles and looks all new). The "Split" benchmarks run the same
// compiles through km::CompileWorkers with 1, 2 and 4 threads: they are timed on the wall clock
// (threads share the work, so one thread's processor time says nothing), with "cpu_us" the
// processor time of all threads for one compile.

#include "countallocs.h"
#include "stagerig.h"

#include "engine/compileworkers.h"
#include "engine/cuecompiler.h"
#include "engine/renderlook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

// The calling thread's processor time: on a shared machine, wall time counts the other
// programs' turns too, and the ratios would measure the machine's load.
struct Clock {
    using time_point = std::chrono::nanoseconds;
    static time_point now()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

struct Indexed {
    km::bench::StageScene scene;
    km::LookIndex looks;
    km::ProfileIndex profiles;
};

using km::bench::StageMix;

Indexed indexed(int fixtures, int liveCues, StageMix mix = StageMix::Festival)
{
    Indexed out{km::bench::stageScene(fixtures, liveCues, mix), {}, {}};
    for (const km::Look &look : out.scene.looks)
        out.looks.insert(look.lookId, look);
    for (const km::FixtureProfile &profile : out.scene.profiles)
        out.profiles.insert(profile.profileId, profile);
    return out;
}

// The median time of one renderLook of the base look, in nanoseconds.
double renderLookNs(const Indexed &data)
{
    const km::Look &look = data.scene.looks.at(0);
    std::vector<double> times;
    for (int run = 0; run < 41; ++run) {
        const Clock::time_point start = Clock::now();
        km::ChannelValues values = km::renderLook(look, data.scene.rig, data.profiles);
        benchmark::DoNotOptimize(values);
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + 20, times.end());
    return times[20];
}

void BM_RenderLook(benchmark::State &state)
{
    const Indexed data = indexed(int(state.range(0)), 1);
    const km::Look &look = data.scene.looks.at(0);
    benchmark::DoNotOptimize(km::renderLook(look, data.scene.rig, data.profiles));
    const long long before = km::bench::allocations();
    long long slotCount = 0;
    for (auto _ : state) {
        km::ChannelValues values = km::renderLook(look, data.scene.rig, data.profiles);
        slotCount = values.size();
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs"] = double(km::bench::allocations() - before) / double(state.iterations());
    state.counters["slots"] = double(slotCount);
}

void compileCues(benchmark::State &state, StageMix mix)
{
    const Indexed data = indexed(int(state.range(0)), int(state.range(1)), mix);
    const QString curve = QStringLiteral("linear");
    const double renderNs = renderLookNs(data);
    // The first call sizes the compiler's buffers, as the first tick of a cue set does.
    const long long slotCount = km::compileCues(data.scene.cues, data.looks, data.scene.rig, data.profiles,
                                            data.scene.tMs, curve).size();
    double t = data.scene.tMs;
    double totalNs = 0;
    const long long before = km::bench::allocations();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        km::ChannelValues values = km::compileCues(data.scene.cues, data.looks, data.scene.rig, data.profiles, t, curve);
        totalNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        benchmark::DoNotOptimize(values);
        t += 25; // a tick later: fades, effects and moves move on
    }
    state.counters["allocs"] = double(km::bench::allocations() - before) / double(state.iterations());
    state.counters["slots"] = double(slotCount);
    state.counters["renderLook_us"] = renderNs / 1000;
    state.counters["x_renderLook"] = totalNs / double(state.iterations()) / renderNs;
    state.counters["ns_per_fixture_cue"] = totalNs / double(state.iterations()) / double(state.range(0))
        / double(state.range(1));
}

void BM_CompileCues(benchmark::State &state) { compileCues(state, StageMix::Festival); }
void BM_CompileWholeRig(benchmark::State &state) { compileCues(state, StageMix::WholeRig); }
void BM_CompileColourRig(benchmark::State &state) { compileCues(state, StageMix::Colour); }

// A tick right after the show's data changed; range(2) is the mix.
void BM_CompileCuesChangedLooks(benchmark::State &state)
{
    const Indexed data = indexed(int(state.range(0)), int(state.range(1)), StageMix(state.range(2)));
    const QString curve = QStringLiteral("linear");
    km::compileCues(data.scene.cues, data.looks, data.scene.rig, data.profiles, data.scene.tMs, curve);
    for (auto _ : state) {
        state.PauseTiming();
        km::LookIndex looks = data.looks;
        looks.detach();
        state.ResumeTiming();
        km::ChannelValues values = km::compileCues(data.scene.cues, looks, data.scene.rig, data.profiles,
                                                   data.scene.tMs, curve);
        benchmark::DoNotOptimize(values);
    }
}

// The whole process's processor time, every thread's.
double processCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// range(0) fixtures, range(1) cues, range(2) threads.
void compileSplit(benchmark::State &state, StageMix mix)
{
    const Indexed data = indexed(int(state.range(0)), int(state.range(1)), mix);
    const QString curve = QStringLiteral("linear");
    const double renderNs = renderLookNs(data);
    km::CompileWorkers workers(int(state.range(2)));
    const auto far = [] { return std::chrono::steady_clock::now() + std::chrono::minutes(1); };
    km::ChannelValues values;
    workers.compile(data.scene.cues, data.looks, data.scene.rig, data.profiles, data.scene.tMs, curve, far(), values);
    double t = data.scene.tMs;
    double wallNs = 0;
    double cpuNs = 0;
    int late = 0;
    const long long before = km::bench::allocations();
    for (auto _ : state) {
        const double cpuStart = processCpuNs();
        const auto start = std::chrono::steady_clock::now();
        late += workers.compile(data.scene.cues, data.looks, data.scene.rig, data.profiles, t, curve, far(), values)
            != km::CompileWorkers::Outcome::Done;
        wallNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        cpuNs += processCpuNs() - cpuStart;
        benchmark::DoNotOptimize(values);
        t += 25;
    }
    const double n = double(state.iterations());
    state.counters["allocs"] = double(km::bench::allocations() - before) / n;
    state.counters["late"] = late;
    state.counters["wall_us"] = wallNs / n / 1000;
    state.counters["cpu_us"] = cpuNs / n / 1000;
    state.counters["renderLook_us"] = renderNs / 1000;
    state.counters["x_renderLook"] = wallNs / n / renderNs;
}

void BM_CompileSplitWholeRig(benchmark::State &state) { compileSplit(state, StageMix::WholeRig); }
void BM_CompileSplitColourRig(benchmark::State &state) { compileSplit(state, StageMix::Colour); }

// A compile through the pool right after a change: the looks alone (an edit), or the rig, the
// profiles and the looks all new to the compiler (a show just armed). range(3) is the threads.
void compileSplitAfterChange(benchmark::State &state, bool newShow)
{
    const Indexed data = indexed(int(state.range(0)), int(state.range(1)), StageMix(state.range(2)));
    const QString curve = QStringLiteral("linear");
    km::CompileWorkers workers(int(state.range(3)));
    const auto far = [] { return std::chrono::steady_clock::now() + std::chrono::minutes(1); };
    km::ChannelValues values;
    workers.compile(data.scene.cues, data.looks, data.scene.rig, data.profiles, data.scene.tMs, curve, far(), values);
    for (auto _ : state) {
        state.PauseTiming();
        km::LookIndex looks = data.looks;
        looks.detach();
        km::Rig rig = data.scene.rig;
        km::ProfileIndex profiles = data.profiles;
        if (newShow) {
            rig.fixtures.detach();
            profiles.detach();
        }
        state.ResumeTiming();
        workers.compile(data.scene.cues, looks, rig, profiles, data.scene.tMs, curve, far(), values);
        benchmark::DoNotOptimize(values);
    }
}

void BM_CompileSplitChangedLooks(benchmark::State &state) { compileSplitAfterChange(state, false); }
void BM_CompileSplitNewShow(benchmark::State &state) { compileSplitAfterChange(state, true); }

} // namespace

BENCHMARK(BM_RenderLook)->ArgNames({"fixtures"})->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileCues)
    ->ArgsProduct({{1000, 4000}, {1, 4, 16}})
    ->ArgNames({"fixtures", "cues"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileWholeRig)
    ->ArgsProduct({{1000, 4000, 16000}, {1, 4, 16, 64}})
    ->ArgNames({"fixtures", "cues"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileColourRig)
    ->ArgsProduct({{1000, 4000, 16000}, {1, 4, 16, 64}})
    ->ArgNames({"fixtures", "cues"})
    ->Unit(benchmark::kMicrosecond);
// mix 0: festival, 1: whole rig, 2: colour
BENCHMARK(BM_CompileCuesChangedLooks)
    ->ArgsProduct({{1000, 4000}, {16}, {0}})
    ->ArgsProduct({{4000, 16000}, {64}, {1}})
    ->ArgsProduct({{4000, 16000}, {16}, {2}})
    ->ArgNames({"fixtures", "cues", "mix"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_CompileSplitWholeRig)
    ->ArgsProduct({{1000, 4000, 16000}, {16, 64}, {1, 2, 4}})
    ->ArgNames({"fixtures", "cues", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileSplitColourRig)
    ->ArgsProduct({{1000, 4000, 16000}, {16}, {1, 2, 4}})
    ->ArgNames({"fixtures", "cues", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileSplitChangedLooks)
    ->ArgsProduct({{4000, 16000}, {64}, {1}, {1, 2, 4}})
    ->ArgsProduct({{4000, 16000}, {16}, {2}, {1, 2, 4}})
    ->ArgNames({"fixtures", "cues", "mix", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_CompileSplitNewShow)
    ->ArgsProduct({{4000, 16000}, {64}, {1}, {1, 2, 4}})
    ->ArgsProduct({{4000, 16000}, {16}, {2}, {1, 2, 4}})
    ->ArgNames({"fixtures", "cues", "mix", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
