// The shows folder: copyFolder of a 300 MB show folder against `cp -r` of the same folder in
// the same run, and one list refresh (scanShows over 60 copies of the demo show) against 60
// plain loadShow calls on the same folders, with the 25 ms ticks a refresh spans. The big
// folder is made once into /tmp/km-bench-showsfolder and reused by later runs.

#include "show/loadshow.h"
#include "ui/uicore/showsfolder.h"

#include <benchmark/benchmark.h>

#include "benchshows.h"
#include "toolrun.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Runs four timings in two pairs and prints how each pair compares. Each benchmark leaves its
// seconds per pass in a global, because the ratios need results from two separate benchmarks and
// can only be worked out in main once all have run. main therefore makes the folders and measures
// the big one first, runs the benchmarks, then prints the summary.
const QString kWork = QStringLiteral("/tmp/km-bench-showsfolder");
const QString kBig = kWork + QStringLiteral("/big");
const QString kShows = kWork + QStringLiteral("/shows");
constexpr int kDemoCopies = 60;

// Set in main before the benchmarks run, as both copy benchmarks work out their throughput from
// it.
qint64 g_bigBytes = 0;
// These four stay 0 when a benchmark is filtered out, which is how main knows to leave its
// comparison out.
double g_copySeconds = 0;
double g_cpSeconds = 0;
double g_scanSeconds = 0;
double g_loadSeconds = 0;

void BM_CopyFolder(benchmark::State &state)
{
    const QString target = kWork + QStringLiteral("/ours");
    // The lambda hands back the error text, or an empty string when copyFolder succeeded.
    g_copySeconds = timeWritingIntoFolder(state, target, [&] {
        QString error;
        return km::ui::copyFolder(kBig, target, &error) ? QString() : error;
    });
    state.SetBytesProcessed(state.iterations() * g_bigBytes);
}

void BM_CpTool(benchmark::State &state)
{
    const QString target = kWork + QStringLiteral("/cp");
    // The paths go in unquoted, so kWork must stay free of spaces.
    const QByteArray command = "cp -r " + QFile::encodeName(kBig) + " " + QFile::encodeName(target);
    g_cpSeconds = timeToolIntoFolder(state, command, target, "cp -r failed");
    state.SetBytesProcessed(state.iterations() * g_bigBytes);
}

void BM_ScanShows(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<km::ui::ShowEntry> entries = km::ui::scanShows({kShows});
        total += timer.nsecsElapsed() / 1e9;
        // Guards against timing a scan that found too little. The count is tested first, so
        // first() is not reached on an empty list.
        if (entries.size() != kDemoCopies || !entries.first().opens) {
            state.SkipWithError("the demo shows did not list");
            break;
        }
    }
    g_scanSeconds = total / double(state.iterations());
}

void BM_LoadShows(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The number is padded to two digits, so i = 7 loads "Demo 07"; the names must match the
        // folders made in main.
        for (int i = 0; i < kDemoCopies; ++i)
            benchmark::DoNotOptimize(km::loadShow(kShows + QStringLiteral("/Demo %1").arg(i, 2, 10, QLatin1Char('0'))).ok);
        total += timer.nsecsElapsed() / 1e9;
    }
    g_loadSeconds = total / double(state.iterations());
}

// Real time is used because the processor time of this process would miss waits on the disk and
// the work of a separate cp.
BENCHMARK(BM_CopyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_CpTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_ScanShows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LoadShows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // Stops at the first step that fails; kWork comes first because both show folders lie under
    // it.
    if (!QDir().mkpath(kWork) || !km::bench::makeBigShow(kBig) || !km::bench::makeDemoShows(kShows, kDemoCopies)) {
        std::fprintf(stderr, "cannot make the benchmark's shows in %s\n", qPrintable(kWork));
        return 1;
    }
    g_bigBytes = km::bench::treeBytes(kBig);
    std::printf("show folder: %s, %.1f MB\n", qPrintable(kBig), g_bigBytes / 1e6);
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Needs both results, which also keeps the divisions off zero. A ratio above 1 means
    // copyFolder was slower.
    if (g_copySeconds > 0 && g_cpSeconds > 0)
        std::printf("copyFolder %.0f ms (%.0f MB/s), cp -r %.0f ms (%.0f MB/s): copyFolder takes %.2fx cp's time\n",
                    g_copySeconds * 1e3, g_bigBytes / 1e6 / g_copySeconds, g_cpSeconds * 1e3,
                    g_bigBytes / 1e6 / g_cpSeconds, g_copySeconds / g_cpSeconds);
    // Ticks are rounded up, so a 60 ms scan is 2.4 ticks and prints as 3.
    if (g_scanSeconds > 0 && g_loadSeconds > 0)
        std::printf("scanShows of %d demo shows %.1f ms, %d loadShow calls %.1f ms: %.2fx; one rescan spans %d ticks of 25 ms\n",
                    kDemoCopies, g_scanSeconds * 1e3, kDemoCopies, g_loadSeconds * 1e3, g_scanSeconds / g_loadSeconds,
                    int(std::ceil(g_scanSeconds * 1e3 / 25.0)));
    return 0;
}
