// Load time of a large show from bytes to model, at several sizes to show it grows linearly.
// The first pass at a size is slower (fresh memory from the system), so each size runs for a
// while. Size 1: 2,000 fixtures, 200 songs, 20,000 light cues, 6 profiles, 12 looks.

#include "largeshow.h"

#include "show/json.h"
#include "show/show.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {
using km::bench::largeShowBundle;

void checkShape(benchmark::State &state, const km::Show &show, int scale)
{
    qsizetype cues = 0;
    for (const km::Song &song : show.songs)
        cues += song.cues.size();
    if (show.mainRig.fixtures.size() != 2000 * scale || cues != 20000 * scale)
        state.SkipWithError("the generated show did not parse as expected");
}

// Bytes to model: the JSON reader and the model parse together, as opening a show does.
void BM_LoadShow(benchmark::State &state)
{
    const int scale = int(state.range(0));
    const QByteArray bytes = largeShowBundle(scale);
    for (auto _ : state) {
        QString error;
        const km::JsonValue root = km::parseJson(bytes, &error);
        km::Show show = km::parseShow(root);
        benchmark::DoNotOptimize(show);
        if (!error.isEmpty())
            state.SkipWithError("the generated show is not valid JSON");
        state.PauseTiming();
        checkShape(state, show, scale);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.SetComplexityN(scale);
    state.counters["MiB"] = double(bytes.size()) / (1024 * 1024);
}
BENCHMARK(BM_LoadShow)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Complexity(benchmark::oN);

// The model parse alone, from an already read document.
void BM_ParseShowModel(benchmark::State &state)
{
    const int scale = int(state.range(0));
    const km::JsonValue root = km::parseJson(largeShowBundle(scale));
    for (auto _ : state) {
        km::Show show = km::parseShow(root);
        benchmark::DoNotOptimize(show);
    }
    state.SetComplexityN(scale);
}
BENCHMARK(BM_ParseShowModel)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
