// The wall's compositor drawing flat out: frame, sources and compositing time per frame and the
// process's CPU time per frame at 1280 x 720 and 1920 x 1080 with 1, 3 and 6 clip layers (the
// second keyed on green, the third filled), timing on, vsync off. A paced source under the clips
// makes every pass draw, so the figures are the compositor's own rate while the clips play at
// their speed. The standard in the same run: ffmpeg compositing the same clips with its overlay
// filter to a null output at the same size, as fast as it can.
//
// Run by hand on a display, for example:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/bench_compositor

#include "video/compositor.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <ctime>

namespace {

QTemporaryDir *g_dir = nullptr;

// Lets the GUI thread run its events (the window's) for ms.
void pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// A 10 s test picture clip of the size, made once.
QString clip(QSize size)
{
    const QString path = g_dir->filePath(QStringLiteral("clip-%1x%2.mp4").arg(size.width()).arg(size.height()));
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=%1x%2:r=30:d=10").arg(size.width()).arg(size.height()),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    ffmpeg.waitForFinished(300000);
    return path;
}

void wall(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const int clips = int(state.range(2));
    const QString file = clip(size);
    km::Compositor compositor;
    km::CompositorSetup setup;
    setup.windowed = true;
    setup.timing = true;
    setup.layerCount = clips + 1;
    QString error;
    if (!compositor.start(setup, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    compositor.window()->resize(size);
    QElapsedTimer wait;
    wait.start();
    while (compositor.pixelSize() != size && wait.elapsed() < 5000)
        pump(10);

    QList<km::LayerLook> looks;
    km::LayerCommand pacer;
    pacer.kind = km::LayerCommand::Paced;
    pacer.spec.colour = Qt::black;
    pacer.spec.periodMs = 0.1;
    compositor.setLayer(pacer);
    km::LayerLook back;
    back.visible = true;
    back.opacity = 1;
    looks.append(back);
    for (int i = 0; i < clips; ++i) {
        km::LayerCommand command;
        command.kind = km::LayerCommand::Clip;
        command.slot = i + 1;
        command.spec.file = file;
        command.spec.loop = true;
        compositor.setLayer(command);
        km::LayerLook look;
        look.visible = true;
        look.opacity = i == 0 ? 1.0 : 0.8;
        look.order = i + 1;
        if (i == 1)
            look.key.mode = km::KeyMatte;
        if (i == 2)
            look.fit = km::FitCover;
        looks.append(look);
    }
    compositor.setLayerLooks(looks);
    pump(1500); // the players load and settle

    for (auto _ : state) {
        const km::CompositorStats before = compositor.stats();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        pump(3000);
        const km::CompositorStats after = compositor.stats();
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double frames = double(after.frames - before.frames);
        state.SetIterationTime(seconds);
        state.counters["fps"] = frames / seconds;
        state.counters["frame_ms"] = after.frameMsAvg;
        state.counters["sources_ms"] = after.sourcesMsAvg;
        state.counters["compositing_ms"] = after.compositingMsAvg;
        state.counters["cpu_ms_per_frame"] = frames > 0 ? (processCpuSeconds() - cpuBefore) * 1000 / frames : 0;
    }
}

// ffmpeg overlaying the same number of clips at the same size, to a null output.
void ffmpegOverlay(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const int clips = int(state.range(2));
    const QString file = clip(size);
    QStringList arguments {QStringLiteral("-hide_banner"), QStringLiteral("-benchmark"), QStringLiteral("-nostats")};
    QString graph = QStringLiteral("color=c=black:s=%1x%2:r=30:d=10[base0]").arg(size.width()).arg(size.height());
    for (int i = 0; i < clips; ++i) {
        arguments << QStringLiteral("-i") << file;
        graph += QStringLiteral(";[base%1][%2:v]overlay=shortest=1[base%3]").arg(i).arg(i).arg(i + 1);
    }
    arguments << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
              << QStringLiteral("[base%1]").arg(clips) << QStringLiteral("-f") << QStringLiteral("null")
              << QStringLiteral("-");
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        ffmpeg.waitForFinished(600000);
        const QString out = QString::fromLocal8Bit(ffmpeg.readAll());
        const auto bench = QRegularExpression(QStringLiteral("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s")).match(out);
        const auto frame = QRegularExpression(QStringLiteral("frame=\\s*(\\d+)")).match(out);
        if (!bench.hasMatch() || !frame.hasMatch()) {
            state.SkipWithError("ffmpeg gave no benchmark line");
            return;
        }
        const double frames = frame.captured(1).toDouble();
        const double cpu = bench.captured(1).toDouble() + bench.captured(2).toDouble();
        const double seconds = bench.captured(3).toDouble();
        state.SetIterationTime(seconds);
        state.counters["fps"] = frames / seconds;
        state.counters["cpu_ms_per_frame"] = cpu * 1000 / frames;
    }
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (const auto &[w, h] : {std::pair {1280, 720}, std::pair {1920, 1080}})
        for (int clips : {1, 3, 6})
            b->Args({w, h, clips});
    b->ArgNames({"w", "h", "clips"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(wall)->Apply(sizes);
BENCHMARK(ffmpegOverlay)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir dir;
    g_dir = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
