// What the App panel's stage link costs the main thread, as ratios to one player tick of the
// demo show on the null output (the work the same thread does 40 times a second):
// - applying one event plus the reads a bound panel makes again when its signal fires: a
//   "state" patch on a 200-member document (state and scores twice each, as two bindings read
//   them, vote and rev), a "control" event in an
//   app of 30 controls (controls), a "log" line (activity) and a round's tally (tally, spec);
// - a page pressed on the local link until its key leaves the pending table, through the real
//   stage bus on its thread, p50 and p99, beside a bare queued round trip to that thread.
// One run each; the ratios are in the counters.

#include "latency.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "engine/frames.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "ui/uicore/localstagelink.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace {

// Nanoseconds of one player tick of the demo show, measured once; 0 when it did not load.
double demoTickNs()
{
    static const double ns = [] {
        const km::LoadedShow loaded = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
        if (!loaded.ok)
            return 0.0;
        km::NullOutput output;
        output.open(km::showUniverses(loaded.show), nullptr);
        km::Player player(&loaded.show, &output, 40);
        player.armSong(0);
        player.play();
        for (int i = 0; i < 200; ++i) // warm up
            player.tick();
        constexpr int kTicks = 4000;
        const long long start = km::bench::steadyNowNs();
        for (int i = 0; i < kTicks; ++i)
            player.tick();
        return double(km::bench::steadyNowNs() - start) / kTicks;
    }();
    return ns;
}

class BenchLink : public km::ui::StageLink {
public:
    bool submit(const km::StageJson &, QString *) override { return true; }
};

km::StageJson parsed(const QString &text) { return km::StageJson::parse(text.toUtf8()); }

// A link that knows an app of 30 controls and holds a 200-member state document with 8 teams
// and a vote of 10 options.
void prepare(BenchLink &link)
{
    QString controls;
    for (int i = 0; i < 30; ++i)
        controls += QStringLiteral("%1{\"id\":\"c%2\",\"kind\":\"slider\",\"default\":0.5}").arg(i ? "," : "").arg(i);
    link.setManifest(km::ui::StageAppManifest::parse(parsed(QStringLiteral(R"({"name":"Bench","pages":["a","b"],"controls":[%1]})").arg(controls))));
    QString members = QStringLiteral(R"("scores":{"red":1,"blue":2,"green":3,"gold":4,"teal":5,"pink":6,"grey":7,"navy":8},)"
                                     R"("vote":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})");
    for (int i = 0; i < 198; ++i)
        members += QStringLiteral(R"(,"m%1":{"text":"member %1","n":%1,"list":[1,2,3]})").arg(i);
    link.applyEvent(parsed(QStringLiteral(R"({"evt":"state","state":{%1},"rev":1})").arg(members)));
    for (int i = 0; i < 60; ++i)
        link.applyEvent(parsed(QStringLiteral(R"({"evt":"log","ts":1700000000000,"source":"panel","text":"line %1"})").arg(i)));
}

void reportRatio(benchmark::State &state, long long tookNs, long long count)
{
    const double tick = demoTickNs();
    if (tick <= 0) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    state.counters["tick_us"] = tick / 1000.0;
    state.counters["us"] = double(tookNs) / double(count) / 1000.0;
    state.counters["ratio_to_tick"] = double(tookNs) / double(count) / tick;
}

// Each argument is one kind of event: 0 state patch, 1 control, 2 log, 3 tally.
void BM_EventAndReads(benchmark::State &state)
{
    BenchLink link;
    prepare(link);
    const int kind = int(state.range(0));
    constexpr int kEvents = 2000;
    std::vector<km::StageJson> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        switch (kind) {
        case 0:
            events.push_back(parsed(QStringLiteral(R"({"evt":"state","patch":{"scores":{"red":%1}},"rev":%2})").arg(i).arg(i + 2)));
            break;
        case 1:
            events.push_back(parsed(QStringLiteral(R"({"evt":"control","id":"c%1","value":0.%2})").arg(i % 30).arg(i % 10)));
            break;
        case 2:
            events.push_back(parsed(QStringLiteral(R"({"evt":"log","ts":1700000000000,"source":"lan/Desk","text":"page vote %1"})").arg(i)));
            break;
        default:
            events.push_back(parsed(QStringLiteral(R"({"evt":"round","phase":"open","round_id":"r1","tally":{"a":%1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"total":%1}})").arg(i)));
            break;
        }
    }
    long long took = 0;
    for (auto _ : state) {
        const long long start = km::bench::steadyNowNs();
        for (const km::StageJson &event : events) {
            link.applyEvent(event);
            switch (kind) {
            case 0:
                // Two bindings on each: the second read finds the map already converted.
                benchmark::DoNotOptimize(link.state());
                benchmark::DoNotOptimize(link.state());
                benchmark::DoNotOptimize(link.scores());
                benchmark::DoNotOptimize(link.scores());
                benchmark::DoNotOptimize(link.vote());
                benchmark::DoNotOptimize(link.rev());
                break;
            case 1:
                benchmark::DoNotOptimize(link.controls());
                break;
            case 2:
                benchmark::DoNotOptimize(link.activity());
                break;
            default:
                benchmark::DoNotOptimize(link.roundTally());
                benchmark::DoNotOptimize(link.roundSpec());
                break;
            }
        }
        took = km::bench::steadyNowNs() - start;
    }
    reportRatio(state, took, kEvents);
}
BENCHMARK(BM_EventAndReads)->ArgName("state0_control1_log2_tally3")->DenseRange(0, 3)->Iterations(1)->UseRealTime();

struct Bus {
    QTemporaryDir folder;
    km::Show show;
    km::StageHost host;
    std::atomic<qint64> rateClock {0};

    bool start()
    {
        km::StageBusSetup setup;
        setup.app.present = true;
        setup.app.usable = true;
        setup.app.id = QStringLiteral("bench");
        setup.app.startPage = QStringLiteral("a");
        setup.pageNames = {QStringLiteral("a"), QStringLiteral("b")};
        setup.stateFolder = folder.path();
        if (!host.start(setup, &show))
            return false;
        // Every command a second after the last: the rate limits measure people, not this loop.
        km::StageBus *bus = host.bus();
        QMetaObject::invokeMethod(bus, [this, bus] { bus->setRateClockForTesting([this] { return rateClock += 1000; }); },
                                  Qt::BlockingQueuedConnection);
        return true;
    }
};

void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void BM_PagePressSettles(benchmark::State &state)
{
    Bus bus;
    if (!bus.start()) {
        state.SkipWithError("the stage bus did not start");
        return;
    }
    km::ui::LocalStageLink link;
    link.bind(&bus.host, QString());
    int refused = 0;
    QObject::connect(&link, &km::ui::StageLink::said, [&refused] { ++refused; });
    constexpr int kPresses = 2000;
    std::vector<long long> took;
    took.reserve(kPresses);
    for (auto _ : state) {
        for (int i = 0; i < kPresses; ++i) {
            const long long start = km::bench::steadyNowNs();
            link.setPage(i % 2 ? QStringLiteral("a") : QStringLiteral("b"));
            waitFor([&link] { return link.pendingKeys().isEmpty(); });
            took.push_back(km::bench::steadyNowNs() - start);
        }
    }
    km::bench::reportLatency(state, took, "");
    state.counters["refused"] = refused;
    std::sort(took.begin(), took.end());
    state.counters["p50_ratio_to_tick"] = double(km::bench::percentileOf(took, 50)) / demoTickNs();
    state.counters["p99_ratio_to_tick"] = double(km::bench::percentileOf(took, 99)) / demoTickNs();
}
BENCHMARK(BM_PagePressSettles)->Iterations(1)->UseRealTime();

void BM_BareQueuedRoundTrip(benchmark::State &state)
{
    Bus bus;
    if (!bus.start()) {
        state.SkipWithError("the stage bus did not start");
        return;
    }
    QObject here;
    constexpr int kTrips = 2000;
    std::vector<long long> took;
    took.reserve(kTrips);
    for (auto _ : state) {
        for (int i = 0; i < kTrips; ++i) {
            bool back = false;
            const long long start = km::bench::steadyNowNs();
            QMetaObject::invokeMethod(bus.host.bus(), [&here, &back] {
                QMetaObject::invokeMethod(&here, [&back] { back = true; }, Qt::QueuedConnection);
            }, Qt::QueuedConnection);
            waitFor([&back] { return back; });
            took.push_back(km::bench::steadyNowNs() - start);
        }
    }
    km::bench::reportLatency(state, took, "");
    std::sort(took.begin(), took.end());
    state.counters["p50_ratio_to_tick"] = double(km::bench::percentileOf(took, 50)) / demoTickNs();
    state.counters["p99_ratio_to_tick"] = double(km::bench::percentileOf(took, 99)) / demoTickNs();
}
BENCHMARK(BM_BareQueuedRoundTrip)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
