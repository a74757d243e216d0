// The LAN remote's WebSocket and pairing costs: one whole PIN pairing (the player's hello and
// finish, and the phone's half with the same primitives) beside one bare crypto_scalarmult;
// and one bus event of 1 KiB, 16 KiB and 64 KiB fanned out by the real server on its own
// thread to 16 verified sockets, its CPU on that thread and the latency until the last socket
// has it, beside one toCompactJson of the same event.

#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagedevices.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagemetatypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Two Google Benchmark loops run first and leave their mean times in globals, from which main
// prints the pairing cost as a multiple of one scalar multiplication. The fan-out then runs
// outside the framework and prints a line for each event size. In it the server lives on its own
// thread and is reached by invoked calls, while the client sockets and their counters stay on the
// main thread, which has to keep pumping events for them to connect or receive. main sets up the
// application, the meta types and libsodium before any of this.
const QString kSecret = QStringLiteral("SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS");
// The framework may call a benchmark several times with growing iteration counts; each call
// overwrites its figure, so the last one stands. A benchmark left out by a filter leaves 0, which
// is why main guards its division.
double g_nsPairing = 0, g_nsScalarMult = 0;

// The callable must run the whole state loop itself, because iterations() is read after it. For
// example, 5,000,000 ns over 20 iterations gives 250,000 ns; no iterations give 0 instead of a
// division by zero.
template <typename Loop> double nsPerIteration(benchmark::State &state, Loop loop)
{
    const auto start = std::chrono::steady_clock::now();
    loop();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() ? ns / double(state.iterations()) : 0.0;
}

void BM_WholePinPairing(benchmark::State &state)
{
    km::StageDeviceRegistry registry;
    registry.load(QString(), 1000);
    // A made-up clock that moves by one each round, so the timestamps and the number passed to
    // pinFinish differ between rounds without reading the real time.
    qint64 now = 1000;
    g_nsPairing = nsPerIteration(state, [&] {
        for (auto _ : state) {
            // A PIN of its own each round, so neither its age nor the try limits bite. Then the
            // phone's key pair, hello, proof, finish, and the phone's check and unwrap.
            registry.newPin(now);
            const QByteArray phoneKey = km::newPrivateKey();
            const km::StagePinHello hello = registry.pinHello(
                QString::fromLatin1(km::base64UrlEncode(km::x25519PublicKey(phoneKey))), now);
            const QByteArray nonce = km::base64UrlDecode(hello.nonceText);
            // The phone's second X25519 operation, after deriving its public key for the hello, so
            // its half alone accounts for two multiplications of the ratio printed at the end.
            const QByteArray shared = km::x25519Shared(phoneKey, km::base64UrlDecode(hello.serverPublicKey));
            const QByteArray pinKey = km::hkdfSha256(shared, nonce, "kmstage1-pin", 32);
            // The "client" prefix here and "server" in the tag below keep the two proofs distinct,
            // although both use the same key and nonce.
            const QString proof = QString::fromLatin1(km::hmacSha256(pinKey, "client" + nonce + registry.pin.toUtf8()).toHex());
            const km::StagePinResult result =
                registry.pinFinish(hello.nonceText, proof, QStringLiteral("Bench"), QString(), QString::number(now), now);
            const QString tag = QString::fromLatin1(
                km::hmacSha256(pinKey, "server" + nonce + result.secretWrapped.toLatin1()).toHex());
            benchmark::DoNotOptimize(km::equalConstantTime(tag, result.tag));
            benchmark::DoNotOptimize(km::hkdfSha256(shared, nonce, "kmstage1-wrap", 43));
            ++now;
            // Keeps the registry from growing with the iteration count, which would make the mean
            // depend on how long the benchmark ran. The clearing is inside the timed loop, so its
            // cost is spread over the rounds.
            if (registry.deviceCount() >= 16)
                registry.revokeAll();
        }
    });
}
BENCHMARK(BM_WholePinPairing);

void BM_BareScalarMult(benchmark::State &state)
{
    unsigned char secret[32], point[32], out[32];
    randombytes_buf(secret, sizeof secret);
    crypto_scalarmult_base(point, secret);
    // The secret is drawn again after the point was made from the first one, so the loop
    // multiplies another key pair's public point, as a real exchange does.
    randombytes_buf(secret, sizeof secret);
    g_nsScalarMult = nsPerIteration(state, [&] {
        for (auto _ : state) {
            benchmark::DoNotOptimize(crypto_scalarmult(out, secret, point));
        }
    });
}
BENCHMARK(BM_BareScalarMult);

// Counts only CPU time of the calling thread, so both readings of a difference must be taken on
// the same thread; time spent blocked is left out. For example, 2 s and 5 ns give 2,000,000,005.
qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// bytes is the length of the notes text alone, so the encoded event is somewhat larger. The letter
// n needs no JSON escaping, so 1024 characters stay 1024 bytes.
km::StageJson eventOfSize(int bytes)
{
    km::StageJson patch = km::StageJson::makeObject();
    patch.insert(QStringLiteral("notes"), QString(bytes, QLatin1Char('n')));
    km::StageJson event = km::StageJson::makeObject();
    event.insert(QStringLiteral("v"), km::StageJson(qint64(1)));
    event.insert(QStringLiteral("t"), QStringLiteral("evt"));
    event.insert(QStringLiteral("evt"), QStringLiteral("state"));
    event.insert(QStringLiteral("rev"), km::StageJson(qint64(7)));
    event.insert(QStringLiteral("patch"), patch);
    return event;
}

void runFanOut()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("stage-devices.json")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray devices = "{\"v\":1,\"player_id\":\"plr-0001\",\"devices\":[";
    // The id is the hexadecimal of d + 0x100 followed by a 0: d = 0 gives dev-1000 and d = 10
    // gives dev-10A0. The sockets below rebuild their ids by the same rule, and the two must
    // match.
    for (int d = 0; d < 16; ++d)
        devices += (d ? "," : "") + QByteArray("{\"device_id\":\"dev-") + QByteArray::number(d + 0x100, 16).toUpper()
            + "0\",\"name\":\"bench\",\"role\":\"operator\",\"secret\":\"" + kSecret.toLatin1() + "\",\"counter\":0}";
    file.write(devices + "]}");
    file.close();

    QThread serverThread;
    auto *server = new km::StageControlServer;
    // A QObject can only be moved while it has no parent, and from the thread it lives on. From
    // here on the server is called through invokeMethod, so its work runs on serverThread.
    server->moveToThread(&serverThread);
    serverThread.start();
    km::StageControlSetup setup;
    setup.stateFolder = dir.path();
    setup.port = 17891;
    int port = 0;
    // Blocking makes it sound to capture port and setup by reference and to read port right after.
    // A failed start leaves port at 0, and no socket is then opened.
    QMetaObject::invokeMethod(server, [&] { port = server->start(setup) ? server->boundPort() : 0; },
                              Qt::BlockingQueuedConnection);
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    // One counter per socket, changed by handlers that run inside processEvents on this thread, so
    // plain ints need no lock.
    std::vector<int> heard(16, 0);
    for (int d = 0; d < 16 && port; ++d) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&heard, d](const QString &) { ++heard[d]; });
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("kmstage1")});
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)), options);
        // One 3 s budget covers both the connection and the answer to the ping.
        QElapsedTimer wait;
        wait.start();
        while (socket->state() != QAbstractSocket::ConnectedState && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One signed ping makes the socket its device's; its pong says so.
        const QString device = QStringLiteral("dev-%1").arg(QString::number(d + 0x100, 16).toUpper() + QLatin1Char('0'));
        const QByteArray body = "{\"cmd\":\"ping\",\"nonce\":\"x\"}";
        // The signature covers the raw body bytes and the counter 1, so the message must carry the
        // same counter. The body travels as an escaped JSON string, which parses back to exactly
        // the signed bytes.
        const QString sig = km::hmacSha256Hex(kSecret, km::canonicalWs(device, 1, body));
        socket->sendTextMessage(QStringLiteral("{\"v\":1,\"t\":\"cmd\",\"dev\":\"%1\",\"ctr\":1,\"body\":%2,\"sig\":\"%3\"}")
                                    .arg(device, QString::fromUtf8(km::StageJson(QString::fromUtf8(body)).toCompactJson()), sig));
        while (heard[d] == 0 && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sockets.push_back(std::move(socket));
    }
    for (int size : {1024, 16 * 1024, 64 * 1024}) {
        const km::StageJson event = eventOfSize(size);
        const int rounds = 200;
        const auto encodeStart = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            benchmark::DoNotOptimize(event.toCompactJson());
        const double encodeNs =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - encodeStart).count() / rounds;
        std::vector<double> latencies;
        // Added to on the server thread and read on this one, hence atomic.
        std::atomic<qint64> cpu {0};
        for (int i = 0; i < rounds; ++i) {
            // Cleared before the event is posted, so a nonzero counter means a message arrived in
            // this round.
            std::fill(heard.begin(), heard.end(), 0);
            const auto start = std::chrono::steady_clock::now();
            // Queued, not blocking: this thread goes straight on to pump the sockets, so the
            // latency includes the hop to the server thread and the reading of all 16 messages.
            QMetaObject::invokeMethod(
                server,
                [server, event, &cpu] {
                    // Only CPU time spent inside onStageEvent is counted; work the server's event
                    // loop does after it returns is not.
                    const qint64 before = threadCpuNs();
                    server->onStageEvent(event);
                    cpu += threadCpuNs() - before;
                },
                Qt::QueuedConnection);
            QElapsedTimer wait;
            wait.start();
            while (std::count(heard.begin(), heard.end(), 0) > 0 && wait.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        // Sorted so that percentiles are plain indexes: with 200 samples p50 is index 100 and p99
        // is index 198, the second slowest. A round that times out stays in as about 3 s.
        std::sort(latencies.begin(), latencies.end());
        const double cpuNs = double(cpu.load()) / rounds;
        std::printf("fan-out of a %d KiB event to 16 sockets: server CPU %.1f us per event, latency to the last "
                    "socket p50 %.0f us p99 %.0f us; one toCompactJson %.1f us: CPU %.1fx toCompactJson\n",
                    size / 1024, cpuNs / 1000, latencies[latencies.size() / 2],
                    latencies[size_t(double(latencies.size()) * 0.99)], encodeNs / 1000,
                    encodeNs > 0 ? cpuNs / encodeNs : 0.0);
    }
    // The handlers hold a reference to heard, which is declared after sockets and would be
    // destroyed before them, so the sockets go first.
    sockets.clear();
    // The server is deleted on the thread it lives on, and while that thread's event loop still
    // runs; after quit the blocking call would never be served.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // A QThread must have finished before it is destroyed at the end of this function.
    serverThread.wait();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    km::registerStageMetaTypes();
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nwhole PIN pairing %.0f us, bare crypto_scalarmult %.0f us: %.1fx\n", g_nsPairing / 1000,
                g_nsScalarMult / 1000, g_nsScalarMult > 0 ? g_nsPairing / g_nsScalarMult : 0.0);
    runFanOut();
    return 0;
}
