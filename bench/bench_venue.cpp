// Laying tonight's venue over a large show, against a plain copy of the same show (what the
// re-apply does when no venue is picked; the show's lists are shared until written, so that
// copy costs next to nothing). The show: 500 lights, 500 looks each aiming 20
// heads at stage points, 20,000 cues; the venue: 200 notes (placed heads, swaps, moves,
// absences) and 20 extra lights. Every look is visited once, so the cost should grow with
// looks times noted lights, not with looks times notes.
//
// Then the venue stage on the screens, on a show of 60 songs of 300 cues, 400 lights and 400
// looks, with the same venue: one whole re-apply (the venue laid over the show, the player's
// rig reloaded, the lamp check's frames rebuilt), the light rows and the aimed looks, each
// beside one tick of a player playing that show. An edit stalls the show for about
// re-apply / tick ticks; edits are rare, so nothing is cached.
//
// Last, what the Lights and Shows screens read from the stage controller over the same show:
// its light rows and aimed looks, and the shows list (kept, rebuilt by "Look again" over a
// shows folder of 20 shows), beside the same tick. Built on every read, the light rows cost
// about 25 ticks and the aimed looks over 100, so the controller keeps both until the venue
// stage changes; a venue change pays for the rebuild once (BM_ControllerVenueChange).

#include "largeshow.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "show/json.h"
#include "show/show.h"
#include "ui/lightrowsmodel.h"
#include "ui/stagecontroller.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/triggertap.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venueapply.h"
#include "ui/uicore/venuestage.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kLights = 500;
constexpr int kLooks = 500;
constexpr int kSongs = 200;
constexpr int kCuesPerSong = 100;
constexpr int kProfiles = 6;

void appendAimedLook(QByteArray &out, int n, int lights)
{
    out += "{\"look_id\":\"look-" + QByteArray::number(n) + "\",\"name\":\"Look " + QByteArray::number(n)
        + "\",\"states\":{";
    for (int g = 0; g < 8; ++g) {
        if (g)
            out += ',';
        out += "\"g" + QByteArray::number(g) + "\":{\"color\":\"#ff8000\",\"intensity\":0.8,"
            "\"program\":[{\"offset\":11,\"value\":" + QByteArray::number((n * 8 + g) % 256) + "}]}";
    }
    out += "},\"aims\":{";
    for (int a = 0; a < 20; ++a) {
        if (a)
            out += ',';
        out += "\"fx-" + QByteArray::number((n * 20 + a) % lights) + "\":{\"x\":" + QByteArray::number((a % 9) / 9.0)
            + ",\"y\":" + QByteArray::number((a % 5) / 5.0) + ",\"z\":1}";
    }
    out += "}}";
}

QByteArray showBundle(int lightCount = kLights, int lookCount = kLooks, int songCount = kSongs,
                      int cuesPerSong = kCuesPerSong)
{
    QByteArray out;
    out.reserve(16 * 1024 * 1024);
    out += "{\"format_version\":1,\"rig\":{\"rig_id\":\"main\",\"name\":\"Main\",\"stage\":{\"width_m\":12,\"depth_m\":8},"
           "\"fixtures\":[";
    for (int i = 0; i < lightCount; ++i) {
        if (i)
            out += ',';
        km::bench::appendFixture(out, i, kProfiles);
    }
    out += "]},\"profiles\":[";
    for (int i = 0; i < kProfiles; ++i) {
        if (i)
            out += ',';
        km::bench::appendProfile(out, i);
    }
    out += "],\"looks\":[";
    for (int i = 0; i < lookCount; ++i) {
        if (i)
            out += ',';
        appendAimedLook(out, i, lightCount);
    }
    out += "],\"songs\":[";
    for (int i = 0; i < songCount; ++i) {
        if (i)
            out += ',';
        km::bench::appendSong(out, i, cuesPerSong, lookCount);
    }
    out += "]}";
    return out;
}

// 200 notes: 100 heads placed, 50 swapped to another model of the show, 30 moved, 20 left
// out; 20 extra lights following the first 20 lights.
km::Venue venue()
{
    km::Venue v;
    v.venueId = QStringLiteral("bench");
    for (int i = 0; i < 200; ++i) {
        km::VenueFixtureNote note;
        note.rigId = QStringLiteral("main");
        note.fixtureId = QStringLiteral("fx-%1").arg(i * 2 + 1);
        if (i < 100) {
            note.hasPose = true;
            note.x = (i % 10) / 10.0;
            note.y = 0.9;
            note.heightM = 7;
            note.hasHeight = true;
            note.hung = true;
        } else if (i < 150) {
            note.profileId = QStringLiteral("profile-%1").arg((i + 1) % kProfiles);
        } else if (i < 180) {
            note.universe = 20;
            note.address = 1 + (i - 150) * 12;
        } else {
            note.absent = true;
        }
        v.notes.push_back(note);
    }
    for (int i = 0; i < 20; ++i) {
        km::ExtraLight extra;
        extra.rigId = QStringLiteral("main");
        extra.of = QStringLiteral("fx-%1").arg(i * 2);
        extra.fixtureId = extra.of + QStringLiteral("-2");
        extra.universe = 30;
        extra.address = 1 + i * 12;
        v.extraLights.push_back(extra);
    }
    return v;
}

const km::Show &theShow()
{
    static const km::Show show = km::parseShow(km::parseJson(showBundle()));
    return show;
}

bool shapeOk(const km::Show &show)
{
    qsizetype cues = 0;
    for (const km::Song &song : show.songs)
        cues += song.cues.size();
    return show.mainRig.fixtures.size() == kLights && show.looks.size() == kLooks && cues == kSongs * kCuesPerSong;
}

void BM_PlainCopy(benchmark::State &state)
{
    const km::Show &show = theShow();
    if (!shapeOk(show))
        state.SkipWithError("the generated show did not parse as expected");
    km::Show tonight;
    for (auto _ : state) {
        tonight = show;
        benchmark::DoNotOptimize(tonight);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

void BM_ApplyVenue(benchmark::State &state)
{
    const km::Show &show = theShow();
    if (!shapeOk(show))
        state.SkipWithError("the generated show did not parse as expected");
    const km::Venue room = venue();
    km::Show tonight;
    QStringList report;
    for (auto _ : state) {
        report.clear();
        km::applyVenue(tonight, show, room, nullptr, &report);
        benchmark::DoNotOptimize(tonight);
    }
    state.counters["lines"] = double(report.size());
}
BENCHMARK(BM_ApplyVenue)->Unit(benchmark::kMicrosecond);

// The floor under every re-apply with a venue: the copy, the index and the sorted models.
void BM_ApplyEmptyVenue(benchmark::State &state)
{
    const km::Show &show = theShow();
    const km::Venue room;
    km::Show tonight;
    for (auto _ : state) {
        km::applyVenue(tonight, show, room, nullptr, nullptr);
        benchmark::DoNotOptimize(tonight);
    }
}
BENCHMARK(BM_ApplyEmptyVenue)->Unit(benchmark::kMicrosecond);

constexpr int kStageLights = 400;
constexpr int kStageLooks = 400;
constexpr int kStageSongs = 60;
constexpr int kStageCues = 300;

// The show as written, tonight's copy, a book whose tonight is the bench venue, and the chain
// start-up builds: a player on tonight's show writing through the lamp check output.
struct ScreensStage {
    km::Show written = km::parseShow(km::parseJson(showBundle(kStageLights, kStageLooks, kStageSongs, kStageCues)));
    km::Show tonight = written;
    km::VenueBook book;
    km::NullOutput wire;
    std::unique_ptr<km::ui::LampCheckOutput> lampCheck;
    std::unique_ptr<km::Player> player;
    std::unique_ptr<km::ui::VenueStage> stage;
    double now = 0;

    ScreensStage()
    {
        book.venues.push_back(venue());
        book.tonight = book.venues.front().venueId;
        km::ui::VenueStageSetup setup;
        setup.tonightShow = &tonight;
        setup.writtenShow = &written;
        setup.book = &book;
        stage = std::make_unique<km::ui::VenueStage>(setup);
        lampCheck = std::make_unique<km::ui::LampCheckOutput>(&wire, &tonight);
        player = std::make_unique<km::Player>(&tonight, lampCheck.get(), 40);
        player->setClockForTesting([this] { return now; });
        stage->setOutput(
            lampCheck.get(),
            [this] {
                player->reloadRig();
                lampCheck->setShow();
            },
            {});
        player->armSong(0);
        player->play();
    }

    bool shapeOk() const
    {
        qsizetype cues = 0;
        for (const km::Song &song : written.songs)
            cues += song.cues.size();
        return written.mainRig.fixtures.size() == kStageLights && written.looks.size() == kStageLooks
            && cues == kStageSongs * kStageCues;
    }
};

ScreensStage &screensStage()
{
    static ScreensStage stage;
    return stage;
}

void BM_StageTick(benchmark::State &state)
{
    ScreensStage &s = screensStage();
    if (!s.shapeOk())
        state.SkipWithError("the generated show did not parse as expected");
    for (auto _ : state) {
        s.now += 25;
        s.player->tick();
    }
}
BENCHMARK(BM_StageTick)->Unit(benchmark::kMicrosecond);

void BM_StageReapply(benchmark::State &state)
{
    ScreensStage &s = screensStage();
    for (auto _ : state)
        s.stage->applyVenue();
    state.counters["notes"] = double(s.stage->notes().size());
}
BENCHMARK(BM_StageReapply)->Unit(benchmark::kMicrosecond);

void BM_StageLights(benchmark::State &state)
{
    ScreensStage &s = screensStage();
    qsizetype rows = 0;
    for (auto _ : state)
        rows = s.stage->lights().size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_StageLights)->Unit(benchmark::kMicrosecond);

void BM_StageAimedLooks(benchmark::State &state)
{
    ScreensStage &s = screensStage();
    qsizetype looks = 0;
    for (auto _ : state)
        looks = s.stage->aimedLooks().size();
    state.counters["looks"] = double(looks);
}
BENCHMARK(BM_StageAimedLooks)->Unit(benchmark::kMicrosecond);

// The controller over the bench stage, as start-up wires it, with a shows folder of 20 shows.
struct ScreensController {
    ScreensStage &s = screensStage();
    QTemporaryDir shows;
    std::unique_ptr<km::ui::TriggerTap> tap;
    std::unique_ptr<km::ui::StageController> controller;

    ScreensController()
    {
        for (int i = 0; i < 20; ++i) {
            const QString folder = shows.filePath(QStringLiteral("Show %1").arg(i));
            QDir().mkpath(folder);
            QFile bundle(folder + QStringLiteral("/bundle.json"));
            if (bundle.open(QIODevice::WriteOnly))
                bundle.write(showBundle(8, 4, 4, 10));
        }
        tap = std::make_unique<km::ui::TriggerTap>(s.player.get());
        km::ui::StageWiring wiring;
        wiring.show = &s.tonight;
        wiring.triggerTap = tap.get();
        wiring.lampCheckOutput = s.lampCheck.get();
        wiring.venueStage = s.stage.get();
        wiring.armedIndex = 0;
        km::ui::VenueSetup setup;
        setup.showsFolder = shows.path();
        controller = std::make_unique<km::ui::StageController>(wiring, setup);
    }
};

ScreensController &screensController()
{
    static ScreensController controller;
    return controller;
}

// The light rows brought up to date when nothing in them changed: the venue stage's rows built
// and compared with the model's.
void BM_ControllerLights(benchmark::State &state)
{
    ScreensController &c = screensController();
    km::ui::LightRowsModel &rows = *c.controller->lightRows();
    for (auto _ : state)
        rows.setRows(c.s.stage->lights());
    state.counters["rows"] = double(rows.count());
}
BENCHMARK(BM_ControllerLights)->Unit(benchmark::kMicrosecond);

void BM_ControllerAimedLooks(benchmark::State &state)
{
    ScreensController &c = screensController();
    qsizetype rows = 0;
    for (auto _ : state)
        rows = c.controller->aimedLooks().size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ControllerAimedLooks)->Unit(benchmark::kMicrosecond);

// One change of the venue stage as the Lights screen sees it: the controller's handler (songs
// and cues rows rebuilt, the light rows brought up to date), then the aimed looks read afresh.
void BM_ControllerVenueChange(benchmark::State &state)
{
    ScreensController &c = screensController();
    for (auto _ : state) {
        emit c.s.stage->changed();
        benchmark::DoNotOptimize(c.controller->lightRows()->count() + c.controller->aimedLooks().size());
    }
}
BENCHMARK(BM_ControllerVenueChange)->Unit(benchmark::kMicrosecond);

void BM_ControllerShows(benchmark::State &state)
{
    ScreensController &c = screensController();
    qsizetype rows = 0;
    for (auto _ : state)
        rows = c.controller->shows().size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ControllerShows)->Unit(benchmark::kMicrosecond);

void BM_ControllerLookAgain(benchmark::State &state)
{
    ScreensController &c = screensController();
    for (auto _ : state)
        c.controller->lookAgain();
    state.counters["rows"] = double(c.controller->shows().size());
}
BENCHMARK(BM_ControllerLookAgain)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The player is a QObject with a timer; the benchmark drives its ticks by hand.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
