// The App panel over this player's own stage bus, the way the On stage screen has it: a window
// holding the panel, bound to a LocalStageLink on a real StageHost (the bus on its own thread),
// the app's manifest read from the stage-app test fixture.
//
// - BM_TapToLitTile: 200 taps, alternately on the two page tiles, each timed from the tile's
//   setPage to the tile's `on` turning true (the bus's page event back on the main thread, the
//   link's currentPage, the tile's binding) and to the next frame drawn after it. In the same
//   run, on the same bus, the bare submit-to-ack: a command queued from the main thread until
//   its "ack" is emitted on the stage thread (a direct connection there), as bench_stagebus
//   times it. Taps are one at a time, 20 ms apart; the rate clock is stepped a second per
//   command so the limiter measures people, not this loop. Ratios of the p50s and the p99s.
// - BM_HealthDocument: the GUI time of one health document (the bus's own, with one member
//   changed each time so every binding on it has something to do), applied as the link's
//   health answer is, with the panel up and with no panel: the time in the link's handler
//   (the panel's bindings run inside it) and the time to the next frame drawn.
// - BM_SliderDrag: a drag over the app's slider, 100 moves 20 ms (or 10 ms) apart, on the
//   real bus with its real rate limit: the commands a second the panel sends, how many the bus took and
//   refused with "err.rate", the "err.rate" lines in its activity, and where the control
//   settled against where the finger left it. Argument 1 is the panel as built (a drag is sent
//   at most once every 50 ms); 0 sets the panel's controlSendMs to 0, which sends every move,
//   as the panel did before the gate.
//
// Offscreen, drawn in software (see screenbenchmain.h), one run each.

#include "latency.h"
#include "screenbenchmain.h"

#include "show/show.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagecommand.h"
#include "stage/stagehost.h"
#include "ui/uicore/localstagelink.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace {

const QString kFixtureApp = QStringLiteral(KM_SOURCE_DIR "/tests/data/shows/stage-app/assets/quiz");

const char *kWindow = R"(
import QtQuick
import Kelmarra.Ui
Window {
    id: root
    width: 1280; height: 1400; visible: true
    property var link: null
    AppPanel { anchors.fill: parent; link: root.link }
}
)";

long long nowNs() { return km::bench::steadyNowNs(); }

double threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

void spin(int ms)
{
    const long long until = nowNs() + (long long)ms * 1000000;
    while (nowNs() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

QQuickItem *findItem(QQuickItem *item, const QString &name, const std::function<bool(QQuickItem *)> &match = {})
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && (!match || match(item)))
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name, match))
            return found;
    }
    return nullptr;
}

// A stage bus on its thread for an app with the fixture's pages ("intro" and "vote") and the
// given control ids (empty: any). rateStepped: the rate clock steps a second per command, so
// the limiter never refuses; otherwise it runs on the real clock.
struct Bus {
    QTemporaryDir folder;
    km::Show show;
    km::StageHost host;
    std::atomic<qint64> rateClock {0};

    bool start(bool rateStepped, const QStringList &controlIds = {})
    {
        km::StageBusSetup setup;
        setup.app.present = true;
        setup.app.usable = true;
        setup.app.id = QStringLiteral("quiz");
        setup.app.startPage = QStringLiteral("intro");
        setup.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
        setup.controlIds = controlIds;
        setup.stateFolder = folder.path();
        if (!host.start(setup, &show))
            return false;
        if (rateStepped) {
            km::StageBus *bus = host.bus();
            QMetaObject::invokeMethod(
                bus, [this, bus] { bus->setRateClockForTesting([this] { return rateClock += 1000; }); },
                Qt::BlockingQueuedConnection);
        }
        return true;
    }
};

// A window with the panel bound to the link; null (and the benchmark skipped) when it did not load.
struct PanelWindow {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    qint64 frames = 0;
    long long lastFrameNs = 0;

    bool open(benchmark::State &state, km::ui::StageLink *link)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl::fromLocalFile(QStringLiteral("/bench/apppanellocal.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow *>(root.get());
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return false;
        }
        root->setProperty("link", QVariant::fromValue(static_cast<QObject *>(link)));
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            ++frames;
            lastFrameNs = nowNs();
        });
        spin(500); // laid out and drawn once
        return true;
    }

    // The time of the first frame drawn after the call.
    long long nextFrameNs()
    {
        const qint64 before = frames;
        window->update();
        waitFor([&] { return frames > before; });
        return lastFrameNs;
    }
};

void BM_TapToLitTile(benchmark::State &state)
{
    Bus bus;
    if (!bus.start(true)) {
        state.SkipWithError("the stage bus did not start");
        return;
    }
    km::ui::LocalStageLink link;
    link.bind(&bus.host, kFixtureApp);
    PanelWindow panel;
    if (!panel.open(state, &link))
        return;
    waitFor([&] { return link.currentPage() == QLatin1String("intro"); });

    QQuickItem *content = panel.window->contentItem();
    auto tileOf = [&](const QString &page) {
        return findItem(content, QStringLiteral("pageTile"),
                        [&](QQuickItem *tile) { return tile->property("name").toString() == page; });
    };
    QQuickItem *tiles[2] = {tileOf(QStringLiteral("intro")), tileOf(QStringLiteral("vote"))};
    if (!tiles[0] || !tiles[1]) {
        state.SkipWithError("the panel drew no page tiles");
        return;
    }

    constexpr int kTaps = 200;
    std::vector<long long> toLit, toDrawn;
    int refused = 0;
    QObject::connect(&link, &km::ui::StageLink::said, [&refused] { ++refused; });
    for (auto _ : state) {
        for (int i = 0; i < kTaps; ++i) {
            spin(20);
            QQuickItem *tile = tiles[(i + 1) % 2];
            long long litNs = -1;
            QMetaObject::Connection lit = QObject::connect(&link, &km::ui::StageLink::pageChanged, [&] {
                // The panel's bindings were connected first and have run.
                if (litNs < 0 && tile->property("on").toBool())
                    litNs = nowNs();
            });
            const long long start = nowNs();
            link.setPage(tile->property("name").toString());
            // Lit, or the press settled without lighting it (refused or unanswered).
            waitFor([&] { return litNs >= 0 || link.pendingKeys().isEmpty(); });
            QObject::disconnect(lit);
            if (litNs < 0)
                continue;
            toLit.push_back(litNs - start);
            toDrawn.push_back(panel.nextFrameNs() - start);
        }
    }

    // The bare submit-to-ack on the same bus, 200 commands one at a time, 20 ms apart.
    std::vector<std::atomic<long long>> ackedNs(kTaps);
    for (auto &a : ackedNs)
        a.store(-1);
    QObject::connect(
        bus.host.bus(), &km::StageBus::stageEvent, bus.host.bus(),
        [&ackedNs](const km::StageJson &event) {
            if (event.value(QStringLiteral("evt")).toString() != QLatin1String("ack"))
                return;
            const QString id = event.value(QStringLiteral("id")).toString();
            if (id.startsWith(QLatin1String("b-")))
                ackedNs[size_t(id.mid(2).toInt())].store(nowNs());
        },
        Qt::DirectConnection);
    std::vector<long long> bare;
    for (int i = 0; i < kTaps; ++i) {
        spin(20);
        km::StageCommand command;
        command.verb = km::StageCommand::StateSet;
        command.source = km::SourcePanel;
        command.id = QStringLiteral("b-%1").arg(i);
        command.patch = km::StageJson::makeObject();
        command.patch.insert(QStringLiteral("n"), km::StageJson(qint64(i)));
        const long long start = nowNs();
        bus.host.submit(command);
        while (ackedNs[size_t(i)].load() < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        bare.push_back(ackedNs[size_t(i)].load() - start);
    }
    bus.host.stop();

    km::bench::reportLatency(state, toLit, "lit_");
    km::bench::reportLatency(state, toDrawn, "drawn_");
    km::bench::reportLatency(state, bare, "bare_ack_");
    state.counters["taps_lit"] = double(toLit.size());
    state.counters["refused"] = refused;
    const double bareP50 = std::max(1e-9, double(state.counters["bare_ack_p50_us"]));
    const double bareP99 = std::max(1e-9, double(state.counters["bare_ack_p99_us"]));
    state.counters["lit_ratio_p50"] = state.counters["lit_p50_us"] / bareP50;
    state.counters["lit_ratio_p99"] = state.counters["lit_p99_us"] / bareP99;
    state.counters["drawn_ratio_p50"] = state.counters["drawn_p50_us"] / bareP50;
    state.counters["drawn_ratio_p99"] = state.counters["drawn_p99_us"] / bareP99;
}
BENCHMARK(BM_TapToLitTile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: 1 with the panel up, 0 with the link alone.
void BM_HealthDocument(benchmark::State &state)
{
    const bool withPanel = state.range(0) != 0;
    Bus bus;
    if (!bus.start(true)) {
        state.SkipWithError("the stage bus did not start");
        return;
    }
    km::ui::LocalStageLink link;
    link.bind(&bus.host, kFixtureApp);
    std::unique_ptr<PanelWindow> panel;
    if (withPanel) {
        panel = std::make_unique<PanelWindow>();
        if (!panel->open(state, &link))
            return;
    }
    // The bus's own document, as the link's timer asks for it.
    km::StageJson health;
    QObject::connect(bus.host.bus(), &km::StageBus::healthReady, &link,
                     [&health](qulonglong, const km::StageJson &answer) { health = answer; });
    QMetaObject::invokeMethod(bus.host.bus(), "requestHealth", Qt::QueuedConnection, Q_ARG(qulonglong, 1));
    waitFor([&] { return health.isObject(); });
    bus.host.stop(); // the link's own timer feeds nothing more

    constexpr int kDocuments = 200;
    std::vector<long long> handled, drawn;
    double cpuNs = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDocuments; ++i) {
            spin(20);
            km::StageJson helper = health.value(QStringLiteral("helper"));
            helper.insert(QStringLiteral("last_frame_ms"), km::StageJson(qint64(1000 + i)));
            helper.insert(QStringLiteral("up"), km::StageJson(i % 2 == 0));
            km::StageJson document = health;
            document.insert(QStringLiteral("helper"), helper);
            km::StageJson event = km::StageJson::makeObject();
            event.insert(QStringLiteral("evt"), QStringLiteral("health"));
            event.insert(QStringLiteral("health"), document);
            const double cpuStart = threadCpuNs();
            const long long start = nowNs();
            link.applyEvent(event);
            handled.push_back(nowNs() - start);
            if (panel)
                drawn.push_back(panel->nextFrameNs() - start);
            cpuNs += threadCpuNs() - cpuStart;
        }
    }
    km::bench::reportLatency(state, handled, "handler_");
    if (panel)
        km::bench::reportLatency(state, drawn, "drawn_");
    state.counters["gui_cpu_us_per_document"] = cpuNs / 1000.0 / kDocuments;
}
BENCHMARK(BM_HealthDocument)->ArgName("panel")->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The local link, counting the commands the panel hands it.
class CountingLink : public km::ui::LocalStageLink {
public:
    int submitted = 0;
    bool submit(const km::StageJson &envelope, QString *error) override
    {
        ++submitted;
        return LocalStageLink::submit(envelope, error);
    }
};

// Arguments: 1 the panel as built, 0 its send gate at 0 ms (every move sent); the ms between
// two moves (20: the 2 s drag of 100 moves; 10: a finger at 100 moves a second).
void BM_SliderDrag(benchmark::State &state)
{
    const bool gated = state.range(0) != 0;
    const int moveMs = int(state.range(1));
    QTemporaryDir appFolder;
    QFile manifest(appFolder.filePath(QStringLiteral("manifest.json")));
    if (!manifest.open(QIODevice::WriteOnly)
        || manifest.write(R"({"name":"Quiz","pages":[{"name":"intro"},{"name":"vote"}],)"
                          R"("controls":[{"id":"haze","kind":"slider","label":"Haze","min":0,"max":10}]})")
               < 0) {
        state.SkipWithError("the manifest could not be written");
        return;
    }
    manifest.close();
    Bus bus;
    if (!bus.start(false, {QStringLiteral("haze")})) {
        state.SkipWithError("the stage bus did not start");
        return;
    }
    CountingLink link;
    link.bind(&bus.host, appFolder.path());
    PanelWindow panel;
    if (!panel.open(state, &link))
        return;

    std::atomic<int> accepted {0}, rate {0}, otherRefusals {0}, rateLines {0};
    std::atomic<double> lastTaken {-1};
    QObject::connect(
        bus.host.bus(), &km::StageBus::stageEvent, bus.host.bus(),
        [&](const km::StageJson &event) {
            const QString kind = event.value(QStringLiteral("evt")).toString();
            if (kind == QLatin1String("ack")) {
                if (event.value(QStringLiteral("ok")).toBool())
                    ++accepted;
                else if (event.value(QStringLiteral("err")).toString() == QLatin1String("err.rate"))
                    ++rate;
                else
                    ++otherRefusals;
            } else if (kind == QLatin1String("control")) {
                lastTaken.store(event.value(QStringLiteral("value")).toDouble());
            } else if (kind == QLatin1String("log")
                       && event.value(QStringLiteral("level")).toString() == QLatin1String("warn")) {
                // The bus logs a refusal as a warning, its rate refusals one a second at most;
                // nothing else in this drag warns.
                ++rateLines;
            }
        },
        Qt::DirectConnection);

    QQuickItem *touch = findItem(panel.window->contentItem(), QStringLiteral("sliderTouch"));
    QQuickItem *appPanel = findItem(panel.window->contentItem(), QStringLiteral("appPanel"));
    if (!touch || !appPanel) {
        state.SkipWithError("the panel drew no slider");
        return;
    }
    if (!gated)
        appPanel->setProperty("controlSendMs", 0);
    // Pressed through the window system's own path, as a pointer is, so that the application
    // knows the button is down.
    const QPointF left = touch->mapToScene(QPointF(0, touch->height() / 2));
    const double width = touch->width();
    auto at = [&](double fraction) { return (left + QPointF(fraction * width, 0)).toPoint(); };

    double took = 0;
    link.submitted = 0;
    for (auto _ : state) {
        const long long start = nowNs();
        QTest::mousePress(panel.window, Qt::LeftButton, {}, at(0.2));
        for (int i = 1; i <= 100; ++i) {
            spin(moveMs);
            QTest::mouseMove(panel.window, at(0.2 + 0.5 * i / 100.0));
        }
        QTest::mouseRelease(panel.window, Qt::LeftButton, {}, at(0.7));
        took = double(nowNs() - start) / 1e9;
        spin(1500); // the last answers in
    }
    const int sent = link.submitted;
    bus.host.stop();
    state.counters["drag_s"] = took;
    state.counters["sent"] = sent;
    state.counters["sent_per_s"] = sent / took;
    state.counters["accepted"] = accepted.load();
    state.counters["refused_rate"] = rate.load();
    state.counters["refused_other"] = otherRefusals.load();
    state.counters["rate_log_lines"] = rateLines.load();
    state.counters["last_taken"] = lastTaken.load();
    state.counters["shown"] = link.controls().value(0).toMap().value(QStringLiteral("value")).toDouble();
}
BENCHMARK(BM_SliderDrag)->ArgNames({"gated", "move_ms"})->ArgsProduct({{1, 0}, {20, 10}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return km::bench::runScreenBenchmarks(argc, argv);
}
