// The Shows screen while a show comes in: how late the playing show's ticks run (99th
// percentile, and the widest gap in ticks) while a 300 MB show folder is brought into a shows
// folder of 60 shows and the list is rebuilt, with the Shows screen up, beside the same intake
// with the Settings screen up, in the same run; and one rebuild of the list on its own, in
// 25 ms ticks. The player plays the demo show at 40 frames a second on an output that only
// notes when each frame was written. Needs a display (run it under xvfb-run -a); the shows are
// made once into /tmp/km-bench-showsscreen.

#include "benchshows.h"
#include "tickgaps.h"

#include "app/player.h"
#include "platform/dmxoutput.h"
#include "show/loadshow.h"
#include "ui/stagecontroller.h"
#include "ui/stagewiring.h"
#include "ui/uicore/triggertap.h"
#include "ui/uihost.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kWork = QStringLiteral("/tmp/km-bench-showsscreen");
const QString kBig = kWork + QStringLiteral("/Big Show");
const QString kShows = kWork + QStringLiteral("/shows");
constexpr int kDemoCopies = 60;
constexpr int kFps = 40;
constexpr double kTickMs = 1000.0 / kFps;

// Notes when each frame of the first universe was written.
class TimedOutput : public km::DmxOutput {
public:
    QString name() const override { return QStringLiteral("null"); }
    bool open(const std::vector<int> &, QString *) override { return true; }
    void write(int universe, const QByteArray &, bool) override
    {
        if (universe == 1)
            written.push_back(clock.nsecsElapsed());
    }
    void close() override {}
    const km::SendWatch *sendingFlag() const override { return nullptr; }

    QElapsedTimer clock;
    std::vector<qint64> written;
};

using km::bench::Lateness;

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Rig {
    km::Show show;
    TimedOutput output;
    std::unique_ptr<km::Player> player;
    std::unique_ptr<km::ui::TriggerTap> tap;
    std::unique_ptr<km::ui::UiHost> host;
};

std::unique_ptr<Rig> g_rig;

// One intake of the big show with the given screen up; the copy is removed again afterwards,
// so each intake finds the same 60 shows.
Lateness intakeWith(const QString &page)
{
    Rig &rig = *g_rig;
    rig.host->setPage(page);
    runFor(500);
    km::ui::StageController *stage = rig.host->controller();
    bool taken = false;
    const QMetaObject::Connection watch =
        QObject::connect(stage, &km::ui::StageController::showTaken, stage, [&taken] { taken = true; });
    const qint64 from = rig.output.clock.nsecsElapsed();
    stage->takeShow(kBig);
    QElapsedTimer waited;
    waited.start();
    while (!taken && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(watch);
    runFor(500); // the screen brought up, the list drawn again
    const qint64 to = rig.output.clock.nsecsElapsed();
    QDir(kShows + QStringLiteral("/Big Show")).removeRecursively();
    stage->lookAgain();
    runFor(300);
    if (!taken)
        return {};
    return km::bench::latenessBetween(rig.output.written, from, to, kTickMs);
}

void measureIntake(benchmark::State &state, const QString &page)
{
    Lateness late;
    for (auto _ : state)
        late = intakeWith(page);
    if (late.ticks == 0)
        state.SkipWithError("the show did not come in");
    state.counters["p99_late_ms"] = late.p99Ms;
    state.counters["widest_gap_ticks"] = late.widestTicks;
    state.counters["ticks"] = late.ticks;
}

void BM_IntakeWithShowsScreen(benchmark::State &state) { measureIntake(state, QStringLiteral("shows")); }
void BM_IntakeWithSettingsScreen(benchmark::State &state) { measureIntake(state, QStringLiteral("settings")); }

// One rebuild of the 60-show list on the main thread, the Shows screen following it.
void BM_RebuildWithShowsScreen(benchmark::State &state)
{
    g_rig->host->setPage(QStringLiteral("shows"));
    runFor(300);
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        g_rig->host->controller()->lookAgain();
        QCoreApplication::processEvents();
        totalMs += timer.nsecsElapsed() / 1e6;
    }
    state.counters["ticks_spanned"] = std::ceil(totalMs / double(state.iterations()) / kTickMs);
}

BENCHMARK(BM_IntakeWithShowsScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntakeWithSettingsScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RebuildWithShowsScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(kWork + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(kWork + QStringLiteral("/data")));
    if (!QDir().mkpath(kShows) || !km::bench::makeBigShow(kBig) || !km::bench::makeDemoShows(kShows, kDemoCopies)) {
        std::fprintf(stderr, "cannot make the benchmark's shows in %s\n", qPrintable(kWork));
        return 1;
    }
    QDir(kShows + QStringLiteral("/Big Show")).removeRecursively();

    g_rig = std::make_unique<Rig>();
    Rig &rig = *g_rig;
    const QString demo = QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor");
    const km::LoadedShow loaded = km::loadShow(demo);
    if (!loaded.ok) {
        std::fprintf(stderr, "the demo show did not open\n");
        return 1;
    }
    rig.show = loaded.show;
    rig.output.clock.start();
    rig.player = std::make_unique<km::Player>(&rig.show, &rig.output, kFps);
    rig.tap = std::make_unique<km::ui::TriggerTap>(rig.player.get());
    rig.player->armSong(0);
    km::ui::StageWiring wiring;
    wiring.show = &rig.show;
    wiring.triggerTap = rig.tap.get();
    wiring.showFolder = demo;
    wiring.armedIndex = 0;
    km::ui::VenueSetup setup;
    setup.showFolder = demo;
    setup.showsFolder = kShows;
    wiring.setup = setup;
    rig.host = std::make_unique<km::ui::UiHost>(wiring, setup);
    QString error;
    km::ui::UiStartOptions options;
    options.page = QStringLiteral("shows");
    options.width = 1280;
    options.height = 800;
    if (!rig.host->start(options, &error)) {
        std::fprintf(stderr, "the screens did not come up: %s\n", qPrintable(error));
        return 1;
    }
    rig.player->play();
    runFor(1000);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig.reset();
    return 0;
}
