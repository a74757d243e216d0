// Unpack speed of a show file against Info-ZIP unzip on the same file in the same run.
// The show (about 300 MB: stored media and a few deflated JSON files) is made once with the
// zip tool into /tmp/km-bench-unpack and reused by later runs.

#include "show/showcache.h"
#include "show/showunpack.h"

#include <benchmark/benchmark.h>

#include "toolrun.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

// Builds a large show archive once, then times three ways of unpacking it: the in-process
// unzipShow, the external unzip tool and the full unpackShowFile path. The program first checks
// for the tools, makes or reuses the archive and reads its unpacked size, because each benchmark
// needs that size for its throughput. Each benchmark leaves its seconds in a global, and the
// closing lines compare them after the last run.
const QString kWork = QStringLiteral("/tmp/km-bench-unpack");
const QString kArchive = kWork + QStringLiteral("/bench.obshow");
constexpr int kMediaFiles = 11;
// 27 MiB is 28,311,552 bytes, so eleven clips make 311,427,072 bytes, about 311 MB. The size must
// stay a multiple of 4, as the clips are filled with 32-bit words.
constexpr qint64 kMediaSize = 27 * 1024 * 1024;
constexpr int kJsonFiles = 6;

qint64 g_unpackedBytes = 0;
// Zero means the benchmark has not run, for instance because a filter left it out; main tests for
// that before dividing.
double g_oursSeconds = 0;
double g_cacheSeconds = 0;
double g_unzipSeconds = 0;

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The seed shifts the look ids so that the files differ: cue 14 gives (98 + 0) % 97 = 1 with seed
// 0 and 6 with seed 5. The empty object at the end takes up the comma after the last cue, which
// keeps the array valid JSON.
QByteArray jsonText(int seed)
{
    QByteArray text = "{\"cues\": [\n";
    for (int i = 0; i < 20000; ++i)
        text += "  {\"cue\": " + QByteArray::number(i) + ", \"look_id\": \"look-" + QByteArray::number((i * 7 + seed) % 97)
            + "\", \"fade_in_ms\": " + QByteArray::number(i % 3000) + ", \"at_ms\": " + QByteArray::number(i * 1250) + "},\n";
    return text + "  {}\n]}\n";
}

bool makeArchive()
{
    // Media is stored uncompressed, so a complete archive is larger than its clips together, while
    // a missing file has size 0 and is built. Only the size is compared: after changing what goes
    // into the archive, delete the old one by hand.
    if (QFileInfo(kArchive).size() > kMediaFiles * kMediaSize)
        return true;
    const QString source = kWork + QStringLiteral("/source");
    // Leftovers of an interrupted run would otherwise be packed too.
    QDir(source).removeRecursively();
    if (!QDir().mkpath(source + QStringLiteral("/assets/video")))
        return false;
    if (!writeFile(source + QStringLiteral("/bundle.json"), jsonText(0)))
        return false;
    // Starts at 1 because bundle.json is the first of the six JSON files.
    for (int i = 1; i < kJsonFiles; ++i)
        if (!writeFile(source + QStringLiteral("/assets/data-%1.json").arg(i), jsonText(i)))
            return false;
    // A fixed seed gives the same clips on every rebuild, and one generator runs on through all of
    // them, so no two clips are filled from the same stretch of numbers.
    QRandomGenerator random(42);
    QByteArray media(kMediaSize, Qt::Uninitialized);
    for (int i = 0; i < kMediaFiles; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(media.data()), media.size() / 4);
        if (!writeFile(source + QStringLiteral("/assets/video/clip-%1.mp4").arg(i), media))
            return false;
    }
    // Given an existing archive, zip would update it and keep its old entries.
    QFile::remove(kArchive);
    // Media is stored as Ostrabell stores it; everything else is deflated.
    QProcess zip;
    // Zipping "." from inside the source folder keeps the entry names relative, with bundle.json
    // at the top of the archive.
    zip.setWorkingDirectory(source);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral(".mp4"), kArchive, QStringLiteral(".")});
    // Waits up to ten minutes; a zip that cannot start or does not finish in time counts as
    // failure.
    const bool ok = zip.waitForFinished(600000) && zip.exitCode() == 0;
    QDir(source).removeRecursively();
    return ok;
}

// Adds up the sizes listed in the archive's directory without unpacking anything. An unreadable
// archive gives 0, and the throughput figures then read 0 as well.
qint64 unpackedSize()
{
    QFile file(kArchive);
    QList<km::ZipEntry> entries;
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !km::readZipDirectory(file, file.fileName(), entries, &error))
        return 0;
    qint64 total = 0;
    for (const km::ZipEntry &entry : entries)
        total += entry.uncompressedSize;
    return total;
}


void BM_UnzipShow(benchmark::State &state)
{
    const QString target = kWork + QStringLiteral("/ours");
    g_oursSeconds = timeWritingIntoFolder(state, target, [&] {
        const QStringList problems = km::unzipShow(kArchive, target);
        return problems.isEmpty() ? QString() : problems.first();
    });
    state.SetBytesProcessed(state.iterations() * g_unpackedBytes);
}

// The whole opening path: temporary folder, marker, rename into place and the prune.
void BM_UnpackShowFile(benchmark::State &state)
{
    const QString root = kWork + QStringLiteral("/cache");
    qputenv("KELMARRA_SHOW_CACHE", root.toLocal8Bit());
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass starts without the previous pass's folder, and the removal stays out of the
        // time.
        QDir(root).removeRecursively();
        state.ResumeTiming();
        // The library keeps its own time; this second clock supplies the seconds for main's
        // closing lines.
        QElapsedTimer timer;
        timer.start();
        const km::UnpackedShow result = km::unpackShowFile(kArchive);
        total += timer.nsecsElapsed() / 1e9;
        if (!result.ok) {
            state.SkipWithError(result.messages.value(0).toUtf8().constData());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * g_unpackedBytes);
    g_cacheSeconds = total / double(state.iterations());
    QDir(root).removeRecursively();
    qunsetenv("KELMARRA_SHOW_CACHE");
}

void BM_UnzipTool(benchmark::State &state)
{
    const QString target = kWork + QStringLiteral("/unzip");
    // With -o unzip overwrites without asking, so no prompt can hold up the run.
    const QByteArray command = "unzip -q -o " + QFile::encodeName(kArchive) + " -d " + QFile::encodeName(target);
    g_unzipSeconds = timeToolIntoFolder(state, command, target, "unzip failed");
    state.SetBytesProcessed(state.iterations() * g_unpackedBytes);
}

BENCHMARK(BM_UnzipShow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
// Real time matters most here, because the tool works in a child process whose processor time is
// not counted as this program's.
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_UnpackShowFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace

int main(int argc, char **argv)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()) {
        std::fprintf(stderr, "bench_unpack needs Info-ZIP zip and unzip\n");
        return 1;
    }
    if (!QDir().mkpath(kWork) || !makeArchive()) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(kArchive));
        return 1;
    }
    g_unpackedBytes = unpackedSize();
    std::printf("show file: %s, %.1f MB, %.1f MB unpacked\n", qPrintable(kArchive),
                QFileInfo(kArchive).size() / 1e6, g_unpackedBytes / 1e6);
    // Brings the header out before the long benchmarks, even when the output goes to a pipe.
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Both times are divisors below. For 311 MB, 0.5 s against 1.0 s prints 622 and 311 MB/s and a
    // ratio of 2.00x.
    if (g_oursSeconds > 0 && g_unzipSeconds > 0) {
        std::printf("unzipShow %.0f ms (%.0f MB/s), unzip -q -o %.0f ms (%.0f MB/s): unzip takes %.2fx our time\n",
                    g_oursSeconds * 1e3, g_unpackedBytes / 1e6 / g_oursSeconds, g_unzipSeconds * 1e3,
                    g_unpackedBytes / 1e6 / g_unzipSeconds, g_unzipSeconds / g_oursSeconds);
        if (g_cacheSeconds > 0)
            std::printf("unpackShowFile %.0f ms (%.0f MB/s)\n", g_cacheSeconds * 1e3, g_unpackedBytes / 1e6 / g_cacheSeconds);
    }
    return 0;
}
