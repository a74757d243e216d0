// What the screens' window costs the main thread, each beside what it shares that thread with:
// - switching to each of the six pages (the loader builds the new page at once and destroys
//   the old one), beside one player tick of the demo show on the null output;
// - opening the notices reader on a 600 KiB text (the back end reads it, the text edit lays it
//   out), beside reading and decoding the same file with QFile;
// - the largest gap between two frames while that text is flicked through, in a real window.
//
// Run it on a display of its own: xvfb-run -a -s '-screen 0 1280x900x24' build/bench/bench_window
// (without a display it draws offscreen, and the frame gaps say little).

#include "latency.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "show/loadshow.h"
#include "ui/uicore/triggertap.h"
#include "ui/uihost.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

const char *const kPages[] = {"shows", "tonight", "lights", "running", "remote", "settings"};

km::LoadedShow &demoShow()
{
    static km::LoadedShow loaded = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
    return loaded;
}

// The window as start-up brings it up on the demo show, made once for every benchmark.
struct Screens {
    Screens()
    {
        wiring.show = &demoShow().show;
        wiring.triggerTap = &tap;
        wiring.armedIndex = 0;
        host = std::make_unique<km::ui::UiHost>(wiring, km::ui::VenueSetup());
        up = host->start(km::ui::UiStartOptions(), &error);
    }
    km::ui::TriggerTap tap {nullptr};
    km::ui::StageWiring wiring;
    std::unique_ptr<km::ui::UiHost> host;
    bool up = false;
    QString error;
};

// Made on first use and dropped before the application goes.
std::unique_ptr<Screens> &madeScreens()
{
    static std::unique_ptr<Screens> made;
    return made;
}

Screens &screens()
{
    if (!madeScreens())
        madeScreens() = std::make_unique<Screens>();
    return *madeScreens();
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_SwitchToPage(benchmark::State &state)
{
    Screens &up = screens();
    if (!up.up) {
        state.SkipWithError(qPrintable(up.error));
        return;
    }
    QObject *window = up.host->rootWindow();
    const QString page = QString::fromLatin1(kPages[state.range(0)]);
    // From a page whose root is bare, so the figure is the new page's build.
    const QString from = page == QLatin1String("remote") ? QStringLiteral("lights") : QStringLiteral("remote");
    std::vector<long long> took;
    for (auto _ : state) {
        state.PauseTiming();
        window->setProperty("page", from);
        settle();
        state.ResumeTiming();
        const long long start = km::bench::steadyNowNs();
        window->setProperty("page", page);
        took.push_back(km::bench::steadyNowNs() - start);
    }
    state.SetLabel(page.toStdString());
    km::bench::reportLatency(state, took, "");
}
BENCHMARK(BM_SwitchToPage)->DenseRange(0, 5)->Iterations(200)->UseRealTime();

void BM_DemoPlayerTick(benchmark::State &state)
{
    if (!demoShow().ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    km::NullOutput output;
    output.open({1}, nullptr);
    km::Player player(&demoShow().show, &output, 40);
    player.armSong(0);
    player.play();
    for (auto _ : state)
        player.tick();
}
BENCHMARK(BM_DemoPlayerTick);

// A licence-like text of 600 KiB: lines of words, as the reader wraps them.
QString bigText(QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("LICENSE.big.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const QByteArray line = "the licensee may copy and distribute the library in object code or executable form \n";
    qint64 written = 0;
    while (written + line.size() <= 600 * 1024)
        written += file.write(line);
    file.write(QByteArray(600 * 1024 - written, 'x'));
    return path;
}

// A notices page in a window of its own, at the phone's size.
struct Reader {
    explicit Reader(QQmlEngine *engine)
    {
        QQmlComponent component(engine);
        component.setData("import QtQuick\nimport Kelmarra.Ui\n"
                          "Window { width: 420; height: 860; visible: true; color: Theme.bg\n"
                          "  LicencesPage { objectName: \"page\"; anchors.fill: parent; closable: true } }\n",
                          QUrl(QStringLiteral("qrc:/bench-reader.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (window)
            page = window->findChild<QQuickItem *>(QStringLiteral("page"));
        if (!window)
            error = component.errorString();
    }
    void open(const QString &path) const
    {
        QMetaObject::invokeMethod(page, "readText", Q_ARG(QVariant, QStringLiteral("big")), Q_ARG(QVariant, path));
    }
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *page = nullptr;
    QString error;
};

void BM_OpenReaderOnBigText(benchmark::State &state)
{
    Screens &up = screens();
    QTemporaryDir folder;
    const QString path = bigText(folder);
    Reader reader(up.host ? up.host->engine() : nullptr);
    if (!up.up || !reader.page || path.isEmpty()) {
        state.SkipWithError(reader.error.isEmpty() ? "no reader" : qPrintable(reader.error));
        return;
    }
    auto *body = reader.page->findChild<QQuickItem *>(QStringLiteral("readerBody"));
    for (auto _ : state) {
        state.PauseTiming();
        reader.page->setProperty("openPath", QString());
        settle();
        state.ResumeTiming();
        reader.open(path);
        benchmark::DoNotOptimize(body->implicitHeight());
    }
}
BENCHMARK(BM_OpenReaderOnBigText)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBigTextWithQFile(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = bigText(folder);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        benchmark::DoNotOptimize(QString::fromUtf8(file.read(614400)));
    }
}
BENCHMARK(BM_ReadBigTextWithQFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Flicks through the open text, down then up, and keeps the gaps between swapped frames.
void BM_FlickThroughBigText(benchmark::State &state)
{
    Screens &up = screens();
    QTemporaryDir folder;
    const QString path = bigText(folder);
    Reader reader(up.host ? up.host->engine() : nullptr);
    if (!up.up || !reader.page || path.isEmpty()) {
        state.SkipWithError("no reader");
        return;
    }
    reader.open(path);
    auto *scroll = reader.page->findChild<QQuickItem *>(QStringLiteral("readerScroll"));
    std::vector<long long> gaps;
    long long last = 0;
    QObject::connect(reader.window.get(), &QQuickWindow::frameSwapped, reader.window.get(), [&] {
        const long long now = km::bench::steadyNowNs();
        if (last)
            gaps.push_back(now - last);
        last = now;
    }, Qt::DirectConnection);
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (auto _ : state) {
        for (double velocity : {-6000.0, 6000.0}) {
            last = 0;
            QMetaObject::invokeMethod(scroll, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, velocity));
            QElapsedTimer moving;
            moving.start();
            do
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            while (scroll->property("moving").toBool() && moving.elapsed() < 10000);
        }
    }
    if (gaps.empty()) {
        state.SkipWithError("no frames were drawn");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["frames"] = double(gaps.size());
    state.counters["gap_p50_ms"] = double(km::bench::percentileOf(gaps, 50)) / 1e6;
    state.counters["gap_max_ms"] = double(gaps.back()) / 1e6;
}
BENCHMARK(BM_FlickThroughBigText)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    madeScreens().reset();
    return 0;
}
