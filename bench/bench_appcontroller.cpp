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
//  - The calls the pairing and remotes panels make (offerPairing with its PNG, newPin,
//    revokeDevice, revokeAllDevices, each through the controller as a press makes it: the press
//    asks and the answer comes back later, so this is what the asking holds), with the
//    LAN remote idle and with 16 signed sockets busy (a signed ping each 33 ms on each, under
//    the server's command limit), beside one player tick; and the worst lateness of a 40 Hz
//    tick on the main thread while the code is re-offered, beside the same without re-offers.
//    A registry holds 16 devices, so each revoke is timed on a host started afresh.
//  - Every call the panels make, on hosts made and never started (a show without a stage
//    app), beside one 40 Hz tick; and how soon after a file of the show goes the FILES row
//    says so, beside one check's period.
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
#include "stage/remote/stagesigning.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stagejson.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemetatypes.h"
#include "ui/stageappcontroller.h"
#include "ui/uicore/stageshowcheck.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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

km::StageBusSetup busSetup()
{
    const Fixture &made = fixture();
    km::StageBusSetup bus;
    bus.showName = QStringLiteral("show");
    bus.showFolder = made.loaded.folder;
    bus.app = made.loaded.show.stageApp;
    bus.pageNames = made.found.pageNames;
    bus.controlIds = made.found.controlIds;
    bus.pages = km::StageJson::fromJsonValue(made.found.pages);
    bus.controls = km::StageJson::fromJsonValue(made.found.controls);
    bus.rounds = km::StageJson::fromJsonValue(made.found.rounds);
    return bus;
}

void measureBusyHosts()
{
    Fixture &made = fixture();
    const km::Show &show = made.loaded.show;
    km::StageHost stage;
    if (!stage.start(busSetup(), &show)) {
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

// The pairing and remotes panels' calls. The registry holds at most 16 devices, and the busy
// load needs all 16, so every revoke is timed on a host started afresh.
constexpr int kRegistryDevices = 16;
constexpr int kPingEveryMs = 33; // about 30 a second a socket, under the server's 40
constexpr int kRevokeRounds = 12;
constexpr int kTickMs = 25;
constexpr int kLatenessSeconds = 5;
constexpr int kReofferEveryMs = 500;
const QString kDeviceSecret(43, QLatin1Char('S'));

QString benchDevice(int i)
{
    return QStringLiteral("dev-") + QString::number(0x100 + i, 16).toUpper();
}

bool seedRegistry(const QString &folder)
{
    QDir().mkpath(folder);
    QByteArray out = "{\"v\":1,\"player_id\":\"plr-0B0B\",\"devices\":[";
    for (int d = 0; d < kRegistryDevices; ++d)
        out += (d ? "," : "") + QByteArray("{\"device_id\":\"") + benchDevice(d).toLatin1()
            + "\",\"name\":\"bench\",\"role\":\"operator\",\"secret\":\"" + kDeviceSecret.toLatin1() + "\",\"counter\":0}";
    QFile file(folder + QStringLiteral("/stage-devices.json"));
    return file.open(QIODevice::WriteOnly) && file.write(out + "]}") > 0;
}

QString signedPing(const QString &device, qint64 counter)
{
    const QByteArray body = "{\"cmd\":\"ping\",\"nonce\":\"x\"}";
    const QString sig = km::hmacSha256Hex(kDeviceSecret, km::canonicalWs(device, counter, body));
    const QString bodyText = QString::fromUtf8(km::StageJson(QString::fromUtf8(body)).toCompactJson());
    return QStringLiteral("{\"v\":1,\"t\":\"cmd\",\"dev\":\"%1\",\"ctr\":%2,\"body\":%3,\"sig\":\"%4\"}")
        .arg(device, QString::number(counter), bodyText, sig);
}

// One verified WebSocket per registered device on a thread of its own, each sending a signed
// ping every kPingEveryMs until stopped.
class SignedLoad {
public:
    explicit SignedLoad(int port) : m_port(port) {}
    ~SignedLoad() { stop(); }

    // Blocks until every socket is verified (its first ping answered) or 5 s have passed.
    void start()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_context, [this] { open(); }, Qt::BlockingQueuedConnection);
    }
    void stop()
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(&m_context, [this] {
            m_timer.reset();
            m_sockets.clear();
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    int verified() const { return m_verified; }
    long long answers() const { return m_answers; }

private:
    void open()
    {
        std::vector<int> heard(kRegistryDevices, 0);
        for (int d = 0; d < kRegistryDevices; ++d) {
            auto socket = std::make_unique<QWebSocket>();
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, &m_context, [this, &heard, d](const QString &) {
                ++heard[size_t(d)];
                ++m_answers;
            });
            QWebSocketHandshakeOptions options;
            options.setSubprotocols({QStringLiteral("kmstage1")});
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port)), options);
            m_sockets.push_back(std::move(socket));
        }
        QElapsedTimer wait;
        wait.start();
        const auto connected = [this] {
            return std::count_if(m_sockets.begin(), m_sockets.end(),
                                 [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
        };
        while (connected() < kRegistryDevices && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sendPings();
        while (std::count(heard.begin(), heard.end(), 0) > 0 && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_verified = int(std::count_if(heard.begin(), heard.end(), [](int n) { return n > 0; }));
        for (auto &socket : m_sockets) {
            QObject::disconnect(socket.get(), &QWebSocket::textMessageReceived, nullptr, nullptr);
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, &m_context, [this](const QString &) { ++m_answers; });
        }
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(kPingEveryMs);
        QObject::connect(m_timer.get(), &QTimer::timeout, &m_context, [this] { sendPings(); });
        m_timer->start();
    }
    void sendPings()
    {
        ++m_counter;
        for (int d = 0; d < int(m_sockets.size()); ++d) {
            if (m_sockets[size_t(d)]->state() == QAbstractSocket::ConnectedState)
                m_sockets[size_t(d)]->sendTextMessage(signedPing(benchDevice(d), m_counter));
        }
    }

    int m_port;
    QThread m_thread;
    QObject m_context;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    std::unique_ptr<QTimer> m_timer;
    qint64 m_counter = 0;
    int m_verified = 0;
    std::atomic<long long> m_answers {0};
};

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The stage bus, the LAN remote with a full registry and the controller over them, as the
// player wires them; with the signed load when busy.
struct PanelRig {
    QTemporaryDir dir;
    km::StageHost stage;
    km::StageControlHost control;
    km::ui::StageAppController controller;
    std::unique_ptr<SignedLoad> load;

    bool start(bool busy)
    {
        const QString state = dir.filePath(QStringLiteral("remote"));
        if (!seedRegistry(state) || !stage.start(busSetup(), &fixture().loaded.show))
            return false;
        km::StageControlSetup remote;
        remote.appId = fixture().loaded.show.stageApp.id;
        remote.stateFolder = state;
        remote.sessionFolder = state + QStringLiteral("/session");
        remote.port = freePort();
        if (!control.start(remote, &stage))
            return false;
        km::ui::StageAppWiring wiring = fixture().wiring;
        wiring.stageHost = &stage;
        wiring.controlHost = &control;
        wiring.pairingFolder = dir.filePath(QStringLiteral("pairing"));
        controller.attach(wiring);
        if (busy) {
            load = std::make_unique<SignedLoad>(control.port());
            load->start();
            if (load->verified() != kRegistryDevices) {
                std::printf("only %d of %d signed sockets were verified\n", load->verified(), kRegistryDevices);
                return false;
            }
        }
        settle(200);
        return true;
    }
    ~PanelRig()
    {
        load.reset();
        control.stop();
        stage.stop();
    }
};

// The worst lateness of a 40 Hz player tick on this thread over kLatenessSeconds, with the code
// re-offered every reofferMs as the controller's renewal does (0: never).
double worstTickLatenessMs(km::ui::StageAppController &controller, int reofferMs)
{
    const km::Show &show = fixture().loaded.show;
    km::NullOutput output;
    QString error;
    output.open(km::showUniverses(show), &error);
    km::Player player(&show, &output, 40);
    player.armSong(0);
    player.play();
    long long last = 0, worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const long long now = km::bench::steadyNowNs();
        if (last)
            worst = std::max(worst, now - last - kTickMs * 1000000LL);
        last = now;
        player.tick();
    });
    QTimer offer;
    offer.setInterval(reofferMs);
    QObject::connect(&offer, &QTimer::timeout, [&controller] { controller.offerPairing(QStringLiteral("operator")); });
    tick.start();
    if (reofferMs > 0)
        offer.start();
    settle(kLatenessSeconds * 1000);
    player.stop();
    return double(worst) / 1e6;
}

void printAgainstTick(const char *name, std::vector<long long> took)
{
    if (took.empty()) {
        std::printf("%-26s no calls\n", name);
        return;
    }
    std::sort(took.begin(), took.end());
    const double p50 = double(km::bench::percentileOf(took, 50)) / 1000.0;
    const double p99 = double(km::bench::percentileOf(took, 99)) / 1000.0;
    const double tick = g_nsTick / 1000.0;
    std::printf("%-26s %4zu calls  p50 %8.1f us  p99 %8.1f us   (%.0fx and %.0fx one player tick)\n", name,
                took.size(), p50, p99, tick > 0 ? p50 / tick : 0.0, tick > 0 ? p99 / tick : 0.0);
}

void measurePanelCalls(bool busy)
{
    std::vector<long long> offers, pins, revokes, revokeAlls;
    double quiet = 0, reoffering = 0;
    long long answers = 0;
    {
        PanelRig rig;
        if (!rig.start(busy)) {
            std::printf("the LAN remote did not start for the panel calls\n");
            return;
        }
        km::ui::StageAppController &controller = rig.controller;
        offers = timeCalls([&controller] { controller.offerPairing(QStringLiteral("operator")); });
        pins = timeCalls([&controller] { controller.newPin(); });
        quiet = worstTickLatenessMs(controller, 0);
        reoffering = worstTickLatenessMs(controller, kReofferEveryMs);
        answers = rig.load ? rig.load->answers() : 0;
    }
    for (int round = 0; round < kRevokeRounds; ++round) {
        for (const bool all : {false, true}) {
            PanelRig rig;
            if (!rig.start(busy))
                return;
            const long long start = km::bench::steadyNowNs();
            if (all)
                rig.controller.revokeAllDevices();
            else
                rig.controller.revokeDevice(benchDevice(0));
            (all ? revokeAlls : revokes).push_back(km::bench::steadyNowNs() - start);
        }
    }
    if (busy)
        std::printf("\npanel calls with %d signed sockets busy (a ping each %d ms each; %lld answers in the first "
                    "rig), one player tick %.1f us:\n", kRegistryDevices, kPingEveryMs, answers, g_nsTick / 1000.0);
    else
        std::printf("\npanel calls with the LAN remote idle (%d devices registered), one player tick %.1f us:\n",
                    kRegistryDevices, g_nsTick / 1000.0);
    printAgainstTick("offerPairing with its PNG", offers);
    printAgainstTick("newPin", pins);
    printAgainstTick("revokeDevice", revokes);
    printAgainstTick("revokeAllDevices", revokeAlls);
    std::printf("worst lateness of a %d ms tick over %d s: %.1f ms without re-offers, %.1f ms with a re-offer every "
                "%d ms\n", kTickMs, kLatenessSeconds, quiet, reoffering, kReofferEveryMs);
}


} // namespace

// From a file of the show going to the FILES row saying so, on the show of 1,000 files, the
// file put back between tries; beside the looks' spacing.
void measureFilesTurnover()
{
    constexpr int kTries = 5;
    const Fixture &made = fixture();
    const QString gone = QDir(made.loaded.folder).filePath(QStringLiteral("clips/s0-0.mp4"));
    km::ui::StageAppController controller;
    controller.attach(made.wiring);
    const auto headline = [&] {
        for (const QVariant &row : controller.showCheck()) {
            if (row.toMap().value(QStringLiteral("key")).toString() == QLatin1String("assets"))
                return row.toMap().value(QStringLiteral("headline")).toString();
        }
        return QString();
    };
    std::vector<long long> took;
    for (int i = 0; i < kTries; ++i) {
        settle(2 * km::ui::StageAppController::kCheckMs);
        QElapsedTimer clock;
        clock.start();
        QFile::remove(gone);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (headline() == QLatin1String("1 missing") || clock.elapsed() > 20000)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        took.push_back(headline() == QLatin1String("1 missing") ? clock.nsecsElapsed() : -1);
        touch(gone);
        settle(2 * km::ui::StageAppController::kCheckMs);
    }
    std::sort(took.begin(), took.end());
    std::printf("\nFILES turned over after a file of the 1,000 went: best %.0f ms, worst %.0f ms (-1: not in 20 s); "
                "goal the looks' spacing, the larger of one check (%d ms) and 100 looks (%.0f ms here)\n",
                double(took.front()) / 1e6, double(took.back()) / 1e6, km::ui::StageAppController::kCheckMs,
                g_nsProbe * 100 / 1e6);
}

// The controller's calls on hosts that were made and never started, as a player without a
// stage app makes them: they answer empty at once, against one 40 Hz tick.
void BM_CallsOnHostsThatDoNotRun(benchmark::State &state)
{
    struct {
        km::StageHost stage;
        km::StageInputHost input;
        km::StageControlHost control;
    } idle;
    const QString row = QStringLiteral("page:vote"), device = QStringLiteral("dev-0001");
    for (auto _ : state) {
        km::ui::StageAppController controller;
        controller.attach(km::ui::StageAppWiring {.stageHost = &idle.stage, .controlHost = &idle.control,
                                                  .inputHost = &idle.input});
        controller.beginLearn(row);
        controller.resetLearn(row);
        controller.resetAllLearn();
        for (const bool open : {true, false}) {
            controller.setPairingOpen(open);
            controller.reofferPairing();
            controller.newPin();
        }
        controller.renameDevice(device, QStringLiteral("X"));
        controller.revokeDevice(device);
        controller.revokeAllDevices();
        benchmark::DoNotOptimize(controller.showCheck());
    }
    state.counters["tick_us"] = 25000;
}
BENCHMARK(BM_CallsOnHostsThatDoNotRun)->Unit(benchmark::kMicrosecond);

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
    measureFilesTurnover();
    if (isolated) {
        measureBusyHosts();
        measurePanelCalls(false);
        measurePanelCalls(true);
    }
    else
        std::printf("no network namespace here: the busy-host figures are left out\n");
    return 0;
}
