#include "kmtest.h"

#include "busrig.h"

#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagebus.h"
#include "stage/stagecommand.h"
#include "stage/stagemetatypes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <memory>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using km::StageControlServer;
using km::StageJson;

namespace {

constexpr qint64 T0 = 1'700'000'000'000;
const QString kOperatorSecret = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
const QString kBandSecret = QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");

} // namespace

// A stage bus, never opened, whose slots that the server calls by name are taken over here, so
// the test writes down what reached the bus and answers with the bus's own signals. The server
// finds these slots first, as a call by name looks in the most derived class first.
class FakeBus : public km::StageBus {
    Q_OBJECT
public:
    QList<km::StageCommand> commands;
    QList<qulonglong> snapshotTokens;
    int healthRequests = 0;
    int statusReports = 0;
    bool lastListening = false;

public slots:
    void submit(km::StageCommand command) { commands.append(command); }
    void requestSnapshot(qulonglong token) { snapshotTokens.append(token); }
    void requestHealth(qulonglong) { ++healthRequests; }
    void noteRemote(bool listening, int, int, int, QStringList)
    {
        ++statusReports;
        lastListening = listening;
    }

public:
    void ack(const QString &id, bool ok)
    {
        StageJson event = StageJson::makeObject();
        event.insert("v", StageJson(qint64(1)));
        event.insert("t", QStringLiteral("evt"));
        event.insert("evt", QStringLiteral("ack"));
        event.insert("id", id);
        event.insert("ok", StageJson(ok));
        if (!ok)
            event.insert("err", QStringLiteral("err.no_page"));
        event.insert("rev", StageJson(qint64(3)));
        emit stageEvent(event);
    }
    void snapshot(qulonglong token)
    {
        StageJson doc = StageJson::makeObject();
        doc.insert("page", QStringLiteral("intro"));
        emit snapshotReady(token, doc);
    }
};

namespace {

struct Reply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Cuts whole responses off the front of bytes; false while the first is incomplete.
bool takeReply(QByteArray *bytes, Reply *reply)
{
    const qsizetype end = bytes->indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = bytes->left(end).split('\n');
    Reply r;
    r.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        r.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    const int length = r.headers.value("content-length").toInt();
    if (bytes->size() < end + 4 + length)
        return false;
    r.body = bytes->mid(end + 4, length);
    bytes->remove(0, end + 4 + length);
    *reply = r;
    return true;
}

class Client {
public:
    // from: the loopback address the connection comes from, so that tests can play several
    // phones (everything in 127.0.0.0/8 is this machine).
    explicit Client(int port, const QString &from = QString())
    {
        if (!from.isEmpty())
            socket.bind(QHostAddress(from), 0);
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        socket.waitForConnected(2000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits up to ms for the next whole response.
    bool next(Reply *reply, int ms = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!takeReply(&pending, reply)) {
            if (timer.elapsed() > ms)
                return false;
            QTest::qWait(5);
            pending += socket.readAll();
        }
        return true;
    }
    Reply ask(const QByteArray &bytes)
    {
        send(bytes);
        Reply reply;
        next(&reply);
        return reply;
    }
    // True when the server closed the connection within ms.
    bool closedWithin(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < ms) {
            QTest::qWait(5);
            pending += socket.readAll();
        }
        return socket.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket socket;
    QByteArray pending;
};

QByteArray signedRequest(const QByteArray &method, const QByteArray &target, const QString &device,
                         const QString &secret, qint64 counter, const QByteArray &body = QByteArray(),
                         const QByteArray &counterText = QByteArray(), const QByteArray &signedTarget = QByteArray())
{
    const QString signature = km::hmacSha256Hex(
        secret, km::canonicalHttp(method, signedTarget.isEmpty() ? target : signedTarget, device, counter, body));
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: x\r\nX-Km-Dev: " + device.toLatin1()
        + "\r\nX-Km-Ctr: " + (counterText.isEmpty() ? QByteArray::number(counter) : counterText)
        + "\r\nX-Km-Sig: " + signature.toLatin1() + "\r\n";
    if (!body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return request + "\r\n" + body;
}


// A phone's WebSocket on this thread: signs its frames and keeps every event it hears.
class WsPhone {
public:
    WsPhone(int port, const QString &device, const QString &secret) : m_device(device), m_secret(secret)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            events.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("kmstage1")});
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)), options);
    }
    bool connected()
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 3000)
            QTest::qWait(5);
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QByteArray &body, qint64 counter)
    {
        const QString sig = km::hmacSha256Hex(m_secret, km::canonicalWs(m_device, counter, body));
        const QJsonObject frame{{"v", 1}, {"t", "cmd"}, {"dev", m_device}, {"ctr", counter},
                                {"body", QString::fromUtf8(body)}, {"sig", sig}};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    QStringList kinds() const
    {
        QStringList out;
        for (const QJsonObject &e : events)
            out.append(e.value("evt").toString());
        return out;
    }
    QWebSocket socket;
    QList<QJsonObject> events;

private:
    QString m_device;
    QString m_secret;
};

void seedDevices(const QString &folder)
{
    QDir().mkpath(folder);
    QJsonArray devices;
    devices.append(QJsonObject{{"device_id", "dev-0P01"}, {"name", "Front phone"}, {"role", "operator"},
                               {"secret", kOperatorSecret}, {"counter", 10}, {"paired_ms", T0}});
    devices.append(QJsonObject{{"device_id", "dev-0B01"}, {"name", "Drum tablet"}, {"role", "band"},
                               {"secret", kBandSecret}, {"counter", 0}, {"paired_ms", T0}});
    QFile file(folder + "/stage-devices.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"v", 1}, {"player_id", "plr-1234"}, {"devices", devices}}).toJson());
}

// True once the other end's kernel has acknowledged every byte written on socket, that is,
// once they wait in its receive queue, whether or not its program has read them. Runs no event
// loop, so a server on this thread reads nothing meanwhile.
bool acknowledgedWithin(QTcpSocket &socket, int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int unacknowledged = -1;
        if (::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
}

// Closes socket as a browser that is killed does: at once, with a reset rather than a goodbye.
void resetConnection(QTcpSocket &socket)
{
    const linger abrupt {1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    socket.abort();
}

// True once the kernel has taken the peer's reset on socket (its connection is closed there),
// whatever Qt knows of it yet. Runs no event loop.
bool resetReachedWithin(QTcpSocket &socket, int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        tcp_info info {};
        socklen_t size = sizeof info;
        if (::getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return false;
        if (info.tcpi_state == TCP_CLOSE)
            return true;
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
}

// A port with the nine above it free, found by listening.
int freeBasePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::Any, 0))
            continue;
        const int base = probe.serverPort();
        probe.close();
        if (base + 12 > 65535)
            continue;
        bool allFree = true;
        for (int n = 0; n < 12 && allFree; ++n) {
            QTcpServer check;
            allFree = check.listen(QHostAddress::Any, quint16(base + n));
        }
        if (allFree)
            return base;
    }
    return 0;
}

} // namespace

class TestStageControlServer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<StageControlServer> m_server;
    std::unique_ptr<FakeBus> m_bus;
    qint64 m_now = T0;

    StageControlServer &startServer(km::StageControlSetup setup = {})
    {
        m_server = std::make_unique<StageControlServer>();
        m_bus = std::make_unique<FakeBus>();
        m_server->setClockForTesting([this] { return m_now; });
        if (setup.stateFolder.isEmpty())
            setup.stateFolder = m_dir.filePath("state");
        setup.sessionFolder = setup.stateFolder + "/session";
        setup.port = freeBasePort();
        setup.name = QStringLiteral("Main Stage");
        setup.show = QStringLiteral("stage-app");
        setup.appId = QStringLiteral("quiz");
        if (setup.webRoot == QLatin1String(":/remote"))
            setup.webRoot = m_dir.filePath("web");
        [&] { QVERIFY(m_server->start(setup)); }();
        m_server->attachBus(m_bus.get());
        return *m_server;
    }
    int port() const { return m_server->boundPort(); }
    // True once the server has read every byte sent to it before this call: a request on a
    // connection of its own is answered in a later turn of the event loop than the one that
    // found those bytes waiting, and the connection is then closed again. Needs a free slot.
    bool serverHasReadAllSent()
    {
        const int before = m_server->connectionCount();
        {
            Client probe(port(), QStringLiteral("127.0.0.9"));
            if (probe.ask("GET /health HTTP/1.1\r\n\r\n").status != 200)
                return false;
        }
        return QTest::qWaitFor([&] { return m_server->connectionCount() == before; });
    }

private slots:
    void initTestCase() { km::registerStageMetaTypes(); }

    void init()
    {
        m_now = T0;
        QDir(m_dir.filePath("state")).removeRecursively();
        QDir(m_dir.filePath("web")).removeRecursively();
        seedDevices(m_dir.filePath("state"));
    }

    void cleanup()
    {
        m_server.reset();
        m_bus.reset();
    }

    void healthAndMethods()
    {
        startServer();
        Client client(port());
        Reply reply = client.ask("GET /health HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, "{\"ok\":true,\"name\":\"Main Stage\",\"show\":\"stage-app\",\"app\":\"quiz\",\"proto\":\"kmstage1\","
                             "\"port\":" + QByteArray::number(port()) + "}");
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
        reply = client.ask("POST /health HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 405);
        QCOMPARE(reply.body, QByteArray("{\"error\":\"That address only answers GET.\"}"));
        reply = client.ask("GET /api/state HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("This player does not know this device."));
        reply = client.ask("GET /api/nothing HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 401);
        reply = client.ask("PUT /index.html HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 405);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("The remote is served over GET."));
        reply = client.ask("POST /api/pair HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
        QVERIFY(reply.status >= 400);
        QVERIFY(!reply.json()["error"].toString().isEmpty());
        reply = client.ask("GET /%zz HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
    }

    void staticFiles()
    {
        startServer();
        Client client(port());
        Reply reply = client.ask("GET / HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.json()["error"].toString(),
                 QStringLiteral("This player was built without the remote app. Use the App panel or the MIDI control map."));
        QDir().mkpath(m_dir.filePath("web"));
        QFile index(m_dir.filePath("web/index.html"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<!doctype html><p>remote</p>");
        index.close();
        QFile css(m_dir.filePath("web/app.css"));
        QVERIFY(css.open(QIODevice::WriteOnly));
        css.write("p{color:red}");
        css.close();
        for (const QByteArray &path : {QByteArray("/"), QByteArray("/r"), QByteArray("/index.html")}) {
            reply = client.ask("GET " + path + " HTTP/1.1\r\n\r\n");
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray("<!doctype html><p>remote</p>"));
            QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
            QCOMPARE(reply.headers.value("content-type"), QByteArray("text/html; charset=utf-8"));
        }
        reply = client.ask("GET /app.css HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("max-age=60"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/css; charset=utf-8"));
        reply = client.ask("GET /missing.js HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("There is no such page."));
    }

    void signedRequestsAndReplays()
    {
        startServer();
        Client client(port());
        client.send(signedRequest("GET", "/api/state", "dev-0P01", kOperatorSecret, 11));
        QTRY_COMPARE(m_bus->snapshotTokens.size(), 1);
        m_bus->snapshot(m_bus->snapshotTokens.first());
        Reply reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["page"].toString(), QStringLiteral("intro"));
        QCOMPARE(reply.json()["evt"].toString(), QStringLiteral("snapshot"));
        QCOMPARE(reply.json()["role"].toString(), QStringLiteral("operator"));
        QCOMPARE(reply.json()["ctr_min"].toInt(), 11);

        reply = client.ask(signedRequest("GET", "/api/state", "dev-0P01", kOperatorSecret, 11));
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.body, QByteArray("{\"error\":\"replay\",\"ctr_min\":11}"));
        // A counter that is no number is signed as 0 and refused as a replay, not as forged.
        reply = client.ask(signedRequest("GET", "/api/log", "dev-0P01", kOperatorSecret, 0, {}, "twelve"));
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.json()["ctr_min"].toInt(), 11);
        // The signature covers the raw target: a reordered query is forged.
        reply = client.ask(signedRequest("GET", "/api/log?b=2&a=1", "dev-0P01", kOperatorSecret, 12, {}, {},
                                         "/api/log?a=1&b=2"));
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("That command was not signed by this device."));
        reply = client.ask(signedRequest("GET", "/api/log?a=1&b=2", "dev-0P01", kOperatorSecret, 12));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{\"lines\":[]}"));
        reply = client.ask(signedRequest("GET", "/api/state", "dev-0P01", kBandSecret, 13));
        QCOMPARE(reply.status, 401);
        reply = client.ask(signedRequest("GET", "/api/nowhere", "dev-0P01", kOperatorSecret, 13));
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("There is no such address."));
        reply = client.ask(signedRequest("GET", "/api/qr.png", "dev-0B01", kBandSecret, 1));
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("A band view cannot read the voting code."));
    }

    void commands()
    {
        startServer();
        QSignalSpy activity(m_server.get(), &StageControlServer::activity);
        Client client(port());
        client.send(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, 11,
                                  "{\"v\":1,\"cmd\":\"page\",\"page\":\"intro\",\"id\":\"c1\"}"));
        QTRY_COMPARE(m_bus->commands.size(), 1);
        const km::StageCommand command = m_bus->commands.first();
        QCOMPARE(command.verb, km::StageCommand::Page);
        QCOMPARE(command.source, km::SourceLan);
        QCOMPARE(command.name, QStringLiteral("Front phone"));
        QCOMPARE(command.deviceId, QStringLiteral("dev-0P01"));
        QCOMPARE(command.id, QStringLiteral("c1"));
        m_bus->ack("c1", true);
        Reply reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["id"].toString(), QStringLiteral("c1"));
        QCOMPARE(reply.json()["rev"].toInt(), 3);

        client.send(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, 12, "{\"v\":1,\"cmd\":\"ping\",\"nonce\":\"n\"}"));
        QTRY_COMPARE(m_bus->commands.size(), 2);
        QCOMPARE(m_bus->commands.last().id, QStringLiteral("lan-000001"));
        m_bus->ack("lan-000001", false);
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json()["err"].toString(), QStringLiteral("err.no_page"));

        reply = client.ask(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, 13, "[1]"));
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json()["err"].toString(), QStringLiteral("err.args"));
        QCOMPARE(reply.json()["id"].toString(), QString());
        QCOMPARE(reply.json()["evt"].toString(), QStringLiteral("ack"));
        QVERIFY(!reply.json()["ok"].toBool(true));

        reply = client.ask(signedRequest("POST", "/api/cmd", "dev-0B01", kBandSecret, 1,
                                         "{\"v\":1,\"cmd\":\"page\",\"page\":\"intro\",\"id\":\"b1\"}"));
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.json()["err"].toString(), QStringLiteral("err.role"));
        QCOMPARE(activity.last().at(0).toString(), QStringLiteral("Drum tablet (band view) tried page"));
        QCOMPARE(activity.last().at(1).toString(), QStringLiteral("warn"));
        // The band view may ping.
        client.send(signedRequest("POST", "/api/cmd", "dev-0B01", kBandSecret, 2, "{\"v\":1,\"cmd\":\"ping\",\"id\":\"b2\"}"));
        QTRY_COMPARE(m_bus->commands.size(), 3);
    }

    // A phone keeping to its twenty commands a second is not refused for a stage thread that was
    // held up meanwhile: each command counts when this server read it, over either way in.
    void phoneCommandsCountWhenTheServerReadThem_data()
    {
        QTest::addColumn<int>("posted");
        // 44 commands 50 ms apart: within one phone's twenty a second, and four more than its
        // bucket holds when they all reach the bus at once.
        QTest::newRow("all over the WebSocket") << 0;
        // The POSTs first: counted on arrival, they would leave too few tokens for the
        // WebSocket's commands behind them, which add nothing when counted earlier.
        QTest::newRow("signed POSTs, then the WebSocket") << 12;
    }

    void phoneCommandsCountWhenTheServerReadThem()
    {
        QFETCH(int, posted);
        km::test::BusRig rig;
        QVERIFY(rig.start());
        rig.followMonotonicClock();
        startServer();
        const auto leaveTheBus = qScopeGuard([this] { m_server.reset(); }); // before the bus goes
        m_server->attachBus(rig.host.bus());
        WsPhone phone(port(), "dev-0P01", kOperatorSecret);
        QVERIFY(phone.connected());
        std::vector<std::unique_ptr<Client>> posts;

        rig.holdStage();
        const int sent = 44;
        qint64 counter = 10;
        for (int i = 0; i < sent; ++i) {
            const QByteArray body =
                QStringLiteral("{\"v\":1,\"cmd\":\"control\",\"control_id\":\"fog\",\"value\":0.5,\"id\":\"f%1\"}")
                    .arg(i)
                    .toUtf8();
            if (i < posted) {
                posts.push_back(std::make_unique<Client>(port()));
                posts.back()->send(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, ++counter, body));
            } else {
                phone.send(body, ++counter);
            }
            // The server's own clock keeps pace, so its per-socket window sees the same spacing.
            m_now += 50;
            QTest::qWait(50);
        }
        rig.releaseStage();
        QTRY_COMPARE_WITH_TIMEOUT(rig.acks().size(), sent, 10000);
        QCOMPARE(rig.refusals(), QStringList());
        // And the answers reached the phone both ways.
        for (const auto &post : posts) {
            Reply reply;
            QVERIFY(post->next(&reply, 10000));
            QCOMPARE(reply.status, 200);
        }
        QTRY_COMPARE_WITH_TIMEOUT(phone.kinds().count(QStringLiteral("ack")), sent - posted, 10000);
    }

    // A second request under an id that is still waiting would orphan the first one.
    void aReusedCommandIdIsRefusedAtOnce()
    {
        startServer();
        QSignalSpy activity(m_server.get(), &StageControlServer::activity);
        Client first(port());
        Client second(port());
        const QByteArray body = "{\"v\":1,\"cmd\":\"page\",\"page\":\"intro\",\"id\":\"same\"}";
        first.send(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, 11, body));
        QTRY_COMPARE(m_bus->commands.size(), 1);
        for (const QString &device : {QStringLiteral("dev-0P01"), QStringLiteral("dev-0B01")}) {
            const bool band = device == QLatin1String("dev-0B01");
            const QByteArray again = band ? QByteArray("{\"v\":1,\"cmd\":\"ping\",\"id\":\"same\"}") : body;
            const Reply reply = second.ask(signedRequest("POST", "/api/cmd", device, band ? kBandSecret : kOperatorSecret,
                                                         band ? 1 : 12, again));
            QCOMPARE(reply.status, 409);
            QCOMPARE(reply.json()["err"].toString(), QStringLiteral("err.busy"));
        }
        QVERIFY(activity.last().at(0).toString().endsWith(QStringLiteral("reused a command id that is already in flight")));
        m_bus->ack("same", true);
        Reply reply;
        QVERIFY(first.next(&reply));
        QCOMPARE(reply.status, 200);
    }

    // Answers leave in the order the requests came, also when the first waits for the bus.
    void answersKeepTheirOrder()
    {
        startServer();
        Client client(port());
        client.send(signedRequest("GET", "/api/state", "dev-0P01", kOperatorSecret, 11) + "GET /health HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(m_bus->snapshotTokens.size(), 1);
        Reply reply;
        QVERIFY(!client.next(&reply, 200));
        m_bus->snapshot(m_bus->snapshotTokens.first());
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.json()["evt"].toString(), QStringLiteral("snapshot"));
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.json()["proto"].toString(), QStringLiteral("kmstage1"));
    }

    void theBusNotAnsweringIsBusy()
    {
        startServer();
        Client client(port());
        client.send(signedRequest("GET", "/api/state", "dev-0P01", kOperatorSecret, 11));
        QTRY_COMPARE(m_bus->snapshotTokens.size(), 1);
        m_now += 2999;
        m_server->heartbeatForTesting();
        Reply reply;
        QVERIFY(!client.next(&reply, 100));
        m_now += 1;
        m_server->heartbeatForTesting();
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("The player is busy. Try again."));
        QCOMPARE(reply.headers.value("connection"), QByteArray("keep-alive"));

        client.send(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, 12, "{\"v\":1,\"cmd\":\"ping\",\"id\":\"p\"}"));
        QTRY_COMPARE(m_bus->commands.size(), 1);
        m_now += 3000;
        m_server->heartbeatForTesting();
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.json()["err"].toString(), QStringLiteral("err.busy"));
        QCOMPARE(reply.json()["id"].toString(), QStringLiteral("p"));
        // The late acknowledgement finds nobody waiting.
        m_bus->ack("p", true);
        QVERIFY(!client.next(&reply, 100));
    }

    void refusalsThatClose_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("head over 8 KiB") << QByteArray("GET / HTTP/1.1\r\nx: ") + QByteArray(8200, 'a') << 431
                                         << "That request had too many headers.";
        QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400
                                 << "That request could not be read.";
        QTest::newRow("two lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 400
            << "That request could not be read.";
        QTest::newRow("folded line") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << 400
                                     << "That request could not be read.";
        QTest::newRow("length over 64 KiB") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n") << 413
                                            << "That request was too big.";
        QTest::newRow("74753 bytes buffered")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n") + QByteArray(74753, 'x') << 413
            << "That request was too big.";
        QTest::newRow("upgrade elsewhere")
            << QByteArray("GET /socket HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << 404
            << "The socket is at /ws.";
    }
    void refusalsThatClose()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, error);
        startServer();
        Client client(port());
        client.send(bytes);
        Reply reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.json()["error"].toString(), error);
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        m_now += 1500;
        m_server->heartbeatForTesting();
        QVERIFY(client.closedWithin(2000));
    }

    // A browser that is closed resets its connections, also while a request of one is on its
    // way: the answer's write then fails, and Qt says the socket is gone from inside that write.
    // The server must not touch the connection's record after the write (it is gone with the
    // socket), whether the answer comes at once, closes the connection, or came from the bus.
    void aPhoneResetBeforeItsAnswer_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("fromTheBus");
        QTest::newRow("a keep-alive answer") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\n\r\n") << false;
        QTest::newRow("a refusal that closes") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << false;
        QTest::newRow("the bus's answer")
            << signedRequest("GET", "/api/state", "dev-0P01", kOperatorSecret, 11) << true;
    }
    void aPhoneResetBeforeItsAnswer()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, fromTheBus);
        startServer();
        auto *listener = m_server->findChild<QTcpServer *>();
        QVERIFY(listener);
        Client phone(port());
        QTRY_COMPARE(m_server->connectionCount(), 1);
        const QList<QTcpSocket *> accepted = listener->findChildren<QTcpSocket *>();
        QCOMPARE(accepted.size(), 1);
        QTcpSocket *serverSide = accepted.first();
        phone.send(request);
        if (fromTheBus) {
            QTRY_COMPARE(m_bus->snapshotTokens.size(), 1);
            // The counter is on disk, so the answer is written as soon as it comes.
            m_server->heartbeatForTesting();
        } else {
            QVERIFY(acknowledgedWithin(phone.socket, 5000));
        }
        // No event loop runs from here until the answer is written: the server learns of the
        // reset only from that write.
        resetConnection(phone.socket);
        QVERIFY(resetReachedWithin(*serverSide, 5000));
        if (fromTheBus)
            m_bus->snapshot(m_bus->snapshotTokens.first());
        QTRY_COMPARE(m_server->connectionCount(), 0);
        Client next(port());
        QCOMPARE(next.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
    }

    // A head of exactly 8192 bytes is served, also as a connection's first request.
    void aHeadOfTheWholeLimitIsServed()
    {
        startServer();
        Client client(port());
        QByteArray head = "GET /health HTTP/1.1\r\nx: ";
        head += QByteArray(8192 - head.size(), 'a');
        QCOMPARE(head.size(), 8192);
        const Reply reply = client.ask(head + "\r\n\r\n");
        QCOMPARE(reply.status, 200);
    }

    void theHundredAndFirstRequestInASecond()
    {
        startServer();
        Client client(port());
        QByteArray burst;
        for (int i = 0; i < 101; ++i)
            burst += "GET /health HTTP/1.1\r\n\r\n";
        client.send(burst);
        Reply reply;
        for (int i = 0; i < 100; ++i) {
            QVERIFY(client.next(&reply));
            QCOMPARE(reply.status, 200);
        }
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 429);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("Too many requests at once."));
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
    }

    void unfinishedHeadsAreClosedAfterEightSeconds()
    {
        startServer();
        Client slow(port());
        Client served(port());
        slow.send("GET / HTTP/1.1\r\n");
        QCOMPARE(served.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        QTRY_COMPARE(m_server->connectionCount(), 2);
        m_now += 8000;
        m_server->heartbeatForTesting();
        QVERIFY(!slow.closedWithin(100));
        m_now += 1;
        m_server->heartbeatForTesting();
        QVERIFY(slow.closedWithin(2000));
        QVERIFY(slow.pending.isEmpty());
        // A connection that was served stays however long it is quiet.
        m_now += 600000;
        m_server->heartbeatForTesting();
        QCOMPARE(served.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
    }

    // Sixteen half-open connections hold every slot, all younger than the second's grace. A
    // newcomer from an address holding fewer of them than the busiest gets in at once, in place
    // of the busiest address's oldest head (ties: the head that has waited longest); one from
    // a busiest address waits out the grace, then replaces its own oldest head.
    // heads: "address:count" in the order they connect, 10 ms apart.
    void aFullServerGivesWayFairly_data()
    {
        QTest::addColumn<QStringList>("heads");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("closed"); // the index of the head that gave way, -1 for none

        QTest::newRow("one address holds all sixteen") << QStringList{"1:16"} << "5" << 0 << 200 << 0;
        QTest::newRow("four addresses, four each") << QStringList{"2:4", "3:4", "4:4", "5:4"} << "9" << 0 << 200 << 0;
        QTest::newRow("the busiest address gives way, not the oldest head")
            << QStringList{"2:2", "3:14"} << "9" << 0 << 200 << 2;
        QTest::newRow("an address holding fewer takes from the busiest")
            << QStringList{"2:6", "3:10"} << "2" << 0 << 200 << 6;
        QTest::newRow("one of the busiest waits for the grace")
            << QStringList{"2:4", "3:4", "4:4", "5:4"} << "3" << 0 << 503 << -1;
        QTest::newRow("then replaces its own oldest head")
            << QStringList{"2:4", "3:4", "4:4", "5:4"} << "3" << 1000 << 200 << 4;
        QTest::newRow("all sixteen from the newcomer's address")
            << QStringList{"1:16"} << "1" << 0 << 503 << -1;
    }

    void aFullServerGivesWayFairly()
    {
        QFETCH(QStringList, heads);
        QFETCH(QString, from);
        QFETCH(int, waitMs);
        QFETCH(int, status);
        QFETCH(int, closed);
        startServer();
        std::vector<std::unique_ptr<Client>> held;
        for (const QString &group : heads) {
            const QStringList parts = group.split(':');
            for (int n = 0; n < parts[1].toInt(); ++n) {
                held.push_back(std::make_unique<Client>(port(), "127.0.0." + parts[0]));
                held.back()->send("GET / HTTP/1.1\r\n");
                QTRY_COMPARE(m_server->connectionCount(), int(held.size()));
                m_now += 10;
            }
        }
        QCOMPARE(held.size(), std::size_t(16));
        m_now += waitMs;
        Client newcomer(port(), "127.0.0." + from);
        if (status == 200) {
            QCOMPARE(newcomer.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        } else {
            Reply refusal;
            QVERIFY(newcomer.next(&refusal));
            QCOMPARE(refusal.status, status);
        }
        if (closed >= 0) {
            QVERIFY(held[std::size_t(closed)]->closedWithin(2000));
            QVERIFY(held[std::size_t(closed)]->pending.isEmpty());
        }
        QCOMPARE(m_server->connectionCount(), 16);
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (int(i) != closed)
                QCOMPARE(held[i]->socket.state(), QAbstractSocket::ConnectedState);
        }
    }

    // An address whose heads have been closed unfinished gives way before one that holds more
    // heads but has lost none: a browser's burst of connections can outnumber any one address
    // of a crowd while its heads are on their way, and the crowd's are the ones closed again
    // and again.
    void anAddressThatLostHeadsGivesWayFirst()
    {
        startServer();
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < 16; ++i) {
            held.push_back(std::make_unique<Client>(port(), QStringLiteral("127.0.0.%1").arg(i < 8 ? 2 : 3)));
            held.back()->send("GET / HTTP/1.1\r\n");
            QTRY_COMPARE(m_server->connectionCount(), i + 1);
            m_now += 10;
        }
        // Eight each: the oldest head, of 127.0.0.2, gives way, and 127.0.0.2 has lost one.
        Client first(port(), QStringLiteral("127.0.0.4"));
        QCOMPARE(first.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        QVERIFY(held[0]->closedWithin(2000));
        // 127.0.0.3 now holds eight against seven, but 127.0.0.2 gives way again.
        Client second(port(), QStringLiteral("127.0.0.5"));
        QCOMPARE(second.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        QVERIFY(held[1]->closedWithin(2000));
        for (std::size_t i = 2; i < held.size(); ++i)
            QCOMPARE(held[i]->socket.state(), QAbstractSocket::ConnectedState);
    }

    // A browser opens spare connections ahead of need and may keep one silent for seconds before
    // it sends a request on it. Closing such a spare, for the address's fifth connection or after
    // eight seconds, costs the address nothing: its next connection still takes a place from a
    // crowd of half-sent heads from an address that has lost none. A head that had begun and was
    // closed unfinished counts, and then the crowd keeps every place.
    void aSilentSpareIsNoLostHead_data()
    {
        QTest::addColumn<QByteArray>("sent"); // what the connection that is closed had sent
        QTest::addColumn<bool>("timedOut");   // closed after eight seconds, else for a fifth
        QTest::addColumn<int>("status");      // what the address's next connection then gets

        QTest::newRow("a silent spare, for a fifth") << QByteArray() << false << 200;
        QTest::newRow("a silent spare, after eight seconds") << QByteArray() << true << 200;
        QTest::newRow("a half-sent head, for a fifth") << QByteArray("GET / HTTP/1.1\r\n") << false << 503;
        QTest::newRow("a half-sent head, after eight seconds") << QByteArray("GET / HTTP/1.1\r\n") << true << 503;
    }

    void aSilentSpareIsNoLostHead()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, timedOut);
        QFETCH(int, status);
        startServer();
        const QString phone = QStringLiteral("127.0.0.2");
        Client spare(port(), phone);
        if (!sent.isEmpty())
            spare.send(sent);
        QTRY_COMPARE(m_server->connectionCount(), 1);
        QVERIFY(serverHasReadAllSent());
        // The phone's requests that were served, on the connections that pushed the spare out.
        std::vector<std::unique_ptr<Client>> served;
        if (timedOut) {
            m_now += 8001;
            m_server->heartbeatForTesting();
        } else {
            m_now += 1000;
            for (int i = 0; i < 4; ++i) {
                served.push_back(std::make_unique<Client>(port(), phone));
                if (i < 3)
                    QTRY_COMPARE(m_server->connectionCount(), i + 2);
            }
            // The fifth pushes the spare out while the other four are still silent: a request
            // already sent on one of them would leave the address only four unfinished heads.
            QVERIFY(spare.closedWithin(2000));
            for (const auto &connection : served)
                QCOMPARE(connection->ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        }
        QVERIFY(spare.closedWithin(2000));
        QVERIFY(spare.pending.isEmpty());
        QTRY_COMPARE(m_server->connectionCount(), int(served.size()));

        std::vector<std::unique_ptr<Client>> crowd;
        while (m_server->connectionCount() < 16) {
            crowd.push_back(std::make_unique<Client>(port(), QStringLiteral("127.0.0.3")));
            crowd.back()->send("GET / HTTP/1.1\r\n");
            QTRY_COMPARE(m_server->connectionCount(), int(served.size() + crowd.size()));
            m_now += 10;
        }
        Client next(port(), phone);
        if (status == 200) {
            QCOMPARE(next.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
            QVERIFY(crowd.front()->closedWithin(2000));
        } else {
            Reply refusal;
            QVERIFY(next.next(&refusal));
            QCOMPARE(refusal.status, 503);
            QCOMPARE(refusal.json()["error"].toString(), QStringLiteral("This player already has sixteen remotes connected."));
        }
        QCOMPARE(m_server->connectionCount(), 16);
        for (const auto &connection : served)
            QCOMPARE(connection->socket.state(), QAbstractSocket::ConnectedState);
    }

    // A spare that has sent nothing for a second gives its place to a newcomer before any
    // half-sent head does; before that second, the crowd's oldest head goes.
    void aSilentSpareGivesWayFirst_data()
    {
        QTest::addColumn<int>("spareAgeMs");
        QTest::addColumn<bool>("spareGoes");
        QTest::newRow("a second old") << 1000 << true;
        QTest::newRow("younger") << 999 << false;
    }

    void aSilentSpareGivesWayFirst()
    {
        QFETCH(int, spareAgeMs);
        QFETCH(bool, spareGoes);
        startServer();
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < 15; ++i) {
            crowd.push_back(std::make_unique<Client>(port(), QStringLiteral("127.0.0.3")));
            crowd.back()->send("GET / HTTP/1.1\r\n");
            QTRY_COMPARE(m_server->connectionCount(), i + 1);
            m_now += 10;
        }
        QVERIFY(serverHasReadAllSent());
        Client spare(port(), QStringLiteral("127.0.0.2"));
        QTRY_COMPARE(m_server->connectionCount(), 16);
        m_now += spareAgeMs;
        Client newcomer(port(), QStringLiteral("127.0.0.4"));
        QCOMPARE(newcomer.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        QVERIFY((spareGoes ? spare : *crowd.front()).closedWithin(2000));
        QCOMPARE((spareGoes ? *crowd.front() : spare).socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(m_server->connectionCount(), 16);
    }

    // One address keeps at most four connections that have not finished their first head: a
    // fifth closes its oldest. Finished ones and other addresses are not touched.
    void oneAddressKeepsFourUnfinishedHeads()
    {
        startServer();
        Client served(port(), QStringLiteral("127.0.0.2"));
        QCOMPARE(served.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        Client other(port(), QStringLiteral("127.0.0.3"));
        other.send("GET / HTTP/1.1\r\n");
        std::vector<std::unique_ptr<Client>> heads;
        for (int i = 0; i < 5; ++i) {
            heads.push_back(std::make_unique<Client>(port(), QStringLiteral("127.0.0.2")));
            heads.back()->send("GET /health HTTP/1.1\r\n");
            m_now += i == 3 ? 1000 : 10;
            if (i < 4)
                QTRY_COMPARE(m_server->connectionCount(), i + 3);
        }
        QVERIFY(heads.front()->closedWithin(2000));
        QCOMPARE(m_server->connectionCount(), 6);
        // A browser opening five at once keeps them all: none has had its second yet.
        std::vector<std::unique_ptr<Client>> browser;
        for (int i = 0; i < 5; ++i) {
            browser.push_back(std::make_unique<Client>(port(), QStringLiteral("127.0.0.4")));
            QTRY_COMPARE(m_server->connectionCount(), 7 + i);
        }
        for (const auto &connection : browser)
            QCOMPARE(connection->socket.state(), QAbstractSocket::ConnectedState);
        for (std::size_t i = 1; i < heads.size(); ++i)
            QCOMPARE(heads[i]->socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(other.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(served.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        // A head that is finished is a request like any other.
        heads.back()->send("\r\n");
        Reply reply;
        QVERIFY(heads.back()->next(&reply));
        QCOMPARE(reply.status, 200);
    }

    // Sixteen quiet keep-alive connections do not lock every phone out.
    void aQuietKeepAliveConnectionMakesRoom()
    {
        startServer();
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 16; ++i) {
            idle.push_back(std::make_unique<Client>(port()));
            QCOMPARE(idle.back()->ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
            m_now += 10;
        }
        QTRY_COMPARE(m_server->connectionCount(), 16);
        // Still busy a moment ago: the newcomer is refused.
        Client early(port());
        Reply reply;
        QVERIFY(early.next(&reply));
        QCOMPARE(reply.status, 503);
        m_now += 5000;
        Client newcomer(port());
        QCOMPARE(newcomer.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
        QVERIFY(idle.front()->closedWithin(2000)); // the one quiet longest
        QCOMPARE(idle.back()->ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
    }

    // Under load the event loop can come to a socket late: a phone's whole request may wait in
    // the kernel, unread, when the server judges the connection. It is answered, and the server
    // never closes it as one that sent nothing or left its head unfinished: a socket closed with
    // bytes unread is reset, and the phone loses the answer it was owed. The server is held here
    // while the phone's bytes arrive: nothing runs its event loop until the judgement is made.
    // crowd: silent spares that connect after the phone, 10 ms apart, still within their grace
    // when the phone's connection is judged.
    void aRequestWaitingInTheKernelIsAnswered_data()
    {
        QTest::addColumn<int>("crowd");
        QTest::addColumn<QString>("crowdFrom");
        QTest::addColumn<QString>("newcomerFrom"); // empty: the heartbeat judges instead
        QTest::addColumn<int>("ageMs");            // the phone's connection's age when judged

        QTest::newRow("a newcomer when every slot is taken")
            << 15 << QStringLiteral("127.0.0.3") << QStringLiteral("127.0.0.4") << 1000;
        QTest::newRow("the address's fifth connection")
            << 3 << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.2") << 1000;
        QTest::newRow("the heartbeat's eight seconds") << 0 << QString() << QString() << 8001;
    }

    void aRequestWaitingInTheKernelIsAnswered()
    {
        QFETCH(int, crowd);
        QFETCH(QString, crowdFrom);
        QFETCH(QString, newcomerFrom);
        QFETCH(int, ageMs);
        startServer();
        auto *listener = m_server->findChild<QTcpServer *>();
        QVERIFY(listener);
        Client phone(port(), QStringLiteral("127.0.0.2"));
        QTRY_COMPARE(m_server->connectionCount(), 1);
        std::vector<std::unique_ptr<Client>> spares;
        for (int i = 0; i < crowd; ++i) {
            m_now += 10;
            spares.push_back(std::make_unique<Client>(port(), crowdFrom));
            QTRY_COMPARE(m_server->connectionCount(), i + 2);
        }
        phone.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(acknowledgedWithin(phone.socket, 5000));
        m_now = T0 + ageMs;
        std::unique_ptr<Client> newcomer;
        if (newcomerFrom.isEmpty()) {
            m_server->heartbeatForTesting();
        } else {
            newcomer = std::make_unique<Client>(port(), newcomerFrom);
            // The listener takes the newcomer by itself, and the server judges at once.
            QVERIFY(listener->waitForNewConnection(5000));
        }
        Reply reply;
        QVERIFY2(phone.next(&reply), "the phone's connection was closed before its request was read");
        QCOMPARE(reply.status, 200);
        QCOMPARE(phone.socket.state(), QAbstractSocket::ConnectedState);
        if (newcomer) {
            QCOMPARE(newcomer->ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
            QCOMPARE(m_server->connectionCount(), qMin(2 + crowd, StageControlServer::kMaxConnections));
        }
        QCOMPARE(phone.ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
    }

    // A browser keeps six connections open after loading the app, beside its WebSocket: phones
    // arriving a few seconds apart all get in, each keeping its link, however many came before.
    void phonesThatKeepTheirConnectionsDoNotLockOthersOut()
    {
        startServer();
        std::vector<std::unique_ptr<WsPhone>> links;
        std::vector<std::unique_ptr<Client>> loads;
        qint64 counter = 10;
        for (int phone = 0; phone < 4; ++phone) {
            m_now += 5000;
            // The phones already in ping as a phone does every few seconds, so that none is
            // silent for the server's ten seconds, whenever its sweep comes round.
            for (const auto &link : links)
                link->send("{\"cmd\":\"ping\",\"nonce\":\"k\"}", ++counter);
            for (int joined = 0; joined < phone; ++joined) // a pong on joining, one a round since
                QTRY_COMPARE(links[joined]->kinds().count(QStringLiteral("pong")), 1 + phone - joined);
            for (int i = 0; i < 6; ++i) {
                loads.push_back(std::make_unique<Client>(port()));
                QCOMPARE(loads.back()->ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
            }
            links.push_back(std::make_unique<WsPhone>(port(), "dev-0P01", kOperatorSecret));
            QVERIFY(links.back()->connected());
            links.back()->send("{\"cmd\":\"ping\",\"nonce\":\"n\"}", ++counter);
            QTRY_COMPARE(links.back()->kinds(), QStringList{"pong"});
        }
        for (const auto &link : links)
            QCOMPARE(link->socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(m_server->remoteCount(), 4);
        for (auto it = loads.end() - 6; it != loads.end(); ++it)
            QCOMPARE((*it)->ask("GET /health HTTP/1.1\r\n\r\n").status, 200);
    }

    void portsSkipTheOscPortAndGiveUpAfterTen()
    {
        const int base = freeBasePort();
        QVERIFY(base > 0);
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::Any, quint16(base)));
        km::StageControlSetup setup;
        setup.port = base;
        setup.oscPort = base + 1;
        StageControlServer server;
        QVERIFY(server.start(setup));
        QCOMPARE(server.boundPort(), base + 2);
        server.stop();
        QCOMPARE(server.boundPort(), 0);

        std::vector<std::unique_ptr<QTcpServer>> all;
        for (int n = 1; n < 10; ++n) {
            all.push_back(std::make_unique<QTcpServer>());
            QVERIFY(all.back()->listen(QHostAddress::Any, quint16(base + n)));
        }
        setup.oscPort = 0;
        QVERIFY(!server.start(setup));
        QCOMPARE(server.lastError(), QStringLiteral("ports %1 to %2 are all taken, so the LAN remote is off tonight; the "
                                                    "App panel and the MIDI control map still work")
                                         .arg(base)
                                         .arg(base + 9));
    }

    // Sign, accept, restart, replay: refused, because the counter was saved.
    void aReplayAfterARestartIsRefused()
    {
        startServer();
        const QByteArray request = signedRequest("GET", "/api/log", "dev-0P01", kOperatorSecret, 40);
        {
            Client client(port());
            QCOMPARE(client.ask(request).status, 200);
        }
        m_server->stop();
        QVERIFY(m_bus->statusReports > 0);
        QVERIFY(!m_bus->lastListening);
        startServer();
        Client client(port());
        const Reply reply = client.ask(request);
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.json()["ctr_min"].toInt(), 40);
    }

    // The accepted counter is on disk when the answer arrives, with no heartbeat or stop in
    // between: a player killed right after answering refuses the replay.
    void theCounterIsOnDiskBeforeTheAnswer()
    {
        startServer();
        const auto counterOnDisk = [this] {
            QFile file(m_dir.filePath("state/stage-devices.json"));
            if (!file.open(QIODevice::ReadOnly))
                return qint64(-1);
            const QJsonArray devices = QJsonDocument::fromJson(file.readAll()).object()["devices"].toArray();
            for (const QJsonValue &device : devices) {
                if (device["device_id"].toString() == QLatin1String("dev-0P01"))
                    return qint64(device["counter"].toDouble());
            }
            return qint64(-1);
        };
        Client client(port());
        QCOMPARE(client.ask(signedRequest("GET", "/api/log", "dev-0P01", kOperatorSecret, 40)).status, 200);
        QCOMPARE(counterOnDisk(), qint64(40));

        client.send(signedRequest("POST", "/api/cmd", "dev-0P01", kOperatorSecret, 41,
                                  "{\"v\":1,\"cmd\":\"page\",\"page\":\"intro\",\"id\":\"d1\"}"));
        QTRY_COMPARE(m_bus->commands.size(), 1);
        m_bus->ack("d1", true);
        Reply reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 200);
        QCOMPARE(counterOnDisk(), qint64(41));

        WsPhone phone(port(), "dev-0P01", kOperatorSecret);
        QVERIFY(phone.connected());
        phone.send("{\"cmd\":\"ping\",\"nonce\":\"p\"}", 57);
        QTRY_COMPARE(phone.kinds(), QStringList{"pong"});
        QCOMPARE(counterOnDisk(), qint64(57));
        // A burst of frames is one save, and every answer still comes, in order.
        for (int n = 0; n < 20; ++n)
            phone.send(QStringLiteral("{\"cmd\":\"ping\",\"nonce\":\"b%1\"}").arg(n).toUtf8(), 58 + n);
        QTRY_COMPARE(phone.events.size(), 21);
        for (int n = 0; n < 20; ++n)
            QCOMPARE(phone.events[n + 1]["nonce"].toString(), QStringLiteral("b%1").arg(n));
        QCOMPARE(counterOnDisk(), qint64(77));
    }

    void aFailedSaveIsSaidOnce()
    {
        startServer();
        QSignalSpy activity(m_server.get(), &StageControlServer::activity);
        m_server->registry().path = m_dir.filePath("state/stage-devices.json/below");
        Client client(port());
        QCOMPARE(client.ask(signedRequest("GET", "/api/log", "dev-0P01", kOperatorSecret, 50)).status, 200);
        m_server->heartbeatForTesting();
        m_server->heartbeatForTesting();
        QCOMPARE(activity.size(), 1);
        QVERIFY(activity.first().at(0).toString().startsWith(QStringLiteral("the paired remotes could not be saved (")));
        QVERIFY(activity.first().at(0).toString().endsWith(QStringLiteral("); this pairing lasts until the player stops")));
        QCOMPARE(activity.first().at(1).toString(), QStringLiteral("warn"));
    }

    // The upgrade reaches the WebSocket layer with every byte unread; a frame that is not JSON
    // is then refused with 4400.
    void anUpgradeToTheSocketIsHandedOver()
    {
        startServer();
        Client client(port());
        const QByteArray frame("\x81\x85\x01\x02\x03\x04" "iaobn", 11); // a masked text that is not JSON
        client.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Protocol: kmstage1\r\n\r\n");
        QTRY_VERIFY(client.pending.contains("\r\n\r\n") || (client.pending += client.socket.readAll()).contains("\r\n\r\n"));
        QVERIFY(client.pending.startsWith("HTTP/1.1 101"));
        QVERIFY(client.pending.contains("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        QVERIFY(client.pending.toLower().contains("sec-websocket-protocol: kmstage1"));
        QCOMPARE(m_server->connectionCount(), 0);
        client.send(frame);
        // A close frame with 4400 and the reason.
        QTRY_VERIFY((client.pending += client.socket.readAll()).contains("\x88\x17\x11\x30{\"error\":\"malformed\"}"));
    }

    // A socket speaks our subprotocol or is not opened: an upgrade that does not offer it gets
    // 400 and the connection closes.
    void anUpgradeWithoutOurSubprotocol_data()
    {
        QTest::addColumn<QByteArray>("offered"); // the header line, or nothing
        QTest::addColumn<bool>("upgraded");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("another") << QByteArray("Sec-WebSocket-Protocol: chat\r\n") << false;
        QTest::newRow("a longer name") << QByteArray("Sec-WebSocket-Protocol: kmstage10\r\n") << false;
        QTest::newRow("other case") << QByteArray("Sec-WebSocket-Protocol: KMSTAGE1\r\n") << false;
        QTest::newRow("among others") << QByteArray("Sec-WebSocket-Protocol: chat, kmstage1\r\n") << true;
    }

    void anUpgradeWithoutOurSubprotocol()
    {
        QFETCH(QByteArray, offered);
        QFETCH(bool, upgraded);
        startServer();
        Client client(port());
        client.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    + offered + "\r\n");
        if (upgraded) {
            QTRY_VERIFY((client.pending += client.socket.readAll()).startsWith("HTTP/1.1 101"));
            return;
        }
        Reply reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json()["error"].toString(), QStringLiteral("The socket speaks the kmstage1 subprotocol; ask for it."));
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        m_now += 2000;
        m_server->heartbeatForTesting();
        QVERIFY(client.closedWithin(2000));
        QCOMPARE(m_server->remoteCount(), 0);
    }

    // Nothing reaches a socket before one of its frames is verified, and a socket that never
    // signs gives its slot back after ten seconds.
    void strangersHearNothingAndLoseTheirSlot()
    {
        startServer();
        WsPhone stranger(port(), "dev-0P01", kOperatorSecret);
        WsPhone phone(port(), "dev-0P01", kOperatorSecret);
        WsPhone band(port(), "dev-0B01", kBandSecret);
        QVERIFY(stranger.connected() && phone.connected() && band.connected());
        phone.send("{\"cmd\":\"ping\",\"nonce\":\"n1\"}", 11);
        band.send("{\"cmd\":\"ping\",\"nonce\":\"n2\"}", 1);
        QTRY_COMPARE(phone.kinds(), QStringList{"pong"});
        QTRY_COMPARE(band.kinds(), QStringList{"pong"});
        for (const char *kind : {"state", "log", "control", "page"}) {
            StageJson event = StageJson::makeObject();
            event.insert("evt", QString::fromLatin1(kind));
            emit m_bus->stageEvent(event);
        }
        emit m_bus->healthReady(0, StageJson::makeObject());
        QTRY_COMPARE(phone.kinds(), QStringList({"pong", "state", "log", "control", "page", "health"}));
        QTRY_COMPARE(band.kinds(), QStringList({"pong", "state", "page", "health"}));
        QVERIFY(stranger.events.isEmpty());

        // The phone pings on; the band view has gone quiet since its ping.
        m_now += 5000;
        phone.send("{\"cmd\":\"ping\",\"nonce\":\"n3\"}", 12);
        QTRY_COMPARE(phone.kinds().size(), 7);
        m_now += 5001;
        m_server->heartbeatForTesting();
        QTRY_COMPARE(stranger.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(stranger.socket.closeCode()), 4408);
        QTRY_COMPARE(band.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(band.socket.closeCode()), 4408);
        QCOMPARE(band.socket.closeReason(), QStringLiteral("{\"error\":\"silent\"}"));
        QCOMPARE(phone.socket.state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(m_server->remoteCount(), 1);
        // Ten seconds to the millisecond after its last frame, the phone is still heard; one
        // more and it is gone too.
        m_now += 4999;
        m_server->heartbeatForTesting();
        QTest::qWait(50);
        QCOMPARE(phone.socket.state(), QAbstractSocket::ConnectedState);
        m_now += 1;
        m_server->heartbeatForTesting();
        QTRY_COMPARE(phone.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(phone.socket.closeCode()), 4408);
    }

    // Pings have a window like commands: 40 answered a second, the rest unanswered, and five
    // overfull windows in a row close the socket as a flood.
    void pingsAreRateLimited()
    {
        startServer();
        WsPhone phone(port(), "dev-0P01", kOperatorSecret);
        QVERIFY(phone.connected());
        qint64 counter = 10;
        const auto pings = [&](int count) {
            for (int n = 0; n < count; ++n) {
                const qint64 next = ++counter;
                phone.send(QStringLiteral("{\"cmd\":\"ping\",\"nonce\":\"%1\"}").arg(next).toUtf8(), next);
            }
        };
        // A command behind the pings, in a window of its own, shows when they have all been read.
        const auto command = [&](int seen) {
            phone.send(QStringLiteral("{\"v\":1,\"cmd\":\"page\",\"page\":\"intro\",\"id\":\"c%1\"}")
                           .arg(seen)
                           .toUtf8(),
                       ++counter);
            QTRY_COMPARE(m_bus->commands.size(), seen);
        };
        pings(45);
        command(1);
        QTRY_COMPARE(phone.events.size(), 40);
        QTest::qWait(50);
        QCOMPARE(phone.events.size(), 40);
        QCOMPARE(phone.events.last()["nonce"].toString(), QStringLiteral("50"));
        for (int window = 0; window < 4; ++window) {
            m_now += 1000;
            pings(41);
            command(2 + window);
            QTRY_COMPARE(phone.events.size(), 40 + (window + 1) * 40);
        }
        QTest::qWait(50);
        QCOMPARE(phone.events.size(), 40 + 4 * 40);
        QCOMPARE(phone.socket.state(), QAbstractSocket::ConnectedState);
        m_now += 1000;
        pings(1);
        QTRY_COMPARE(phone.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(phone.socket.closeCode()), 4429);
        QCOMPARE(phone.socket.closeReason(), QStringLiteral("{\"error\":\"flood\"}"));
    }

    // A verified remote whose thread stops reading is dropped once its unsent events pass the
    // bound; a remote that reads keeps every event.
    void aRemoteThatStopsReadingIsDropped()
    {
        startServer();
        WsPhone reader(port(), "dev-0B01", kBandSecret);
        QVERIFY(reader.connected());
        reader.send("{\"cmd\":\"ping\",\"nonce\":\"r\"}", 1);
        QTRY_COMPARE(reader.kinds(), QStringList{"pong"});

        QThread clientThread;
        clientThread.start();
        QObject onClientThread;
        onClientThread.moveToThread(&clientThread);
        std::atomic<int> verified {0};
        std::atomic<bool> release {false};
        const auto stopClient = qScopeGuard([&] {
            release = true;
            clientThread.quit();
            clientThread.wait(5000);
        });
        const int serverPort = port();
        km::postCall(&onClientThread, [&] {
            WsPhone stalled(serverPort, "dev-0P01", kOperatorSecret);
            if (stalled.connected()) {
                stalled.send("{\"cmd\":\"ping\",\"nonce\":\"s\"}", 11);
                QElapsedTimer waited;
                waited.start();
                while (stalled.kinds().isEmpty() && waited.elapsed() < 5000)
                    QTest::qWait(5);
            }
            verified = stalled.kinds() == QStringList{"pong"} ? 1 : -1;
            while (!release) // this thread reads nothing more
                QThread::msleep(5);
        });
        QTRY_VERIFY(verified != 0);
        QCOMPARE(verified.load(), 1);
        QTRY_COMPARE(m_server->remoteCount(), 2);

        StageJson event = StageJson::makeObject();
        event.insert("evt", QStringLiteral("state"));
        event.insert("pad", QString(64 * 1024, QLatin1Char('x')));
        int sent = 0;
        for (int batch = 0; batch < 40 && m_server->remoteCount() == 2; ++batch) {
            for (int i = 0; i < 16; ++i, ++sent)
                emit m_bus->stageEvent(event);
            // The reader keeps up (a loaded machine may give it its turn late); only the
            // stalled remote's unsent events grow.
            QTRY_VERIFY(reader.events.size() == 1 + sent || m_server->remoteCount() != 2);
        }
        QTRY_COMPARE(m_server->remoteCount(), 1);
        QTRY_COMPARE(reader.events.size(), 1 + sent);
        QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    }

    // Hellos are acknowledged at once but share the one snapshot on its way; a new name is kept
    // and reaches the disk with the save that keeps their counters before the acks leave.
    void hellosShareOneSnapshot()
    {
        startServer();
        const QString file = m_dir.filePath("state/stage-devices.json");
        WsPhone phone(port(), "dev-0P01", kOperatorSecret);
        QVERIFY(phone.connected());
        QTRY_VERIFY(m_server->remoteCount() == 1);
        QCoreApplication::processEvents();
        const int reports = m_bus->statusReports;
        for (int i = 0; i < 3; ++i)
            phone.send("{\"cmd\":\"hello\",\"id\":\"h" + QByteArray::number(i) + "\",\"name\":\"Stage left\"}", 11 + i);
        QTRY_COMPARE(phone.kinds(), QStringList({"ack", "ack", "ack"}));
        QTRY_COMPARE(m_bus->snapshotTokens.size(), 1);
        QCOMPARE(m_bus->statusReports, reports); // a storm of hellos does not reach the bus
        {
            QFile saved(file);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QVERIFY(saved.readAll().contains("Stage left"));
        }
        m_bus->snapshot(m_bus->snapshotTokens.first());
        QTRY_COMPARE(phone.kinds().size(), 4);
        const QJsonObject snapshot = phone.events.last();
        QCOMPARE(snapshot.value("evt").toString(), QStringLiteral("snapshot"));
        QCOMPARE(snapshot.value("role").toString(), QStringLiteral("operator"));
        QCOMPARE(snapshot.value("ctr_min").toInt(), 13);
        phone.send("{\"cmd\":\"hello\",\"id\":\"h9\"}", 14);
        QTRY_COMPARE(m_bus->snapshotTokens.size(), 2);

        m_server->heartbeatForTesting();
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\"name\": \"Stage left\""));
    }

    void theLogRingAndSince()
    {
        startServer();
        for (int i = 1; i <= 201; ++i) {
            StageJson event = StageJson::makeObject();
            event.insert("evt", QStringLiteral("log"));
            event.insert("ts", StageJson(qint64(i)));
            event.insert("text", QStringLiteral("line %1").arg(i));
            emit m_bus->stageEvent(event);
        }
        QCOMPARE(m_server->logRing().size(), 200);
        QCOMPARE(m_server->logRing().first().value("ts").toInt(), 2);
        Client client(port());
        Reply reply = client.ask(signedRequest("GET", "/api/log?since=199", "dev-0P01", kOperatorSecret, 11));
        QCOMPARE(reply.json()["lines"].toArray().size(), 2);
        reply = client.ask(signedRequest("GET", "/api/log?since=5&since=201", "dev-0P01", kOperatorSecret, 12));
        QCOMPARE(reply.body, QByteArray("{\"lines\":[]}"));
        reply = client.ask(signedRequest("GET", "/api/log?since=x", "dev-0P01", kOperatorSecret, 13));
        QCOMPARE(reply.json()["lines"].toArray().size(), 200);
    }
};

KM_TEST(TestStageControlServer, "tst_stagecontrolserver")
#include "tst_stagecontrolserver.moc"
