// What the App panel costs the thread that ticks the show: a stage link fed 100 log lines, 20
// tallies and 30 control confirmations a second for 10 s, with the panel up in a window and
// with no panel at all. GUI time per event (process CPU over the events fed) and the longest
// gap between two drawn frames, with the main thread's CPU time across that gap (working or
// waiting for a core); the panel's ratio to the bare link is the figure to watch.
// Offscreen, drawn in software, one run each.

#include "teststagelink.h"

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

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace {

constexpr int kMeasureMs = 10000;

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

double threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void feedFor(km::test::TestStageLink *link, int ms, qint64 *events)
{
    int n = 0;
    QTimer logs, tallies, controls;
    for (QTimer *timer : {&logs, &tallies, &controls})
        timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(&logs, &QTimer::timeout, link, [&] {
        link->feed(QStringLiteral(R"({"evt":"log","ts":1700000000000,"source":"lan/Desk","text":"page vote %1"})").arg(++n));
        ++*events;
    });
    QObject::connect(&tallies, &QTimer::timeout, link, [&] {
        link->feed(QStringLiteral(R"({"evt":"round","phase":"open","kind":"poll","round_id":"r-000001","tally":{"a":%1,"b":%2,"c":3,"d":4,"total":%3}})")
                       .arg(n).arg(n / 2).arg(n + n / 2 + 7));
        ++*events;
    });
    QObject::connect(&controls, &QTimer::timeout, link, [&] {
        link->feed(QStringLiteral(R"({"evt":"control","id":"c%1","value":0.%2})").arg(n % 6).arg(n % 10));
        ++*events;
    });
    logs.start(10);
    tallies.start(50);
    controls.start(33);
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void run(benchmark::State &state, bool withPanel)
{
    km::test::TestStageLink link;
    link.goOnline();
    link.takeManifest(QStringLiteral(R"({"name":"Bench","pages":["intro","vote"],"rounds":["poll"],"controls":[)"
                                     R"({"id":"c0","kind":"toggle"},{"id":"c1","kind":"slider"},{"id":"c2"},)"
                                     R"({"id":"c3","kind":"slider","max":10},{"id":"c4"},{"id":"c5","kind":"toggle"}]})"));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    QElapsedTimer clock;
    clock.start();
    qint64 lastFrameNs = -1, maxGapNs = 0, frames = 0;
    // The main thread's own CPU time across the longest gap: near the gap itself when the
    // thread was working through it, near nothing when it was waiting for a core.
    double lastFrameCpuNs = 0, maxGapCpuNs = 0;
    if (withPanel) {
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl::fromLocalFile(QStringLiteral("/bench/apppanel.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow *>(root.get());
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        root->setProperty("link", QVariant::fromValue(static_cast<QObject *>(&link)));
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double cpuNow = threadCpuNs();
            if (lastFrameNs >= 0 && now - lastFrameNs > maxGapNs) {
                maxGapNs = now - lastFrameNs;
                maxGapCpuNs = cpuNow - lastFrameCpuNs;
            }
            lastFrameNs = now;
            lastFrameCpuNs = cpuNow;
            ++frames;
        });
    }
    qint64 events = 0;
    for (auto _ : state) {
        feedFor(&link, 1000, &events); // warm up
        events = 0;
        frames = 0;
        maxGapNs = 0;
        maxGapCpuNs = 0;
        lastFrameNs = -1;
        const double cpuStart = processCpuMs();
        feedFor(&link, kMeasureMs, &events);
        const double cpu = processCpuMs() - cpuStart;
        state.counters["events"] = double(events);
        state.counters["cpu_us_per_event"] = events > 0 ? cpu * 1000.0 / double(events) : 0.0;
        state.counters["cpu_share"] = cpu / double(kMeasureMs);
        state.counters["frames"] = double(frames);
        state.counters["max_gap_ms"] = double(maxGapNs) / 1e6;
        state.counters["max_gap_cpu_ms"] = maxGapCpuNs / 1e6;
    }
}

void BM_FeedWithPanel(benchmark::State &state) { run(state, true); }
void BM_FeedWithoutPanel(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_FeedWithPanel)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedWithoutPanel)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return km::bench::runScreenBenchmarks(argc, argv);
}
