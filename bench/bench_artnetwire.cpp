// Art-Net at show rate on a real socket: km::ArtNetOutput sends every universe with a changed
// frame on a timer as the player does (64 universes 250 times a second, and 1,024 at the
// DMX512 line rate of 44), to a listening node on loopback for KM_BENCH_SECONDS (20 by
// default). Reports the packets the system accepted, those that arrived, the CPU time each
// packet cost, and how late the timer's ticks began. Runs in a network namespace of its own
// where the system allows it, so that the line's polls stay off the machine's own loopback.

#include "dmx/artnetoutput.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include "../tests/dmx/loopbacknet.h"
#include "artnetbench.h"
#include "artnetlistener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <unistd.h>

namespace {

using km::bench::frame;
using km::bench::quiet;

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_BENCH_SECONDS");
    return seconds > 0 ? seconds : 20;
}

void BM_WireAtShowRate(benchmark::State &state)
{
    const int universes = int(state.range(0));
    const double periodMs = 1000.0 / double(state.range(1));
    const int line = int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
    if (line < 0) {
        state.SkipWithError("no loopback line");
        return;
    }
    for (auto _ : state) {
        // The frames go unicast to 127.0.0.2; the loopback line's polls go to 127.0.0.1.
        km::bench::ArtNetListener node("127.0.0.2", ArtNetPacketCodec::OpDmx);
        km::bench::ArtNetListener polls("127.0.0.1", ArtNetPacketCodec::OpPoll);
        if (!node.bound() || !polls.bound()) {
            state.SkipWithError("cannot listen on port 6454");
            return;
        }
        km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
        QString error;
        const bool opened = km::bench::withQuietStdout(
            [&] { return output.open(km::bench::firstUniverses(universes), &error); });
        if (!opened) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }

        const QByteArray frames[2] = {frame(1), frame(2)};
        int flip = 0;
        qint64 ticks = 0;
        double sendCpu = 0;
        // Each tick has its moment on a fixed grid from the start; it is late by how long after
        // that moment it begins, and the next is armed for its own moment, not a period later.
        QElapsedTimer wall;
        std::vector<double> late;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        const auto armNext = [&] {
            const double due = double(ticks) * periodMs;
            timer.start(std::max(0, int(std::ceil(due - double(wall.nsecsElapsed()) / 1e6))));
        };
        QObject::connect(&timer, &QTimer::timeout, [&] {
            late.push_back(std::max(0.0, double(wall.nsecsElapsed()) / 1e6 - double(ticks) * periodMs));
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            for (int u = 1; u <= universes; ++u)
                output.write(u, frames[flip], true);
            sendCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
            flip ^= 1;
            ++ticks;
            armNext();
        });

        QEventLoop loop;
        const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        wall.start();
        armNext();
        QTimer::singleShot(runSeconds() * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        timer.stop();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        // Whatever is still on its way arrives now; the resend and poll timers keep running.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // An unchanged frame sends nothing but brings the output's count of accepted sends up to
        // date; loopback has queued everything sent before it, and no timer runs until the next
        // event loop pass.
        output.write(1, frames[flip ^ 1], false);
        node.drain();
        polls.drain();
        state.SetIterationTime(seconds);

        // Accepted sends: the written frames, the periodic resends and the polls.
        const double sent = double(output.sendingFlag()->sent);
        const double received = double(node.count() + polls.count());
        state.counters["frames_per_s"] = double(ticks) / seconds;
        state.counters["writes"] = double(ticks) * universes;
        state.counters["sent"] = sent;
        state.counters["received"] = received;
        state.counters["polls"] = double(polls.count());
        state.counters["lost"] = sent - received;
        state.counters["packets_per_s"] = sent / seconds;
        state.counters["send_cpu_us_per_packet"] = sent > 0 ? sendCpu * 1e6 / sent : 0;
        state.counters["process_cpu_us_per_packet"] = sent > 0 ? processCpu * 1e6 / sent : 0;
        state.counters["process_cpu_percent"] = processCpu * 100 / seconds;
        std::sort(late.begin(), late.end());
        const auto at = [&late](double q) { return late.empty() ? 0.0 : late[std::size_t(q * double(late.size() - 1))]; };
        state.counters["late_median_ms"] = at(0.5);
        state.counters["late_p99_ms"] = at(0.99);
    }
}
// 64 universes at 250 frames a second, and 1,024 at the DMX512 line rate of 44.
BENCHMARK(BM_WireAtShowRate)
    ->ArgNames({"universes", "fps"})
    ->Args({64, 250})
    ->Args({1024, 44})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a process with threads may not change its user namespace.
    QString why;
    if (!km::test::enterOwnNetwork(&why))
        std::fprintf(stderr, "no network namespace (%s): using the machine's loopback\n", qPrintable(why));
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
