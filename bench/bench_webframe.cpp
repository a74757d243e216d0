// The app's page on the wall: what one picture costs to take out of the frame memory into the
// page texture at 1920 x 1080 and 3840 x 2160, whole against eight changed rectangles covering
// 5 % of the page, on desktop OpenGL and on ES (where rectangles go up whole). The standard in
// the same run: a plain memcpy of the same bytes ("ratio" is upload time over memcpy time).
// Then the latency from the writer publishing a picture to the wall having uploaded it, median
// and 99th percentile, against the wall's own frame interval.
//
// Run by hand on a display, for example:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/bench_webframe

#include "platform/framememory.h"
#include "platform/webframeheader.h"
#include "video/compositor.h"
#include "video/websource.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString blockName(const char *what)
{
    return QStringLiteral("kelmarra-web-bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
}

// Eight rectangles of equal size in a row down the page, 5 % of it in all.
void fivePercentRects(km::WebFrameHeader &h)
{
    const int w = int(h.width) / 4;                        // a quarter of the width
    const int rows = int(double(h.width) * h.height * 0.05 / 8 / w); // each 1/160 of the page
    for (int i = 0; i < 8; ++i)
        h.dirty[i] = {(i % 4) * w, (i / 4) * (int(h.height) / 2), w, rows};
    h.dirtyCount = 8;
}

// Publishes the back frame, as the engine would, with the rectangles or whole.
void publish(km::WebFrameHeader &h, bool rects)
{
    const std::uint64_t sequence = km::webframe::loadSequence(h);
    km::webframe::storeSequence(h, sequence + 1);
    h.frontIndex = h.frontIndex ? 0 : 1;
    if (rects)
        fivePercentRects(h);
    else
        h.dirtyCount = 0;
    km::webframe::storeSequence(h, sequence + 2);
    __atomic_fetch_add(&h.frameCount, std::uint64_t(1), __ATOMIC_RELEASE);
}

void upload(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const bool rects = state.range(2) != 0;
    const bool es = state.range(3) != 0;

    QOffscreenSurface surface;
    const QSurfaceFormat format = km::Compositor::surfaceFormat(false, es);
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context of that kind");
        return;
    }
    km::FrameMemory memory;
    QString error;
    const QString name = blockName("upload");
    if (!memory.make(name, width, height, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    std::memset(memory.data() + 256, 0x7f, memory.mappedSize() - 256);
    km::WebFrameHeader &h = *memory.header();
    {
        km::WebSource source(name, QString(), std::make_shared<km::WebSourceState>());
        if (!source.open(&error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        QOpenGLFunctions *gl = context.functions();
        publish(h, false);
        source.update(QSize(width, height)); // storage made, first whole upload
        gl->glFinish();

        // The bytes a copy of the same pictures moves.
        std::uint64_t bytes = std::uint64_t(width) * height * 4;
        if (rects && !es) {
            fivePercentRects(h);
            bytes = 0;
            for (int i = 0; i < 8; ++i)
                bytes += std::uint64_t(h.dirty[i].w) * h.dirty[i].h * 4;
        }
        std::vector<unsigned char> target(std::size_t(width) * height * 4);
        double uploadNs = 0;
        double copyNs = 0;
        for (auto _ : state) {
            publish(h, rects);
            const std::int64_t t0 = steadyNs();
            source.update(QSize(width, height));
            gl->glFinish();
            const std::int64_t t1 = steadyNs();
            if (rects && !es) {
                const unsigned char *frame = memory.data() + h.frameOffset[h.frontIndex];
                for (int i = 0; i < 8; ++i) {
                    const km::WebFrameRect &r = h.dirty[i];
                    for (int row = r.y; row < r.y + r.h; ++row)
                        std::memcpy(target.data() + (std::size_t(row) * width + r.x) * 4,
                                    frame + std::size_t(row) * h.stride + std::size_t(r.x) * 4, std::size_t(r.w) * 4);
                }
            } else {
                std::memcpy(target.data(), memory.data() + h.frameOffset[h.frontIndex], target.size());
            }
            benchmark::ClobberMemory();
            const std::int64_t t2 = steadyNs();
            state.SetIterationTime(double(t1 - t0) / 1e9);
            uploadNs += double(t1 - t0);
            copyNs += double(t2 - t1);
            if (source.lastUpload() != (rects && !es ? km::WebSource::Upload::Rectangles : km::WebSource::Upload::Whole)) {
                state.SkipWithError("the upload was not of the kind measured");
                break;
            }
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
        state.counters["memcpy_us"] = copyNs / 1e3 / double(std::max<std::int64_t>(1, state.iterations()));
        state.counters["ratio"] = copyNs > 0 ? uploadNs / copyNs : 0;
    }
    context.doneCurrent();
}

void uploadArgs(benchmark::internal::Benchmark *b)
{
    for (int es : {0, 1})
        for (auto size : {std::pair {1920, 1080}, std::pair {3840, 2160}})
            for (int rects : {0, 1})
                b->Args({size.first, size.second, rects, es});
    b->ArgNames({"w", "h", "rects", "es"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// The writer publishes at 60 a second and notes when; the first upload that the page source
// finishes after a publish is that picture's.
void latency(benchmark::State &state)
{
    const int width = 1920;
    const int height = 1080;
    km::FrameMemory memory;
    QString error;
    const QString name = blockName("latency");
    if (!memory.make(name, width, height, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    km::Compositor wall;
    km::CompositorSetup setup;
    setup.windowed = true;
    setup.vsync = state.range(0) != 0;
    if (!wall.start(setup, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    wall.window()->resize(1280, 720);
    km::LayerLook look;
    look.visible = true;
    look.opacity = 1;
    wall.setLayerLooks({look});
    auto shared = std::make_shared<km::WebSourceState>();
    km::LayerCommand command;
    command.kind = km::LayerCommand::Factory;
    command.spec.factory = [name, shared] { return std::make_unique<km::WebSource>(name, QString(), shared); };
    wall.setLayer(command);

    std::vector<double> samples;
    for (auto _ : state) {
        std::atomic<bool> stop {false};
        std::thread writer([&] {
            km::WebFrameHeader &h = *memory.header();
            for (int k = 0; k < 300 && !stop; ++k) {
                const std::int64_t publishedAt = steadyNs();
                publish(h, false);
                const std::int64_t before = shared->frames.load();
                const std::int64_t deadline = publishedAt + 16'666'667;
                while (steadyNs() < deadline) {
                    if (shared->frames.load() != before) {
                        samples.push_back(double(shared->lastFrameAt.load() - publishedAt) / 1e6);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
            }
        });
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        stop = true;
        writer.join();
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) {
        state.SkipWithError("no picture reached the wall");
        return;
    }
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["taken"] = double(samples.size());
    state.counters["wall_frame_ms"] = wall.stats().frameMsAvg;
    wall.stop();
}

} // namespace

BENCHMARK(upload)->Apply(uploadArgs);
BENCHMARK(latency)->Arg(0)->Arg(1)->ArgName("vsync")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
