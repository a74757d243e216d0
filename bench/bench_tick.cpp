// The real player ticking on its precise timer: how late each tick starts and what it costs.
// Runs the demo show, the large generated show and the festival stage of stagerig.h (4,000
// fixtures over 64 universes, 16 live cues, every universe sent over Art-Net to a listener on
// loopback; also every cue on the whole rig at 4,000 fixtures with 64 cues, and colour effects
// at 16,000 with 16) for KM_TICK_SECONDS (default 20) each and reports the median and 99th-percentile
// lateness against the 25 ms beat of 40 frames a second, and the CPU time per tick. Runs in a
// network namespace of its own where the system allows it. KM_COMPILE_THREADS sets how many
// threads compile a tick (default: as many as the processors the process may use, up to four).

#include "artnetbench.h"
#include "artnetlistener.h"
#include "largeshow.h"
#include "stagerig.h"

#include "../tests/dmx/adapterpeer.h"
#include "../tests/dmx/loopbacknet.h"

#include "app/player.h"
#include "dmx/artnetoutput.h"
#include "platform/dmxoutput.h"
#include "dmx/dmxusboutput.h"
#include "dmx/nulloutput.h"
#include "show/json.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "video/camerasource.h"
#include "video/videolayer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>
#include <sys/resource.h>

namespace {

// Notes the moment each tick starts writing; the first universe of a tick marks it. Hands
// every frame on to the output behind it, when there is one.
class TickStamps : public km::DmxOutput {
public:
    explicit TickStamps(km::DmxOutput *behind = nullptr) : m_behind(behind) {}
    QString name() const override { return QStringLiteral("stamps"); }
    bool open(const std::vector<int> &universes, QString *error) override
    {
        first = universes.empty() ? 0 : universes.front();
        return !m_behind || m_behind->open(universes, error);
    }
    void write(int universe, const QByteArray &frame, bool changed) override
    {
        if (universe == first) {
            stamps.push_back(std::chrono::steady_clock::now());
            const int late = player ? player->lateTicks() : 0;
            fresh.push_back(late == lateSeen);
            lateSeen = late;
        }
        if (m_behind)
            m_behind->write(universe, frame, changed);
    }
    void close() override
    {
        if (m_behind)
            m_behind->close();
    }
    const km::SendWatch *sendingFlag() const override { return m_behind ? m_behind->sendingFlag() : nullptr; }

    int first = 0;
    std::vector<std::chrono::steady_clock::time_point> stamps;
    // Per tick: a new frame, not the last one again after a late compile.
    std::vector<bool> fresh;
    const km::Player *player = nullptr;
    int lateSeen = 0;

private:
    km::DmxOutput *m_behind;
};

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The main thread's own time: with a wall up, the render thread and the decoders count apart.
double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_TICK_SECONDS");
    return seconds > 0 ? seconds : 20;
}

struct TickFigures {
    double ticks = 0;
    double lateMedianMs = 0;
    double lateP99Ms = 0;
    double cpuUsPerTick = 0;
    double mainCpuUsPerTick = 0;
    double freshPerSecond = 0;     // ticks that sent a new frame, a second
    double freshIntervalP99Ms = 0; // between new frames
};

// One run of the show's first song; false with error when the output does not open.
bool measureShow(const km::Show &show, km::DmxOutput *behind, double fromMs, TickFigures *figures, QString *error,
                 int fps = 40, km::VideoLayer *video = nullptr)
{
    TickStamps output(behind);
    if (!output.open(km::showUniverses(show), error))
        return false;
    km::Player player(&show, &output, fps);
    // KM_COMPILE_THREADS sets the compile pool (1: the tick's thread alone); unset or 0 sizes
    // it to the processors this process may use.
    player.setCompileThreads(qEnvironmentVariableIntValue("KM_COMPILE_THREADS"));
    output.player = &player;
    player.setVideo(video, false);
    player.armSong(0);
    if (fromMs >= 0)
        player.playFrom(fromMs);
    else
        player.play();
    QEventLoop loop;
    QTimer::singleShot(runSeconds() * 1000, &loop, &QEventLoop::quit);
    const double cpuBefore = cpuSeconds();
    const double mainBefore = threadCpuSeconds();
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double mainCpu = threadCpuSeconds() - mainBefore;
    player.stop();
    output.player = nullptr;
    player.setVideo(nullptr, false);

    std::vector<double> late;
    for (size_t i = 1; i < output.stamps.size(); ++i) {
        const double gap = std::chrono::duration<double, std::milli>(output.stamps[i] - output.stamps[i - 1]).count();
        late.push_back(std::max(0.0, gap - player.tickIntervalMs()));
    }
    std::sort(late.begin(), late.end());
    const auto at = [&late](double q) { return late.empty() ? 0.0 : late[size_t(q * double(late.size() - 1))]; };
    figures->ticks = double(output.stamps.size());
    figures->lateMedianMs = at(0.5);
    figures->lateP99Ms = at(0.99);
    figures->cpuUsPerTick = output.stamps.empty() ? 0 : cpu * 1e6 / double(output.stamps.size());
    figures->mainCpuUsPerTick = output.stamps.empty() ? 0 : mainCpu * 1e6 / double(output.stamps.size());
    // Counted from the first new frame, so that the first tick's set-up is not in the rate.
    std::vector<double> freshGaps;
    std::optional<std::chrono::steady_clock::time_point> firstFresh, lastFresh;
    for (size_t i = 0; i < output.stamps.size(); ++i) {
        if (!output.fresh[i])
            continue;
        if (lastFresh)
            freshGaps.push_back(std::chrono::duration<double, std::milli>(output.stamps[i] - *lastFresh).count());
        else
            firstFresh = output.stamps[i];
        lastFresh = output.stamps[i];
    }
    const double spanMs = freshGaps.empty() ? 0 : std::chrono::duration<double, std::milli>(*lastFresh - *firstFresh).count();
    std::sort(freshGaps.begin(), freshGaps.end());
    figures->freshPerSecond = spanMs > 0 ? double(freshGaps.size()) * 1000 / spanMs : 0;
    figures->freshIntervalP99Ms = freshGaps.empty() ? 0 : freshGaps[size_t(0.99 * double(freshGaps.size() - 1))];
    return true;
}

void runShow(benchmark::State &state, const km::Show &show, km::DmxOutput *behind = nullptr, double fromMs = -1)
{
    for (auto _ : state) {
        TickFigures figures;
        QString error;
        if (!measureShow(show, behind, fromMs, &figures, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        state.counters["ticks"] = figures.ticks;
        state.counters["late_median_ms"] = figures.lateMedianMs;
        state.counters["late_p99_ms"] = figures.lateP99Ms;
        state.counters["cpu_us_per_tick"] = figures.cpuUsPerTick;
        state.counters["new_frames_per_s"] = figures.freshPerSecond;
        state.counters["new_frame_p99_ms"] = figures.freshIntervalP99Ms;
        state.counters["universes"] = double(km::showUniverses(show).size());
    }
}

void BM_TickDemoShow(benchmark::State &state)
{
    const km::LoadedShow loaded = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
    if (!loaded.ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    runShow(state, loaded.show);
}
BENCHMARK(BM_TickDemoShow)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TickLargeShow(benchmark::State &state)
{
    const km::Show show = km::parseShow(km::parseJson(km::bench::largeShowBundle(1)));
    runShow(state, show);
}
BENCHMARK(BM_TickLargeShow)->Iterations(1)->Unit(benchmark::kSecond);

// The stage: every cue live from the first tick, every universe over Art-Net to 127.0.0.2.
// Arguments: fixtures, live cues and the mix (0 festival, 1 every cue on the whole rig,
// 2 every cue a colour effect).
void BM_TickStageArtNet(benchmark::State &state)
{
    const int fixtures = int(state.range(0));
    const int cues = int(state.range(1));
    const auto mix = km::bench::StageMix(state.range(2));
    const km::Show show = km::bench::stageShow(fixtures, cues, mix);
    const int line = int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
    if (line < 0) {
        state.SkipWithError("no loopback line");
        return;
    }
    km::bench::ArtNetListener node("127.0.0.2", ArtNetPacketCodec::OpDmx);
    if (!node.bound()) {
        state.SkipWithError("cannot listen on port 6454");
        return;
    }
    km::ArtNetOutput artNet(line, QStringLiteral("127.0.0.2"));
    km::bench::withQuietStdout([&] {
        runShow(state, show, &artNet, km::bench::stageScene(fixtures, cues, mix).tMs);
        return true;
    });
    node.drain();
    state.counters["packets_received"] = double(node.count());
}
BENCHMARK(BM_TickStageArtNet)
    ->Args({4000, 16, 0})
    ->Args({4000, 64, 1})
    ->Args({16000, 16, 2})
    ->ArgNames({"fixtures", "cues", "mix"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The figures of two runs side by side, and the second's over the first's.
void putPair(benchmark::State &state, const char *firstName, const TickFigures &first, const char *secondName,
             const TickFigures &second)
{
    const auto put = [&state](const char *name, const char *what, double value) {
        state.counters[QStringLiteral("%1_%2").arg(QLatin1String(name), QLatin1String(what)).toStdString()] = value;
    };
    for (const auto &[name, figures] : {std::pair {firstName, &first}, std::pair {secondName, &second}}) {
        put(name, "late_median_ms", figures->lateMedianMs);
        put(name, "late_p99_ms", figures->lateP99Ms);
        put(name, "cpu_us_per_tick", figures->cpuUsPerTick);
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["ratio_late_median"] = ratio(second.lateMedianMs, first.lateMedianMs);
    state.counters["ratio_late_p99"] = ratio(second.lateP99Ms, first.lateP99Ms);
    state.counters["ratio_cpu_per_tick"] = ratio(second.cpuUsPerTick, first.cpuUsPerTick);
}

// The demo show on the null output, then through a USB adapter (a scripted peer on a
// pseudo-terminal), in the same run: the figures of each and the USB run's over the null's.
void runTickUsb(benchmark::State &state, const char *kind, const QString &portName)
{
    const km::LoadedShow loaded = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
    if (!loaded.ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    for (auto _ : state) {
        km::test::AdapterPeer peer;
        const QString why = peer.start(QString::fromLatin1(kind), QStringLiteral("good"));
        if (!why.isEmpty()) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        km::test::PortListScope ports({peer.port(portName)});
        TickFigures null;
        TickFigures usb;
        QString error;
        km::NullOutput nullOutput;
        km::DmxUsbOutput usbOutput(0);
        const bool ran = km::bench::withQuietStdout([&] {
            return measureShow(loaded.show, &nullOutput, -1, &null, &error)
                && measureShow(loaded.show, &usbOutput, -1, &usb, &error);
        });
        if (!ran) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        putPair(state, "null", null, "usb", usb);
    }
}
void BM_TickDemoShowFramedUsb(benchmark::State &state)
{
    runTickUsb(state, "vince", QStringLiteral("USB-DMX512 CONVERTER"));
}
BENCHMARK(BM_TickDemoShowFramedUsb)->Iterations(1)->Unit(benchmark::kSecond);

// The same with the DMX USB Pro's I/O thread behind the output.
void BM_TickDemoShowPro(benchmark::State &state)
{
    runTickUsb(state, "pro", QStringLiteral("DMX USB PRO"));
}
BENCHMARK(BM_TickDemoShowPro)->Iterations(1)->Unit(benchmark::kSecond);

// The demo show and the large show at 40 and 250 ticks a second, each without and then with a
// running wall (windowed, drawing flat out), in one run: the figures of each and with over
// without. CPU per tick is the whole process's (the wall's threads included) and the main
// thread's alone (the tick's own cost). Needs a display (run under xvfb-run).
void runTickWall(benchmark::State &state, const km::Show &show, const QString &showFolder)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("no display for the wall: run under xvfb-run -a");
        return;
    }
    const int fps = int(state.range(0));
    for (auto _ : state) {
        TickFigures bare;
        TickFigures walled;
        QString error;
        km::NullOutput nullOutput;
        km::VideoLayerSetup setup;
        setup.windowed = true;
        km::VideoLayer wall(showFolder, setup);
        const bool ran = km::bench::withQuietStdout([&] {
            if (!measureShow(show, &nullOutput, -1, &bare, &error, fps))
                return false;
            if (!wall.start(&error))
                return false;
            return measureShow(show, &nullOutput, -1, &walled, &error, fps, &wall);
        });
        if (!ran) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        putPair(state, "bare", bare, "wall", walled);
        state.counters["bare_main_cpu_us_per_tick"] = bare.mainCpuUsPerTick;
        state.counters["wall_main_cpu_us_per_tick"] = walled.mainCpuUsPerTick;
        state.counters["ratio_main_cpu_per_tick"] = walled.mainCpuUsPerTick / std::max(bare.mainCpuUsPerTick, 1e-9);
        state.counters["wall_frames"] = double(wall.compositor.stats().frames);
    }
}

void BM_TickDemoShowWall(benchmark::State &state)
{
    const QString folder = QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor");
    const km::LoadedShow loaded = km::loadShow(folder);
    if (!loaded.ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    runTickWall(state, loaded.show, folder);
}
BENCHMARK(BM_TickDemoShowWall)->Arg(40)->Arg(250)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TickLargeShowWall(benchmark::State &state)
{
    const km::Show show = km::parseShow(km::parseJson(km::bench::largeShowBundle(1)));
    runTickWall(state, show, QString());
}
BENCHMARK(BM_TickLargeShowWall)->Arg(40)->Arg(250)->Iterations(1)->Unit(benchmark::kSecond);

// What arming a song with camera cues costs the main thread: the camera listing.
void BM_ListCameras(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(km::CameraSource::listCameras());
}
BENCHMARK(BM_ListCameras)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a process with threads may not change its user namespace.
    QString why;
    if (!km::test::enterOwnNetwork(&why))
        std::fprintf(stderr, "no network namespace (%s): using the machine's loopback\n", qPrintable(why));
    qInstallMessageHandler(km::bench::quiet);
    // The wall's cases need a GUI application; the rest run the same under either.
    const bool display = qEnvironmentVariableIsSet("DISPLAY");
    std::unique_ptr<QCoreApplication> app = display ? std::make_unique<QGuiApplication>(argc, argv)
                                                    : std::make_unique<QCoreApplication>(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the player's application object does, for libmpv
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
