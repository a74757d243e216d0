// The stage bus's submit-to-ack latency at 200 commands a second, from 1, 16 and 64 senders,
// on documents of 1 KiB, 64 KiB and 256 KiB, with the journal on disk; beside it a bare queued
// call to a thread of its own at the same pace, the floor any queued bus can reach.
//
// Each command is a state.set of one member, so every accepted one is a change that goes to
// the journal.
// Latency is taken from the moment the command is queued on the main thread to the moment its
// "ack" is emitted on the stage thread (a direct connection there), so it holds the queue hop,
// the pipeline and the hand-off to the writer, not a surface's own queue.

#include "show/show.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"

#include "benchstageapp.h"
#include "latency.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace km;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCommands = 400;   // two seconds at the pace below
constexpr int kGapUs = 5000;     // 200 a second
// The document's own limit is 262,144 bytes; the largest case stays just under it.
constexpr int kLargestFiller = 262144 - 2048;

struct Latencies {
    std::vector<std::atomic<qint64>> sentNs;
    std::vector<qint64> tookNs;
    std::atomic<int> answered {0};
    std::atomic<int> accepted {0};
    explicit Latencies(int n) : sentNs(n), tookNs(n, -1) {}
};

qint64 nowNs() { return km::bench::steadyNowNs(); }

void report(benchmark::State &state, const std::vector<qint64> &took, const char *prefix)
{
    km::bench::reportLatency(state, std::vector<long long>(took.begin(), took.end()), prefix);
}

// Paces n sends 5 ms apart on this thread.
template <typename Send>
void paced(int n, Send send)
{
    auto next = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_until(next);
        send(i);
        next += std::chrono::microseconds(kGapUs);
    }
}

std::vector<qint64> bareRoundTrips()
{
    QThread thread;
    QObject target;
    target.moveToThread(&thread);
    thread.start();
    Latencies lat(kCommands);
    paced(kCommands, [&](int i) {
        const qint64 sent = nowNs();
        QMetaObject::invokeMethod(
            &target, [&lat, i, sent] {
                lat.tookNs[i] = nowNs() - sent;
                lat.answered.fetch_add(1);
            },
            Qt::QueuedConnection);
    });
    while (lat.answered.load() < kCommands)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.quit();
    thread.wait();
    return lat.tookNs;
}

void BM_SubmitToAck(benchmark::State &state)
{
    const int senders = int(state.range(0));
    const int filler = state.range(1) >= 256 ? kLargestFiller : int(state.range(1) * 1024);
    for (auto _ : state) {
        QTemporaryDir dir;
        const StageBusSetup setup = km::bench::benchStageApp(dir.path());
        const Show show;
        StageHost host;
        host.start(setup, &show);
        StageBus *bus = host.bus();

        // The document at its size, written before timing starts.
        StageCommand fill;
        fill.verb = StageCommand::StateSet;
        fill.source = SourcePanel;
        fill.patch = StageJson::makeObject();
        fill.patch.insert(QStringLiteral("filler"), StageJson(QString(filler, QLatin1Char('x'))));
        host.submit(fill);

        auto lat = std::make_unique<Latencies>(kCommands);
        Latencies *l = lat.get();
        QObject::connect(
            bus, &StageBus::stageEvent, bus,
            [l](const StageJson &event) {
                if (event.value(QStringLiteral("evt")).toString() != QLatin1String("ack"))
                    return;
                const QString id = event.value(QStringLiteral("id")).toString();
                if (!id.startsWith(QLatin1String("b-")))
                    return;
                const int i = id.mid(2).toInt();
                l->tookNs[i] = nowNs() - l->sentNs[i].load();
                if (event.value(QStringLiteral("ok")).toBool())
                    l->accepted.fetch_add(1);
                l->answered.fetch_add(1);
            },
            Qt::DirectConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        paced(kCommands, [&](int i) {
            StageCommand command;
            command.verb = StageCommand::StateSet;
            command.source = SourceLan;
            command.name = QStringLiteral("phone-%1").arg(i % senders);
            command.id = QStringLiteral("b-%1").arg(i);
            command.patch = StageJson::makeObject();
            command.patch.insert(QStringLiteral("n"), StageJson(qint64(i)));
            l->sentNs[i].store(nowNs());
            host.submit(command);
        });
        while (l->answered.load() < kCommands)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host.stop();
        report(state, lat->tookNs, "");
        // One sender at 200 a second runs into its own limit of 20 a second: most of its
        // commands are answered "err.rate", which is what a flooding sender gets.
        state.counters["accepted"] = lat->accepted.load();
    }
    report(state, bareRoundTrips(), "bare_");
    state.counters["ratio_p99"] = state.counters["p99_us"] / std::max(1e-9, double(state.counters["bare_p99_us"]));
}
BENCHMARK(BM_SubmitToAck)
    ->ArgsProduct({{1, 16, 64}, {1, 64, 256}})
    ->ArgNames({"senders", "KiB"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
