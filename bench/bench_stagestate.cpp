// The stage app's state: writing and reading a 256 KiB document beside QJsonDocument on the
// same bytes, one small "state.set" on documents of 1, 64 and 256 KiB beside one
// QJsonDocument::toJson of the same document, and resuming a 100,000-line journal beside the
// Python replay of the same folder. At 256 KiB a change must stay well under 5 ms, so the bus
// can take 200 a second.

#include "stage/stagedocument.h"
#include "stage/stagejson.h"
#include "stage/stagepersistence.h"
#include "show/json.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "keepfreedmemory.h"

namespace {

using km::StageJson;

// The text has to be NUL-terminated JSON. A parse error is not reported here, so pass only
// literals known to be valid.
StageJson J(const char *text)
{
    return StageJson::parse(QByteArray(text));
}

// An app state like a quiz night's: reserved members, then boards of questions, within the
// document's limits, grown until its compact text is about targetBytes long.
StageJson makeState(qsizetype targetBytes)
{
    km::StageDocument document;
    document.reset(QStringLiteral("s-20261212-200000"), QStringLiteral("quiz"), QStringLiteral("2.1"));
    StageJson state = document.state;
    // The whole state is serialised again to measure it on each turn, which is slow, so callers
    // build their state before their timed loop. Growth ends at the first board that reaches
    // targetBytes, or after 180 boards even if the text is still shorter.
    for (int board = 0; board < 180 && state.toCompactJson().size() < targetBytes; ++board) {
        StageJson items = StageJson::makeArray();
        for (int i = 0; i < 12; ++i) {
            StageJson item = StageJson::makeObject();
            item.insert(QStringLiteral("question"), StageJson(QStringLiteral("Which song opened the %1th show of the tour?").arg(i)));
            item.insert(QStringLiteral("answer"), StageJson(qint64(i * 7 + board)));
            item.insert(QStringLiteral("weight"), StageJson(0.25 * i));
            item.insert(QStringLiteral("tags"), J(R"(["rock", "encore", "\u00e9t\u00e9"])"));
            items.append(item);
            // The items join the state only after this loop, so the size tested here is that of
            // the boards before this one. Within 2048 bytes of the target a board stops at two
            // items, which keeps the overshoot small. With a target of 1024 the test holds from
            // the start, so every board has two.
            if (state.toCompactJson().size() + 2048 > targetBytes && i > 0)
                break;
        }
        StageJson entry = StageJson::makeObject();
        entry.insert(QStringLiteral("title"), StageJson(QStringLiteral("Board %1").arg(board)));
        entry.insert(QStringLiteral("items"), items);
        state.insert(QStringLiteral("board_%1").arg(board), entry);
    }
    return state;
}

const StageJson &state256k()
{
    // Built once, on first use, and shared by the write and parse benchmarks so they all work on
    // the same content. Aiming at 255 KiB leaves 1024 bytes below 256 KiB for the last board's
    // overshoot.
    static const StageJson state = makeState(255 * 1024);
    return state;
}

void BM_StageCompactWrite(benchmark::State &state)
{
    const StageJson &document = state256k();
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toCompactJson());
    state.SetBytesProcessed(state.iterations() * document.toCompactJson().size());
}
BENCHMARK(BM_StageCompactWrite)->Unit(benchmark::kMicrosecond);

void BM_QJsonCompactWrite(benchmark::State &state)
{
    // Qt's document is read from the stage writer's own text, and the throughput is counted on
    // that text's length, so the rate compares directly with BM_StageCompactWrite.
    const QByteArray bytes = state256k().toCompactJson();
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_QJsonCompactWrite)->Unit(benchmark::kMicrosecond);

void BM_StageParse(benchmark::State &state)
{
    const QByteArray bytes = state256k().toCompactJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(StageJson::parse(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StageParse)->Unit(benchmark::kMicrosecond);

// The data files' reader alone, without the conversion to the stage value.
void BM_ReaderOnlyParse(benchmark::State &state)
{
    const QByteArray bytes = state256k().toCompactJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(km::parseJson(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReaderOnlyParse)->Unit(benchmark::kMicrosecond);

void BM_QJsonParse(benchmark::State &state)
{
    const QByteArray bytes = state256k().toCompactJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_QJsonParse)->Unit(benchmark::kMicrosecond);

// One "state.set" of a small patch: candidate copy, limits, measuring, swap.
void BM_StateSet(benchmark::State &state)
{
    km::StageDocument document;
    document.adopt(makeState(state.range(0) * 1024));
    // makeState only approximates the size asked for, so the real one is reported.
    state.counters["doc_bytes"] = double(document.state.toCompactJson().size());
    qint64 counter = 0;
    for (auto _ : state) {
        StageJson patch = StageJson::makeObject();
        // The value rises each time, so no patch repeats the one before. Building the patch is
        // part of the measured time.
        patch.insert(QStringLiteral("counter"), StageJson(++counter));
        if (!document.patchState(patch, false))
            state.SkipWithError("refused");
    }
}
BENCHMARK(BM_StateSet)->Arg(1)->Arg(64)->Arg(255)->Unit(benchmark::kMicrosecond);

void BM_QJsonToJson(benchmark::State &state)
{
    // Same generator and same arguments as BM_StateSet, so the two can be compared row by row.
    const QJsonDocument document = QJsonDocument::fromJson(makeState(state.range(0) * 1024).toCompactJson());
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_QJsonToJson)->Arg(1)->Arg(64)->Arg(255)->Unit(benchmark::kMicrosecond);

// A state folder with a small "state.json" and a journal of 100,000 changes of several kinds.
const QString &journalFolder()
{
    // Static, so the folder outlives both replay benchmarks and is removed when the program exits.
    static QTemporaryDir dir;
    static const bool made = [] {
        km::StageDocument document;
        document.reset(QStringLiteral("s-1"), QStringLiteral("quiz"), QStringLiteral("1"));
        QFile state(dir.filePath(QStringLiteral("state.json")));
        state.open(QIODevice::WriteOnly);
        // Written before any change is made, so the journal's first line follows directly on this
        // state.
        state.write(document.state.toIndentedJson());
        state.close();
        QByteArray journal;
        for (int i = 0; i < 100000; ++i) {
            switch (i % 4) {
            case 0: document.setScore(QStringLiteral("team%1").arg(i % 7), i); break;
            // Only odd song numbers occur, and a song returns every 60 steps, which flips its
            // flag: song1 is true at i = 1 (1 / 4 = 0) and false at i = 61 (61 / 4 = 15).
            case 1: document.markPlayed(QStringLiteral("song%1").arg(i % 30), (i / 4) % 2 == 0); break;
            case 2: document.patchState(J(R"({"quiz": {"question": 3, "shown": true}})"), false); break;
            default: document.setPage(QStringLiteral("page%1").arg(i % 5), J(R"({"k": 1})"), i); break;
            }
            // Must come straight after the change, while rev and lastChange still describe it.
            journal += km::StagePersistence::journalLine(document.rev, 1765000000000 + i, QStringLiteral("lan"),
                                                         document.lastChange, document.lastChangeReplaces);
        }
        QFile file(dir.filePath(QStringLiteral("state.journal")));
        file.open(QIODevice::WriteOnly);
        file.write(journal);
        return true;
    }();
    // The variable exists only so that its initialiser runs once.
    Q_UNUSED(made);
    static const QString path = dir.path();
    return path;
}

void BM_Resume100k(benchmark::State &state)
{
    const QString folder = journalFolder();
    for (auto _ : state) {
        const km::StageResume resumed = km::StagePersistence::resume(folder);
        // A resume that stopped early would look fast, so the count must equal the number of lines
        // journalFolder wrote.
        if (resumed.replayed != 100000)
            state.SkipWithError("not every line replayed");
    }
}
BENCHMARK(BM_Resume100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration starts a new interpreter, so its startup is included. The work happens in a child
// process: compare wall time, not this process's CPU time.
void BM_PythonReplay100k(benchmark::State &state)
{
    const QString folder = journalFolder();
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(KM_SOURCE_DIR "/tests/peers/stage_replay.py"), folder});
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            state.SkipWithError("the Python replay failed");
    }
}
BENCHMARK(BM_PythonReplay100k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksKeepingFreedMemory(argc, argv);
}
