// A tile tap on the Remote screen to the lit tile, beside the same tap on the player's own App
// panel. Both panels light a page tile when their link's confirmed page becomes that page, so a
// tap is timed from the link's page command to its pageChanged with the new page:
//  - local: the player's own link onto its stage bus, in process;
//  - remote: the Remote screen's proxy on this machine, its command signed over the player's
//    WebSocket, carried out on the player's bus, and its event back over the socket.
// Each 200 taps (vote and intro in turn, 40 ms apart), p50 and p99, with the player idle and
// then with the player serving 16 signed sockets, its limit: the proxy's and 15 busy phones
// (each 20 "score.add" commands a second, whose state events go to every socket, the proxy's
// too). The remote-to-local ratios are the
// figures to watch. The player is the stage-app test show's bus and LAN remote, here in
// process on their own threads. Beside the taps, with the player idle: the proxy's ping round
// trip against the 150 ms its link word "good" allows, and how soon after its deadline a press
// the player answered "ok" without an event leaves. Re-runs itself in a network namespace of
// its own:
//   build/bench/bench_remotedrive

#include "latency.h"
#include "ownnetwork.h"
#include "stageapprig.h"

#include "stage/stagemetatypes.h"
#include "ui/remotestageproxy.h"
#include "ui/uicore/localstagelink.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <memory>
#include <vector>

namespace {

constexpr int kTaps = 200;
constexpr int kTapGapMs = 40;
// With the proxy's socket, the LAN remote's limit of 16.
constexpr int kBusySockets = 15;
constexpr int kBusyCommandsPerSecond = 20;
const char *kPlayerId = "plr-00AA";
const QString kSecret = QStringLiteral("SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS");

// Signed WebSockets sending score.add at an even pace and reading every event; prints
// "sent N heard M" once a second.
const char *kBusyPhones = R"(
import asyncio, hashlib, hmac, json, sys, time
import websockets
port, secret, per_second, devices = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
figures = {"sent": 0, "heard": 0}
async def phone(device):
    counter = 0
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, subprotocols=["kmstage1"], max_size=None) as ws:
        async def reader():
            async for _ in ws:
                figures["heard"] += 1
        asyncio.ensure_future(reader())
        while True:
            counter += 1
            body = json.dumps({"v": 1, "cmd": "score.add", "team": "red", "delta": 1, "id": "%s-%d" % (device, counter)})
            text = b"\n".join([b"kmstage1", b"ws", device.encode(), str(counter).encode(), body.encode()])
            sig = hmac.new(secret.encode(), text, hashlib.sha256).hexdigest()
            await ws.send(json.dumps({"v": 1, "t": "cmd", "dev": device, "ctr": counter, "body": body, "sig": sig}))
            figures["sent"] += 1
            await asyncio.sleep(1.0 / per_second)
async def report():
    while True:
        await asyncio.sleep(1)
        print("sent %d heard %d" % (figures["sent"], figures["heard"]), flush=True)
async def everyone():
    await asyncio.gather(report(), *(phone(d) for d in devices))
asyncio.run(everyone())
)";

QString deviceId(int i) { return QStringLiteral("dev-") + QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper(); }

// The player's paired devices before it starts: this machine (device 0) and the busy phones.
bool seedDevices(const QString &stateFolder)
{
    QJsonArray devices;
    for (int i = 0; i <= kBusySockets; ++i) {
        devices.append(QJsonObject {{"device_id", deviceId(i)},
                                    {"name", i == 0 ? QStringLiteral("Side desk") : QStringLiteral("Phone %1").arg(i)},
                                    {"role", "operator"},
                                    {"secret", kSecret},
                                    {"counter", 0},
                                    {"paired_ms", 1700000000000.0},
                                    {"last_seen_ms", 0},
                                    {"client", ""},
                                    {"paired_by", "qr"},
                                    {"address", ""}});
    }
    QDir().mkpath(stateFolder);
    QFile file(stateFolder + "/stage-devices.json");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject {{"v", 1}, {"player_id", kPlayerId}, {"devices", devices}}).toJson());
    return true;
}

// Waits on the event loop until done() or ms have passed; whether done() held.
template <typename Done> bool waitFor(Done done, int ms)
{
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.setSingleShot(true);
    limit.start(ms);
    if (!done())
        loop.exec();
    return done();
}

// One tap: from the page command to the link's confirmed page; -1 when it did not come in 2 s.
long long tapOnce(km::ui::StageLink *link, const QString &page)
{
    QEventLoop loop;
    const auto connection = QObject::connect(link, &km::ui::StageLink::pageChanged, &loop, [&] {
        if (link->currentPage() == page)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const long long start = km::bench::steadyNowNs();
    link->setPage(page);
    limit.start(2000);
    if (link->currentPage() != page)
        loop.exec();
    const long long took = km::bench::steadyNowNs() - start;
    QObject::disconnect(connection);
    return link->currentPage() == page ? took : -1;
}

struct Scene {
    km::test::StageRig player;
    km::ui::LocalStageLink local;
    km::ui::RemoteStageProxy remote;
    std::unique_ptr<QProcess> phones;
    QString error;
    // p50 in microseconds of each benchmark, by name, for the ratios.
    std::map<std::string, double> p50, p99;

    bool start()
    {
        if (!seedDevices(player.dir.filePath(QStringLiteral("remote")))) {
            error = QStringLiteral("could not seed the paired devices");
            return false;
        }
        if (!player.start(QStringLiteral(KM_SOURCE_DIR "/tests/data/shows/stage-app"))) {
            error = QStringLiteral("the player's bus or LAN remote did not start: ") + player.control.lastError();
            return false;
        }
        local.bind(&player.stage, player.wiring().appFolder);
        km::ui::StageRemoteDevice device;
        device.playerId = QString::fromLatin1(kPlayerId);
        device.name = QStringLiteral("Bench");
        device.address = QStringLiteral("127.0.0.1");
        device.port = player.control.port();
        device.deviceId = deviceId(0);
        device.secret = kSecret;
        device.role = QStringLiteral("operator");
        remote.connectToPlayer(device);
        if (!waitFor([&] { return local.online() && remote.online() && !remote.pageNames().isEmpty(); }, 15000)) {
            error = QStringLiteral("the links did not come up: local %1, remote %2 (%3)")
                        .arg(local.linkState(), remote.linkState(), remote.linkNote());
            return false;
        }
        return true;
    }

    bool startPhones()
    {
        QStringList arguments {QStringLiteral("-c"), QString::fromLatin1(kBusyPhones),
                               QString::number(player.control.port()), kSecret,
                               QString::number(kBusyCommandsPerSecond)};
        for (int i = 1; i <= kBusySockets; ++i)
            arguments << deviceId(i);
        phones = std::make_unique<QProcess>();
        phones->start(QStringLiteral("/usr/bin/python3"), arguments);
        // The first report comes a second after every socket has started sending.
        return waitFor([&] { return lastPhones().startsWith(QLatin1String("sent")); }, 10000)
            && phones->state() == QProcess::Running;
    }

    QString lastPhones()
    {
        m_phoneOutput += QString::fromUtf8(phones->readAllStandardOutput());
        const QStringList lines = m_phoneOutput.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

    void stopPhones()
    {
        if (phones) {
            std::printf("busy phones: %s\n", qPrintable(lastPhones()));
            phones->kill();
            phones->waitForFinished(5000);
        }
    }

    QString m_phoneOutput;
};

Scene *g_scene = nullptr;

void taps(benchmark::State &state, km::ui::StageLink *link, const char *name, bool busy)
{
    // The benchmarks run in the order registered: the phones start before the first busy one.
    if (busy && !g_scene->phones && !g_scene->startPhones()) {
        state.SkipWithError("the busy phones did not start (python3-websockets?)");
        return;
    }
    std::vector<long long> took;
    for (auto _ : state) {
        for (int i = 0; i < kTaps; ++i) {
            took.push_back(tapOnce(link, i % 2 ? QStringLiteral("intro") : QStringLiteral("vote")));
            waitFor([] { return false; }, kTapGapMs);
        }
    }
    const long long lost = std::count(took.begin(), took.end(), -1);
    km::bench::reportLatency(state, took, "");
    state.counters["unanswered"] = double(lost);
    g_scene->p50[name] = state.counters["p50_us"];
    g_scene->p99[name] = state.counters["p99_us"];
}

// The proxy's own measure of its link: the round trip of each heartbeat's ping, read once a
// heartbeat, beside the 150 ms under which the Remote screen calls the link "good".
void BM_RemotePingIdle(benchmark::State &state)
{
    constexpr int kPings = 8;
    std::vector<long long> took;
    for (auto _ : state) {
        for (int i = 0; i < kPings; ++i) {
            waitFor([] { return false; }, km::ui::RemoteStageProxy::kHeartbeatMs);
            const int ms = g_scene->remote.roundTripMs();
            took.push_back(ms >= 0 ? 1000000LL * ms : -1);
        }
    }
    km::bench::reportLatency(state, took, "");
    g_scene->p50["ping"] = state.counters["p50_us"];
    g_scene->p99["ping"] = state.counters["p99_us"];
}

// A press the player answers "ok" without an event (closing a round that is not open) is held
// until its deadline and leaves at the next sweep: from the press to its leaving, beside the
// deadline and one sweep.
void BM_SettledPressAtDeadline(benchmark::State &state)
{
    std::vector<long long> took;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            const long long start = km::bench::steadyNowNs();
            g_scene->remote.closeRound();
            const bool gone = waitFor([] { return g_scene->remote.pendingKeys().isEmpty(); }, 30000);
            took.push_back(gone ? km::bench::steadyNowNs() - start : -1);
        }
    }
    km::bench::reportLatency(state, took, "");
    g_scene->p99["settle"] = state.counters["p99_us"];
}

void BM_LocalTapIdle(benchmark::State &state) { taps(state, &g_scene->local, "local idle", false); }
void BM_RemoteTapIdle(benchmark::State &state) { taps(state, &g_scene->remote, "remote idle", false); }
void BM_LocalTapBusy(benchmark::State &state) { taps(state, &g_scene->local, "local busy", true); }
void BM_RemoteTapBusy(benchmark::State &state) { taps(state, &g_scene->remote, "remote busy", true); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    if (km::bench::rerunInOwnNetwork("KM_BENCH_REMOTEDRIVE_INSIDE", argc, argv, &exitCode))
        return exitCode;
    if (!qEnvironmentVariableIsSet("KM_BENCH_REMOTEDRIVE_INSIDE")) {
        std::printf("no network namespace here: the player's LAN remote is not started outside one\n");
        return 0;
    }
    QStandardPaths::setTestModeEnabled(true);
    km::registerStageMetaTypes();
    benchmark::Initialize(&argc, argv);
    Scene scene;
    g_scene = &scene;
    if (!scene.start()) {
        std::printf("%s\n", qPrintable(scene.error));
        return 1;
    }
    benchmark::RegisterBenchmark("BM_LocalTapIdle", BM_LocalTapIdle)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RemoteTapIdle", BM_RemoteTapIdle)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RemotePingIdle", BM_RemotePingIdle)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SettledPressAtDeadline", BM_SettledPressAtDeadline)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LocalTapBusy", BM_LocalTapBusy)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RemoteTapBusy", BM_RemoteTapBusy)->Iterations(1)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    scene.stopPhones();
    benchmark::Shutdown();

    std::printf("\ntile tap to lit tile, %d taps each, p50 / p99 in us:\n", kTaps);
    for (const char *load : {"idle", "busy"}) {
        const std::string local = std::string("local ") + load, remote = std::string("remote ") + load;
        const double l50 = scene.p50[local], r50 = scene.p50[remote], l99 = scene.p99[local], r99 = scene.p99[remote];
        std::printf("  player %s: local %.0f / %.0f, remote %.0f / %.0f, remote:local %.1fx / %.1fx\n",
                    load, l50, l99, r50, r99, l50 > 0 ? r50 / l50 : 0.0, l99 > 0 ? r99 / l99 : 0.0);
    }
    std::printf("the proxy's ping round trip, player idle: p50 %.1f ms, p99 %.1f ms; \"good\" up to 150 ms\n",
                scene.p50["ping"] / 1000.0, scene.p99["ping"] / 1000.0);
    std::printf("a press answered \"ok\" without an event gone after %.0f ms at worst; goal its deadline and one "
                "sweep, %d ms\n",
                scene.p99["settle"] / 1000.0, km::ui::StageLink::kPendingMs + km::ui::StageLink::kSweepMs);
    scene.remote.disconnectFromPlayer();
    scene.local.unbind();
    scene.player.control.stop();
    scene.player.input.stop();
    scene.player.stage.stop();
    return 0;
}
