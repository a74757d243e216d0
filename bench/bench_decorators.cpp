// The screens-mode output chain (lamp check, then stage tap, then the null output) beside the
// bare null output, writing 1, 8 and 64 universes a tick, with frames that change every tick
// and with frames that repeat. Reports the time per universe written and the heap blocks
// taken per write: a repeated frame is kept as a shared copy and costs none. The null output
// prints a hash line a second per universe; --benchmark_out=<file> keeps the table apart.

#include "countallocs.h"

#include "dmx/nulloutput.h"
#include "engine/frames.h"
#include "show/show.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagetap.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <vector>

namespace {

// Two frame sets per universe; a changing run alternates them.
struct Frames {
    std::vector<QByteArray> a;
    std::vector<QByteArray> b;
};

Frames makeFrames(int universes)
{
    Frames frames;
    for (int u = 0; u < universes; ++u) {
        frames.a.emplace_back(512, char(u));
        frames.b.emplace_back(512, char(u + 1));
    }
    return frames;
}

// A show whose lamp check covers every universe, one RGB light per universe.
km::Show chainShow(int universes)
{
    km::Show show;
    km::FixtureProfile par;
    par.profileId = QStringLiteral("par");
    par.channels = QStringList {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
    show.profiles = {par};
    for (int u = 1; u <= universes; ++u) {
        km::Fixture fixture;
        fixture.fixtureId = QStringLiteral("par%1").arg(u);
        fixture.profileId = QStringLiteral("par");
        fixture.universe = u;
        show.mainRig.fixtures.append(fixture);
    }
    return show;
}

void run(benchmark::State &state, bool chain)
{
    const int universes = int(state.range(0));
    const bool changing = state.range(1) != 0;
    const Frames frames = makeFrames(universes);
    const km::Show show = chainShow(universes);
    std::vector<int> list;
    for (int u = 1; u <= universes; ++u)
        list.push_back(u);

    km::NullOutput null;
    km::ui::StageTap tap(&null);
    km::ui::LampCheckOutput lampCheck(&tap, &show);
    km::DmxOutput &head = chain ? static_cast<km::DmxOutput &>(lampCheck) : null;
    head.open(list, nullptr);
    // Settle: the first writes store every universe.
    for (int u = 0; u < universes; ++u)
        head.write(u + 1, frames.a[u], true);

    bool flip = false;
    long long writes = 0;
    const long long before = km::bench::allocations();
    for (auto _ : state) {
        flip = changing && !flip;
        const std::vector<QByteArray> &set = flip ? frames.b : frames.a;
        for (int u = 0; u < universes; ++u)
            head.write(u + 1, set[u], changing);
        writes += universes;
    }
    const long long taken = km::bench::allocations() - before;
    head.close();
    state.counters["ns_per_universe"] = benchmark::Counter(double(writes) * 1e-9,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_write"] = writes ? double(taken) / double(writes) : 0.0;
}

void BM_BareNull(benchmark::State &state) { run(state, false); }
void BM_ScreensChain(benchmark::State &state) { run(state, true); }

void arguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"universes", "changing"});
    for (int universes : {1, 8, 64})
        for (int changing : {1, 0})
            b->Args({universes, changing});
}

} // namespace

BENCHMARK(BM_BareNull)->Apply(arguments);
BENCHMARK(BM_ScreensChain)->Apply(arguments);

BENCHMARK_MAIN();
