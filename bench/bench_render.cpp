// Look render and frame writing as the rig grows: 10 to 4,000 fixtures over 1, 8 and 64
// universes, with the time and the heap allocations of one pass. Fixtures mix the five kinds
// a small venue hangs (dimmer, RGB par, RGBW par, wheel spot, 16-bit moving wash); with one
// universe the larger rigs overlap in address space, which costs the render the same.

#include "countallocs.h"

#include "engine/frames.h"
#include "engine/renderlook.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/showindex.h"

#include <benchmark/benchmark.h>

namespace {

// The id doubles as the profile id and as the test for a kind further down. The order of channels
// matters too: profiles() refers to channels by their place in this list, counted from 0.
struct Kind {
    const char *id;
    QStringList channels;
    const char *group;
};

const QList<Kind> &kinds()
{
    // Built on the first call and kept, so the references that kinds() hands out stay valid for
    // the rest of the run. The kinds take 1, 3, 6, 5 and 12 channels, 27 for one round of all
    // five.
    static const QList<Kind> list = {
        {"dimmer", {"dim"}, "front"},
        {"par-rgb", {"red", "green", "blue"}, "back"},
        {"par-rgbw", {"dim", "red", "green", "blue", "white", "strobe"}, "pars"},
        {"spot", {"dim", "color_wheel", "strobe", "zoom", "focus"}, "spot"},
        {"wash", {"pan", "pan_fine", "tilt", "tilt_fine", "speed", "dim", "strobe", "red", "green", "blue", "white", "zoom"},
         "movers"},
    };
    return list;
}

km::ProfileIndex profiles()
{
    km::ProfileIndex index;
    for (const Kind &kind : kinds()) {
        km::FixtureProfile profile;
        profile.profileId = QString::fromLatin1(kind.id);
        profile.channels = kind.channels;
        // The keys 1, 2 and 3 in this block match the places of color_wheel, strobe and zoom in
        // the spot's channel list, so reordering that list means renumbering here.
        if (profile.profileId == u"spot") {
            const char *colours[] = {"#ffffff", "#ff0000", "#ff8000", "#ffe000", "#00c000", "#40a0ff", "#0010ff"};
            QList<km::CapabilityRange> wheel;
            // Seven slots of ten values each, with no gap or overlap: slot 0 is 0 to 9, slot 3 is
            // 30 to 39, slot 6 is 60 to 69. Values from 70 up belong to no slot. The 7 must follow
            // the length of colours.
            for (int i = 0; i < 7; ++i) {
                km::CapabilityRange range;
                range.min = i * 10;
                range.max = i * 10 + 9;
                range.color = QString::fromLatin1(colours[i]);
                wheel.append(range);
            }
            profile.capabilities.insert(1, wheel);
            profile.openValues.insert(2, 12);
            profile.inverted = {3};
        }
        // Key 6 is the place of strobe in the wash's list, as 5 is in the RGBW par's below.
        if (profile.profileId == u"wash")
            profile.openValues.insert(6, 255);
        if (profile.profileId == u"par-rgbw")
            profile.openValues.insert(5, 0);
        index.insert(profile.profileId, profile);
    }
    return index;
}

km::Rig rigOf(int fixtures, int universes)
{
    km::Rig rig;
    QList<int> nextAddress(universes, 1);
    for (int n = 0; n < fixtures; ++n) {
        const Kind &kind = kinds().at(n % kinds().size());
        km::Fixture fixture;
        fixture.fixtureId = QStringLiteral("fx-%1").arg(n);
        fixture.profileId = QString::fromLatin1(kind.id);
        // Universes are dealt out in turn, so 10 fixtures over 64 universes use just universes 1
        // to 10. Kinds repeat every five fixtures, which shares no factor with 8 or 64, so a
        // universe does not get the same kind each time.
        fixture.universe = 1 + n % universes;
        // A reference, so that the steps below move the universe's next free address for the
        // fixtures still to come.
        int &address = nextAddress[fixture.universe - 1];
        // A fixture has to end at address 512 or lower. A 12-channel wash still fits at 501, since
        // 501 + 11 = 512, but at 502 it goes back to 1.
        if (address + kind.channels.size() - 1 > 512)
            address = 1;
        fixture.address = address;
        address += int(kind.channels.size());
        fixture.groups = {QString::fromLatin1(kind.group), QStringLiteral("all")};
        fixture.x = (n % 37) / 37.0;
        rig.fixtures.append(fixture);
    }
    return rig;
}

km::Look lookFor(const km::Rig &rig)
{
    km::Look look;
    const char *colours[] = {"#ffffff", "#ff7020", "#ffa040", "#ffb070", "#80b0ff"};
    int c = 0;
    // A fixture from rigOf() is in "all" and in one of the other groups, so two of these entries
    // name a group it belongs to.
    for (const char *group : {"all", "front", "back", "pars", "spot", "movers"}) {
        km::LookStateEntry entry;
        entry.groupId = QString::fromLatin1(group);
        // Six groups share five colours, so the index wraps and movers gets the same white as
        // "all".
        entry.state.color = QString::fromLatin1(colours[c++ % 5]);
        entry.state.intensity = 0.7;
        entry.state.white = 0.3;
        look.states.append(entry);
    }
    for (const km::Fixture &fixture : rig.fixtures) {
        // The wash is the one kind with pan and tilt channels. It is every fifth fixture, so a rig
        // of 1,000 gets 200 aims.
        if (fixture.profileId == u"wash") {
            km::LookAim aim;
            aim.pan = 0.45;
            aim.hasPan = true;
            aim.tilt = 0.4;
            aim.hasTilt = true;
            aim.zoom = 0.8;
            aim.hasZoom = true;
            look.aims.insert(fixture.fixtureId, aim);
        }
    }
    return look;
}

// Call this after the timing loop, with the allocations of all its iterations together: dividing
// by the iteration count gives the figure for one pass.
void setCounters(benchmark::State &state, long long allocations, int fixtures)
{
    const double passes = double(state.iterations());
    state.counters["allocs/pass"] = benchmark::Counter(double(allocations) / passes);
    state.counters["fixtures"] = fixtures;
}

void BM_RenderLook(benchmark::State &state)
{
    const int fixtures = int(state.range(0));
    const km::Rig rig = rigOf(fixtures, int(state.range(1)));
    const km::ProfileIndex index = profiles();
    const km::Look look = lookFor(rig);
    // One render ahead of the first counter reading keeps allocations made just once, on first
    // use, out of the per-pass figure.
    benchmark::DoNotOptimize(km::renderLook(look, rig, index)); // warm
    const long long before = km::bench::allocations();
    for (auto _ : state) {
        km::ChannelValues values = km::renderLook(look, rig, index);
        benchmark::DoNotOptimize(values);
    }
    setCounters(state, km::bench::allocations() - before, fixtures);
}

// What the player does each tick after the compiler: blank frames, then write the values.
void BM_WriteFrames(benchmark::State &state)
{
    const int fixtures = int(state.range(0));
    const km::Rig rig = rigOf(fixtures, int(state.range(1)));
    // Rendered once before the loop, so a pass holds only the making of the frames and the
    // writing.
    const km::ChannelValues values = km::renderLook(lookFor(rig), rig, profiles());
    const std::vector<int> universes = km::rigUniverses(rig);
    const long long before = km::bench::allocations();
    for (auto _ : state) {
        km::FrameSet frames = km::blankFrames(universes);
        km::writeChannels(values, frames);
        benchmark::DoNotOptimize(frames);
    }
    setCounters(state, km::bench::allocations() - before, fixtures);
}

// Writing into frames the caller keeps (zeroed, not made anew), as the player's tick does.
void BM_WriteKeptFrames(benchmark::State &state)
{
    const int fixtures = int(state.range(0));
    const km::Rig rig = rigOf(fixtures, int(state.range(1)));
    const km::ChannelValues values = km::renderLook(lookFor(rig), rig, profiles());
    km::FrameSet frames = km::blankFrames(km::rigUniverses(rig));
    const long long before = km::bench::allocations();
    for (auto _ : state) {
        // Filling by reference clears each frame in place at its present length, so the values of
        // the last pass do not carry over.
        for (QByteArray &frame : frames)
            frame.fill('\0');
        km::writeChannels(values, frames);
        benchmark::DoNotOptimize(frames);
    }
    setCounters(state, km::bench::allocations() - before, fixtures);
}

void sizes(benchmark::internal::Benchmark *bench)
{
    bench->ArgNames({"fixtures", "universes"});
    // Twelve runs for each benchmark. The order in Args is what the benchmarks rely on: range(0)
    // is the fixture count and range(1) the universe count.
    for (int fixtures : {10, 100, 1000, 4000}) {
        for (int universes : {1, 8, 64})
            bench->Args({fixtures, universes});
    }
    bench->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_RenderLook)->Apply(sizes);
BENCHMARK(BM_WriteFrames)->Apply(sizes);
BENCHMARK(BM_WriteKeptFrames)->Apply(sizes);

BENCHMARK_MAIN();
