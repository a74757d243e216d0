// What the screens' touch kit costs to draw, beside the same scene drawn with plain rectangles
// and texts: twelve status tiles, four link meters and twenty buttons in one window, with every
// tile's map reassigned at 40 Hz, once with equal maps and once with a headline that changes
// (and has to be fitted) every time. Drawn by Qt Quick's software renderer on the offscreen
// platform unless QT_QPA_PLATFORM and QT_QUICK_BACKEND say otherwise. Each run reports the
// frames drawn, the process's processor time per frame and the largest gap between two frames.

#include "screenbenchmain.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>

#include <ctime>
#include <memory>

// Times how much frame and processor work the touch kit's items cost against plain Qt Quick items
// showing the same words. The scene benchmarks build one QML window from a shared head and one of
// two bodies, then let a timer bump the window's tick while a frame handler counts and times what
// is drawn. The two single-tile benchmarks use no window: they write a new map straight into one
// tile and read its headline width back. Scene results come out as counters, single-tile results
// as time per iteration.
Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace {

constexpr int kReassignMs = 25; // 40 Hz
constexpr int kWarmUpMs = 1000;
// At one tick every 25 ms this window has room for about 5000 / 25 = 200 reassignments. A
// "reassigned" counter well below that means the event loop could not keep up with the timer.
constexpr int kMeasureMs = 5000;

// The window and its tick; `fact` is what every tile is handed, a new map at each tick.
const char kSceneHead[] = R"(
import QtQuick
import QtQuick.Window
import Kelmarra.Ui
Window {
    id: root
    property int tick: 0
    property bool changing: false
    function fact(index) {
        root.tick
        if (!root.changing)
            return { label: "LIGHTS", health: "good", headline: "Ready", detail: "Art-Net to the node at the back of the room." }
        return { label: "LIGHTS", health: index % 3 === 0 ? "trouble" : "good",
                 headline: "Cue " + (root.tick + index) + " of the long encore, still running",
                 detail: "Art-Net to the node at the back of the room, frame " + root.tick + "." }
    }
    width: 1280
    height: 800
    visible: true
    color: "#0C0E12"
    QtObject { id: liveLink; property string linkState: "good"; property int roundTripMs: 42 }
)";

// The last brace closes the Window that the scene head leaves open, so a body is only valid QML
// after that head. Everything fits the 1280 wide window: the tiles end at 10 + 4 * 305 + 3 * 10 =
// 1260 and the buttons at 10 + 5 * 240 + 4 * 10 = 1250.
const char kKitBody[] = R"(
    Grid {
        x: 10; y: 10; columns: 4; spacing: 10
        Repeater { model: 12; delegate: StatusTile { required property int index; width: 305; fact: root.fact(index) } }
    }
    Row {
        x: 10; y: 400; spacing: 20
        Repeater { model: 4; delegate: LinkMeter { link: liveLink } }
    }
    Grid {
        x: 10; y: 440; columns: 5; spacing: 10
        Repeater { model: 20; delegate: TouchButton { required property int index; wide: true; width: 240; label: "Button " + index; note: "does a thing" } }
    }
}
)";

// Keeps the counts, positions and texts of the kit body, so a change to one body needs the same
// change in the other for the pairs to stay comparable. Colours are fixed here and the headline is
// not fitted: the map's health is never read.
const char kPlainBody[] = R"(
    Grid {
        x: 10; y: 10; columns: 4; spacing: 10
        Repeater {
            model: 12
            delegate: Rectangle {
                required property int index
                property var fact: root.fact(index)
                width: 305; height: 96; radius: 14; color: "#171A21"; border.color: "#2E3444"
                Rectangle { x: 6; y: 7; width: 8; height: 82; radius: 4; color: "#22C55E" }
                Column {
                    x: 26; y: 10; width: 265; spacing: 2
                    Text { text: fact.label; color: "#9AA4B5"; font.pixelSize: 13; font.bold: true }
                    Text { width: parent.width; text: fact.headline; color: "#22C55E"; font.pixelSize: 24; font.bold: true }
                    Text { width: parent.width; text: fact.detail; color: "#9AA4B5"; font.pixelSize: 13; wrapMode: Text.Wrap }
                }
            }
        }
    }
    Row {
        x: 10; y: 400; spacing: 20
        Repeater {
            model: 4
            delegate: Row {
                spacing: 8
                Rectangle { width: 10; height: 10; radius: 5; color: "#22C55E" }
                Text { text: "Live"; color: "#9AA4B5"; font.pixelSize: 13 }
                Text { text: liveLink.roundTripMs + " ms"; color: "#55637A"; font.pixelSize: 13 }
            }
        }
    }
    Grid {
        x: 10; y: 440; columns: 5; spacing: 10
        Repeater {
            model: 20
            delegate: Rectangle {
                required property int index
                width: 240; height: 56; radius: 14; color: "#1E222B"; border.color: "#2E3444"
                Column {
                    anchors.centerIn: parent
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Button " + index; color: "#E9EAEE"; font.pixelSize: 19; font.bold: true }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "does a thing"; color: "#E9EAEE"; font.pixelSize: 13 }
                }
            }
        }
    }
}
)";

// Counts the processor time of all threads of the process, a separate render thread included, so a
// difference of two readings can exceed the wall time between them. Seconds and nanoseconds are
// joined into milliseconds: 2 s and 500,000,000 ns give 2500.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void runScene(benchmark::State &state, const char *body, bool changing)
{
    // Declared before the component and the root object so that it is destroyed after them.
    QQmlEngine engine;
    // The kit's QML module is looked up in the program's own resources, so no installed copy is
    // needed.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The scene is compiled from memory; the URL only serves as its base address and as the name
    // in error messages.
    component.setData(QByteArray(kSceneHead) + body, QUrl::fromLocalFile(QStringLiteral("/bench/scene.qml")));
    std::unique_ptr<QObject> root(component.create());
    // A failed create() gives a null root, which the cast passes on as null, so this one check
    // covers QML errors as well as a root that is no window.
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    root->setProperty("changing", changing);

    QElapsedTimer clock;
    clock.start();
    bool measuring = false;
    qint64 frames = 0;
    // Stays at -1 until the first frame, so that no gap is measured from the clock's start.
    qint64 lastFrameNs = -1;
    qint64 maxGapNs = 0;
    // Passing the window as context makes the handler run on the window's thread, even when a
    // render thread emits the signal. The plain counters it shares with the loop below therefore
    // need no lock.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring) {
            ++frames;
            if (lastFrameNs >= 0)
                maxGapNs = std::max(maxGapNs, now - lastFrameNs);
        }
        // Updated during warm-up too, so the first measured frame is compared with the last
        // warm-up frame and a stall across the start of the window still shows in the largest gap.
        lastFrameNs = now;
    });
    int tick = 0;
    QTimer reassign;
    // Qt's default coarse timers may shift by about 5 percent to group wake-ups, which would blur
    // the 25 ms beat.
    reassign.setTimerType(Qt::PreciseTimer);
    reassign.setInterval(kReassignMs);
    // The counter is raised before it is written, so each write differs from the last and QML
    // sends a change signal. The scene's fact() reads root.tick before it looks at "changing", so
    // every tile's map is rebuilt even when its contents stay equal.
    QObject::connect(&reassign, &QTimer::timeout, window, [&] { root->setProperty("tick", ++tick); });
    reassign.start();

    // Blocks the caller but keeps events flowing, so timer ticks and frames go on until the time
    // is up.
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    };
    for (auto _ : state) {
        // Loading, first layout and first frames happen here, outside the counters.
        runFor(kWarmUpMs);
        // Ticks and counted frames are only handled inside runFor, so nothing can slip in between
        // setting this flag, taking the two start values and starting the window.
        measuring = true;
        const double cpuStart = processCpuMs();
        const qint64 ticksStart = tick;
        runFor(kMeasureMs);
        measuring = false;
        const double cpu = processCpuMs() - cpuStart;
        state.counters["frames"] = double(frames);
        state.counters["reassigned"] = double(tick - ticksStart);
        // The guards keep a run without frames or ticks from dividing by zero. With 1000 ms of
        // processor time, 250 frames and 200 ticks the results are 4 ms per frame, 5 ms per
        // reassignment and a cpu_share of 0.2, where 1.0 is one core kept busy throughout.
        state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu / double(frames) : 0.0;
        state.counters["cpu_ms_per_reassign"] = tick > ticksStart ? cpu / double(tick - ticksStart) : 0.0;
        state.counters["max_gap_ms"] = double(maxGapNs) / 1e6;
        state.counters["cpu_share"] = cpu / double(kMeasureMs);
    }
}

void BM_KitEqualMaps(benchmark::State &state) { runScene(state, kKitBody, false); }
void BM_KitChangingHeadlines(benchmark::State &state) { runScene(state, kKitBody, true); }
void BM_PlainEqualMaps(benchmark::State &state) { runScene(state, kPlainBody, false); }
void BM_PlainChangingHeadlines(benchmark::State &state) { runScene(state, kPlainBody, true); }
// One iteration is required: frames and maxGapNs are not reset between passes. The reported time
// is always about 6 s, warm-up plus window, so the counters are the result to read.
BENCHMARK(BM_KitEqualMaps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainEqualMaps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KitChangingHeadlines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainChangingHeadlines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One tile handed a map whose headline is too long for its column, a new one each time: the
// map is read and the headline laid out (fitted, in the kit's tile), without drawing.
void reassignOneTile(benchmark::State &state, const char *qml)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl::fromLocalFile(QStringLiteral("/bench/tile.qml")));
    std::unique_ptr<QObject> tile(component.create());
    // The QML passed in must hold a descendant whose objectName is "headline"; without one the
    // benchmark is skipped.
    QObject *headline = tile ? tile->findChild<QObject *>(QStringLiteral("headline")) : nullptr;
    if (!headline) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    int tick = 0;
    for (auto _ : state) {
        // Building the map is timed as well, equally for both tiles. The rising cue number makes
        // each headline new, so no pass can reuse the text of the one before.
        QVariantMap fact{{QStringLiteral("label"), QStringLiteral("LIGHTS")},
                         {QStringLiteral("health"), QStringLiteral("good")},
                         {QStringLiteral("headline"), QStringLiteral("Cue %1 of the long encore, still running").arg(++tick)},
                         {QStringLiteral("detail"), QStringLiteral("Art-Net to the node at the back of the room.")}};
        tile->setProperty("fact", fact);
        // DoNotOptimize keeps the compiler from discarding the width, which nothing else uses.
        benchmark::DoNotOptimize(headline->property("contentWidth").toDouble());
    }
}

void BM_OneKitTile(benchmark::State &state)
{
    reassignOneTile(state, R"(
import QtQuick
import Kelmarra.Ui
StatusTile { width: 305 }
)");
}
void BM_OnePlainTile(benchmark::State &state)
{
    // The starting map has every key the bindings read, so they find strings before the first
    // write arrives.
    reassignOneTile(state, R"(
import QtQuick
Rectangle {
    property var fact: ({ label: "", health: "waiting", headline: "", detail: "" })
    width: 305; height: 96
    Column {
        x: 26; y: 10; width: 265; spacing: 2
        Text { text: fact.label; font.pixelSize: 13; font.bold: true }
        Text { objectName: "headline"; width: parent.width; text: fact.headline; font.pixelSize: 24; font.bold: true }
        Text { width: parent.width; text: fact.detail; font.pixelSize: 13; wrapMode: Text.Wrap }
    }
}
)");
}
BENCHMARK(BM_OneKitTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnePlainTile)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return km::bench::runScreenBenchmarks(argc, argv);
}
