// What one rebuild of the stage preview costs: StageTap::fixtureStates for 100 and 500
// fixtures of the festival stage (pars, dimmers, movers and four-head bars), beside
// renderLook of the same rig's base look, which the tick does for every cue. The preview
// rebuilds at most every 33 ms, and only while frames change.

#include "stagerig.h"

#include "engine/frames.h"
#include "engine/renderlook.h"
#include "show/showindex.h"
#include "ui/uicore/stagetap.h"

#include <benchmark/benchmark.h>

namespace {

struct Scene {
    km::bench::StageScene stage;
    km::ProfileIndex profiles;
    km::FrameSet frames;
};

Scene scene(int fixtures)
{
    Scene s;
    s.stage = km::bench::stageScene(fixtures, 1);
    for (const km::FixtureProfile &profile : std::as_const(s.stage.profiles))
        s.profiles.insert(profile.profileId, profile);
    s.frames = km::blankFrames(km::rigUniverses(s.stage.rig));
    km::writeChannels(km::renderLook(s.stage.looks.first(), s.stage.rig, s.profiles), s.frames);
    return s;
}

void BM_FixtureStates(benchmark::State &state)
{
    const Scene s = scene(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(km::ui::StageTap::fixtureStates(s.stage.rig, s.profiles, s.frames));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RenderLook(benchmark::State &state)
{
    const Scene s = scene(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(km::renderLook(s.stage.looks.first(), s.stage.rig, s.profiles));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_FixtureStates)->ArgName("fixtures")->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderLook)->ArgName("fixtures")->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
