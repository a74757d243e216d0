// The stage bus's small tools under load: pushing 64 KB whole states into a full web engine
// outbox beside a plain std::deque push and pop of the same messages; a token bucket's take
// and the warning throttle's allow per call; and the console's app verbs beside splitting the
// same lines on blanks.

#include "stage/appverbs.h"
#include "stage/ratelimit.h"
#include "stage/stageoutbox.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>

namespace {

// Times each tool and its plain counterpart on the same input, with messages and console lines
// built outside the timed loops. The cases that get compared run their loop through
// nsPerIteration, which also gives a per-iteration figure that they leave in file-level variables.
// After the benchmark run, main turns those into ratios, so it must read them only once
// RunSpecifiedBenchmarks has returned. The take-all, bucket and throttle cases have no counterpart
// and appear only in the library's own report.
constexpr int Capacity = 256;

// Nanoseconds per iteration. The library may call a benchmark several times with growing iteration
// counts; each call overwrites its figure, so the last one stands. Zero means the benchmark has
// not run, for instance because a filter left it out.
double g_nsMerge = 0, g_nsDrop = 0, g_nsDeque = 0, g_nsVerbs = 0, g_nsSplit = 0;

// {"rev": n, "state": {...}} of about 64 KB as compact JSON.
km::StageJson wholeStateBody(qint64 rev)
{
    km::StageJson state;
    // Keys are padded to three digits, song_000 to song_511, so every entry has the same length:
    // 10 bytes of quoted key, a colon, 114 of quoted value and a comma make 126, and 512 of them
    // about 64,500.
    for (int i = 0; i < 512; ++i)
        state.insert(QStringLiteral("song_%1").arg(i, 3, 10, QLatin1Char('0')),
                     km::StageJson(QString(112, QLatin1Char('a' + i % 26))));
    km::StageJson body;
    body.insert(QStringLiteral("rev"), km::StageJson(rev));
    body.insert(QStringLiteral("state"), state);
    return body;
}

km::StageOutboxMessage wholeState() { return {QStringLiteral("state"), wholeStateBody(1)}; }

// The same body as a patch, which never merges: every push into a full outbox drops one.
km::StageOutboxMessage bigPatch()
{
    km::StageJson body = wholeStateBody(1);
    // The copy has to come before the remove, since it reads the value still stored under "state".
    body.insert(QStringLiteral("patch"), body.value(QStringLiteral("state")));
    body.remove(QStringLiteral("state"));
    return {QStringLiteral("state"), body};
}

// Wraps its own clock around the whole benchmark loop, because the library's result is not at hand
// inside the function. The count is read after the loop, when it is final: 3,000,000 ns over 1,000
// iterations gives 3,000. Pauses made through the state would not be subtracted here.
template <typename Loop> double nsPerIteration(benchmark::State &state, Loop loop)
{
    const auto start = std::chrono::steady_clock::now();
    loop();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return state.iterations() ? spent.count() / double(state.iterations()) : 0;
}

// A full outbox of patches with the one whole state at the back: the merge scans them all.
void BM_OutboxPushWholeStateMerge(benchmark::State &state)
{
    km::StageOutbox outbox(Capacity);
    const km::StageOutboxMessage patch = bigPatch();
    // Stops one short, so the whole state takes the last slot: 255 patches and 1 state make 256,
    // and nothing is dropped while filling.
    for (int i = 0; i < Capacity - 1; ++i)
        outbox.push(patch);
    outbox.push(wholeState());
    const km::StageOutboxMessage message = wholeState();
    g_nsMerge = nsPerIteration(state, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(outbox.push(message));
    });
}
BENCHMARK(BM_OutboxPushWholeStateMerge);

// A full outbox: each push drops the oldest and appends.
void BM_OutboxPushDrop(benchmark::State &state)
{
    km::StageOutbox outbox(Capacity);
    const km::StageOutboxMessage message = bigPatch();
    // Filled before timing, so that even the first timed push meets a full outbox.
    for (int i = 0; i < Capacity; ++i)
        outbox.push(message);
    g_nsDrop = nsPerIteration(state, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(outbox.push(message));
    });
}
BENCHMARK(BM_OutboxPushDrop);

void BM_DequePushPop(benchmark::State &state)
{
    std::deque<km::StageOutboxMessage> queue;
    const km::StageOutboxMessage message = bigPatch();
    for (int i = 0; i < Capacity; ++i)
        queue.push_back(message);
    g_nsDeque = nsPerIteration(state, [&] {
        for (auto _ : state) {
            // Popping before pushing holds the queue at Capacity or one below, the same depth as
            // the outbox it is compared with.
            queue.pop_front();
            queue.push_back(message);
            benchmark::DoNotOptimize(queue.back());
        }
    });
}
BENCHMARK(BM_DequePushPop);

void BM_OutboxTakeAll(benchmark::State &state)
{
    km::StageOutbox outbox(Capacity);
    const km::StageOutboxMessage message = bigPatch();
    for (auto _ : state) {
        // Refilling costs 256 pushes an iteration, so it happens with the library's clock paused.
        // That is also why this case does not use nsPerIteration, whose clock would count the
        // refill.
        state.PauseTiming();
        for (int i = 0; i < Capacity; ++i)
            outbox.push(message);
        state.ResumeTiming();
        benchmark::DoNotOptimize(outbox.takeAll());
    }
    // Counts messages, not calls: 10 iterations report 2,560 items.
    state.SetItemsProcessed(state.iterations() * Capacity);
}
BENCHMARK(BM_OutboxTakeAll);

void BM_BucketTake(benchmark::State &state)
{
    km::TokenBucket bucket(200, 400);
    // Time is a plain counter moved on by the loop, so no clock read enters the measurement and
    // each run sees the same sequence.
    qint64 now = 1'700'000'000'000;
    for (auto _ : state) {
        now += 5; // one token's worth: every take passes
        benchmark::DoNotOptimize(bucket.take(now));
    }
}
BENCHMARK(BM_BucketTake);

void BM_ThrottleAllow(benchmark::State &state)
{
    km::WarnThrottle throttle;
    qint64 now = 1'700'000'000'000;
    unsigned slot = 0;
    for (auto _ : state) {
        now += 100;
        // The mask cycles through slots 0 to 15, so a slot comes round again after 16 calls, when
        // now has moved on by 1,600.
        benchmark::DoNotOptimize(throttle.allow(slot++ & 15, now));
    }
}
BENCHMARK(BM_ThrottleAllow);

// Every form of the console's app verbs, with its complaints.
const QStringList ConsoleLines = {
    QStringLiteral("app"),
    QStringLiteral("app page"),
    QStringLiteral("app page intro"),
    QStringLiteral("app page intro {\"a\":1}"),
    QStringLiteral("app page Intro"),
    QStringLiteral("app show"),
    QStringLiteral("app hide"),
    QStringLiteral("app opacity 0.5"),
    QStringLiteral("app opacity 1.01"),
    QStringLiteral("app reload"),
    QStringLiteral("app restart"),
    QStringLiteral("app state {\"scores\":{\"80s\":3}}"),
    QStringLiteral("app round"),
    QStringLiteral("app round open poll {\"options\":[\"a\",\"b\"]}"),
    QStringLiteral("app round open vote"),
    QStringLiteral("app round close r-3"),
    QStringLiteral("app round clear"),
    QStringLiteral("app control lights 0.5"),
    QStringLiteral("app control Lights"),
    QStringLiteral("app score red +2"),
    QStringLiteral("app score red x"),
    QStringLiteral("app status"),
    QStringLiteral("app log"),
    QStringLiteral("app say the band is five minutes late"),
    QStringLiteral("app dance"),
};

void BM_ParseAppVerbs(benchmark::State &state)
{
    // One iteration parses the whole list, so this figure is for all 25 lines together; the items
    // count below gives the rate per line.
    g_nsVerbs = nsPerIteration(state, [&] {
        for (auto _ : state)
            for (const QString &line : ConsoleLines)
                benchmark::DoNotOptimize(km::parseAppVerbs(line));
    });
    state.SetItemsProcessed(state.iterations() * ConsoleLines.size());
}
BENCHMARK(BM_ParseAppVerbs);

void BM_SplitOnBlanks(benchmark::State &state)
{
    // Uses the same unit as the verbs figure, one pass over the list, which lets main divide one
    // by the other.
    g_nsSplit = nsPerIteration(state, [&] {
        for (auto _ : state)
            for (const QString &line : ConsoleLines)
                benchmark::DoNotOptimize(line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts));
    });
    state.SetItemsProcessed(state.iterations() * ConsoleLines.size());
}
BENCHMARK(BM_SplitOnBlanks);

} // namespace

int main(int argc, char **argv)
{
    std::printf("whole-state body: %lld bytes of compact JSON; outbox capacity %d\n",
                static_cast<long long>(wholeStateBody(1).toCompactJson().size()), Capacity);
    // Flushed so the line shows before the long run starts, even when the output goes to a pipe.
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The deque figure is the divisor, so the comparison is left out when that benchmark was
    // filtered away.
    if (g_nsDeque > 0) {
        std::printf("push into a full outbox: merging a whole state %.0f ns, dropping for a patch %.0f ns; "
                    "deque push and pop %.0f ns: %.2fx and %.2fx the deque\n",
                    g_nsMerge, g_nsDrop, g_nsDeque, g_nsMerge / g_nsDeque, g_nsDrop / g_nsDeque);
    }
    if (g_nsSplit > 0) {
        std::printf("app verbs over %lld console lines %.0f ns, split on blanks %.0f ns: %.2fx the split\n",
                    static_cast<long long>(ConsoleLines.size()), g_nsVerbs, g_nsSplit, g_nsVerbs / g_nsSplit);
    }
    return 0;
}
