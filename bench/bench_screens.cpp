// What the screens cost the main thread, each beside what it shares that thread with:
// - the stage controller's tick-notified reads (clock, cue line, cue index, the four tiles) for
//   a song of 1,000 timeline cues, beside one player tick of the same show on the null output;
// - one signed command to another player and its answer, over a WebSocket on loopback, beside
//   a plain WebSocket echo of the same size;
// - the remote players file saved for one advanced counter (an atomic write), beside a tick.

#include "latency.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "show/show.h"
#include "ui/remotestageproxy.h"
#include "ui/stagecontroller.h"
#include "ui/stageremotedirectory.h"
#include "ui/uicore/triggertap.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace {

km::Show thousandCueShow()
{
    km::Show show;
    km::Song song;
    song.songId = QStringLiteral("long");
    song.title = QStringLiteral("Long");
    song.songSelect = 1;
    song.triggerMode = QStringLiteral("timeline");
    for (int i = 0; i < 1000; ++i) {
        km::Cue cue;
        // Cues follow each other without a gap: cue 0 runs from 0 to 500 ms, and cue 999 starts at
        // 499,500 ms and ends at 500,000.
        cue.timeMs = i * 500.0;
        cue.durationMs = 500;
        song.cues.append(cue);
    }
    show.songs = {song};
    return show;
}

void BM_ControllerTickReads(benchmark::State &state)
{
    km::Show show = thousandCueShow();
    km::ui::TriggerTap tap(nullptr);
    km::ui::StageWiring wiring;
    wiring.show = &show;
    wiring.triggerTap = &tap;
    // Index 0 is the show's only song.
    wiring.armedIndex = 0;
    km::ui::StageController controller(wiring, km::ui::VenueSetup());
    qint64 now = 0;
    // The controller reads this variable instead of real time, so its clock moves only when the
    // loop below moves it, however fast the iterations run.
    controller.setClockSource([&now] { return now; });
    tap.playByHand(km::ui::TriggerTap::Source::Hand);
    for (auto _ : state) {
        // Half a cue per pass, so the cue under the clock changes on every second pass. After
        // 499,000 ms the time goes back to 0, which keeps the reads inside the song on long runs.
        now += 250;
        if (now > 499000)
            now = 0;
        // One iteration is all eight reads together, so the reported time is for the set and not
        // for a single read. DoNotOptimize keeps the compiler from dropping results that nobody
        // uses.
        benchmark::DoNotOptimize(controller.clock());
        benchmark::DoNotOptimize(controller.cueLine());
        benchmark::DoNotOptimize(controller.cueIndex());
        benchmark::DoNotOptimize(controller.elapsedMs());
        benchmark::DoNotOptimize(controller.showTile());
        benchmark::DoNotOptimize(controller.midiTile());
        benchmark::DoNotOptimize(controller.lightsTile());
        benchmark::DoNotOptimize(controller.wallTile());
    }
}
BENCHMARK(BM_ControllerTickReads);

void BM_PlayerTick(benchmark::State &state)
{
    km::Show show = thousandCueShow();
    km::NullOutput output;
    output.open({1}, nullptr);
    // The player is given pointers to the show and the output, so both are declared before it and
    // outlive it.
    km::Player player(&show, &output, 40);
    player.armSong(0);
    player.play();
    for (auto _ : state)
        player.tick();
}
BENCHMARK(BM_PlayerTick);

// The other player: acknowledges every command, confirms a page with its "page" event as a
// player does, answers pings, echoes anything else.
class Peer : public QObject {
public:
    Peer() : server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode)
    {
        server.setSupportedSubprotocols({QStringLiteral("kmstage1")});
        // Port 0 lets the system pick a free port, which the benchmarks then read back from
        // serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = server.nextPendingConnection();
            // The socket would otherwise belong to the server. As a child of the peer it is
            // deleted with the peer's other children, after the server member has gone.
            socket->setParent(this);
            connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &text) {
                // The backslashes are part of the searched text: a signed command carries its JSON
                // as a quoted string inside another JSON object, so its inner quotes arrive
                // escaped. The peer searches the text and does not parse it or check a signature.
                const qsizetype id = text.indexOf(QStringLiteral("\\\"id\\\":\\\""));
                // Tested before the id, so that a hello which also carries an id is answered with
                // the snapshot and not with an ack.
                if (text.contains(QStringLiteral("\\\"cmd\\\":\\\"hello\\\""))) {
                    socket->sendTextMessage(QStringLiteral(R"({"evt":"snapshot","app":{"page":"intro"}})"));
                } else if (id >= 0) {
                    // The searched text is 9 characters long. If it is found at 20, the id starts
                    // at 29; with the next escaped quote at 31, mid(29, 2) takes a two-character
                    // id.
                    const qsizetype start = id + 9;
                    const qsizetype end = text.indexOf(QStringLiteral("\\\""), start);
                    socket->sendTextMessage(QStringLiteral(R"({"evt":"ack","id":"%1"})").arg(text.mid(start, end - start)));
                    // A page command gets two answers, the ack first and then the event. The event
                    // names "vote" whatever page was asked for, which matches the one page the
                    // benchmark sets.
                    if (text.contains(QStringLiteral("\\\"cmd\\\":\\\"page\\\"")))
                        socket->sendTextMessage(QStringLiteral(R"({"evt":"page","page":"vote"})"));
                } else {
                    socket->sendTextMessage(text);
                }
            });
        });
    }
    QWebSocketServer server;
};

void BM_SignedCommandRoundTrip(benchmark::State &state)
{
    Peer peer;
    km::ui::RemoteStageProxy proxy;
    km::ui::StageRemoteDevice device;
    device.playerId = QStringLiteral("plr-peer");
    device.address = QStringLiteral("127.0.0.1");
    device.port = peer.server.serverPort();
    device.deviceId = QStringLiteral("dev-bench");
    device.secret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
    device.role = QStringLiteral("operator");
    proxy.connectToPlayer(device);
    QElapsedTimer waited;
    waited.start();
    // The peer lives in this same thread, so turning the event loop here serves both ends of the
    // connection. Sleeping instead would stop the peer from answering.
    while (!proxy.online() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!proxy.online()) {
        state.SkipWithError("the proxy did not go live");
        return;
    }
    // One sample for each iteration. The push comes after the clock is read, so a growing vector
    // does not count towards a sample.
    std::vector<long long> took;
    for (auto _ : state) {
        const long long start = km::bench::steadyNowNs();
        proxy.setPage(QStringLiteral("vote"));
        // The round trip ends when the proxy has no key left pending, not when the first message
        // comes back.
        while (!proxy.pendingKeys().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        took.push_back(km::bench::steadyNowNs() - start);
    }
    km::bench::reportLatency(state, took, "");
}
// A fixed 2,000 iterations gives the latency figures the same number of samples on every run. Real
// time is used because much of a round trip may be spent waiting, which CPU time would leave out.
BENCHMARK(BM_SignedCommandRoundTrip)->Iterations(2000)->UseRealTime();

void BM_PlainWebSocketEcho(benchmark::State &state)
{
    Peer peer;
    QWebSocket client;
    bool answered = false;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client, [&answered] { answered = true; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(peer.server.serverPort())));
    QElapsedTimer waited;
    waited.start();
    while (client.state() != QAbstractSocket::ConnectedState && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // About the size of a signed page command.
    const QString message = QStringLiteral("{\"v\":1,\"t\":\"echo\",\"pad\":\"%1\"}").arg(QString(260, QLatin1Char('x')));
    std::vector<long long> took;
    for (auto _ : state) {
        const long long start = km::bench::steadyNowNs();
        // Cleared before sending, so that the answer to the previous message cannot end this wait.
        // The message has neither a hello nor an escaped id, so the peer takes its echo branch.
        answered = false;
        client.sendTextMessage(message);
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        took.push_back(km::bench::steadyNowNs() - start);
    }
    km::bench::reportLatency(state, took, "");
}
BENCHMARK(BM_PlainWebSocketEcho)->Iterations(2000)->UseRealTime();

void BM_CounterSave(benchmark::State &state)
{
    // Declared before the directory, so the folder is removed only after the directory object is
    // gone.
    QTemporaryDir folder;
    km::ui::StageRemoteDirectory directory;
    directory.openStore(folder.path());
    km::ui::StageRemoteDevice device;
    device.playerId = QStringLiteral("plr-peer");
    device.name = QStringLiteral("Peer");
    device.address = QStringLiteral("127.0.0.1");
    device.port = 7781;
    device.deviceId = QStringLiteral("dev-bench");
    device.secret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
    device.role = QStringLiteral("operator");
    // The device is stored before the loop, so that the counter noted under its player id has an
    // entry to belong to.
    directory.upsert(device);
    // Raised before each call, starting at 1, so no two saves carry the same value.
    qlonglong counter = 0;
    for (auto _ : state)
        directory.noteCounter(device.playerId, ++counter);
}
BENCHMARK(BM_CounterSave)->UseRealTime();

} // namespace

// Written out instead of BENCHMARK_MAIN because the sockets and the event loop need a
// QCoreApplication, which has to exist before the first benchmark runs and until the last one
// ends.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
