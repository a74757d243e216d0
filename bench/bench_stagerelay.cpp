// The cloud relay's costs, against the scriptable test relay (tests/peers/test_relay.py) on
// loopback: the latency from a command submitted to the stage bus to its "page" event arriving
// on the relay's socket, and beside it the latency of the same event to one verified LAN
// remote (a paired device's WebSocket in this process, on loopback), p50 and p99 of each over
// 1000 events and their ratio; then how long the player's shutdown takes against a relay that
// never answers the session's close. All clocks are CLOCK_MONOTONIC (steady_clock here,
// time.monotonic in the relay). Needs /usr/bin/python3 with aiohttp. The LAN remote listens on
// every interface while it runs, so run this inside its own network namespace:
//   unshare -rn sh -c 'ip link set lo up && build-bench/bench/bench_stagerelay'

#include "latency.h"

#include "stage/relayprotocol.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagecommand.h"
#include "stage/stagehost.h"
#include "stage/stagemetatypes.h"
#include "stage/stagerelayclient.h"
#include "stage/stagerelayhost.h"

#include "show/show.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEvents = 1000;
const QString kDevice = QStringLiteral("dev-0B01");
const QString kSecret = QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QJsonObject control(QNetworkAccessManager &network, int port, const QString &what, const QJsonObject &body = {})
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/_ctl/%2").arg(port).arg(what)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = what == QLatin1String("log") ? network.get(request)
                                                         : network.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// One paired operator device, so that the LAN remote has someone to verify.
bool seedDevice(const QString &folder)
{
    QDir().mkpath(folder);
    const QJsonObject device{{"device_id", kDevice}, {"name", "Bench phone"}, {"role", "operator"},
                             {"secret", kSecret}, {"counter", 0}, {"paired_ms", 0}};
    QFile file(folder + QStringLiteral("/stage-devices.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject registry{{"v", 1}, {"player_id", "plr-0001"}, {"devices", QJsonArray{device}}};
    return file.write(QJsonDocument(registry).toJson()) > 0;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The paired device's WebSocket on the main thread: verified by a signed hello, then stamps
// every "page" event it hears with the moment it arrived.
class LanPhone {
public:
    explicit LanPhone(std::vector<double> *heardAt) : m_heardAt(heardAt)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const double at = nowSeconds();
            const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString kind = event.value(QStringLiteral("evt")).toString();
            if (kind == QLatin1String("snapshot"))
                m_verified = true;
            if (kind != QLatin1String("page"))
                return;
            const int i = event.value(QStringLiteral("args")).toObject().value(QStringLiteral("i")).toInt(-1);
            if (i >= 0 && size_t(i) < m_heardAt->size() && (*m_heardAt)[size_t(i)] < 0)
                (*m_heardAt)[size_t(i)] = at;
        });
    }

    // True once the hello was answered with a snapshot: from then on it hears the bus.
    bool connectAndVerify(int port)
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QString::fromLatin1(km::kStageProtocol)});
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)), options);
        for (int i = 0; i < 300 && m_socket.state() != QAbstractSocket::ConnectedState; ++i)
            waitMs(10);
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        const QByteArray body = R"({"v":1,"cmd":"hello","id":"b1","role":"operator"})";
        const qint64 counter = 1;
        const QJsonObject frame{{"v", 1}, {"t", "cmd"}, {"dev", kDevice}, {"ctr", counter},
                                {"body", QString::fromUtf8(body)},
                                {"sig", km::hmacSha256Hex(kSecret, km::canonicalWs(kDevice, counter, body))}};
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        for (int i = 0; i < 300 && !m_verified; ++i)
            waitMs(10);
        return m_verified;
    }

    void close() { m_socket.close(); }

private:
    QWebSocket m_socket;
    std::vector<double> *m_heardAt;
    bool m_verified = false;
};

// p50 and p99 in microseconds of the answered entries (at >= 0) of heardAt - sent.
struct Spread {
    size_t count = 0;
    double p50 = 0;
    double p99 = 0;
};

Spread spreadOf(const std::vector<double> &sent, const std::vector<double> &heardAt)
{
    std::vector<double> latencyUs;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (heardAt[i] >= 0)
            latencyUs.push_back((heardAt[i] - sent[i]) * 1e6);
    }
    Spread spread;
    spread.count = latencyUs.size();
    if (latencyUs.empty())
        return spread;
    std::sort(latencyUs.begin(), latencyUs.end());
    spread.p50 = km::bench::percentileOf(latencyUs, 50);
    spread.p99 = km::bench::percentileOf(latencyUs, 99);
    return spread;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace km;
    QCoreApplication app(argc, argv);
    registerStageMetaTypes();

    QProcess relay;
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(KM_SOURCE_DIR "/tests/peers/test_relay.py"), QStringLiteral("0"), QStringLiteral("0")});
    relay.waitForReadyRead(10000);
    const QList<QByteArray> words = relay.readLine().trimmed().split(' ');
    if (words.size() != 3) {
        std::printf("the test relay did not start (python3-aiohttp missing?)\n");
        return 1;
    }
    const int port = words[1].toInt();
    QNetworkAccessManager network;

    QTemporaryDir dir;
    StageBusSetup busSetup;
    busSetup.app.present = true;
    busSetup.app.usable = true;
    busSetup.app.id = QStringLiteral("bench");
    busSetup.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
    busSetup.stateFolder = dir.path();
    const Show show;
    StageHost stage;
    stage.start(busSetup, &show);
    StageBus *bus = stage.bus();
    // Time runs fast for the bus's rate limits, so that every event is one the bus let through.
    auto fakeMs = std::make_shared<std::atomic<qint64>>(1'000'000);
    QMetaObject::invokeMethod(
        bus, [bus, fakeMs] { bus->setRateClockForTesting([fakeMs] { return fakeMs->fetch_add(1000); }); },
        Qt::BlockingQueuedConnection);

    StageControlSetup lanSetup;
    lanSetup.stateFolder = dir.filePath(QStringLiteral("remote"));
    lanSetup.sessionFolder = lanSetup.stateFolder + QStringLiteral("/session");
    lanSetup.port = freePort();
    StageControlHost lan;
    if (!seedDevice(lanSetup.stateFolder) || !lan.start(lanSetup, &stage)) {
        std::printf("the LAN remote did not start: %s\n", qPrintable(lan.lastError()));
        return 1;
    }
    std::vector<double> lanHeardAt(kEvents, -1.0);
    LanPhone phone(&lanHeardAt);
    if (!phone.connectAndVerify(lan.port())) {
        std::printf("the LAN remote's WebSocket was not verified\n");
        return 1;
    }

    StageRelaySetup setup;
    setup.mode = QStringLiteral("votes+remote");
    setup.server = QStringLiteral("http://127.0.0.1:%1").arg(port);
    setup.token = QStringLiteral("T");
    setup.sessionFolder = dir.filePath(QStringLiteral("session"));
    StageRelayHost host;
    if (!host.start(setup, &stage)) {
        std::printf("the relay did not start: %s\n", qPrintable(host.message()));
        return 1;
    }
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
        waitMs(10);
        host.onClient([&connected](StageRelayClient *client) { connected = client->socketConnected(); });
    }
    if (!connected) {
        std::printf("the cloud remote did not connect\n");
        return 1;
    }

    std::vector<double> sent(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        StageCommand command;
        command.verb = StageCommand::Page;
        command.verbText = QStringLiteral("page");
        command.source = SourcePanel;
        command.page = i % 2 ? QStringLiteral("vote") : QStringLiteral("intro");
        command.args = StageJson::makeObject();
        command.args.insert(QStringLiteral("i"), qint64(i));
        command.hasArgs = true;
        sent[size_t(i)] = nowSeconds();
        stage.submit(command);
        waitMs(2);
    }
    waitMs(1000);

    std::vector<double> relayHeardAt(kEvents, -1.0);
    const QJsonArray frames = control(network, port, QStringLiteral("log")).value(QStringLiteral("frames")).toArray();
    for (const QJsonValue &value : frames) {
        const QJsonObject entry = value.toObject();
        const QJsonObject frame = entry.value(QStringLiteral("frame")).toObject();
        if (frame.value(QStringLiteral("evt")).toString() != QLatin1String("page"))
            continue;
        const int i = frame.value(QStringLiteral("args")).toObject().value(QStringLiteral("i")).toInt(-1);
        if (i >= 0 && i < kEvents && relayHeardAt[size_t(i)] < 0)
            relayHeardAt[size_t(i)] = entry.value(QStringLiteral("t")).toDouble();
    }
    // Only events both heard, so that the two spreads and their ratio describe the same events.
    std::vector<double> relayBoth(kEvents, -1.0);
    std::vector<double> lanBoth(kEvents, -1.0);
    int heardByBoth = 0;
    for (size_t i = 0; i < size_t(kEvents); ++i) {
        if (relayHeardAt[i] >= 0 && lanHeardAt[i] >= 0) {
            relayBoth[i] = relayHeardAt[i];
            lanBoth[i] = lanHeardAt[i];
            ++heardByBoth;
        }
    }
    const Spread relayAll = spreadOf(sent, relayHeardAt);
    const Spread lanAll = spreadOf(sent, lanHeardAt);
    std::printf("events submitted: %d; heard by the relay: %zu, by the LAN remote: %zu, by both: %d\n", kEvents,
                relayAll.count, lanAll.count, heardByBoth);
    if (heardByBoth == 0) {
        std::printf("no page event reached both\n");
    } else {
        const Spread relay = spreadOf(sent, relayBoth);
        const Spread lanSpread = spreadOf(sent, lanBoth);
        std::printf("bus event to the relay's socket:     p50 %7.0f us, p99 %7.0f us\n", relay.p50, relay.p99);
        std::printf("bus event to the LAN remote's socket: p50 %7.0f us, p99 %7.0f us\n", lanSpread.p50, lanSpread.p99);
        std::printf("relay / LAN: p50 %.2f, p99 %.2f\n", relay.p50 / lanSpread.p50, relay.p99 / lanSpread.p99);
    }
    phone.close();
    lan.stop();

    control(network, port, QStringLiteral("script"),
            {{QStringLiteral("kind"), QStringLiteral("close")},
             {QStringLiteral("steps"), QJsonArray{QJsonObject{{QStringLiteral("hang"), true}}}}});
    QElapsedTimer stopping;
    stopping.start();
    host.stop();
    std::printf("relay shutdown against a relay that never answers the close: %lld ms\n",
                static_cast<long long>(stopping.elapsed()));
    stage.stop();
    relay.closeWriteChannel();
    relay.waitForFinished(3000);
    return 0;
}
