// Fixture library: loading a large catalogue beside the bare JSON parse of the same bytes, and
// the cost of one search.

#include "show/fixturelibrary.h"
#include "show/json.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchcatalogue.h"
#include "keepfreedmemory.h"

#include <cstdlib>

namespace {

// Times loading a generated catalogue of 20000 profiles, a plain parse of the same bytes, and
// searches over the loaded library. Fixture writes the catalogue once to a temporary folder and
// keeps the bytes in memory, so the parse and the load report throughput over identical input. The
// benchmarks reach it through fixture(), which also has to run before any load because it
// redirects the configuration folder.
constexpr int kProfiles = 20000;

struct Fixture {
    QTemporaryDir dir;
    QByteArray bytes = km::bench::catalogueBytes(kProfiles);
    QString path;

    Fixture()
    {
        // No per-user copy: the load reads one file.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        path = dir.filePath(QStringLiteral("fixtures_catalog.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
};

// Built on the first call and kept until exit, so the one catalogue and its temporary folder serve
// all three benchmarks.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_ParseJson(benchmark::State &state)
{
    const QByteArray &bytes = fixture().bytes;
    for (auto _ : state) {
        km::JsonValue value = km::parseJson(bytes);
        if (!value.isObject())
            state.SkipWithError("the catalogue did not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

void BM_LoadLibrary(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        // The library lives inside the loop, so freeing it is timed along with loading it.
        km::FixtureLibrary library;
        if (!library.load(f.path) || library.profileCount() != kProfiles)
            state.SkipWithError("the catalogue did not load");
        benchmark::DoNotOptimize(library);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

// Indexed by the benchmark argument: DenseRange(0, 3) below has to follow the length of this list.
const char *const kQueries[] = {"", "spot", "acme spot 1", "nothing like it"};

void BM_Search(benchmark::State &state)
{
    static km::FixtureLibrary library;
    if (!library.load(fixture().path))
        state.SkipWithError("the catalogue did not load");
    const QString query = QString::fromLatin1(kQueries[state.range(0)]);
    state.SetLabel(kQueries[state.range(0)][0] ? kQueries[state.range(0)] : "(empty)");
    for (auto _ : state) {
        QList<km::CatalogEntry> found = library.search(query, 200);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Search)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksKeepingFreedMemory(argc, argv);
}
