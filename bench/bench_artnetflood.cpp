// Art-Net at show rate while a sender floods the player's port with ArtPoll: km::ArtNetOutput
// sends 16 universes with a changed frame 250 times a second, on a timer as the player does,
// to a listening node on loopback for KM_BENCH_SECONDS (10 by default), once without and once
// with 100,000 ArtPoll a second arriving from another address. Reports the frames a second
// that went out in each case, the flood that was pushed, and the replies the flooder got.
// Runs in a network namespace of its own.

#include "dmx/artnetoutput.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include "../tests/dmx/loopbacknet.h"
#include "../tests/dmx/pollflood.h"
#include "artnetbench.h"
#include "artnetlistener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

using km::bench::frame;
using km::bench::quiet;

constexpr int kFramesPerSecond = 250;
constexpr int kUniverses = 16;
constexpr qint64 kFloodPerSecond = 100000;

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_BENCH_SECONDS");
    return seconds > 0 ? seconds : 10;
}

void BM_FramesUnderPollFlood(benchmark::State &state)
{
    const bool flood = state.range(0) != 0;
    const int line = int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
    if (line < 0) {
        state.SkipWithError("no loopback line");
        return;
    }
    for (auto _ : state) {
        qint64 arrived = 0;
        km::bench::ArtNetListener node("127.0.0.2", [&](const QByteArray &) { ++arrived; });
        if (!node.bound()) {
            state.SkipWithError("cannot listen on port 6454");
            return;
        }

        km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
        QString error;
        const bool opened = km::bench::withQuietStdout(
            [&] { return output.open(km::bench::firstUniverses(kUniverses), &error); });
        if (!opened) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }

        km::test::PollFlood flooder("127.0.0.3", kFloodPerSecond);
        if (flood && !flooder.start(&error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }

        const QByteArray frames[2] = {frame(1), frame(2)};
        int flip = 0;
        qint64 ticks = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1000 / kFramesPerSecond);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (int u = 1; u <= kUniverses; ++u)
                output.write(u, frames[flip], true);
            flip ^= 1;
            ++ticks;
        });

        QEventLoop loop;
        QElapsedTimer wall;
        wall.start();
        timer.start();
        QTimer::singleShot(runSeconds() * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        timer.stop();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        flooder.stop();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        state.SetIterationTime(seconds);

        state.counters["frames_per_s"] = double(ticks) / seconds;
        state.counters["arrived_per_s"] = double(arrived) / seconds;
        state.counters["flood_per_s"] = flooder.sentPerSecond();
        state.counters["poll_replies"] = flood ? double(flooder.replies()) : 0;
    }
}
BENCHMARK(BM_FramesUnderPollFlood)
    ->ArgName("flood")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a process with threads may not change its user namespace.
    QString why;
    if (!km::test::enterOwnNetwork(&why)) {
        std::fprintf(stderr, "no network namespace (%s): the flood would hit the machine's own loopback\n",
                     qPrintable(why));
        return 1;
    }
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
