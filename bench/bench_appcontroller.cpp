// The stage app controller's costs on the main thread.
//  - One show check (refreshCheck) of a generated show that plays 1,000 files, every one on
//    disk, and one look on disk for those files alone, beside one player tick of the same
//    show: the check runs every 250 ms on the main thread, which also ticks the show 40 times
//    a second, so the look on disk is made less often when it costs much.
//  - The three calls that wait for another thread (controlMap on the stage input, devices and
//    offerPairing with its PNG on the LAN remote) while those threads are busy: 16 connections
//    held open at the server's limit, trickling a request a byte at a time, and 1,000 OSC
//    packets a second at the stage input; p50 and p99 beside a bare blocking queued call to an
//    idle thread.
// Re-runs itself in a network namespace of its own with only loopback, where the system allows:
//   build/bench/bench_appcontroller

#include "latency.h"
#include "ownnetwork.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "engine/frames.h"
#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemetatypes.h"
#include "ui/stageappcontroller.h"
#include "ui/uicore/stageshowcheck.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSongs = 100;
constexpr int kClipsPerSong = 10; // 1,000 files
constexpr int kFixtures = 48;
constexpr int kBusySockets = 16;
constexpr int kOscPerSecond = 1000;
constexpr int kCalls = 300;

double g_nsCheck = 0, g_nsProbe = 0, g_nsTick = 0;

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
}

// A show of 100 songs, each with four light cues and ten clips of its own, and the app "Quiz".
QString writeShow(const QString &folder)
{
    QByteArray out = R"({"format_version": 1, "trigger_map": {"trigger_channel": 2}, "rig": {"fixtures": [)";
    for (int i = 0; i < kFixtures; ++i) {
        out += i ? "," : "";
        out += R"({"fixture_id": "fx)" + QByteArray::number(i) + R"(", "profile_id": "dimmer", "universe": 1, "address": )"
            + QByteArray::number(1 + i) + R"(, "groups": ["all"]})";
    }
    out += R"(]}, "profiles": [{"profile_id": "dimmer", "channels": ["dim"]}], "looks": [)"
           R"({"look_id": "full", "states": {"all": {"color": "#ffffff", "intensity": 1}}},)"
           R"({"look_id": "half", "states": {"all": {"color": "#ffffff", "intensity": 0.5}}}],)"
           R"("stage_app": {"id": "quiz", "name": "Quiz", "version": "1.0", "api_version": 1, "folder": "assets/quiz",)"
           R"("start_page": "intro", "control_map": {"control_channel": 1, "entries": []}}, "songs": [)";
    for (int s = 0; s < kSongs; ++s) {
        out += s ? "," : "";
        out += R"({"song_id": "s)" + QByteArray::number(s) + R"(", "title": "Song )" + QByteArray::number(s)
            + R"(", "song_select": )" + QByteArray::number(1 + s) + R"(, "duration_ms": 240000, "cues": [)";
        for (int c = 0; c < 4; ++c)
            out += (c ? "," : "") + QByteArray(R"({"time_ms": )") + QByteArray::number(c * 30000)
                + (c % 2 ? R"(, "look_id": "half"})" : R"(, "look_id": "full"})");
        out += R"(], "video_cues": [)";
        for (int v = 0; v < kClipsPerSong; ++v) {
            const QByteArray file = "clips/s" + QByteArray::number(s) + "-" + QByteArray::number(v) + ".mp4";
            out += (v ? "," : "") + QByteArray(R"({"time_ms": )") + QByteArray::number(v * 20000) + R"(, "file": ")"
                + file + R"("})";
            touch(folder + "/" + QString::fromLatin1(file));
        }
        out += R"(], "app_cues": [{"time_ms": 0, "page": "vote"}]})";
    }
    out += "]}";
    QFile bundle(folder + "/bundle.json");
    if (bundle.open(QIODevice::WriteOnly))
        bundle.write(out);
    touch(folder + "/assets/quiz/index.html");
    QFile manifest(folder + "/assets/quiz/manifest.json");
    if (manifest.open(QIODevice::WriteOnly))
        manifest.write(R"({"name": "Quiz", "pages": [{"name": "intro"}, {"name": "vote"}]})");
    return folder;
}

struct Fixture {
    QTemporaryDir dir;
    km::LoadedShow loaded;
    km::StageAppFolder found;
    km::ui::StageAppWiring wiring;

    bool open()
    {
        loaded = km::loadShow(writeShow(dir.filePath(QStringLiteral("show"))));
        if (!loaded.ok)
            return false;
        found = km::readStageAppFolder(loaded.show.stageApp, loaded.folder);
        wiring.show = &loaded.show;
        wiring.showFolder = loaded.folder;
        wiring.appFolder = QDir(loaded.folder).absoluteFilePath(loaded.show.stageApp.folder);
        wiring.appFolderFacts = found;
        wiring.pairingFolder = dir.filePath(QStringLiteral("pairing"));
        return true;
    }
};

Fixture &fixture()
{
    static Fixture made;
    static const bool opened = made.open();
    if (!opened)
        std::fprintf(stderr, "the generated show did not open\n");
    return made;
}

template <typename Loop> double nsPerIteration(benchmark::State &state, Loop loop)
{
    const auto start = std::chrono::steady_clock::now();
    loop();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() ? ns / double(state.iterations()) : 0.0;
}

void BM_RefreshCheck1000Files(benchmark::State &state)
{
    km::ui::StageAppController controller;
    controller.attach(fixture().wiring);
    g_nsCheck = nsPerIteration(state, [&] {
        for (auto _ : state)
            controller.refreshCheck();
    });
    state.counters["files"] = double(kSongs * kClipsPerSong);
}
BENCHMARK(BM_RefreshCheck1000Files)->Unit(benchmark::kMicrosecond);

// One look on disk for the 1,000 files, which refreshCheck makes only when the last one is
// old enough.
void BM_ProbeShowFiles1000(benchmark::State &state)
{
    const Fixture &made = fixture();
    g_nsProbe = nsPerIteration(state, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(km::ui::probeShowFiles(made.loaded.show, made.loaded.folder));
    });
}
BENCHMARK(BM_ProbeShowFiles1000)->Unit(benchmark::kMicrosecond);

void BM_PlayerTick(benchmark::State &state)
{
    const km::Show &show = fixture().loaded.show;
    km::NullOutput output;
    QString error;
    output.open(km::showUniverses(show), &error);
    km::Player player(&show, &output, 40);
    player.armSong(0);
    player.play();
    g_nsTick = nsPerIteration(state, [&] {
        for (auto _ : state)
            player.tick();
    });
    player.stop();
}
BENCHMARK(BM_PlayerTick)->Unit(benchmark::kMicrosecond);

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length);
    ::close(fd);
    return ntohs(at.sin_port);
}

// 16 connections that never finish their request, a byte every 50 ms, and 1,000 OSC packets a
// second; both until stopped.
class Load {
public:
    void start(int tcpPort, int oscPort)
    {
        m_sockets = std::thread([this, tcpPort] { holdSockets(tcpPort); });
        m_osc = std::thread([this, oscPort] { flood(oscPort); });
    }
    void stop()
    {
        m_stop = true;
        m_sockets.join();
        m_osc.join();
    }
    long long oscSent() const { return m_oscSent; }

private:
    void holdSockets(int port)
    {
        std::vector<int> fds;
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(quint16(port));
        for (int i = 0; i < kBusySockets; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0)
                fds.push_back(fd);
            else
                ::close(fd);
        }
        const char request[] = "POST /api/cmd HTTP/1.1\r\nHost: x\r\nX-Km-Dev: dev-0001\r\nContent-Length: 9000\r\n";
        size_t at_byte = 0;
        while (!m_stop) {
            for (const int fd : fds)
                ::send(fd, request + at_byte, 1, MSG_NOSIGNAL);
            at_byte = (at_byte + 1) % (sizeof request - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const int fd : fds)
            ::close(fd);
    }

    void flood(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(quint16(port));
        // "/app/opacity" ",f" 0.5
        const char packet[] = "/app/opacity\0\0\0\0,f\0\0\x3f\x00\x00\x00";
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            ::sendto(fd, packet, sizeof packet - 1, 0, reinterpret_cast<sockaddr *>(&at), sizeof at);
            ++m_oscSent;
            next += std::chrono::microseconds(1000000 / kOscPerSecond);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    }

    std::atomic<bool> m_stop {false};
    std::atomic<long long> m_oscSent {0};
    std::thread m_sockets;
    std::thread m_osc;
};

template <typename Call> std::vector<long long> timeCalls(Call call)
{
    std::vector<long long> took;
    for (int i = 0; i < kCalls; ++i) {
        const long long start = km::bench::steadyNowNs();
        call();
        took.push_back(km::bench::steadyNowNs() - start);
    }
    std::sort(took.begin(), took.end());
    return took;
}

void printLatency(const char *name, const std::vector<long long> &sorted, const std::vector<long long> &bare)
{
    const double p50 = double(km::bench::percentileOf(sorted, 50)) / 1000.0;
    const double p99 = double(km::bench::percentileOf(sorted, 99)) / 1000.0;
    const double bare50 = double(km::bench::percentileOf(bare, 50)) / 1000.0;
    const double bare99 = double(km::bench::percentileOf(bare, 99)) / 1000.0;
    std::printf("%-26s p50 %8.1f us  p99 %8.1f us   (%.1fx and %.1fx a bare blocking call)\n", name, p50, p99,
                bare50 > 0 ? p50 / bare50 : 0.0, bare99 > 0 ? p99 / bare99 : 0.0);
}

void measureBusyHosts()
{
    Fixture &made = fixture();
    const km::Show &show = made.loaded.show;
    km::StageBusSetup bus;
    bus.showName = QStringLiteral("show");
    bus.showFolder = made.loaded.folder;
    bus.app = show.stageApp;
    bus.pageNames = made.found.pageNames;
    bus.controlIds = made.found.controlIds;
    bus.pages = km::StageJson::fromJsonValue(made.found.pages);
    bus.controls = km::StageJson::fromJsonValue(made.found.controls);
    bus.rounds = km::StageJson::fromJsonValue(made.found.rounds);
    km::StageHost stage;
    if (!stage.start(bus, &show)) {
        std::printf("the stage bus did not start\n");
        return;
    }
    km::StageInputSetup in;
    in.controlMapPresent = show.stageApp.controlMap.present;
    in.controlChannel = show.stageApp.controlMap.controlChannel;
    in.controlChannelGiven = show.stageApp.controlMap.controlChannelGiven;
    in.lightTriggerChannel = show.triggerChannel;
    in.pageNames = made.found.pageNames;
    in.controlIds = made.found.controlIds;
    in.appId = show.stageApp.id;
    in.osc.enabled = true;
    in.osc.port = freePort();
    in.osc.interfaceAddress = QStringLiteral("127.0.0.1");
    km::StageInputHost input;
    km::StageControlSetup remote;
    remote.appId = show.stageApp.id;
    remote.stateFolder = made.dir.filePath(QStringLiteral("remote"));
    remote.sessionFolder = made.dir.filePath(QStringLiteral("remote/session"));
    remote.port = freePort();
    km::StageControlHost control;
    if (!input.start(in, &stage) || !input.oscListening() || !control.start(remote, &stage)) {
        std::printf("the stage input or the LAN remote did not start: %s\n", qPrintable(input.oscError()));
        return;
    }
    km::ui::StageAppWiring wiring = made.wiring;
    wiring.stageHost = &stage;
    wiring.inputHost = &input;
    wiring.controlHost = &control;
    km::ui::StageAppController controller;
    controller.attach(wiring);
    const QString picture = controller.pairQrPath();

    QThread idle;
    idle.start();
    QObject target;
    target.moveToThread(&idle);
    const std::vector<long long> bare = timeCalls([&target] {
        QMetaObject::invokeMethod(&target, [] {}, Qt::BlockingQueuedConnection);
    });

    Load load;
    load.start(control.port(), input.oscPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<long long> map = timeCalls([&input] { benchmark::DoNotOptimize(input.controlMap()); });
    const std::vector<long long> devices = timeCalls([&control] { benchmark::DoNotOptimize(control.devices()); });
    const std::vector<long long> offers =
        timeCalls([&control, &picture] { benchmark::DoNotOptimize(control.offerPairing(QStringLiteral("operator"), picture)); });
    load.stop();
    QFile::remove(picture);

    std::printf("\nwith %d connections held at the server and %lld OSC packets sent at %d a second, %d calls each:\n",
                kBusySockets, load.oscSent(), kOscPerSecond, kCalls);
    printLatency("bare blocking queued call", bare, bare);
    printLatency("controlMap", map, bare);
    printLatency("devices", devices, bare);
    printLatency("offerPairing with its PNG", offers, bare);
    idle.quit();
    idle.wait();
    control.stop();
    input.stop();
    stage.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    if (km::bench::rerunInOwnNetwork("KM_BENCH_APPCONTROLLER_INSIDE", argc, argv, &exitCode))
        return exitCode;
    const bool isolated = qEnvironmentVariableIsSet("KM_BENCH_APPCONTROLLER_INSIDE");
    QStandardPaths::setTestModeEnabled(true);
    km::registerStageMetaTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nrefreshCheck on a show of 1,000 files %.1f us a call, one player tick of that show %.1f us: %.1fx\n",
                g_nsCheck / 1000.0, g_nsTick / 1000.0, g_nsTick > 0 ? g_nsCheck / g_nsTick : 0.0);
    std::printf("one look on disk for those files %.1f us: %.1fx a tick\n", g_nsProbe / 1000.0,
                g_nsTick > 0 ? g_nsProbe / g_nsTick : 0.0);
    if (isolated)
        measureBusyHosts();
    else
        std::printf("no network namespace here: the busy-host figures are left out\n");
    return 0;
}
