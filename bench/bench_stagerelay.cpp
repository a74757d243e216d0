// The cloud relay's costs, against the scriptable test relay (tests/peers/test_relay.py) on
// loopback: the latency from a command submitted to the stage bus to its "page" event arriving
// on the relay's socket, p50 and p99 over 1000 events, and how long the player's shutdown takes
// against a relay that never answers the session's close. Both clocks are CLOCK_MONOTONIC
// (steady_clock here, time.monotonic in the relay). Needs /usr/bin/python3 with aiohttp.

#include "stage/relayprotocol.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagecommand.h"
#include "stage/stagehost.h"
#include "stage/stagemetatypes.h"
#include "stage/stagerelayclient.h"
#include "stage/stagerelayhost.h"

#include "show/show.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEvents = 1000;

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

    std::vector<double> latencyUs;
    const QJsonArray frames = control(network, port, QStringLiteral("log")).value(QStringLiteral("frames")).toArray();
    for (const QJsonValue &value : frames) {
        const QJsonObject entry = value.toObject();
        const QJsonObject frame = entry.value(QStringLiteral("frame")).toObject();
        if (frame.value(QStringLiteral("evt")).toString() != QLatin1String("page"))
            continue;
        const int i = frame.value(QStringLiteral("args")).toObject().value(QStringLiteral("i")).toInt(-1);
        if (i >= 0 && i < kEvents)
            latencyUs.push_back((entry.value(QStringLiteral("t")).toDouble() - sent[size_t(i)]) * 1e6);
    }
    std::sort(latencyUs.begin(), latencyUs.end());
    if (latencyUs.empty()) {
        std::printf("no page events reached the relay\n");
    } else {
        std::printf("bus event to the relay's socket: %zu of %d events, p50 %.0f us, p99 %.0f us\n", latencyUs.size(),
                    kEvents, latencyUs[latencyUs.size() / 2], latencyUs[std::min(latencyUs.size() - 1,
                                                                                 latencyUs.size() * 99 / 100)]);
    }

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
