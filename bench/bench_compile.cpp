// One full cue compilation (a player tick's lighting) as the rig and the number of live cues
// grow. The rig: 60 % RGBW pars, 20 % 16-bit moving heads, 20 % four-head LED bars, over as
// many universes as they fill. Each live cue has its own look over every fixture; the cues
// cycle through no effect, a pulse, a colour chase (the bars re-encode every head), a circle
// with a move time and a sparkle. "allocs" counts heap allocations per call. The compiler
// keeps what depends only on the rig, the profiles and the looks while they are unchanged;
// the second benchmark shows a tick after they changed.

#include "engine/cuecompiler.h"
#include "engine/cuetimeline.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/song.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_allocations{0};

} // namespace

void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

struct Scene {
    km::Rig rig;
    km::ProfileIndex profiles;
    km::LookIndex looks;
    km::CueTimeline timeline;
    double t = 0;
};

km::FixtureProfile profile(const QString &id, const QStringList &channels)
{
    km::FixtureProfile p;
    p.profileId = id;
    p.channels = channels;
    return p;
}

Scene makeScene(int fixtures, int liveCues)
{
    Scene scene;
    scene.profiles.insert("par", profile("par", {"dim", "red", "green", "blue", "white", "strobe"}));
    scene.profiles["par"].openValues.insert(5, 10);
    scene.profiles.insert("mover", profile("mover", {"pan", "pan_fine", "tilt", "tilt_fine", "speed", "dim", "strobe",
                                                     "red", "green", "blue", "white", "zoom"}));
    km::FixtureProfile bar = profile("bar", {"dim"});
    for (int h = 0; h < 4; ++h) {
        bar.channels << "red" << "green" << "blue";
        bar.heads.append({1 + 3 * h, 2 + 3 * h, 3 + 3 * h});
    }
    scene.profiles.insert("bar", bar);

    int universe = 1;
    int address = 1;
    for (int i = 0; i < fixtures; ++i) {
        km::Fixture f;
        const int kind = i % 10;
        f.profileId = kind < 6 ? "par" : (kind < 8 ? "mover" : "bar");
        const int width = int(scene.profiles.value(f.profileId).channels.size());
        if (address + width - 1 > 512) {
            ++universe;
            address = 1;
        }
        f.fixtureId = QString("fx-%1").arg(i);
        f.universe = universe;
        f.address = address;
        address += width;
        f.x = (i % 37) / 37.0;
        f.y = (i % 11) / 11.0;
        f.groups = {kind < 6 ? "pars" : (kind < 8 ? "movers" : "bars"), i % 2 ? "left" : "right"};
        scene.rig.fixtures.append(f);
    }

    const char *colours[] = {"#ff8000", "#2040ff", "#ffffff", "#ff0040"};
    km::Song song;
    for (int c = 0; c < liveCues; ++c) {
        km::Look look;
        look.lookId = QString("look-%1").arg(c);
        for (const char *group : {"pars", "movers", "bars"}) {
            km::LookState state;
            state.color = colours[c % 4];
            state.intensity = 0.5 + 0.5 * ((c % 3) / 2.0);
            state.white = 0.2;
            look.states.append({group, state});
        }
        for (const km::Fixture &f : scene.rig.fixtures) {
            if (f.profileId != u"mover")
                continue;
            km::LookAim aim;
            aim.pan = 0.3 + 0.05 * (c % 5);
            aim.tilt = 0.6;
            aim.hasPan = aim.hasTilt = true;
            aim.zoom = 0.5;
            aim.hasZoom = true;
            look.aims.insert(f.fixtureId, aim);
        }
        scene.looks.insert(look.lookId, look);

        km::Cue cue;
        cue.lookId = look.lookId;
        cue.timeMs = 1000.0 * c;
        cue.durationMs = 1e7;
        cue.fadeInMs = 500;
        km::EffectSpec effect;
        effect.present = true;
        switch (c % 5) {
        case 0: effect.present = false; break;
        case 1: effect.preset = "pulse"; break;
        case 2:
            effect.preset = "color_chase";
            effect.palette = {"#ff0000", "#00ff00", "#0000ff"};
            effect.smooth = 0.3;
            break;
        case 3:
            effect.preset = "circle";
            cue.moveTimeMs = 1e6; // still travelling from the cue before
            break;
        default: effect.preset = "sparkle"; break;
        }
        effect.periodMs = 800;
        cue.effect = effect;
        song.cues.append(cue);
    }
    scene.timeline = km::CueTimeline::build(song);
    scene.t = 1000.0 * liveCues + 1234.5;
    return scene;
}

void BM_CompileCues(benchmark::State &state)
{
    const Scene scene = makeScene(int(state.range(0)), int(state.range(1)));
    const QString curve = QStringLiteral("linear");
    // The first call sizes the compiler's buffers, as the first tick of a show does.
    const long long slotCount = km::compileCues(scene.timeline, scene.looks, scene.rig, scene.profiles, scene.t, curve).size();
    const long long before = g_allocations.load();
    for (auto _ : state) {
        km::ChannelValues values = km::compileCues(scene.timeline, scene.looks, scene.rig, scene.profiles, scene.t, curve);
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs"] = benchmark::Counter(double(g_allocations.load() - before) / double(state.iterations()));
    state.counters["slots"] = double(slotCount);
}

// The same when the show's data changed since the last tick (a fresh look index each time):
// the compiler then works out the looks' programs and the rig's groups again.
void BM_CompileCuesChangedLooks(benchmark::State &state)
{
    Scene scene = makeScene(int(state.range(0)), int(state.range(1)));
    const QString curve = QStringLiteral("linear");
    km::compileCues(scene.timeline, scene.looks, scene.rig, scene.profiles, scene.t, curve);
    long long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        km::LookIndex looks = scene.looks;
        looks.detach();
        state.ResumeTiming();
        const long long before = g_allocations.load();
        km::ChannelValues values = km::compileCues(scene.timeline, looks, scene.rig, scene.profiles, scene.t, curve);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(values);
    }
    state.counters["allocs"] = benchmark::Counter(double(allocations) / double(state.iterations()));
}

} // namespace

BENCHMARK(BM_CompileCues)
    ->ArgsProduct({{10, 100, 1000, 4000}, {1, 4, 16}})
    ->ArgNames({"fixtures", "cues"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileCuesChangedLooks)
    ->ArgsProduct({{1000, 4000}, {4}})
    ->ArgNames({"fixtures", "cues"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
