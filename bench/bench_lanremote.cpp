// The LAN remote's costs: one signed request's check (its signed text, HMAC and comparison)
// beside libsodium's HMAC-SHA256 of the same bytes; the HTTP parser on a GET, a 1 KiB POST and
// 100 pipelined requests beside a bare scan for the blank lines; and round trips through the
// real server on its own thread from 16 keep-alive connections at once (GET /health and a
// signed POST /api/cmd acknowledged by a stand-in bus), with their p50 and p99.

#include "stage/remote/httpcodec.h"
#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagebus.h"
#include "stage/stagecommand.h"
#include "stage/stagemetatypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sets the cost of checking and parsing requests against bare baselines, then measures whole round
// trips over loopback sockets. The benchmarks run first and leave their nanoseconds per iteration
// in the g_ns globals, from which main prints ratios. After that runServerRoundTrips writes a
// device file, starts a server and an acknowledging bus on two threads, and lets 16 client threads
// send requests over one connection each. The signing secret is shared by the check benchmarks,
// the device file and the clients, so a change here reaches all of them together.
const QString kSecret = QStringLiteral("SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS");
const QByteArray kCommand = "{\"v\":1,\"cmd\":\"page\",\"page\":\"intro\",\"id\":\"c1\"}";

// Each stays 0 when its benchmark is filtered out, and main then prints a ratio of 0 instead of
// dividing by zero. The arrays use the benchmark argument as index: 0 for the GET, 1 for the POST,
// 2 for the pipelined GETs.
double g_nsCheck = 0, g_nsSodium = 0, g_nsParse[3] = {}, g_nsScan[3] = {};

// Takes the time around the whole loop and divides by the iteration count once the loop has ended.
// The library may call a benchmark several times with growing counts; each call overwrites its
// global, so the last one stands.
template <typename Loop> double nsPerIteration(benchmark::State &state, Loop loop)
{
    const auto start = std::chrono::steady_clock::now();
    loop();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() ? ns / double(state.iterations()) : 0.0;
}

QByteArray signature(const QByteArray &text)
{
    return km::hmacSha256Hex(kSecret, text).toLatin1();
}

void BM_SignedCheck(benchmark::State &state)
{
    const QByteArray sent = signature(km::canonicalHttp("POST", "/api/cmd", QStringLiteral("dev-0001"), 42, kCommand));
    g_nsCheck = nsPerIteration(state, [&] {
        for (auto _ : state) {
            // The signed text is rebuilt in each pass because that is part of one check, while the
            // signature to compare with was made before the timing began.
            const QByteArray text = km::canonicalHttp("POST", "/api/cmd", QStringLiteral("dev-0001"), 42, kCommand);
            benchmark::DoNotOptimize(
                km::equalConstantTime(km::hmacSha256Hex(kSecret, text), QString::fromLatin1(sent)));
        }
    });
}
BENCHMARK(BM_SignedCheck);

void BM_SodiumHmac(benchmark::State &state)
{
    const QByteArray text = km::canonicalHttp("POST", "/api/cmd", QStringLiteral("dev-0001"), 42, kCommand);
    // Key and text are converted outside the loop, so only the HMAC itself is timed.
    const QByteArray key = kSecret.toUtf8();
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    g_nsSodium = nsPerIteration(state, [&] {
        for (auto _ : state) {
            crypto_auth_hmacsha256_state h;
            crypto_auth_hmacsha256_init(&h, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size()));
            crypto_auth_hmacsha256_update(&h, reinterpret_cast<const unsigned char *>(text.constData()),
                                          quint64(text.size()));
            crypto_auth_hmacsha256_final(&h, mac);
            benchmark::DoNotOptimize(mac);
        }
    });
}
BENCHMARK(BM_SodiumHmac);

QByteArray requestBytes(int which)
{
    const QByteArray get = "GET /api/state HTTP/1.1\r\nHost: 192.168.1.20:7781\r\nUser-Agent: Mozilla/5.0\r\n"
                           "Accept: */*\r\nX-Km-Dev: dev-0001\r\nX-Km-Ctr: 42\r\nX-Km-Sig: "
        + QByteArray(64, 'a') + "\r\n\r\n";
    if (which == 0)
        return get;
    // Content-Length has to equal the 1024 body bytes, or the parse loop would not consume exactly
    // one request.
    const QByteArray post = "POST /api/cmd HTTP/1.1\r\nHost: 192.168.1.20:7781\r\nContent-Type: application/json\r\n"
                            "Content-Length: 1024\r\n\r\n"
        + QByteArray(1024, 'x');
    if (which == 1)
        return post;
    QByteArray many;
    for (int i = 0; i < 100; ++i)
        many += get;
    return many;
}

void BM_Parse(benchmark::State &state)
{
    const int which = int(state.range(0));
    const QByteArray bytes = requestBytes(which);
    g_nsParse[which] = nsPerIteration(state, [&] {
        for (auto _ : state) {
            QByteArray buffer = bytes;
            int offset = 0;
            while (offset < buffer.size()) {
                km::HttpRequest request;
                int consumed = 0;
                // After the first request, mid copies the remaining bytes, so for the 100
                // pipelined GETs the figure includes 99 such copies, each one request shorter than
                // the last.
                if (km::parseHttpRequest(offset == 0 ? buffer : buffer.mid(offset), &request, &consumed)
                    != km::HttpVerdict::Ok)
                    break;
                offset += consumed;
                benchmark::DoNotOptimize(request);
            }
        }
    });
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Arg(2);

void BM_ScanForBlankLines(benchmark::State &state)
{
    const int which = int(state.range(0));
    const QByteArray bytes = requestBytes(which);
    g_nsScan[which] = nsPerIteration(state, [&] {
        for (auto _ : state) {
            qsizetype at = 0;
            int found = 0;
            while ((at = bytes.indexOf("\r\n\r\n", at)) >= 0) {
                // Steps past the four bytes just found; without it indexOf would return the same
                // position forever.
                at += 4;
                ++found;
            }
            benchmark::DoNotOptimize(found);
        }
    });
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ScanForBlankLines)->Arg(0)->Arg(1)->Arg(2);

} // namespace

// Answers every command at once, like a bus with nothing else to do. The server connects to
// the real bus's signals and calls its slots by name, which these stand in for.
class AckingBus : public km::StageBus {
    Q_OBJECT
public slots:
    void submit(km::StageCommand command)
    {
        km::StageJson ack = km::StageJson::makeObject();
        ack.insert(QStringLiteral("evt"), QStringLiteral("ack"));
        ack.insert(QStringLiteral("id"), command.id);
        ack.insert(QStringLiteral("ok"), km::StageJson(true));
        emit stageEvent(ack);
    }
    // Empty, but the names and parameter types must stay, since a call by name finds a slot only
    // if both match.
    void requestSnapshot(qulonglong) {}
    void requestHealth(qulonglong) {}
    void noteRemote(bool, int, int, int, QStringList) {}
};

namespace {

// One keep-alive connection's round trips, in microseconds.
std::vector<double> roundTrips(int port, int device, bool signedCommand, int count)
{
    std::vector<double> out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Switches off Nagle's algorithm, so small requests leave at once and delayed sending does not
    // distort the times.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return out;
    }
    // Device 10 becomes dev-000A: toUpper raises the hex digits but also the prefix, which replace
    // then lowers again. The result must match the ids that runServerRoundTrips writes.
    const QString id = QStringLiteral("dev-%1").arg(device, 4, 16, QLatin1Char('0')).toUpper().replace("DEV", "dev");
    char buffer[65536];
    for (int i = 0; i < count; ++i) {
        QByteArray request;
        if (signedCommand) {
            const QByteArray body = "{\"v\":1,\"cmd\":\"ping\",\"id\":\"d" + QByteArray::number(device) + "-"
                + QByteArray::number(i) + "\"}";
            // Starts one above the 0 stored in the device file and rises by one per request. Each
            // device goes through this sequence once, since only the second measurement is signed.
            const qint64 counter = i + 1;
            request = "POST /api/cmd HTTP/1.1\r\nX-Km-Dev: " + id.toLatin1() + "\r\nX-Km-Ctr: "
                + QByteArray::number(counter) + "\r\nX-Km-Sig: "
                + signature(km::canonicalHttp("POST", "/api/cmd", id, counter, body))
                + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        } else {
            request = "GET /health HTTP/1.1\r\n\r\n";
        }
        const auto start = std::chrono::steady_clock::now();
        if (::send(fd, request.constData(), size_t(request.size()), 0) != request.size())
            break;
        QByteArray reply;
        qsizetype end = -1;
        int length = -1;
        // TCP may split the reply anywhere, so this reads until the headers and the whole body are
        // in. The blank line begins at end: with end = 80 and a length of 15, the reply is
        // complete at 80 + 4 + 15 = 99 bytes.
        while (length < 0 || reply.size() < end + 4 + length) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            reply.append(buffer, got);
            if (length < 0 && (end = reply.indexOf("\r\n\r\n")) >= 0) {
                const qsizetype at = reply.indexOf("Content-Length: ");
                length = reply.mid(at + 16, reply.indexOf('\r', at) - at - 16).toInt();
            }
        }
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // Under the server's 100 requests a second per connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(11));
    }
    ::close(fd);
    return out;
}

void measureRoundTrips(int port, bool signedCommand)
{
    // One slot per thread, sized up front: each thread writes only its own slot, so no lock is
    // needed, and the slots are read after the joins.
    std::vector<std::vector<double>> perThread(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] { perThread[t] = roundTrips(port, t, signedCommand, 400); });
    for (std::thread &t : threads)
        t.join();
    std::vector<double> all;
    for (const auto &list : perThread)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) {
        std::printf("round trips: none\n");
        return;
    }
    // With all 16 * 400 = 6400 samples, p50 is index 3200 and p99 is index 6336 of the sorted
    // list.
    std::printf("%s on 16 keep-alive connections: %zu round trips, p50 %.0f us, p99 %.0f us\n",
                signedCommand ? "signed POST /api/cmd" : "GET /health", all.size(), all[all.size() / 2],
                all[size_t(double(all.size()) * 0.99)]);
}

void runServerRoundTrips()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("stage-devices.json")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray devices = "{\"v\":1,\"player_id\":\"plr-0001\",\"devices\":[";
    for (int d = 0; d < 16; ++d) {
        devices += (d ? "," : "") + QByteArray("{\"device_id\":\"dev-")
            + QByteArray::number(d, 16).rightJustified(4, '0').toUpper() + "\",\"name\":\"bench\",\"role\":\"operator\","
            + "\"secret\":\"" + kSecret.toLatin1() + "\",\"counter\":0}";
    }
    file.write(devices + "]}");
    file.close();

    QThread serverThread;
    QThread busThread;
    auto *server = new km::StageControlServer;
    auto *bus = new AckingBus;
    server->moveToThread(&serverThread);
    bus->moveToThread(&busThread);
    serverThread.start();
    busThread.start();
    km::StageControlSetup setup;
    setup.stateFolder = dir.path();
    setup.port = 17781;
    int port = 0;
    // Runs on the server's thread while this one blocks until it ends, so setup and port can be
    // captured by reference. It needs serverThread already running; otherwise the call would never
    // return.
    QMetaObject::invokeMethod(
        server,
        [&] {
            if (server->start(setup))
                server->attachBus(bus);
            port = server->boundPort();
        },
        Qt::BlockingQueuedConnection);
    if (port) {
        measureRoundTrips(port, false);
        measureRoundTrips(port, true);
    }
    // Each object is deleted on its own thread while that thread's event loop still runs, the
    // server before the bus it was attached to. The threads are stopped and joined only
    // afterwards, as destroying a running QThread aborts the program.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(bus, [bus] { delete bus; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    busThread.quit();
    serverThread.wait();
    busThread.wait();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    km::registerStageMetaTypes();
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nsigned check %.0f ns, libsodium HMAC of the same bytes %.0f ns: %.2fx\n", g_nsCheck, g_nsSodium,
                g_nsSodium > 0 ? g_nsCheck / g_nsSodium : 0.0);
    const char *names[] = {"GET", "1 KiB POST", "100 pipelined GETs"};
    for (int i = 0; i < 3; ++i)
        std::printf("parse %s %.0f ns, bare blank-line scan %.0f ns: %.1fx\n", names[i], g_nsParse[i], g_nsScan[i],
                    g_nsScan[i] > 0 ? g_nsParse[i] / g_nsScan[i] : 0.0);
    // Runs after the benchmarks, so the server and client threads do not disturb their timings.
    runServerRoundTrips();
    return 0;
}

#include "bench_lanremote.moc"
