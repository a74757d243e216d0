// What the Lights screen costs the thread that ticks the show, over generated shows of 50, 200
// and 500 lights, each figure beside one tick of the same show in the same run. The whole chain
// is real: the player at 40 frames a second writing through the lamp check and the stage tap,
// the venue stage with a venue book and a fixture library of 10,000 models in a folder of its
// own, the stage controller, and the screens' window with Lights up at 1280 x 800.
// - BM_Tick: one tick of a twin player over the same show on a null output: the "tick_us" of
//   every figure below is the median of 200 such ticks, taken right after it.
// - BM_Flash: Flash on the first light's row and "Stop flashing" in turn.
// - BM_RoomChip: a tap on a room chip, "Club" (three lights not here, one moved) and the
//   default room in turn: the pick lays the room over the playing show and every list of the
//   page is read again. "widest_gap_ticks": the widest gap between two frames the player wrote
//   around the pick. BM_RoomPickBackEnd: the venue stage's share alone (the same picks with no
//   signal reaching the screens: the room laid over the show, the rig reloaded, the book saved).
// - BM_SearchKeystroke: one key in the model search of the first light's row ("spot 12" typed,
//   then erased). BM_SearchCatalog: the controller's search alone over the same letters.
// - BM_Nudge: ▶ and ◀ of the calibration pad in turn (the button's own signal), the walk-through
//   of the first head up; "wire_p50_ms" and "wire_max_ms": to the first frame on the output
//   whose pan byte changed.
// - BM_NoHold / BM_HeldArrow: 5 s of the walk-through untouched, and 5 s with ▶ pressed and held
//   by a press on the window: the 99th percentile of how late the player's frames came
//   ("p99_late_ms", beyond the 25 ms beat) and the widest gap in ticks.
// Each change is timed to the end of the next frame the window drew ("frame_p50_ms",
// "frame_max_ms"; the wait for that frame included), and the main thread's own work in it is
// "busy": the change's handling ("handler_p50_ms": the call, the signals and every binding)
// plus the frame's layout and drawing. "busy_p50_ticks" is that work over one tick.
//
//   build/bench/bench_lightsscreen | grep -v '^status:'       (offscreen, drawn in software)
//   build/bench/bench_lightsscreen --benchmark_filter='/500/' | grep '^BM_'

#include "benchcatalogue.h"
#include "stagerig.h"
#include "tickgaps.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "engine/frames.h"
#include "platform/dmxoutput.h"
#include "show/fixturelibrary.h"
#include "show/showindex.h"
#include "ui/lightrowsmodel.h"
#include "ui/stagecontroller.h"
#include "ui/stagewiring.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagetap.h"
#include "ui/uicore/triggertap.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venuestage.h"
#include "ui/uihost.h"

#include "screenbenchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kFps = 40;
constexpr double kTickMs = 1000.0 / kFps;
constexpr int kLiveCues = 12;
constexpr double kPlayFromMs = 1000.0 * kLiveCues + 500; // every cue of the stage scene live
constexpr int kLibraryModels = 10000;
constexpr int kFrameWaitMs = 3000;
constexpr int kHoldMs = 5000;
const QString kHead = QStringLiteral("fx-10"); // the first moving head of the stage pattern

// Notes when each frame of universe 1 was written, and when the watched slot last changed.
class TimedOutput : public km::DmxOutput {
public:
    QString name() const override { return QStringLiteral("null"); }
    bool open(const std::vector<int> &, QString *) override { return true; }
    void write(int universe, const QByteArray &frame, bool) override
    {
        const qint64 now = clock.nsecsElapsed();
        if (universe == 1)
            written.push_back(now);
        if (universe == watchedUniverse && watchedSlot >= 1 && watchedSlot <= frame.size()) {
            const int value = quint8(frame.at(watchedSlot - 1));
            if (value != watchedValue) {
                watchedValue = value;
                watchedChangedNs = now;
            }
        }
    }
    void close() override {}
    const km::SendWatch *sendingFlag() const override { return nullptr; }

    QElapsedTimer clock;
    std::vector<qint64> written;
    int watchedUniverse = 0;
    int watchedSlot = 0;
    int watchedValue = -1;
    qint64 watchedChangedNs = -1;
};

// The stage scene's lights packed as a rig is patched, one universe filled before the next,
// with labels, a stage size and hung heads, so every head can be calibrated.
km::Show lightsShow(int lights)
{
    km::Show show = km::bench::stageShow(lights, kLiveCues);
    show.mainRig.rigId = QStringLiteral("main");
    show.mainRig.name = QStringLiteral("Main");
    show.mainRig.stageWidth = 12;
    show.mainRig.stageDepth = 8;
    const km::ProfileIndex models = km::profileIndex(show);
    int universe = 1;
    int address = 1;
    int n = 0;
    for (km::Fixture &light : show.mainRig.fixtures) {
        const int width = int(models.value(light.profileId).channels.size());
        if (address + width - 1 > 512) {
            ++universe;
            address = 1;
        }
        light.universe = universe;
        light.address = address;
        address += width;
        light.label = QStringLiteral("Light %1").arg(++n);
        if (light.profileId == QLatin1String("mover")) {
            light.hung = true;
            light.hasHeight = true;
            light.height = 6;
        }
    }
    return show;
}

// The default room and "Club", where three lights are not here and one moved.
km::VenueBook lightsBook()
{
    km::VenueBook book;
    book.ensureDefault();
    km::Venue club;
    club.venueId = QStringLiteral("club");
    club.name = QStringLiteral("Club");
    for (int i = 0; i < 3; ++i) {
        km::VenueFixtureNote note;
        note.rigId = QStringLiteral("main");
        note.fixtureId = QStringLiteral("fx-%1").arg(i * 3 + 1);
        note.absent = true;
        club.notes.push_back(note);
    }
    km::VenueFixtureNote moved;
    moved.rigId = QStringLiteral("main");
    moved.fixtureId = QStringLiteral("fx-2");
    moved.universe = 9;
    moved.address = 101;
    club.notes.push_back(moved);
    book.venues.push_back(club);
    book.tonight = QStringLiteral("default");
    return book;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using km::bench::Lateness;

Lateness latenessBetween(const std::vector<qint64> &written, qint64 fromNs, qint64 toNs)
{
    return km::bench::latenessBetween(written, fromNs, toNs, kTickMs);
}

// What one change cost up to the frame that showed it, in ns: from the start of the change to
// the end of that frame (the wait for the frame included), and the main thread's own work in
// it: the change's handling (the call, the signals, the bindings) and the frame's layout and
// drawing. toFrameNs is -1 when no frame came.
struct Drawn {
    qint64 toFrameNs = -1;
    qint64 handlerNs = 0;
    qint64 frameNs = 0;
    qint64 busyNs() const { return handlerNs + frameNs; }
};

// The chain start-up builds in screens mode, over a generated show, with Lights up.
struct LightsRig {
    explicit LightsRig(int lightCount, const QString &folder);
    ~LightsRig();

    bool up() const { return error.isEmpty(); }
    QQuickItem *item(const QString &name) const;
    // Runs act and the event loop until the window has drawn its next frame.
    Drawn toNextFrame(const std::function<void()> &act);
    // The median time of one tick of the twin player, in ns.
    double tickNs(int ticks = 200);
    void press(QQuickItem *target, QEvent::Type type);
    void key(int key, const QString &text);

    int lights = 0;
    QString error;
    km::Show written;
    km::Show tonight;
    km::VenueBook book;
    km::FixtureLibrary library;
    TimedOutput wire;
    std::unique_ptr<km::ui::StageTap> tap;
    std::unique_ptr<km::ui::LampCheckOutput> lamps;
    std::unique_ptr<km::Player> player;
    std::unique_ptr<km::ui::VenueStage> stage;
    std::unique_ptr<km::ui::TriggerTap> trigger;
    std::unique_ptr<km::ui::UiHost> host;
    QQuickWindow *window = nullptr;
    QQuickItem *page = nullptr;
    qint64 frames = 0;
    qint64 frameBeganNs = 0;
    qint64 lastFrameNs = 0;

    // The twin: the same show ticked by hand on a null output.
    km::NullOutput twinWire;
    std::unique_ptr<km::Player> twin;
    double twinNowMs = kPlayFromMs;
};

LightsRig::LightsRig(int lightCount, const QString &folder)
    : lights(lightCount)
    , written(lightsShow(lightCount))
    , tonight(written)
    , book(lightsBook())
{
    wire.clock.start();
    const QString libraryPath = folder + QStringLiteral("/fixtures_catalog.json");
    if (!QFile::exists(libraryPath)) {
        QFile file(libraryPath);
        const QByteArray bytes = km::bench::catalogueBytes(kLibraryModels);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            error = QStringLiteral("cannot write the fixture library");
            return;
        }
    }
    km::ui::VenueStageSetup setup;
    setup.tonightShow = &tonight;
    setup.writtenShow = &written;
    setup.book = &book;
    setup.bookPath = folder + QStringLiteral("/venues-%1.json").arg(lightCount);
    setup.library = &library;
    setup.libraryPath = libraryPath;
    stage = std::make_unique<km::ui::VenueStage>(setup);

    const std::vector<int> universes = km::showUniverses(tonight);
    tap = std::make_unique<km::ui::StageTap>(&wire);
    lamps = std::make_unique<km::ui::LampCheckOutput>(tap.get(), &tonight);
    lamps->open(universes, nullptr);
    player = std::make_unique<km::Player>(&tonight, lamps.get(), kFps);
    stage->setOutput(
        lamps.get(),
        [this] {
            player->reloadRig();
            lamps->setShow();
        },
        QList<qint32>(universes.cbegin(), universes.cend()));
    player->armSong(0);
    trigger = std::make_unique<km::ui::TriggerTap>(player.get());

    km::ui::StageWiring wiring;
    wiring.show = &tonight;
    wiring.triggerTap = trigger.get();
    wiring.lampCheckOutput = lamps.get();
    wiring.venueStage = stage.get();
    wiring.stageTap = tap.get();
    wiring.outputKind = QStringLiteral("null");
    wiring.outputOpen = true;
    wiring.universeCount = int(universes.size());
    wiring.armedIndex = 0;
    host = std::make_unique<km::ui::UiHost>(wiring, km::ui::VenueSetup());
    km::ui::UiStartOptions options;
    options.page = QStringLiteral("lights");
    options.width = 1280;
    options.height = 800;
    if (!host->start(options, &error)) {
        if (error.isEmpty())
            error = QStringLiteral("the screens did not come up");
        return;
    }
    window = host->rootWindow();
    page = window ? window->findChild<QQuickItem *>(QStringLiteral("lightsPage")) : nullptr;
    if (!page) {
        error = QStringLiteral("the Lights screen is not up");
        return;
    }
    QObject::connect(window, &QQuickWindow::beforeFrameBegin, window,
                     [this] { frameBeganNs = wire.clock.nsecsElapsed(); });
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
        ++frames;
        lastFrameNs = wire.clock.nsecsElapsed();
    });
    player->playFrom(kPlayFromMs);

    twinWire.open(universes, nullptr);
    twin = std::make_unique<km::Player>(&tonight, &twinWire, kFps);
    twin->setClockForTesting([this] { return twinNowMs; });
    twin->armSong(0);
    twin->playFrom(kPlayFromMs);
    runFor(1000);
}

LightsRig::~LightsRig()
{
    host.reset();
    trigger.reset();
    stage.reset(); // lets go of the lamp check output
    twin.reset();
    player.reset();
}

QQuickItem *LightsRig::item(const QString &name) const
{
    return page ? page->findChild<QQuickItem *>(name) : nullptr;
}

Drawn LightsRig::toNextFrame(const std::function<void()> &act)
{
    Drawn drawn;
    const qint64 before = frames;
    const qint64 start = wire.clock.nsecsElapsed();
    act();
    drawn.handlerNs = wire.clock.nsecsElapsed() - start;
    QElapsedTimer waited;
    waited.start();
    while (frames == before && waited.elapsed() < kFrameWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (frames == before)
        return drawn;
    drawn.toFrameNs = lastFrameNs - start;
    drawn.frameNs = lastFrameNs - std::max(frameBeganNs, start + drawn.handlerNs);
    return drawn;
}

double LightsRig::tickNs(int ticks)
{
    std::vector<double> took;
    took.reserve(size_t(ticks));
    QElapsedTimer clock;
    for (int i = 0; i < ticks; ++i) {
        twinNowMs += kTickMs;
        clock.start();
        twin->tick();
        took.push_back(double(clock.nsecsElapsed()));
    }
    return median(took);
}

void LightsRig::press(QQuickItem *target, QEvent::Type type)
{
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, window->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

void LightsRig::key(int key, const QString &text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &up);
}

std::unique_ptr<QTemporaryDir> g_folder;
std::unique_ptr<LightsRig> g_rig;

// The rig for this many lights, made afresh when the size changes; null (with the benchmark
// skipped) when it did not come up.
LightsRig *rigFor(benchmark::State &state, int lights)
{
    if (!g_rig || g_rig->lights != lights) {
        g_rig.reset();
        g_rig = std::make_unique<LightsRig>(lights, g_folder->path());
    }
    if (!g_rig->up()) {
        state.SkipWithError(qPrintable(g_rig->error));
        return nullptr;
    }
    return g_rig.get();
}

// Lights on its lights half, scrolled to the top, nothing open, nothing held.
void backToTop(LightsRig &rig)
{
    km::ui::StageController *stage = rig.host->controller();
    if (stage->calibrating())
        stage->cancelCalibration();
    if (!stage->flashing().isEmpty())
        stage->flashLight(QString());
    stage->lightRows()->forget();
    rig.page->setProperty("tab", QStringLiteral("lights"));
    runFor(300);
    if (QQuickItem *flick = rig.item(QStringLiteral("flick")))
        flick->setProperty("contentY", 0);
    runFor(200);
}

// The counters every screen figure carries: to the frame (median and worst, ms), the main
// thread's work for it (median and worst, ms) and that work in ticks of the same show.
class FrameFigures {
public:
    // False (with the benchmark skipped) when no frame came.
    bool add(benchmark::State &state, const Drawn &drawn)
    {
        if (drawn.toFrameNs < 0) {
            state.SkipWithError("no frame was drawn after the change");
            return false;
        }
        state.SetIterationTime(double(drawn.toFrameNs) / 1e9);
        m_toFrame.push_back(double(drawn.toFrameNs));
        m_busy.push_back(double(drawn.busyNs()));
        m_handler.push_back(double(drawn.handlerNs));
        return true;
    }

    void report(benchmark::State &state, double tickNs) const
    {
        if (m_toFrame.empty())
            return;
        state.counters["frame_p50_ms"] = median(m_toFrame) / 1e6;
        state.counters["frame_max_ms"] = *std::max_element(m_toFrame.begin(), m_toFrame.end()) / 1e6;
        state.counters["handler_p50_ms"] = median(m_handler) / 1e6;
        state.counters["busy_p50_ms"] = median(m_busy) / 1e6;
        state.counters["busy_max_ms"] = *std::max_element(m_busy.begin(), m_busy.end()) / 1e6;
        state.counters["tick_us"] = tickNs / 1e3;
        state.counters["busy_p50_ticks"] = tickNs > 0 ? median(m_busy) / tickNs : 0;
    }

private:
    std::vector<double> m_toFrame;
    std::vector<double> m_busy;
    std::vector<double> m_handler;
};

// The counters of a figure with no frame: median and worst in ms, the median in ticks.
void reportCalls(benchmark::State &state, const std::vector<double> &tookNs, double tickNs)
{
    if (tookNs.empty())
        return;
    state.counters["p50_ms"] = median(tookNs) / 1e6;
    state.counters["max_ms"] = *std::max_element(tookNs.begin(), tookNs.end()) / 1e6;
    state.counters["tick_us"] = tickNs / 1e3;
    state.counters["p50_ticks"] = tickNs > 0 ? median(tookNs) / tickNs : 0;
}

void BM_Tick(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (!rig)
        return;
    for (auto _ : state) {
        rig->twinNowMs += kTickMs;
        rig->twin->tick();
    }
    state.counters["lights"] = double(rig->tonight.mainRig.fixtures.size());
}

void BM_Flash(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (!rig)
        return;
    backToTop(*rig);
    km::ui::StageController *stage = rig->host->controller();
    const QString first = rig->tonight.mainRig.fixtures.constFirst().fixtureId;
    FrameFigures figures;
    bool on = true;
    for (auto _ : state) {
        if (!figures.add(state, rig->toNextFrame([&] { stage->flashLight(on ? first : QString()); })))
            break;
        if (stage->flashing() != (on ? first : QString())) {
            state.SkipWithError("the flash did not reach the venue stage");
            break;
        }
        on = !on;
        runFor(60);
    }
    figures.report(state, rig->tickNs());
}

// The room chip whose value is venueId.
QQuickItem *roomChip(LightsRig &rig, const QString &venueId)
{
    QQuickItem *picker = rig.item(QStringLiteral("roomPicker"));
    QQuickItem *chips = picker ? picker->findChild<QQuickItem *>(QStringLiteral("chips")) : nullptr;
    if (!chips)
        return nullptr;
    for (QQuickItem *chip : chips->childItems()) {
        const QVariantMap choice = chip->property("choice").toMap();
        if (choice.value(QStringLiteral("value")).toString() == venueId)
            return chip;
    }
    return nullptr;
}

void BM_RoomChip(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (!rig)
        return;
    backToTop(*rig);
    km::ui::StageController *stage = rig->host->controller();
    FrameFigures figures;
    double widestTicks = 0;
    bool club = true;
    for (auto _ : state) {
        const QString venueId = club ? QStringLiteral("club") : QStringLiteral("default");
        QQuickItem *chip = roomChip(*rig, venueId);
        if (!chip) {
            state.SkipWithError("the room chip is not on the screen");
            break;
        }
        rig->press(chip, QEvent::MouseButtonPress);
        const qint64 from = rig->wire.clock.nsecsElapsed();
        const Drawn drawn = rig->toNextFrame([&] { rig->press(chip, QEvent::MouseButtonRelease); });
        if (!figures.add(state, drawn))
            break;
        if (stage->venueId() != venueId) {
            state.SkipWithError("the tap did not pick the room");
            break;
        }
        const qint64 ns = drawn.toFrameNs;
        // The frames on the wire around the pick: the one before it to two ticks after the
        // screen had drawn.
        runFor(100);
        widestTicks = std::max(widestTicks,
                               latenessBetween(rig->wire.written, from, from + ns + 2 * 25'000'000).widestTicks);
        club = !club;
        runFor(60);
    }
    figures.report(state, rig->tickNs());
    state.counters["widest_gap_ticks"] = widestTicks;
}

// The same picks with no signal leaving the venue stage: the room laid over the show, the rig
// reloaded, the book saved. Left on the default room, and the screens told once.
void BM_RoomPickBackEnd(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (!rig)
        return;
    std::vector<double> took;
    bool club = true;
    {
        const QSignalBlocker quiet(rig->stage.get());
        QElapsedTimer clock;
        for (auto _ : state) {
            clock.start();
            rig->stage->pickVenue(club ? QStringLiteral("club") : QStringLiteral("default"));
            const double ns = double(clock.nsecsElapsed());
            state.SetIterationTime(ns / 1e9);
            took.push_back(ns);
            club = !club;
        }
        rig->stage->pickVenue(QStringLiteral("default"));
    }
    emit rig->stage->changed();
    reportCalls(state, took, rig->tickNs());
}

// The items below root by that name, through the visual tree: rows a repeater made are not the
// page's QObject children.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found.append(itemsNamed(child, name));
    }
    return found;
}

// "spot 12" typed one key at a time, then erased; the row's model search open on the first
// light.
void BM_SearchKeystroke(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (!rig)
        return;
    backToTop(*rig);
    km::ui::StageController *stage = rig->host->controller();
    km::ui::LightRowsModel *rows = stage->lightRows();
    const QString fixtureId = rows->row(0).fixtureId;
    rows->toggle(fixtureId);
    rows->runVerb(0, QStringLiteral("modelButton"));
    runFor(300);
    QQuickItem *field = nullptr;
    for (QQuickItem *lightRow : itemsNamed(rig->page, QStringLiteral("lightRow"))) {
        if (lightRow->property("fixtureId") == fixtureId) {
            const QList<QQuickItem *> fields = itemsNamed(lightRow, QStringLiteral("swapField"));
            field = fields.isEmpty() ? nullptr : fields.constFirst();
        }
    }
    if (!field || !field->isVisible()) {
        state.SkipWithError("the model search is not on the screen");
        return;
    }
    rig->window->requestActivate();
    field->forceActiveFocus();
    const QString word = QStringLiteral("spot 12");
    int typed = 0;
    bool typing = true;
    FrameFigures figures;
    for (auto _ : state) {
        const Drawn drawn = rig->toNextFrame([&] {
            if (typing)
                rig->key(Qt::Key_unknown, word.mid(typed, 1));
            else
                rig->key(Qt::Key_Backspace, QString());
        });
        if (!figures.add(state, drawn))
            break;
        typed += typing ? 1 : -1;
        if (typed == word.size())
            typing = false;
        else if (typed == 0)
            typing = true;
        runFor(30);
    }
    if (rig->page->property("swapQuery").toString() != word.left(typed))
        state.SkipWithError("the keys did not reach the search");
    figures.report(state, rig->tickNs());
}

// The controller's search alone, over the same letters.
void BM_SearchCatalog(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (!rig)
        return;
    km::ui::StageController *stage = rig->host->controller();
    const QString word = QStringLiteral("spot 12");
    std::vector<double> took;
    int n = 1;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        const QVariantList found = stage->searchCatalog(word.left(n));
        benchmark::DoNotOptimize(found.size());
        took.push_back(double(clock.nsecsElapsed()));
        n = n % int(word.size()) + 1;
    }
    reportCalls(state, took, rig->tickNs());
}

// The walk-through started on the first head, its panel scrolled in.
bool startWalkThrough(LightsRig &rig)
{
    backToTop(rig);
    km::ui::StageController *stage = rig.host->controller();
    stage->startCalibration(QStringLiteral("main"), kHead);
    runFor(600);
    if (!stage->calibrating())
        return false;
    for (const km::Fixture &light : rig.tonight.mainRig.fixtures) {
        if (light.fixtureId == kHead) {
            rig.wire.watchedUniverse = light.universe;
            rig.wire.watchedSlot = light.address; // "pan", the coarse byte
        }
    }
    return true;
}

// The rig of this benchmark's size with the walk-through up; null (with the benchmark skipped)
// when it did not start.
LightsRig *walkThroughRig(benchmark::State &state)
{
    LightsRig *rig = rigFor(state, int(state.range(0)));
    if (rig && !startWalkThrough(*rig)) {
        state.SkipWithError("the walk-through did not start");
        return nullptr;
    }
    return rig;
}

// The arrow's centre is inside the window: a press there lands on it.
bool onScreen(LightsRig &rig, QQuickItem *button)
{
    if (!button || !button->isVisible())
        return false;
    const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    return at.x() > 0 && at.y() > 0 && at.x() < rig.window->width() && at.y() < rig.window->height();
}

void BM_Nudge(benchmark::State &state)
{
    LightsRig *rig = walkThroughRig(state);
    if (!rig)
        return;
    QQuickItem *right = rig->item(QStringLiteral("nudgeRight"));
    QQuickItem *left = rig->item(QStringLiteral("nudgeLeft"));
    if (!right || !left) {
        state.SkipWithError("the pad is not on the screen");
        return;
    }
    FrameFigures figures;
    std::vector<double> toWire;
    bool rightwards = true;
    for (auto _ : state) {
        QQuickItem *arrow = rightwards ? right : left;
        const qint64 changedBefore = rig->wire.watchedChangedNs;
        const qint64 start = rig->wire.clock.nsecsElapsed();
        // What a tap does, without the mouse: the button's own signal, its handler and the call.
        if (!figures.add(state, rig->toNextFrame([&] { QMetaObject::invokeMethod(arrow, "pressedDown"); })))
            break;
        QElapsedTimer waited;
        waited.start();
        while (rig->wire.watchedChangedNs == changedBefore && waited.elapsed() < kFrameWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (rig->wire.watchedChangedNs == changedBefore) {
            state.SkipWithError("the pan did not change on the output");
            break;
        }
        toWire.push_back(double(rig->wire.watchedChangedNs - start));
        rightwards = !rightwards;
        runFor(90);
    }
    figures.report(state, rig->tickNs());
    state.counters["wire_p50_ms"] = median(toWire) / 1e6;
    state.counters["wire_max_ms"] = toWire.empty() ? 0 : *std::max_element(toWire.begin(), toWire.end()) / 1e6;
    backToTop(*rig);
}

void measureHold(benchmark::State &state, bool held)
{
    LightsRig *rig = walkThroughRig(state);
    if (!rig)
        return;
    QQuickItem *right = rig->item(QStringLiteral("nudgeRight"));
    if (!onScreen(*rig, right)) {
        state.SkipWithError("the arrow is not on the screen");
        return;
    }
    km::ui::StageController *stage = rig->host->controller();
    int nudges = 0;
    const QMetaObject::Connection counting =
        QObject::connect(stage, &km::ui::StageController::venueChanged, [&nudges] { ++nudges; });
    Lateness late;
    for (auto _ : state) {
        nudges = 0;
        const qint64 from = rig->wire.clock.nsecsElapsed();
        if (held)
            rig->press(right, QEvent::MouseButtonPress);
        runFor(kHoldMs);
        if (held)
            rig->press(right, QEvent::MouseButtonRelease);
        late = latenessBetween(rig->wire.written, from, rig->wire.clock.nsecsElapsed());
    }
    QObject::disconnect(counting);
    if (held && nudges == 0)
        state.SkipWithError("the held arrow did not step");
    state.counters["p99_late_ms"] = late.p99Ms;
    state.counters["widest_gap_ticks"] = late.widestTicks;
    state.counters["frames"] = late.ticks;
    state.counters["nudges"] = nudges;
    backToTop(*rig);
}

void BM_HeldArrow(benchmark::State &state) { measureHold(state, true); }
void BM_NoHold(benchmark::State &state) { measureHold(state, false); }

void registerAll()
{
    for (const int lights : {50, 200, 500}) {
        benchmark::RegisterBenchmark("BM_Tick", BM_Tick)->Arg(lights)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_Flash", BM_Flash)
            ->Arg(lights)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RoomChip", BM_RoomChip)
            ->Arg(lights)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RoomPickBackEnd", BM_RoomPickBackEnd)
            ->Arg(lights)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SearchKeystroke", BM_SearchKeystroke)
            ->Arg(lights)->Iterations(56)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SearchCatalog", BM_SearchCatalog)
            ->Arg(lights)->Iterations(140)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Nudge", BM_Nudge)
            ->Arg(lights)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_NoHold", BM_NoHold)
            ->Arg(lights)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_HeldArrow", BM_HeldArrow)
            ->Arg(lights)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The venue book, the library and its per-user copy in a folder of their own.
    g_folder = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_folder->filePath(QStringLiteral("config"))));
    registerAll();
    const int status = km::bench::runScreenBenchmarks(argc, argv, [] { g_rig.reset(); });
    g_folder.reset();
    return status;
}
