// The link that drives another player's stage app, against a small WebSocket server of the
// test's own on loopback that plays the other player's part as each case needs.

#include "kmtest.h"
#include "manualclock.h"

#include "stage/remote/stagesigning.h"
#include "ui/remotestageproxy.h"
#include "ui/stageremotedirectory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>

using namespace km::ui;
using km::test::ManualClock;

namespace {

// The tests recompute a frame's HMAC with this same key, so a signature matches when the proxy
// signed with the secret of the device record it was given.
const QString kSecret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"); // 43 characters

// One frame as the other player received it.
struct Frame {
    // Kept as received, because the hello test checks the order of the fields in the text, and a
    // QJsonObject sorts its keys.
    QString raw;
    qint64 counter = 0;
    QString device;
    QString signature;
    // The exact bytes of the inner command. The signature is computed over these, so writing the
    // envelope out again could give different bytes and a different HMAC.
    QByteArray body;
    QJsonObject envelope;
};

// The other player: accepts "kmstage1" sockets and answers as the case asks.
class FakePlayer : public QObject {
public:
    int closeOnHello = 0;      // close with this code on the hello; 0: no
    // When false, the proxy connects and gets its pongs but no snapshot, so it never goes online.
    bool snapshotOnHello = true;
    bool answerPings = true;
    // Read anew for each connection, so a test can refuse the first tries and then let one
    // through. A refused socket counts in connections but never reaches sockets or closeCodes.
    bool abortOnConnect = false;
    QByteArray sendOnHello;    // sent after the snapshot when not empty
    QList<Frame> frames;
    QList<int> closeCodes;     // close codes this side saw from the proxy
    int connections = 0;
    QList<QWebSocket *> sockets;

    explicit FakePlayer(const QHostAddress &address = QHostAddress::LocalHost)
        : server(QStringLiteral("B"), QWebSocketServer::NonSecureMode)
    {
        server.setSupportedSubprotocols({QStringLiteral("kmstage1")});
        // Port 0 lets the system pick a free port, read back through port(), so several players
        // can run side by side in one test.
        listening = server.listen(address, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // One signal may stand for more than one waiting socket, so the queue is drained until
            // it returns null.
            while (QWebSocket *socket = server.nextPendingConnection())
                take(socket);
        });
    }
    int port() const { return server.serverPort(); }
    // False when the address could not be bound; the IPv6 test skips on it.
    bool listening = false;

    void sendAll(const QByteArray &text)
    {
        for (QWebSocket *socket : std::as_const(sockets))
            socket->sendTextMessage(QString::fromUtf8(text));
    }

private:
    // The server hands out sockets as its own children. Taking them over here lets each be deleted
    // when it disconnects, and ties the rest to the life of this object.
    void take(QWebSocket *socket)
    {
        ++connections;
        socket->setParent(this);
        if (abortOnConnect) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        sockets.append(socket);
        // The close code is read while the socket still exists. The socket then leaves the list
        // before deleteLater(), so that sendAll() does not write to one that is going away.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            closeCodes.append(int(socket->closeCode()));
            sockets.removeAll(socket);
            socket->deleteLater();
        });
        // A frame is parsed twice: the outer object carries the signed fields, and its "body" is
        // itself JSON held in a string, which gives the envelope. The frame is recorded before any
        // answer goes out, so frames also shows those that were left unanswered or met with a
        // close.
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
            Frame frame;
            frame.raw = text;
            const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
            frame.counter = object.value("ctr").toInteger();
            frame.device = object.value("dev").toString();
            frame.signature = object.value("sig").toString();
            frame.body = object.value("body").toString().toUtf8();
            frame.envelope = QJsonDocument::fromJson(frame.body).object();
            frames.append(frame);
            const QString verb = frame.envelope.value("cmd").toString();
            if (verb == "hello") {
                // Returns before the snapshot, so a link closed here has never been online.
                if (closeOnHello) {
                    socket->close(QWebSocketProtocol::CloseCode(closeOnHello), QStringLiteral("bye"));
                    return;
                }
                if (snapshotOnHello)
                    socket->sendTextMessage(R"({"evt":"snapshot","app":{"page":"intro"},"state":{"rev":1}})");
                // Goes out after the snapshot, so the proxy already has the page "intro" when this
                // text arrives; the oversized message test compares against that page.
                if (!sendOnHello.isEmpty())
                    socket->sendTextMessage(QString::fromUtf8(sendOnHello));
            } else if (verb == "ping" && answerPings) {
                // The nonce comes back unchanged, since the proxy matches a pong to its ping by
                // it.
                socket->sendTextMessage(
                    QStringLiteral(R"({"evt":"pong","nonce":"%1"})").arg(frame.envelope.value("nonce").toString()));
            }
        });
    }

    QWebSocketServer server;
};

// True when the condition came about within a short wait: for checking that nothing happens
// before a timer's edge, where events on the real sockets still need the loop to turn.
bool settlesTo(const std::function<bool()> &condition)
{
    // Returns as soon as the condition holds, so a check that nothing happens costs the full 150
    // ms. This is real time: it turns the event loop but does not move a ManualClock.
    return QTest::qWaitFor(condition, 150);
}

// The counter is the last one already used, not the next: a record with 41 makes the hello go out
// with 42.
StageRemoteDevice deviceFor(int port, const QString &role = QStringLiteral("operator"), qint64 counter = 0,
                            const QString &address = QStringLiteral("127.0.0.1"))
{
    StageRemoteDevice device;
    device.playerId = QStringLiteral("plr-b");
    device.name = QStringLiteral("Player B");
    device.address = address;
    device.port = port;
    device.deviceId = QStringLiteral("dev-a");
    device.secret = kSecret;
    device.role = role;
    device.counter = counter;
    return device;
}

} // namespace

// The test object has no fields: players, clocks and proxies are locals of each test, so no link
// outlives its case. Qt Test runs a slot once for each row of the slot with the same name and
// "_data" at its end.
class TestRemoteStageProxy : public QObject {
    Q_OBJECT

private slots:
    void linkWords_data();
    void linkWords();
    void titles_data();
    void titles();
    void unpairedRecordStaysOff_data();
    void unpairedRecordStaysOff();
    void helloAndPingsCountOn();
    void goesLiveAndCommandsAreSigned();
    void pairingLostCloses_data();
    void pairingLostCloses();
    void watchingDeviceIsRefusedCommands();
    void aRefusalStaysWithItsLink();
    void noPongAborts();
    void reconnectWaitsStepUpOncePerLoss();
    void steadyLinkStartsTheWaitsAgain_data();
    void steadyLinkStartsTheWaitsAgain();
    void unfinishedHandshakeIsRetried();
    void roundTripsAtExactEdges();
    void oversizedMessageIsRefused();
    void anotherPlayerClosesTheOldLink();
    void ipv6AddressGoesInBrackets();
    void counterNeverGoesBackAfterARestart();
};

void TestRemoteStageProxy::linkWords_data()
{
    // The rows sit on both sides of the two limits: 150 is still "good" and 151 is "slow", 800 is
    // still "slow" and 801 is "poor".
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("word");
    QTest::newRow("0") << qint64(0) << "good";
    QTest::newRow("120") << qint64(120) << "good";
    QTest::newRow("150") << qint64(150) << "good";
    QTest::newRow("151") << qint64(151) << "slow";
    QTest::newRow("400") << qint64(400) << "slow";
    QTest::newRow("800") << qint64(800) << "slow";
    QTest::newRow("801") << qint64(801) << "poor";
}

void TestRemoteStageProxy::linkWords()
{
    QFETCH(qint64, ms);
    QFETCH(QString, word);
    QCOMPARE(RemoteStageProxy::linkWordFor(ms), word);
}

void TestRemoteStageProxy::titles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");
    // Loopback addresses, so that the attempt to connect stays on this machine.
    QTest::newRow("named") << "Player B" << "127.0.0.5" << "Player B";
    // Without a name the title falls back to address and port, so the player can still be told
    // apart.
    QTest::newRow("no name") << "" << "127.0.0.5" << "127.0.0.5:7781";
    QTest::newRow("nothing") << "" << "" << "";
}

void TestRemoteStageProxy::titles()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, title);
    FakePlayer b;
    RemoteStageProxy proxy;
    StageRemoteDevice device = deviceFor(7781);
    device.name = name;
    device.address = address;
    // The title is compared straight after this call, before the event loop turns, so it has to
    // come from the record and not from anything the other player sent.
    proxy.connectToPlayer(device);
    QCOMPARE(proxy.playerTitle(), address.isEmpty() ? QString() : title);
    proxy.disconnectFromPlayer();
    proxy.disconnectFromPlayer(); // twice is harmless
    QCOMPARE(proxy.linkState(), QStringLiteral("off"));
}

void TestRemoteStageProxy::unpairedRecordStaysOff_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("port 0") << "port";
    QTest::newRow("no address") << "address";
    QTest::newRow("no device id") << "device";
    QTest::newRow("no secret") << "secret";
}

void TestRemoteStageProxy::unpairedRecordStaysOff()
{
    QFETCH(QString, missing);
    // A player really listens here, so in the rows that keep its address and port, zero
    // connections means that the proxy did not try.
    FakePlayer b;
    StageRemoteDevice device = deviceFor(b.port());
    if (missing == "port")
        device.port = 0;
    else if (missing == "address")
        device.address.clear();
    else if (missing == "device")
        device.deviceId.clear();
    else
        device.secret.clear();
    RemoteStageProxy proxy;
    proxy.connectToPlayer(device);
    QCOMPARE(proxy.linkState(), QStringLiteral("off"));
    QCOMPARE(proxy.linkNote(), QStringLiteral("that player has not been paired with this device yet"));
    QVERIFY(!proxy.wanted());
    // Real time for a connection to arrive, had one been started in spite of the refusal.
    QTest::qWait(300);
    QCOMPARE(b.connections, 0);
}

void TestRemoteStageProxy::helloAndPingsCountOn()
{
    FakePlayer b;
    // With no snapshot coming, the link word can be seen changing on pongs alone, while online()
    // stays false.
    b.snapshotOnHello = false;
    RemoteStageProxy proxy;
    QSignalSpy counters(&proxy, &RemoteStageProxy::counterAdvanced);
    proxy.connectToPlayer(deviceFor(b.port(), QStringLiteral("operator"), 41));
    QCOMPARE(proxy.linkState(), QStringLiteral("reconnecting"));
    QCOMPARE(proxy.linkNote(), QStringLiteral("connecting"));
    // The hello and the first ping. This proxy runs on real time, and the ping follows about a
    // second after the connection.
    QVERIFY(QTest::qWaitFor([&] { return b.frames.size() >= 2; }, 5000));
    QCOMPARE(b.frames.at(0).counter, qint64(42));
    QCOMPARE(b.frames.at(1).counter, qint64(43));
    QCOMPARE(counters.at(0).at(0).toString(), QStringLiteral("plr-b"));
    QCOMPARE(counters.at(0).at(1).toLongLong(), qint64(42));
    QCOMPARE(counters.at(1).at(1).toLongLong(), qint64(43));

    // A reference into the list: it is used up before the event loop turns again, since another
    // frame appended could move the storage. The ping below is a copy for the same reason.
    const Frame &hello = b.frames.at(0);
    // Pins the order of the outer fields and that the body travels as a string: its inner quotes
    // are escaped.
    QVERIFY2(hello.raw.startsWith(R"({"v":1,"t":"cmd","dev":"dev-a","ctr":42,"body":"{\"cmd\":\"hello\")"),
             qPrintable(hello.raw));
    // No name: the other player keeps the one this device was paired under.
    QCOMPARE(hello.body, QByteArray(R"({"cmd":"hello","id":"r-hello","role":"operator","name":"","client":"kelmarra-remote"})"));
    // Recomputed from device id, counter and body together, so a change to any of the three after
    // signing would show here.
    QCOMPARE(hello.signature, km::hmacSha256Hex(kSecret, km::canonicalWs("dev-a", 42, hello.body)));
    QCOMPARE(hello.signature.size(), 64);

    const QJsonObject ping = b.frames.at(1).envelope;
    QCOMPARE(ping.value("cmd").toString(), QStringLiteral("ping"));
    QCOMPARE(ping.value("nonce").toString().size(), 8);
    QCOMPARE(ping.value("id").toString(), "r-ping-" + ping.value("nonce").toString());

    // Pongs measure the link, but without a snapshot the link is not live.
    QVERIFY(QTest::qWaitFor([&] { return proxy.linkState() == QLatin1String("good"); }, 3000));
    QVERIFY(!proxy.online());
    // The proxy's own copy of the record has moved on from 41 to the counter of the last frame, so
    // the record it holds is not the one it was given.
    QCOMPARE(proxy.device().counter, b.frames.constLast().counter);
}

void TestRemoteStageProxy::goesLiveAndCommandsAreSigned()
{
    FakePlayer b;
    RemoteStageProxy proxy;
    QSignalSpy said(&proxy, &StageLink::said);
    // The refusal is reported inside the call, which is why it can be read on the next line
    // without a wait.
    proxy.setPage(QStringLiteral("before")); // nothing on the other end yet
    QCOMPARE(said.last().at(0).toString(), QStringLiteral("there is no link to that player right now"));

    proxy.connectToPlayer(deviceFor(b.port()));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    QCOMPARE(proxy.linkState(), QStringLiteral("good"));
    QCOMPARE(proxy.currentPage(), QStringLiteral("intro"));
    QCOMPARE(proxy.playerName(), QStringLiteral("Player B"));

    proxy.setPage(QStringLiteral("vote"));
    QVERIFY(QTest::qWaitFor([&] { return b.frames.constLast().envelope.value("cmd") == "page"; }, 3000));
    // Checked before the event loop turns again: the pings go on beside the commands, so a later
    // last frame could be a ping, and an append could move the storage behind this reference. The
    // counter is padded to six digits in the id: counter 2 gives "p-000002".
    const Frame &page = b.frames.constLast();
    // The id carries the frame's signing counter, which never goes back across runs.
    QCOMPARE(page.body, QStringLiteral(R"({"v":1,"t":"cmd","id":"p-%1","cmd":"page","page":"vote"})")
                            .arg(page.counter, 6, 10, QLatin1Char('0'))
                            .toUtf8());
    QCOMPARE(page.signature, km::hmacSha256Hex(kSecret, km::canonicalWs("dev-a", page.counter, page.body)));

    // A pong with somebody else's nonce changes nothing.
    const int trip = proxy.roundTripMs();
    const QString state = proxy.linkState();
    b.sendAll(R"({"evt":"pong","nonce":"AAAAAAAA"})");
    QTest::qWait(50);
    QCOMPARE(proxy.roundTripMs(), trip);
    QCOMPARE(proxy.linkState(), state);

    // Not an object: ignored.
    b.sendAll("[1,2,3]");
    // The text before is valid JSON of the wrong kind, while this one does not parse at all.
    // Neither may bring the link down.
    b.sendAll("not json");
    QTest::qWait(50);
    QVERIFY(proxy.online());
}

void TestRemoteStageProxy::pairingLostCloses_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words"); // empty: only reconnects
    QTest::newRow("4401") << 4401 << "that player refused this device's signature. Scan its QR again.";
    QTest::newRow("4403") << 4403 << "that player paired this device for a different job. Scan its QR again.";
    QTest::newRow("4404") << 4404 << "that player does not know this device any more. Scan its QR again.";
    // Closes outside the three above say nothing about the pairing. Even 1000, a normal close,
    // leads to another try, because the user still wants this player.
    QTest::newRow("4400 reconnects") << 4400 << "";
    QTest::newRow("1000 reconnects") << 1000 << "";
    QTest::newRow("1001 reconnects") << 1001 << "";
}

void TestRemoteStageProxy::pairingLostCloses()
{
    QFETCH(int, code);
    QFETCH(QString, words);
    FakePlayer b;
    b.closeOnHello = code;
    RemoteStageProxy proxy;
    QSignalSpy lost(&proxy, &RemoteStageProxy::pairingLost);
    QSignalSpy said(&proxy, &StageLink::said);
    proxy.connectToPlayer(deviceFor(b.port()));
    // Waits for whichever outcome comes first, so one body serves both kinds of row.
    QVERIFY(QTest::qWaitFor([&] { return !lost.isEmpty() || proxy.reconnectPending(); }, 5000));
    if (words.isEmpty()) {
        QVERIFY(lost.isEmpty());
        QVERIFY(proxy.wanted());
        QCOMPARE(proxy.linkState(), QStringLiteral("reconnecting"));
        QCOMPARE(proxy.reconnectDelayMs(), 250);
        return;
    }
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("plr-b"));
    QCOMPARE(lost.at(0).at(1).toString(), words);
    // Told once: the lost pairing must not also be reported as an ordinary loss of the link.
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.at(0).at(0).toString(), words);
    QCOMPARE(proxy.linkState(), QStringLiteral("off"));
    QCOMPARE(proxy.linkNote(), words);
    QVERIFY(!proxy.wanted());
    // More than twice the first wait of 250 ms, so a retry started by mistake would have reached
    // the player by now.
    QTest::qWait(600); // no retry follows
    QCOMPARE(b.connections, 1);
    QVERIFY(!proxy.reconnectPending());
}

void TestRemoteStageProxy::watchingDeviceIsRefusedCommands()
{
    FakePlayer b;
    RemoteStageProxy proxy;
    QSignalSpy said(&proxy, &StageLink::said);
    proxy.connectToPlayer(deviceFor(b.port(), QStringLiteral("band")));
    // Follows from the role in the record, so it is known before the link is up.
    QVERIFY(proxy.readOnly());
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    // Pings go on even for a device that may only watch. The loop at the end therefore checks that
    // what came after this point is pings, not that nothing came.
    const int sent = b.frames.size();
    proxy.setPage(QStringLiteral("vote"));
    proxy.showStart();
    QCOMPARE(said.size(), 2);
    QCOMPARE(said.at(0).at(0).toString(), QStringLiteral("this device is paired to watch, not to drive"));
    QCOMPARE(proxy.lastRefusal(), QStringLiteral("this device is paired to watch, not to drive"));
    QCOMPARE(proxy.pendingKeys(), QStringList());
    QTest::qWait(100);
    for (int i = sent; i < b.frames.size(); ++i)
        QCOMPARE(b.frames.at(i).envelope.value("cmd").toString(), QStringLiteral("ping"));
}

// A refusal belongs to the link it came on: after Leave, the next player's panel does not open
// on a sentence about the last one.
void TestRemoteStageProxy::aRefusalStaysWithItsLink()
{
    FakePlayer watched;
    FakePlayer driven;
    RemoteStageProxy proxy;
    QSignalSpy pending(&proxy, &StageLink::pendingChanged);
    proxy.connectToPlayer(deviceFor(watched.port(), QStringLiteral("band")));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    proxy.setPage(QStringLiteral("vote"));
    QCOMPARE(proxy.lastRefusal(), QStringLiteral("this device is paired to watch, not to drive"));

    // Drops what the refusal itself reported, so a signal found below comes from the disconnect.
    pending.clear();
    proxy.disconnectFromPlayer();
    QCOMPARE(proxy.lastRefusal(), QString());
    QVERIFY(!pending.isEmpty()); // the panel hears of it

    StageRemoteDevice operatorRecord = deviceFor(driven.port());
    operatorRecord.playerId = QStringLiteral("plr-c");
    proxy.connectToPlayer(operatorRecord);
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    QCOMPARE(proxy.lastRefusal(), QString());

    // Straight from one player to the next, without Leave, the same.
    proxy.connectToPlayer(deviceFor(watched.port(), QStringLiteral("band")));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    proxy.showStart();
    QVERIFY(!proxy.lastRefusal().isEmpty());
    // Compared without a wait: the old refusal is cleared within this call, not when the next link
    // goes online.
    proxy.connectToPlayer(operatorRecord);
    QCOMPARE(proxy.lastRefusal(), QString());
}

// Real sockets, but a clock that moves only when the test says: each timer is checked one
// millisecond before its edge and at it.
void TestRemoteStageProxy::noPongAborts()
{
    FakePlayer b;
    b.answerPings = false;
    ManualClock clock;
    QStringList notes; // before the proxy: it still reports while it goes
    RemoteStageProxy proxy(nullptr, &clock);
    connect(&proxy, &StageLink::linkChanged, this, [&] { notes.append(proxy.linkNote()); });
    proxy.connectToPlayer(deviceFor(b.port()));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    // The link is live and the manual clock has not moved since, so the beats below are counted
    // from zero.
    QCOMPARE(b.frames.size(), 1); // the hello
    clock.advance(999);
    QVERIFY(!settlesTo([&] { return b.frames.size() > 1; }));
    clock.advance(1);
    QVERIFY(QTest::qWaitFor([&] { return b.frames.size() == 2; }, 3000)); // the first ping, at 1 s
    // One beat at a time, with the frame awaited before the clock moves on, so each ping is
    // matched to its own second.
    clock.advance(1000);
    QVERIFY(QTest::qWaitFor([&] { return b.frames.size() == 3; }, 3000));
    clock.advance(1000);
    QVERIFY(QTest::qWaitFor([&] { return b.frames.size() == 4; }, 3000)); // the third, at 3 s
    // Pings went out at 1, 2 and 3 s. The three seconds without an answer run from the first of
    // them, so at 3999 ms the link must still be up and at 4000 ms it is dropped.
    clock.advance(999);
    QVERIFY(!settlesTo([&] { return !proxy.online(); }));
    QVERIFY(!notes.contains(QStringLiteral("no answer for three seconds")));
    clock.advance(1); // the fourth beat gives up
    QVERIFY(notes.contains(QStringLiteral("no answer for three seconds")));
    QVERIFY(!proxy.online());
    QVERIFY(QTest::qWaitFor([&] { return proxy.reconnectPending(); }, 3000));
    QCOMPARE(proxy.reconnectDelayMs(), 250);
    clock.advance(249);
    QVERIFY(!settlesTo([&] { return b.connections > 1; }));
    clock.advance(1);
    QVERIFY(QTest::qWaitFor([&] { return b.connections == 2; }, 3000)); // and it tries again
}

void TestRemoteStageProxy::reconnectWaitsStepUpOncePerLoss()
{
    FakePlayer b;
    b.abortOnConnect = true;
    ManualClock clock;
    RemoteStageProxy proxy(nullptr, &clock);
    proxy.connectToPlayer(deviceFor(b.port()));
    QList<int> delays;
    for (int n = 1; n <= 6; ++n) {
        // Both halves matter: the player has counted the try and the proxy has noticed the loss.
        // Moving the clock before the retry timer is set would start that wait later than the test
        // assumes.
        QVERIFY(QTest::qWaitFor([&] { return b.connections == n && proxy.reconnectPending(); }, 5000));
        const int delay = proxy.reconnectDelayMs();
        delays.append(delay);
        clock.advance(delay - 1);
        QVERIFY(!settlesTo([&] { return b.connections > n; }));
        clock.advance(1);
    }
    // The last wait repeats instead of growing. A loss counted twice, say for an error and a
    // disconnect of the same socket, would skip a step and show as 250, 1000 and so on.
    QCOMPARE(delays, (QList<int>{250, 500, 1000, 2000, 5000, 5000}));
    // The seventh try is the one that the sixth wait led to.
    QVERIFY(QTest::qWaitFor([&] { return b.connections == 7; }, 5000));
}

// A link that goes down soon after its snapshot keeps climbing the waits; only one that stayed
// up for two seconds starts them again from the shortest.
void TestRemoteStageProxy::steadyLinkStartsTheWaitsAgain_data()
{
    // Two refused tries have used 250 and 500 before the link is held, so 1000 is the next step up
    // and 250 means that the waits began again.
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<int>("nextDelay");
    QTest::newRow("closed at once") << 0 << 1000;
    QTest::newRow("closed at 1999 ms") << 1999 << 1000;
    QTest::newRow("closed at 2000 ms") << 2000 << 250;
    QTest::newRow("closed at 7000 ms") << 7000 << 250;
}

void TestRemoteStageProxy::steadyLinkStartsTheWaitsAgain()
{
    QFETCH(int, heldMs);
    QFETCH(int, nextDelay);
    FakePlayer b;
    b.abortOnConnect = true;
    ManualClock clock;
    RemoteStageProxy proxy(nullptr, &clock);
    proxy.connectToPlayer(deviceFor(b.port()));
    // Two refused tries take the waits to 250 and then 500 ms.
    QVERIFY(QTest::qWaitFor([&] { return b.connections == 1 && proxy.reconnectPending(); }, 5000));
    clock.advance(250);
    QVERIFY(QTest::qWaitFor([&] { return b.connections == 2 && proxy.reconnectPending(); }, 5000));
    QCOMPARE(proxy.reconnectDelayMs(), 500);
    // Changed while the proxy is still waiting, so the third try is the first one let through.
    b.abortOnConnect = false;
    clock.advance(500);
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    // A single jump of 7000 ms would run several beats with no pong between them, and the proxy
    // would give the link up. Steps of at most 500 ms, each with a short turn of the loop, let the
    // answers in: 1999 is taken as 500, 500, 500 and 499. With 0 the loop is skipped.
    for (int held = 0; held < heldMs;) {
        const int step = qMin(500, heldMs - held); // pongs get through between beats
        clock.advance(step);
        held += step;
        QTest::qWait(20);
    }
    QVERIFY(proxy.online());
    for (QWebSocket *socket : std::as_const(b.sockets))
        socket->abort();
    QVERIFY(QTest::qWaitFor([&] { return proxy.reconnectPending(); }, 3000));
    QCOMPARE(proxy.reconnectDelayMs(), nextDelay);
}

// A player that takes the connection and never finishes the opening handshake.
void TestRemoteStageProxy::unfinishedHandshakeIsRetried()
{
    // A plain TCP server: the connection itself succeeds, but the WebSocket upgrade request never
    // gets an answer. No socket error comes to help, so only the proxy's own timer can end the
    // try.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    ManualClock clock;
    RemoteStageProxy proxy(nullptr, &clock);
    proxy.connectToPlayer(deviceFor(silent.serverPort()));
    QVERIFY(QTest::qWaitFor([&] { return held.size() == 1; }, 3000));
    clock.advance(RemoteStageProxy::kHandshakeMs - 1);
    QVERIFY(!settlesTo([&] { return proxy.reconnectPending(); }));
    QCOMPARE(proxy.linkNote(), QStringLiteral("connecting"));
    clock.advance(1);
    // Checked without a wait, since the timeout fires within advance() and must set the retry
    // itself, without relying on a signal from the socket.
    QVERIFY(proxy.reconnectPending());
    QCOMPARE(proxy.reconnectDelayMs(), 250);
    QCOMPARE(proxy.linkState(), QStringLiteral("reconnecting"));
    QVERIFY(proxy.wanted());
    clock.advance(250);
    QVERIFY(QTest::qWaitFor([&] { return held.size() == 2; }, 3000));
    // The second wait is the next one in the table.
    clock.advance(RemoteStageProxy::kHandshakeMs);
    // A handshake that runs out counts as a loss like any other, so the second one takes the step
    // after 250.
    QVERIFY(proxy.reconnectPending());
    QCOMPARE(proxy.reconnectDelayMs(), 500);
}

// Round trips measured on the hand-turned clock: none before the first pong, then each pong's.
void TestRemoteStageProxy::roundTripsAtExactEdges()
{
    FakePlayer b;
    // Pongs are sent by hand below, so that the clock can be moved by an exact amount between a
    // ping and its answer.
    b.answerPings = false;
    ManualClock clock;
    RemoteStageProxy proxy(nullptr, &clock);
    proxy.connectToPlayer(deviceFor(b.port()));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    QCOMPARE(proxy.linkState(), QStringLiteral("good"));
    // Going live already gives the word "good", yet no time has been measured: the missing value
    // is told apart from a real round trip.
    QCOMPARE(proxy.roundTripMs(), RemoteStageProxy::kNoRoundTrip);

    const QList<QPair<int, QString>> trips{{120, "good"}, {150, "good"}, {151, "slow"}, {400, "slow"},
                                           {800, "slow"}, {801, "poor"}};
    // How much of the current second the last trip has used up. After a trip of 120 ms the clock
    // needs 880 more to reach the next beat, after one of 800 only 200. The trips must stay below
    // 1000, or a beat would fall inside the trip.
    qint64 sinceBeat = 0;
    for (const auto &[trip, word] : trips) {
        const int before = b.frames.size();
        clock.advance(1000 - sinceBeat);
        QVERIFY(QTest::qWaitFor([&] { return b.frames.size() == before + 1; }, 3000));
        const QString nonce = b.frames.constLast().envelope.value("nonce").toString();
        clock.advance(trip);
        sinceBeat = trip;
        b.sendAll(QStringLiteral(R"({"evt":"pong","nonce":"%1"})").arg(nonce).toUtf8());
        // Neighbouring trips in the table differ, so this wait cannot be met by the value left
        // from the trip before.
        QVERIFY2(QTest::qWaitFor([&] { return proxy.roundTripMs() == trip; }, 3000),
                 qPrintable(QString::number(proxy.roundTripMs())));
        QCOMPARE(proxy.linkState(), word);
    }
}

void TestRemoteStageProxy::oversizedMessageIsRefused()
{
    FakePlayer b;
    // One page event with a name of 5 MiB. Were it accepted, the current page would become that
    // long run of x.
    b.sendOnHello = R"({"evt":"page","page":")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})";
    RemoteStageProxy proxy;
    proxy.connectToPlayer(deviceFor(b.port()));
    QVERIFY(QTest::qWaitFor([&] { return proxy.reconnectPending(); }, 10000));
    // The page from the snapshot is still there while the proxy waits to reconnect: a lost link
    // keeps the last confirmed view, unlike a disconnect.
    QCOMPARE(proxy.currentPage(), QStringLiteral("intro"));
}

void TestRemoteStageProxy::anotherPlayerClosesTheOldLink()
{
    FakePlayer b;
    FakePlayer c;
    RemoteStageProxy proxy;
    proxy.connectToPlayer(deviceFor(b.port()));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    StageRemoteDevice other = deviceFor(c.port());
    other.playerId = QStringLiteral("plr-c");
    other.name = QStringLiteral("Player C");
    // Created after the first link went live, so the page change of that link's own snapshot is
    // not counted.
    QSignalSpy pages(&proxy, &StageLink::pageChanged);
    proxy.connectToPlayer(other);
    QVERIFY(!pages.isEmpty());
    QCOMPARE(proxy.currentPage(), QString()); // the old player's view went first
    QVERIFY(QTest::qWaitFor([&] { return !b.closeCodes.isEmpty(); }, 3000));
    // The old player gets a proper closing handshake with the normal code, not a dropped
    // connection.
    QCOMPARE(b.closeCodes.constFirst(), 1000);
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    QCOMPARE(proxy.playerTitle(), QStringLiteral("Player C"));
}

void TestRemoteStageProxy::ipv6AddressGoesInBrackets()
{
    FakePlayer b(QHostAddress::LocalHostIPv6);
    if (!b.listening)
        QSKIP("no IPv6 loopback on this machine");
    RemoteStageProxy proxy;
    // In a URL the colons of a bare "::1" would run into the one before the port, so going online
    // shows that the address was bracketed.
    proxy.connectToPlayer(deviceFor(b.port(), QStringLiteral("operator"), 0, QStringLiteral("::1")));
    QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
    QCOMPARE(proxy.playerTitle(), QStringLiteral("Player B"));
}

// The counter each frame used is kept in the remote players file; a new run starts above it.
void TestRemoteStageProxy::counterNeverGoesBackAfterARestart()
{
    QTemporaryDir folder;
    FakePlayer b;
    StageRemoteDevice device = deviceFor(b.port(), QStringLiteral("operator"), 41);
    qint64 lastSent = 0;
    QStringList ids;
    for (int run = 0; run < 2; ++run) {
        StageRemoteDirectory directory;
        // The same folder in both runs. Directory and proxy are locals of the loop, so the second
        // run knows only what the first one left on disk.
        directory.openStore(folder.path());
        // The second run must find the device in the file; adding it again would set the counter
        // back to 41.
        if (run == 0)
            directory.upsert(device);
        RemoteStageProxy proxy;
        // This carries the used counters into the store. Without it the file would keep 41 and the
        // second run would sign with 42 again. The directory is declared before the proxy, so it
        // is still there for a signal sent while the proxy is being destroyed.
        connect(&proxy, &RemoteStageProxy::counterAdvanced, &directory, &StageRemoteDirectory::noteCounter);
        const int before = b.frames.size();
        proxy.connectToPlayer(directory.device(QStringLiteral("plr-b")));
        // The hello and at least the first ping, so the counter has moved more than once before
        // the command.
        QVERIFY(QTest::qWaitFor([&] { return b.frames.size() >= before + 2; }, 5000));
        QVERIFY2(b.frames.at(before).counter > lastSent,
                 qPrintable(QStringLiteral("%1 after %2").arg(b.frames.at(before).counter).arg(lastSent)));
        // A command of this run never carries an id of the run before.
        QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 5000));
        proxy.setPage(QStringLiteral("vote"));
        QVERIFY(QTest::qWaitFor([&] { return b.frames.constLast().envelope.value("cmd") == "page"; }, 3000));
        ids.append(b.frames.constLast().envelope.value("id").toString());
        lastSent = b.frames.constLast().counter;
    }
    // Each run sends at least a hello, a ping and the page command, so the first reaches 44 or
    // more and the second begins above that. Starting again from 41, three frames would end at 44.
    QVERIFY(lastSent >= 45);
    QCOMPARE(ids.size(), 2);
    QVERIFY2(ids.at(0) != ids.at(1), qPrintable(ids.join(' ')));
    QVERIFY(ids.at(0).startsWith(QLatin1String("p-")));
}

KM_TEST(TestRemoteStageProxy, "tst_remotestageproxy")

#include "tst_remotestageproxy.moc"
