// The real player under floods: the figures that its tests leave to a quiet machine, since a
// busy one decides them. kelmarra-player plays the demo show over Art-Net to a listening node
// on 127.0.0.2 for KM_BENCH_SECONDS (10 by default), inside a network namespace of its own,
// quiet and then under each flood:
//  - osc: 2,000 OSC datagrams a second from the allowed sender at the stage input's port
//    (tests/peers/osc_flood.py), as app.tst_stageinputflood sends them;
//  - tod: 100,000 ArtTodData of 200 UIDs a second at the Art-Net port, as app.tst_artnetflood;
//  - console: `yes` on the player's standard input, as app.tst_playerrun.
// Reported per run (from 80.5 s into the opening song, where every tick changes a universe;
// under the console flood from its start): changed frames a second over all universes, the widest gap between two
// frames (any universe; ms, on the node's monotonic clock, taken as each datagram is read),
// the worst difference between a status line's step of song time and the wall time between
// the two lines (ms), the flood pushed, and the time from "quit" to the last universe dark.
//
// Run by hand:
//   build/bench/bench_playerfloods

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include "../tests/dmx/loopbacknet.h"
#include "../tests/dmx/pollflood.h"
#include "artnetlistener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

enum Flood { None, Osc, Tod, Console };

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_BENCH_SECONDS");
    return seconds > 0 ? seconds : 10;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Every ArtDmx as it is read: the changed ones counted, the widest gap between two frames, and
// when each Port-Address went dark.
struct Node {
    std::unique_ptr<km::bench::ArtNetListener> listener;
    QElapsedTimer clock;
    QHash<int, QByteArray> last;
    qint64 lastAt = -1;
    QHash<int, qint64> darkAt;
    qint64 changed = 0;
    qint64 widestNs = 0;
    bool counting = false;

    bool listen()
    {
        clock.start();
        listener = std::make_unique<km::bench::ArtNetListener>("127.0.0.2", [this](const QByteArray &datagram) {
            int portAddress = -1;
            QByteArray data;
            if (!ArtNetPacketCodec::parseDmx(datagram, portAddress, data))
                return;
            const qint64 now = clock.nsecsElapsed();
            if (counting) {
                if (last.value(portAddress) != data)
                    ++changed;
                if (lastAt >= 0)
                    widestNs = std::max(widestNs, now - lastAt);
            }
            lastAt = now;
            last.insert(portAddress, data);
            if (std::all_of(data.cbegin(), data.cend(), [](char c) { return c == 0; })) {
                if (!darkAt.contains(portAddress))
                    darkAt.insert(portAddress, now);
            } else {
                darkAt.remove(portAddress);
            }
        });
        return listener->bound();
    }
};

void BM_PlayerUnderFlood(benchmark::State &state)
{
    const Flood flood = Flood(state.range(0));
    for (auto _ : state) {
        Node node;
        if (!node.listen()) {
            state.SkipWithError("cannot listen on 127.0.0.2 port 6454");
            return;
        }
        QTemporaryDir home;
        QProcess player;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        player.setProcessEnvironment(env);
        QProcess yes;
        if (flood == Console) {
            yes.setStandardOutputProcess(&player);
            yes.start(QStandardPaths::findExecutable(QStringLiteral("yes")), {});
        }
        // Status lines: wall time read, song seconds said.
        QList<QPair<qint64, double>> status;
        static const QRegularExpression statusLine(QStringLiteral("^status: \".*\": playing, t (\\d+\\.\\d)s"));
        QByteArray partial;
        QElapsedTimer wall;
        QObject::connect(&player, &QProcess::readyReadStandardError, &player, [&] {
            partial += player.readAllStandardError();
            qsizetype end;
            while ((end = partial.indexOf('\n')) >= 0) {
                const QRegularExpressionMatch match = statusLine.match(QString::fromLocal8Bit(partial.left(end)));
                if (match.hasMatch() && node.counting)
                    status.append({wall.elapsed(), match.captured(1).toDouble()});
                partial.remove(0, end + 1);
            }
        });
        QObject::connect(&player, &QProcess::readyReadStandardOutput, &player, [&] { player.readAllStandardOutput(); });
        QStringList arguments {QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"), QStringLiteral("--output"),
                               QStringLiteral("artnet"), QStringLiteral("--line"), QStringLiteral("0"),
                               QStringLiteral("--output-ip"), QStringLiteral("127.0.0.2"), QStringLiteral("--autoplay")};
        if (flood == Osc)
            arguments << QStringLiteral("--stage-osc") << QStringLiteral("7782") << QStringLiteral("--stage-osc-from")
                      << QStringLiteral("127.0.0.1") << QStringLiteral("--stage-state") << home.filePath(QStringLiteral("state"));
        player.start(QStringLiteral(KM_PLAYER), arguments);
        if (!player.waitForStarted(10000)) {
            state.SkipWithError("the player did not start");
            return;
        }
        // The first frames: the show is up and playing.
        QElapsedTimer waited;
        waited.start();
        while (node.last.isEmpty() && waited.elapsed() < 30000)
            wait(20);
        // From 80.5 s the opening song pulses, so every tick changes a universe and a gap is the
        // player's (under the console flood its standard input is taken: the opening plays).
        if (flood != Console)
            player.write("play 80500\n");
        wait(500);

        QProcess oscSender;
        km::test::PollFlood todFlood("127.0.0.3", 100000, km::test::fullTodData());
        QString why;
        if (flood == Osc)
            oscSender.start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(KM_SOURCE_DIR "/tests/peers/osc_flood.py"), QStringLiteral("7782"),
                             QStringLiteral("2000"), QString::number(runSeconds())});
        if (flood == Tod && !todFlood.start(&why)) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        node.counting = true;
        wall.start();
        wait(runSeconds() * 1000);
        node.counting = false;
        const double seconds = double(wall.elapsed()) / 1000.0;
        double pushed = 0;
        if (flood == Tod) {
            todFlood.stop();
            pushed = todFlood.sentPerSecond();
        } else if (flood == Osc) {
            oscSender.waitForFinished(10000);
            const QList<QByteArray> said = oscSender.readAllStandardOutput().split(' '); // "sent N in S s"
            pushed = said.size() > 3 && said.at(3).toDouble() > 0 ? said.at(1).toDouble() / said.at(3).toDouble() : 0;
        } else if (flood == Console) {
            yes.kill();
            yes.waitForFinished(5000);
        }

        // "quit" to the last universe dark; under the console flood, whose standard input
        // was `yes`, a SIGTERM.
        const qint64 quitAt = node.clock.nsecsElapsed();
        if (flood == Console) {
            player.terminate();
        } else {
            player.write("quit\n");
            player.closeWriteChannel();
        }
        waited.restart();
        while (player.state() != QProcess::NotRunning && waited.elapsed() < 20000)
            wait(10);
        wait(200);
        qint64 darkNs = -1;
        for (auto it = node.last.cbegin(); it != node.last.cend(); ++it)
            darkNs = node.darkAt.contains(it.key()) ? std::max(darkNs, node.darkAt.value(it.key()) - quitAt) : darkNs;
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished(5000);
        }

        double clockMs = 0;
        for (qsizetype i = 1; i < status.size(); ++i) {
            const double songStep = status.at(i).second - status.at(i - 1).second;
            const double wallStep = double(status.at(i).first - status.at(i - 1).first) / 1000.0;
            clockMs = std::max(clockMs, std::abs(songStep - wallStep) * 1000.0);
        }
        state.SetIterationTime(seconds);
        state.counters["changed_frames_per_s"] = double(node.changed) / seconds;
        state.counters["widest_gap_ms"] = double(node.widestNs) / 1e6;
        state.counters["song_vs_wall_ms"] = clockMs;
        state.counters["status_lines"] = double(status.size());
        state.counters["flood_per_s"] = pushed;
        state.counters["quit_to_dark_ms"] = darkNs >= 0 ? double(darkNs) / 1e6 : -1;
    }
}
BENCHMARK(BM_PlayerUnderFlood)
    ->ArgName("flood")
    ->Arg(None)
    ->Arg(Osc)
    ->Arg(Tod)
    ->Arg(Console)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a process with threads may not change its user namespace.
    QString why;
    if (!km::test::enterOwnNetwork(&why)) {
        std::fprintf(stderr, "no network namespace (%s): the floods would hit the machine's own loopback\n",
                     qPrintable(why));
        return 1;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
