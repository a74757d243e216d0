/*
 * Drives StageRemoteDirectory, which finds players by UDP probes or an HTTP look-up, pairs with
 * them by PIN or link, and keeps the pairings in a store. A genuine StageControlServer, started
 * once before the cases, shows that both ends agree; ScriptedHttp, PinPeer, socat and raw sockets
 * give the answers such a server would not. A network case usually makes a directory with its own
 * store, spies on its notes, starts one request, waits until it has settled, then compares the
 * sentence said, the pairings stored and the requests the peer received. Ageing is tested through
 * replaced clocks, so those cases move a number instead of waiting. The server and its PIN carry
 * over from case to case, so a case that uses up tries asks for a new PIN at its end.
 */
#include "kmtest.h"

#include "../dmx/loopbacknet.h"
#include "stage/remote/qrpicture.h"
#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagediscovery.h"
#include "stage/remote/stagesigning.h"
#include "stage/stagejson.h"
#include "ui/stageremotedirectory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>


using namespace km::ui;

namespace {

// 43 characters, 26 small letters and 17 capitals, which is the length of 32 bytes in base64url
// without padding. PinPeer masks it with a stream of exactly 43 bytes, and the link cases cut it
// to 42 to make it too short, so its length must not change.
const QString kSecret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
// The genuine server stays on this port for the whole run. The closed-port row of the look-up asks
// kServerPort + 40, so nothing here may listen there.
constexpr int kServerPort = 18781;
// Base of the ports for scripted peers. Cases add their own offset, now between 0 and 61, so that
// one case's peer does not meet another's; a new case needs an offset not yet taken.
constexpr int kScriptPort = 18900;

// Tries a real listen on ::1 with a port the system picks. The probe socket closes on return, so
// nothing stays bound; cases whose address contains a colon skip when this is false.
bool haveIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// An HTTP peer whose answers the test writes: one request per connection, answered by the
// handler with a status and a body, every request kept.
class ScriptedHttp : public QObject {
public:
    // path is the target exactly as it stood in the request line, and body is cut by
    // Content-Length, so a case can compare both with what the directory should have sent.
    struct Request {
        QByteArray path;
        QByteArray body;
    };
    using Handler = std::function<QPair<int, QByteArray>(const Request &)>;

    // The handler runs from the event loop of the test itself, so an answer goes out only while
    // the case is waiting in something like qWaitFor. Handlers here capture locals by reference,
    // so those locals must be declared before the ScriptedHttp and outlive it.
    ScriptedHttp(const QHostAddress &address, int port, Handler handler) : m_handler(std::move(handler))
    {
        // A listen that fails raises nothing here; a case that depends on the port checks this
        // flag.
        listening = m_server.listen(address, quint16(port));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Each connection gathers its own bytes. The shared pointer lives in the readyRead
                // lambda, so the buffer goes when the socket and its connections do.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // TCP may deliver a request in pieces, so each arrival looks at the whole
                    // buffer again and leaves until the blank line after the headers is in.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The lower-case copy serves only to find the length, since header names may
                    // come in either case. The path and body below are taken from the untouched
                    // buffer.
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    // The header's name with its colon is 15 characters, so the value starts at at
                    // + 15 and runs to the next CR: "content-length: 42" gives " 42", trimmed to
                    // 42. A request without the header, such as a plain GET, counts as having no
                    // body.
                    const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                    // The 4 is the blank-line marker itself. With the marker at 120 and a body of
                    // 30 bytes, nothing is answered until 154 bytes are in.
                    if (buffer->size() < end + 4 + length)
                        return;
                    Request request;
                    // "POST /api/pair HTTP/1.1" split at blanks has the path as its second piece;
                    // value() gives an empty path instead of failing when there is no second
                    // piece.
                    request.path = buffer->left(end).split(' ').value(1);
                    request.body = buffer->mid(end + 4, length);
                    // Kept before the handler is called, so a refused request is still counted by
                    // the cases that check what was sent.
                    requests.append(request);
                    const QPair<int, QByteArray> answer = m_handler(request);
                    // extraHead goes in straight after the status line, which is why its lines
                    // must bring their own line ends. The reason phrase is a fixed X for each
                    // status, so a case's expected words cannot come from it.
                    socket->write("HTTP/1.1 " + QByteArray::number(answer.first) + " X\r\n" + extraHead
                                  + "Content-Type: application/json"
                                  "\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(answer.second.size()) + "\r\n\r\n" + answer.second);
                    // Qt closes only once the written bytes are out, so the answer arrives whole;
                    // the disconnected signal then deletes the socket.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Paths in order of arrival, so one comparison shows which requests were made, how many, and
    // in what sequence.
    QStringList paths() const
    {
        QStringList out;
        for (const Request &r : requests)
            out.append(QString::fromLatin1(r.path));
        return out;
    }

    bool listening = false;
    QList<Request> requests;
    QByteArray extraHead; // header lines, each ending in CR LF, sent with every answer

private:
    // Accepted sockets are children of the server, so one still open when the case ends is deleted
    // with this member.
    QTcpServer m_server;
    Handler m_handler;
};

// Builds the pair of status and body that a Handler returns, so a scripted answer fits on one
// line; an empty object gives the body {}.
QPair<int, QByteArray> json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// The player's half of a PIN exchange, with knobs that spoil one part of its answers.
struct PinPeer {
    // What the peer expects. The wrong-PIN case changes what is typed and leaves this alone.
    QString pin = QStringLiteral("123456");
    QString secret = kSecret;
    QString epkOverride; // sent instead of the real key when not empty
    // Sends the right tag with its hex letters in capitals, to show that the directory compares
    // the text exactly.
    bool upperTag = false;
    // When off, the reply names no player, and the directory files the pairing under "at-" and the
    // address.
    bool withPlayerId = true;
    // When off, the reply grants no role, and the directory falls back to operator.
    bool withRole = true;
    QByteArray privateKey = km::newPrivateKey();
    QByteArray nonce = km::randomBytes(16);
    // Set by the hello request and used by the finishing one, so the two must reach the same
    // PinPeer in that order.
    QByteArray shared;

    // Plays both steps. The hello takes the caller's public key, derives the shared secret and
    // returns this side's key and nonce; a request to another path counts as the finish, which
    // checks the PIN proof and hands over the masked secret with a tag.
    QPair<int, QByteArray> answer(const ScriptedHttp::Request &request)
    {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (request.path == "/api/pin/hello") {
            // X25519 gives both ends the same value: this private key with their public key here,
            // their private key with this public key there. With epkOverride the caller is sent a
            // key that does not belong to this value.
            shared = km::x25519Shared(privateKey, km::base64UrlDecode(body.value("epk").toString()));
            const QString epk = epkOverride.isEmpty()
                ? QString::fromLatin1(km::base64UrlEncode(km::x25519PublicKey(privateKey)))
                : epkOverride;
            return json(200, {{"epk", epk}, {"nonce", QString::fromLatin1(km::base64UrlEncode(nonce))}, {"exp", 1}});
        }
        // Both keys come from the same shared secret and nonce; the different labels keep the key
        // that signs apart from the stream that masks the secret.
        const QByteArray pinKey = km::hkdfSha256(shared, nonce, "kmstage1-pin", 32);
        // The caller sends this HMAC and not the PIN. The words "client" here and "server" in the
        // tag make the two directions differ, so one side's proof cannot be handed back as the
        // other's.
        const QByteArray proof = km::hmacSha256(pinKey, "client" + nonce + pin.toUtf8()).toHex();
        if (body.value("proof").toString().toLatin1() != proof)
            return json(401, {{"error", "Wrong PIN, says the peer."}});
        // 43 bytes, one for each character of the secret. The loop below reads the stream at each
        // index of the secret, so a secret set longer than that would read past its end.
        const QByteArray stream = km::hkdfSha256(shared, nonce, "kmstage1-wrap", 43);
        QByteArray wrapped = secret.toLatin1();
        // XOR with the same stream undoes itself, so the directory gets the characters back with
        // the stream it derives on its own side: 0x61 masked with 0x20 is 0x41, and masked again
        // is 0x61.
        for (int i = 0; i < wrapped.size(); ++i)
            wrapped[i] = char(wrapped[i] ^ stream[i]);
        const QByteArray wrappedText = km::base64UrlEncode(wrapped);
        // The tag covers the base64url text as it is sent, so the receiver can check it before
        // undoing the mask. Being keyed from the shared secret, it also shows that the answer came
        // from the peer that made the hello.
        QByteArray tag = km::hmacSha256(pinKey, "server" + nonce + wrappedText).toHex();
        if (upperTag)
            tag = tag.toUpper();
        QJsonObject reply{{"device_id", "dev-PIN1"}, {"player", "Peer"}, {"secret_wrapped", QString::fromLatin1(wrappedText)},
                          {"tag", QString::fromLatin1(tag)}, {"ctr_min", 0}};
        if (withPlayerId)
            reply["player_id"] = "plr-PEER";
        if (withRole)
            reply["role"] = "band";
        return json(200, reply);
    }
};

// Waits until the directory ends what it is doing: busy false after at least one note.
bool settled(StageRemoteDirectory &directory, QSignalSpy &said, int ms = 8000)
{
    // Runs the event loop, so replies and timers are served meanwhile. A refusal given at once
    // passes immediately, because its note is already in the spy. A case that starts a second
    // request clears the spy first, or the first note would count for it.
    return QTest::qWaitFor([&] { return !directory.busy() && !said.isEmpty(); }, ms);
}

// Gives an empty string when nothing was said, so that a comparison fails with readable texts
// instead of reading the last entry of an empty list.
QString lastSaid(const QSignalSpy &said)
{
    return said.isEmpty() ? QString() : said.last().at(0).toString();
}

} // namespace

// One object runs the cases in turn, so the server and what its registry holds are shared, while
// each case makes its own directory. Cases that call needOwnNetwork send real packets or requests;
// the others hand values straight to the directory and need no sockets.
class TestStageRemoteDirectory : public QObject {
    Q_OBJECT

    bool m_ownNetwork = false;
    // Filled in by the two network helpers when one of them fails, and shown as the reason in the
    // skip text.
    QString m_why;
    QTemporaryDir m_dir;
    // Declared after m_dir, and so destroyed before it: the server's state folder lies inside that
    // directory. It stays null when the process has no network of its own.
    std::unique_ptr<km::StageControlServer> m_server;

    void needOwnNetwork()
    {
        if (!m_ownNetwork)
            QSKIP(qPrintable(QStringLiteral("no network of our own, probes could leave the machine: ") + m_why));
    }

    // A directory with its store in a fresh folder.
    std::unique_ptr<StageRemoteDirectory> freshDirectory(const QString &name)
    {
        // The name must be unique in the run, because all stores lie under m_dir and a repeated
        // name would bring back an earlier case's pairings. Cases with data rows therefore put the
        // row's tag into it.
        auto directory = std::make_unique<StageRemoteDirectory>();
        directory->openStore(m_dir.filePath(name));
        return directory;
    }

    // The server's own record of a pairing, to hold against what the directory stored. It goes
    // through m_server, so it can be used only where initTestCase got as far as starting it.
    km::StageDevice serverDevice(const QString &deviceId)
    {
        return m_server->registry().findDevice(deviceId);
    }

private slots:
    void initTestCase()
    {
        // Before any thread starts: the namespace call refuses a process with threads.
        m_ownNetwork = km::test::enterOwnNetwork(&m_why) && km::test::routeBroadcastToLoopback(&m_why);
        // Having no network of our own is not a failure: the cases that only pass values in can
        // still run, with m_server left null.
        if (!m_ownNetwork)
            return;
        // The name and show come back word for word in the look-up sentence, "Stage Left is there,
        // playing Night One.", and in the paired rows, so changing them here means changing those
        // expectations.
        km::StageControlSetup setup;
        setup.name = QStringLiteral("Stage Left");
        setup.show = QStringLiteral("Night One");
        setup.stateFolder = m_dir.filePath("server-state");
        setup.port = kServerPort;
        m_server = std::make_unique<km::StageControlServer>();
        QVERIFY2(m_server->start(setup), qPrintable(m_server->lastError()));
        // The cases address kServerPort directly, so a server that started on some other port must
        // stop the run here and not fail them one by one.
        QCOMPARE(m_server->boundPort(), kServerPort);
    }

    // Ends the server while its state folder still exists; m_dir is removed only when the test
    // object is destroyed.
    void cleanupTestCase() { m_server.reset(); }

    // Discovery answers, without the network.

    void discoveryAnswersAreReadOrSkipped_data()
    {
        // Rows with read false leave the other columns empty, because the case returns before it
        // fetches them.
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");

        // Made by the code that answers probes on the player's side, so this row also shows that
        // what one end writes the other can read.
        const QByteArray full = km::StageDiscovery::answerJson({"Stage Left", "Night", "plr-0A1B", 7790, true});
        QTest::newRow("a player's answer") << full << "10.0.0.30" << true << "plr-0A1B" << "10.0.0.30" << 7790
                                           << "Stage Left";
        // The protocol name is enough. A missing id becomes "at-" and the sender's address, a
        // missing port becomes 7781 and the name stays empty.
        QTest::newRow("only the protocol") << QByteArray(R"({"proto":"kmstage1"})") << "10.0.0.30" << true
                                           << "at-10.0.0.30" << "10.0.0.30" << 7781 << "";
        QTest::newRow("IPv4-mapped sender") << full << "::ffff:10.0.0.5" << true << "plr-0A1B" << "10.0.0.5" << 7790
                                            << "Stage Left";
        QTest::newRow("mapped sender without id")
            << QByteArray(R"({"proto":"kmstage1"})") << "::ffff:10.0.0.5" << true << "at-10.0.0.5" << "10.0.0.5"
            << 7781 << "";
        QTest::newRow("IPv6 sender kept") << full << "fe80::1" << true << "plr-0A1B" << "fe80::1" << 7790
                                          << "Stage Left";
        // A port that is not a whole number from 1 to 65535 is not guessed at.
        QTest::newRow("port with a fraction")
            << QByteArray(R"({"proto":"kmstage1","port":7781.5,"id":"x"})") << "10.0.0.1" << false << "" << "" << 0
            << "";
        QTest::newRow("port as text")
            << QByteArray(R"({"proto":"kmstage1","port":"7790","id":"x"})") << "10.0.0.1" << false << "" << "" << 0
            << "";
        // The two control characters are dropped before the cut: 62 characters become 60 and then
        // 48, all of them n. Cutting first would leave only 46.
        QTest::newRow("name with controls, cut at 48")
            << QByteArray("{\"proto\":\"kmstage1\",\"name\":\"\\u202E\\u0007") + QByteArray(60, 'n') + "\"}"
            << "10.0.0.1" << true << "at-10.0.0.1" << "10.0.0.1" << 7781 << QString(48, QLatin1Char('n'));
        // An id of the wrong type counts as missing and the answer is still used, unlike a port of
        // the wrong type, which discards it.
        QTest::newRow("id not text") << QByteArray(R"({"proto":"kmstage1","id":5})") << "10.0.0.1" << true
                                     << "at-10.0.0.1" << "10.0.0.1" << 7781 << "";
        // The directory also listens on the discovery port, where probes arrive as well as
        // answers, so the probe text must not be read as a player.
        QTest::newRow("a probe") << QByteArray("KMSTAGE?1") << "10.0.0.1" << false << "" << "" << 0 << "";
        QTest::newRow("another protocol") << QByteArray(R"({"proto":"kmstage2","id":"x"})") << "10.0.0.1" << false
                                          << "" << "" << 0 << "";
        QTest::newRow("protocol not text") << QByteArray(R"({"proto":1})") << "10.0.0.1" << false << "" << "" << 0
                                           << "";
        QTest::newRow("not JSON") << QByteArray("kmstage1") << "10.0.0.1" << false << "" << "" << 0 << "";
        QTest::newRow("an array") << QByteArray(R"([{"proto":"kmstage1"}])") << "10.0.0.1" << false << "" << ""
                                  << 0 << "";
    }

    void discoveryAnswersAreReadOrSkipped()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, sender);
        QFETCH(bool, read);
        HeardPlayer heard;
        // 4242 is passed in as the time of hearing and must come back unchanged as heardMs; the
        // function reads no clock of its own for it.
        QCOMPARE(StageRemoteDirectory::readDiscoveryAnswer(datagram, sender, 4242, &heard), read);
        if (!read)
            return;
        QFETCH(QString, id);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, name);
        QCOMPARE(heard.id, id);
        QCOMPARE(heard.address, address);
        QCOMPARE(heard.port, port);
        QCOMPARE(heard.name, name);
        QCOMPARE(heard.heardMs, qint64(4242));
    }

    void urlHostsBracketIpv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << "10.0.0.9" << "10.0.0.9";
        QTest::newRow("name") << "stage-left.local" << "stage-left.local";
        // In a URL a bare colon after the host starts the port, so an IPv6 address needs brackets.
        // The next row shows that existing ones are not doubled.
        QTest::newRow("IPv6") << "::1" << "[::1]";
        QTest::newRow("IPv6 already in brackets") << "[fe80::1]" << "[fe80::1]";
    }

    void urlHostsBracketIpv6()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QCOMPARE(StageRemoteDirectory::urlHost(address), host);
    }

    // The list the screens read.

    void pairedPlayersAreOnlineWhileRecentlyHeard_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("heardName");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("show");
        QTest::newRow("just heard") << qint64(0) << "Heard Name" << true << "Heard Name" << "10.0.0.50" << 7790
                                    << "Heard show";
        // The two rows around 20 s fix the edge: 19999 ms is still online, 20000 ms is not. Once
        // offline, the name, address, port and show all go back to the stored ones together.
        QTest::newRow("just under 20 s") << qint64(19999) << "Heard Name" << true << "Heard Name" << "10.0.0.50"
                                         << 7790 << "Heard show";
        QTest::newRow("at 20 s") << qint64(20000) << "Heard Name" << false << "Stored Name" << "10.0.0.9" << 7781
                                 << "Stored show";
        QTest::newRow("long ago") << qint64(900000) << "Heard Name" << false << "Stored Name" << "10.0.0.9" << 7781
                                  << "Stored show";
        // An empty name does not wipe out the stored one, though the address, port and show of the
        // same answer are still taken.
        QTest::newRow("empty heard name keeps the stored one")
            << qint64(5) << "" << true << "Stored Name" << "10.0.0.50" << 7790 << "Heard show";
    }

    void pairedPlayersAreOnlineWhileRecentlyHeard()
    {
        QFETCH(qint64, age);
        QFETCH(QString, heardName);
        qint64 now = 1'000'000;
        auto directory = freshDirectory(QTest::currentDataTag());
        // now is captured by reference, so adding to it later ages what was heard without any
        // waiting. The second clock stays fixed.
        directory->setClocksForTesting([&now] { return now; }, [] { return qint64(1'765'000'000'000); });
        StageRemoteDevice stored;
        stored.playerId = QStringLiteral("plr-1");
        stored.name = QStringLiteral("Stored Name");
        stored.show = QStringLiteral("Stored show");
        stored.address = QStringLiteral("10.0.0.9");
        stored.port = 7781;
        stored.deviceId = QStringLiteral("dev-1");
        stored.secret = kSecret;
        stored.role = QStringLiteral("band");
        directory->upsert(stored);
        directory->noteHeardForTesting({"plr-1", heardName, "Heard show", "10.0.0.50", 7790, now});
        // Never stored, so this player can appear in the list only through having been heard.
        directory->noteHeardForTesting({"plr-2", "Other", "Other show", "10.0.0.51", 7781, now});
        now += age;

        const QVariantList players = directory->players();
        // Paired rows come before players that were only heard. value(0) gives an empty map when
        // the list is empty, so the comparisons fail without a crash.
        const QVariantMap paired = players.value(0).toMap();
        QFETCH(bool, online);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, show);
        QCOMPARE(paired.value("playerId").toString(), QStringLiteral("plr-1"));
        QCOMPARE(paired.value("paired").toBool(), true);
        QCOMPARE(paired.value("role").toString(), QStringLiteral("band"));
        QCOMPARE(paired.value("online").toBool(), online);
        QCOMPARE(paired.value("name").toString(), name);
        QCOMPARE(paired.value("address").toString(), address);
        QCOMPARE(paired.value("port").toInt(), port);
        QCOMPARE(paired.value("show").toString(), show);
        // The row's line says what the row holds, whichever side it was taken from.
        QCOMPARE(paired.value("details").toString(),
                 (show.isEmpty() ? QString() : show + QStringLiteral("  ")) + address + QLatin1Char(':')
                     + QString::number(port) + QStringLiteral("  paired as band"));
        // The unpaired player heard at the same time is listed while it is recent, once.
        QCOMPARE(players.size(), online ? 2 : 1);
        if (online) {
            const QVariantMap other = players.value(1).toMap();
            QCOMPARE(other.value("playerId").toString(), QStringLiteral("plr-2"));
            QCOMPARE(other.value("paired").toBool(), false);
            QCOMPARE(other.value("role").toString(), QString());
            QCOMPARE(other.value("online").toBool(), true);
            QCOMPARE(other.value("details").toString(), QStringLiteral("Other show  10.0.0.51:7781  not paired"));
        }
        // Drive takes the heard address whatever its age.
        QCOMPARE(directory->device("plr-1").address, QStringLiteral("10.0.0.50"));
        QCOMPARE(directory->device("plr-1").port, 7790);
        // Only a pairing counts as knowing a player: plr-2 was heard just as recently, yet it is
        // unknown and its device is a default one.
        QVERIFY(directory->knows("plr-1"));
        QVERIFY(!directory->knows("plr-2"));
        QCOMPARE(directory->device("plr-2"), StageRemoteDevice());
    }

    // One paired player and 300 strangers are heard, more than the table holds. The strangers
    // heard longest ago give way, while the paired one stays although its time, 0, is the oldest
    // of all.
    void theHeardTableIsBounded()
    {
        qint64 now = 0;
        auto directory = freshDirectory("bounded");
        directory->setClocksForTesting([&now] { return now; }, [] { return qint64(1); });
        StageRemoteDevice stored;
        stored.playerId = QStringLiteral("paired-oldest");
        stored.address = QStringLiteral("10.0.0.1");
        stored.port = 7781;
        stored.deviceId = QStringLiteral("dev");
        stored.secret = kSecret;
        directory->upsert(stored);
        directory->noteHeardForTesting({"paired-oldest", "P", "", "10.0.0.1", 7781, 0});
        for (int i = 1; i <= 300; ++i)
            directory->noteHeardForTesting({QStringLiteral("h-%1").arg(i), "", "", "10.1.0.1", 7781, qint64(i)});
        const QHash<QString, HeardPlayer> heard = directory->heardPlayers();
        QCOMPARE(heard.size(), StageRemoteDirectory::kMaxHeard);
        QVERIFY(heard.contains("paired-oldest"));
        QVERIFY(heard.contains("h-300"));
        // h-46 to h-300 are 255 entries and the paired player makes 256, so h-45 is the newest one
        // that had to go.
        QVERIFY(heard.contains("h-46"));
        QVERIFY(!heard.contains("h-45"));
        QVERIFY(!heard.contains("h-1"));
        // A player heard again takes its own place, not another's.
        directory->noteHeardForTesting({"h-46", "again", "", "10.1.0.1", 7781, 400});
        QCOMPARE(directory->heardPlayers().size(), StageRemoteDirectory::kMaxHeard);
        // h-47 is now the stranger heard longest ago, so it would be the one missing if the
        // repeated h-46 had been counted as a new entry.
        QVERIFY(directory->heardPlayers().contains("h-47"));
    }

    // Discovery on the wire.

    void oneProbeForTwoStarts()
    {
        needOwnNetwork();
        // Stands where a player would be and keeps each probe sent to it; port 0 lets the system
        // pick a free one.
        QUdpSocket target;
        QVERIFY(target.bind(QHostAddress::LocalHost, 0));
        auto directory = freshDirectory("probes");
        directory->setProbeTargetsForTesting({{"127.0.0.1", target.localPort()}});
        QSignalSpy changed(directory.get(), &StageRemoteDirectory::playersChanged);

        directory->probe(); // not discovering: nothing goes out
        // A second start changes nothing: one probe goes out and playersChanged is emitted once,
        // as the counts below show.
        directory->setDiscovering(true);
        directory->setDiscovering(true);
        QVERIFY(directory->discovering());
        // Long enough for the probe sent at the start to arrive, and short of the next tick, which
        // comes two seconds later unless a test sets another interval.
        QTest::qWait(300);
        QList<QByteArray> probes;
        while (target.hasPendingDatagrams())
            probes.append(target.receiveDatagram().data());
        QCOMPARE(probes, QList<QByteArray>{"KMSTAGE?1"});
        QCOMPARE(changed.size(), 1);

        // Stopping twice likewise announces once, taking the count from 1 to 2. A probe asked for
        // afterwards must not go out.
        directory->setDiscovering(false);
        directory->setDiscovering(false);
        QCOMPARE(changed.size(), 2);
        QVERIFY(!directory->listeningForAnnouncements());
        directory->probe();
        QTest::qWait(100);
        QVERIFY(!target.hasPendingDatagrams());
    }

    void answersFromAPeerAreHeardOrSkipped_data()
    {
        // An empty id means the answer must be passed over, which the case then checks in the
        // table and in the count of signals.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("id");
        QTest::newRow("a player") << QByteArray(R"({"proto":"kmstage1","name":"Socat","show":"S","port":7790,"id":"plr-50CA"})")
                                  << "plr-50CA";
        QTest::newRow("no id") << QByteArray(R"({"proto":"kmstage1"})") << "at-127.0.0.1";
        QTest::newRow("a probe back") << QByteArray("KMSTAGE?1") << "";
        QTest::newRow("another protocol") << QByteArray(R"({"proto":"other","id":"x"})") << "";
    }

    void answersFromAPeerAreHeardOrSkipped()
    {
        needOwnNetwork();
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QSKIP("socat is not installed");
        QFETCH(QByteArray, answer);
        QFETCH(QString, id);
        // The rows share one port, so each socat must have ended before the next row starts its
        // own.
        const int port = kScriptPort + 50;
        // socat takes one datagram and sends back what its command prints.
        const QString answerPath = m_dir.filePath(QStringLiteral("answer-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        {
            // The inner block closes the file, and so writes it out, before socat's command reads
            // it. The blanks in the row's tag were replaced because the path goes into a shell
            // command, where they would split it.
            QFile file(answerPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(answer);
        }
        QProcess socat;
        // socat ends half a second after the datagram by default, which on a busy machine can
        // be before its command has printed anything: it waits for the command's answer.
        socat.start("socat", {QStringLiteral("-t30"),
                              QStringLiteral("UDP4-RECVFROM:%1,bind=127.0.0.1,reuseaddr").arg(port),
                              "SYSTEM:cat " + answerPath});
        // Started does not mean bound: a probe sent too early is lost, which is why the loop below
        // keeps sending.
        QVERIFY(socat.waitForStarted());
        auto directory = freshDirectory(QStringLiteral("peer-%1").arg(QTest::currentDataTag()));
        directory->setProbeTargetsForTesting({{"127.0.0.1", port}});
        QSignalSpy changed(directory.get(), &StageRemoteDirectory::playersChanged);
        directory->setDiscovering(true);
        // Probe until socat has answered and gone.
        QElapsedTimer timer;
        timer.start();
        while (socat.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
            directory->probe();
            // This blocks without running the event loop, so an answer that has arrived is taken
            // in only by the waits further down.
            socat.waitForFinished(100);
        }
        QCOMPARE(socat.state(), QProcess::NotRunning);
        // The answer was sent before socat ended; an answer that is taken in is waited for.
        if (id.isEmpty())
            QTest::qWait(200);
        else
            QTRY_VERIFY(!directory->heardPlayers().isEmpty());
        const QHash<QString, HeardPlayer> heard = directory->heardPlayers();
        if (id.isEmpty()) {
            QVERIFY(heard.isEmpty());
            // Without this count a refused answer could still make the screens read the list again
            // for nothing.
            QCOMPARE(changed.size(), 1); // the start of discovery only
            return;
        }
        QCOMPARE(heard.keys(), QStringList{id});
        QCOMPARE(heard.value(id).address, QStringLiteral("127.0.0.1"));
        // One signal for the start of discovery and one for the answer, although several probes
        // may have gone out.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(directory->players().size(), 1);
    }

    // A player that answered once and then fell silent: at a probe tick after it has aged, the
    // screens are told, so a paired row's dot goes calm and an unpaired row leaves the list.
    void silentPlayersAgeAtTheProbeTick()
    {
        needOwnNetwork();
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QSKIP("socat is not installed");
        // The clock stands still until the test moves it, so however slowly the machine runs,
        // nobody grows old before the step that is meant to age them.
        qint64 now = 5'000'000;
        auto directory = freshDirectory(QStringLiteral("ageing"));
        directory->setClocksForTesting([&now] { return now; }, [] { return qint64(1'765'000'000'000); });
        StageRemoteDevice stored;
        stored.playerId = QStringLiteral("plr-PA1D");
        stored.name = QStringLiteral("Paired One");
        stored.address = QStringLiteral("127.0.0.1");
        stored.port = 7781;
        stored.deviceId = QStringLiteral("dev-1");
        stored.secret = kSecret;
        stored.role = QStringLiteral("operator");
        directory->upsert(stored);

        // Each socat answers one probe, then ends.
        QList<ProbeTarget> targets;
        // QProcess can be neither copied nor moved, so the vector holds pointers; they also end
        // the processes if the case leaves early.
        std::vector<std::unique_ptr<QProcess>> answerers;
        // Id and name. The first is also stored as a pairing above, the second is only heard, so
        // one ageing step shows both outcomes.
        const QList<QPair<QString, QString>> players{{"plr-PA1D", "Paired One"}, {"plr-0THR", "Other"}};
        for (int i = 0; i < players.size(); ++i) {
            const int port = kScriptPort + 60 + i;
            const QString path = m_dir.filePath(QStringLiteral("ageing-answer-%1").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral(R"({"proto":"kmstage1","name":"%1","show":"S","port":7781,"id":"%2"})")
                           .arg(players.at(i).second, players.at(i).first)
                           .toUtf8());
            // The file object is still alive when socat starts, so its buffer must be written out
            // here or the command could print an empty answer.
            file.close();
            auto socat = std::make_unique<QProcess>();
            socat->start("socat", {QStringLiteral("-t30"),
                                   QStringLiteral("UDP4-RECVFROM:%1,bind=127.0.0.1,reuseaddr").arg(port),
                                   "SYSTEM:cat " + path});
            QVERIFY(socat->waitForStarted());
            answerers.push_back(std::move(socat));
            targets.append({QStringLiteral("127.0.0.1"), port});
        }
        QTest::qWait(200); // both bound before the first probe
        // A third target that never answers hears every probe: each one marks a tick, so the
        // checks below count ticks instead of guessing how late a busy machine runs them.
        QUdpSocket ticks;
        QVERIFY(ticks.bind(QHostAddress::LocalHost, 0));
        targets.append({QStringLiteral("127.0.0.1"), ticks.localPort()});
        // Throws away probes already queued, so that a following waitTicks counts only ticks from
        // this point on.
        const auto forget = [&ticks] {
            while (ticks.hasPendingDatagrams())
                ticks.receiveDatagram();
        };
        // Waits for n more probes; a probe goes out at the end of its tick, after what the tick says.
        const auto waitTicks = [&ticks](int n) {
            for (int i = 0; i < n; ++i) {
                // Each tick has its own limit of 30 s, and running out returns false, so the case
                // fails at its own check instead of hanging.
                if (!QTest::qWaitFor([&ticks] { return ticks.hasPendingDatagrams(); }, 30000))
                    return false;
                ticks.receiveDatagram();
            }
            return true;
        };
        // Targets and interval are set before discovery starts, so that the very first probe goes
        // to the answerers and to the tick counter.
        directory->setProbeTargetsForTesting(targets);
        // Ticks are counted, not timed: a quarter of a second apart instead of two.
        directory->setProbeIntervalForTesting(250);
        QSignalSpy changed(directory.get(), &StageRemoteDirectory::playersChanged);
        directory->setDiscovering(true);
        // A busy machine may bind an answerer after the first probe: the next one reaches it.
        QVERIFY(QTest::qWaitFor([&] { return directory->heardPlayers().size() == 2; }, 30000));
        for (auto &socat : answerers)
            QVERIFY(socat->state() == QProcess::NotRunning || socat->waitForFinished(3000));
        auto rows = [&] {
            // Shrinks each row to its id and state, in list order, so a comparison covers who is
            // listed, in which order, and whether they are online.
            QStringList out;
            for (const QVariant &row : directory->players()) {
                const QVariantMap map = row.toMap();
                out.append(map.value("playerId").toString() + (map.value("online").toBool() ? " online" : " silent"));
            }
            return out;
        };
        QCOMPARE(rows(), (QStringList{"plr-PA1D online", "plr-0THR online"}));

        // The first tick after both answers takes them in; after it, ticks with nothing aged
        // say nothing.
        forget();
        QVERIFY(waitTicks(1));
        // The count so far depends on how many probes were needed to reach both answerers, so the
        // checks below compare with this figure and not with a fixed number.
        const qsizetype before = changed.size();
        QVERIFY(waitTicks(2));
        QCOMPARE(changed.size(), before);

        // Aged at the next tick: by the time its probe goes out, it has said so once.
        now += StageRemoteDirectory::kOnlineMs;
        // Only after the clock has moved: a probe queued before that belongs to a tick that saw
        // nobody aged, and counting it would end the wait too early.
        forget();
        QVERIFY(waitTicks(1));
        // Two players aged at this tick, yet there is a single signal. The paired one stays in the
        // list as silent and the other is gone from it.
        QCOMPARE(changed.size(), before + 1);
        QCOMPARE(rows(), QStringList{"plr-PA1D silent"});
        // Once said, not again.
        QVERIFY(waitTicks(2));
        QCOMPARE(changed.size(), before + 1);
        directory->setDiscovering(false);
    }

    void thisMachinesDiscoveryStillAnswersWhileListening()
    {
        needOwnNetwork();
        // A player's discovery and the directory share the discovery port within one process here,
        // as they would on a machine that both plays and controls.
        km::StageDiscovery own;
        QVERIFY(own.start(StageRemoteDirectory::kDiscoveryPort, {"This One", "Show", "plr-0001", 7781, true}));
        QUdpSocket quiet;
        // Takes the directory's own probes and never answers, so plr-0001 can later be heard only
        // through the announcement.
        QVERIFY(quiet.bind(QHostAddress::LocalHost, 0));
        auto directory = freshDirectory("listening");
        directory->setProbeTargetsForTesting({{"127.0.0.1", quiet.localPort()}});
        directory->setDiscovering(true);
        QVERIFY(directory->listeningForAnnouncements());

        // Unicast probes from several senders (the server answers each address once a second).
        for (int sender = 2; sender <= 6; ++sender) {
            QUdpSocket phone;
            QVERIFY(phone.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(sender)), 0));
            phone.writeDatagram("KMSTAGE?1", QHostAddress::LocalHost, StageRemoteDirectory::kDiscoveryPort);
            QVERIFY2(QTest::qWaitFor([&] { return phone.hasPendingDatagrams(); }, 2000),
                     qPrintable(QStringLiteral("no answer to 127.0.0.%1").arg(sender)));
            QVERIFY(phone.receiveDatagram().data().contains("\"plr-0001\""));
        }

        // A player whose pairing is open announces itself by broadcast; the listener hears it.
        QSignalSpy changed(directory.get(), &StageRemoteDirectory::playersChanged);
        own.announce();
        QVERIFY(QTest::qWaitFor([&] { return directory->heardPlayers().contains("plr-0001"); }, 2000));
        QCOMPARE(directory->heardPlayers().value("plr-0001").name, QStringLiteral("This One"));
        QVERIFY(!changed.isEmpty());
    }

    // Look-up by address.

    void lookUpAsksTheHealthAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("heardId");
        QTest::newRow("a player") << "127.0.0.1" << kServerPort << "Stage Left is there, playing Night One."
                                  << "at-127.0.0.1";
        QTest::newRow("IPv6") << "::1" << kServerPort << "Stage Left is there, playing Night One." << "at-::1";
        // With the port given beside the address, the text is kept as typed: the brackets stay in
        // both the id and the address that were heard.
        QTest::newRow("IPv6 in brackets") << "[::1]" << kServerPort << "Stage Left is there, playing Night One."
                                          << "at-[::1]";
        QTest::newRow("a closed port") << "127.0.0.1" << kServerPort + 40 << "Nothing answered at 127.0.0.1."
                                       << "";
        QTest::newRow("not a player") << "127.0.0.1" << kScriptPort << "Nothing answered at 127.0.0.1." << "";
        // The body is that of a proper player, so it is the status 404 alone that makes the
        // look-up fail.
        QTest::newRow("an HTTP error") << "127.0.0.1" << kScriptPort + 1 << "Nothing answered at 127.0.0.1." << "";
        // The name alone is 70000 characters and 64 KiB is 65536 bytes, so the answer is refused
        // although its content would do.
        QTest::newRow("an answer past 64 KiB") << "127.0.0.1" << kScriptPort + 2 << "Nothing answered at 127.0.0.1."
                                               << "";
        // A health answer without a port leaves the port that was asked, and a missing show leaves
        // the gap in "playing .".
        QTest::newRow("no id, no port") << "127.0.0.1" << kScriptPort + 3 << "Bare is there, playing ." << "at-127.0.0.1";
    }

    void lookUpAsksTheHealthAddress()
    {
        needOwnNetwork();
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, words);
        QFETCH(QString, heardId);
        if (address.contains(':') && !haveIpv6Loopback())
            QSKIP("no IPv6 loopback here");
        const QJsonObject health{{"proto", "kmstage1"}, {"name", "Bare"}};
        // All four peers stand for each row, whichever port it asks; the row named "not a player"
        // gets valid JSON that does not name the protocol.
        ScriptedHttp other(QHostAddress::LocalHost, kScriptPort, [](auto &) { return json(200, {{"ok", true}}); });
        ScriptedHttp error(QHostAddress::LocalHost, kScriptPort + 1, [&](auto &) { return json(404, health); });
        ScriptedHttp large(QHostAddress::LocalHost, kScriptPort + 2, [](auto &) {
            return json(200, {{"proto", "kmstage1"}, {"name", QString(70000, 'x')}});
        });
        ScriptedHttp bare(QHostAddress::LocalHost, kScriptPort + 3, [&](auto &) { return json(200, health); });

        auto directory = freshDirectory(QStringLiteral("lookup-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->lookUp(address, port);
        // Busy and the note are set before lookUp returns, so a screen can show them at once,
        // while said is kept for the outcome and comes exactly once.
        QVERIFY(directory->busy());
        QCOMPARE(directory->note(), QStringLiteral("Looking"));
        QVERIFY(said.isEmpty());
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), words);
        QCOMPARE(said.size(), 1);
        QCOMPARE(directory->note(), words);
        if (heardId.isEmpty()) {
            QVERIFY(directory->heardPlayers().isEmpty());
            return;
        }
        const HeardPlayer heard = directory->heardPlayers().value(heardId);
        QCOMPARE(heard.address, address);
        QCOMPARE(heard.port, port);
        QCOMPARE(directory->players().size(), 1);
    }

    void lookUpWithNoAddressDoesNothing()
    {
        auto directory = freshDirectory("lookup-empty");
        // Watches note changes and not said, so even a brief "Looking" would be noticed.
        QSignalSpy notes(directory.get(), &StageRemoteDirectory::noteChanged);
        directory->lookUp(QString(), 7781);
        QVERIFY(notes.isEmpty());
        QVERIFY(!directory->busy());
    }

    // The address field takes a port: a player whose port moved up because 7781 was taken is
    // reached only so.
    void typedAddressesNameTheirPort_data()
    {
        // A port of 0 means that none was given beside the text, so it comes from the text or else
        // is 7781.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("used");
        QTest::newRow("bare host") << "10.0.0.5" << 0 << "10.0.0.5" << 7781;
        QTest::newRow("host and port") << "10.0.0.5:7791" << 0 << "10.0.0.5" << 7791;
        QTest::newRow("name and port") << "stage-left.local:7782" << 0 << "stage-left.local" << 7782;
        // The last colon here belongs to the address. Reading "fe80:" with port 1 would be wrong,
        // so an IPv6 address can carry a port only behind brackets.
        QTest::newRow("bare IPv6") << "fe80::1" << 0 << "fe80::1" << 7781;
        QTest::newRow("IPv6 in brackets") << "[fe80::1]" << 0 << "fe80::1" << 7781;
        // The brackets only separate the port, so they are taken off the host that comes out.
        QTest::newRow("IPv6 and port") << "[fe80::1]:7791" << 0 << "fe80::1" << 7791;
        QTest::newRow("a port given beside") << "10.0.0.5" << 7800 << "10.0.0.5" << 7800;
        // Not a port: the text goes out whole and fails as typed.
        QTest::newRow("letters") << "10.0.0.5:77a1" << 0 << "10.0.0.5:77a1" << 7781;
        QTest::newRow("too large") << "10.0.0.5:70000" << 0 << "10.0.0.5:70000" << 7781;
        QTest::newRow("zero") << "10.0.0.5:0" << 0 << "10.0.0.5:0" << 7781;
        QTest::newRow("signed") << "10.0.0.5:+7791" << 0 << "10.0.0.5:+7791" << 7781;
        QTest::newRow("nothing after") << "10.0.0.5:" << 0 << "10.0.0.5:" << 7781;
        QTest::newRow("no host") << ":7791" << 0 << ":7791" << 7781;
        QTest::newRow("blank") << "10.0.0.5: 7791" << 0 << "10.0.0.5: 7791" << 7781;
    }

    void typedAddressesNameTheirPort()
    {
        QFETCH(QString, typed);
        QFETCH(int, port);
        QString host;
        int used = 0;
        StageRemoteDirectory::splitAddress(typed, port, &host, &used);
        // QTEST compares with the column of that name in the current row, so the expected values
        // need no QFETCH.
        QTEST(host, "host");
        QTEST(used, "used");
    }

    // What a look-up heard stands for the paired player at that address and port: a look-up's
    // answer names no player id, so it is filed under the address, never under the pairing.
    void aLookedUpPairedPlayerIsListedOnce_data()
    {
        QTest::addColumn<int>("heardPort");
        QTest::addColumn<int>("rows");
        // The heard entry and the pairing agree in address and port, so they are taken for one
        // player; with 7782 the address alone is not enough, and the heard one gets its own row.
        QTest::newRow("same port") << 7781 << 1;
        QTest::newRow("another player on that machine") << 7782 << 2;
    }

    void aLookedUpPairedPlayerIsListedOnce()
    {
        QFETCH(int, heardPort);
        QFETCH(int, rows);
        qint64 now = 1'000'000;
        auto directory = freshDirectory(QStringLiteral("once-%1").arg(QTest::currentDataTag()));
        directory->setClocksForTesting([&now] { return now; }, [] { return qint64(1'765'000'000'000); });
        directory->rememberPairing(QStringLiteral("plr-1"), QStringLiteral("Stage Left"), QStringLiteral("10.0.0.9"),
                                   7781, QStringLiteral("dev-1"), kSecret, QStringLiteral("operator"));
        directory->noteHeardForTesting({"at-10.0.0.9", "Stage Left", "Night One", "10.0.0.9", heardPort, now});
        const QVariantList players = directory->players();
        QCOMPARE(players.size(), rows);
        const QVariantMap paired = players.first().toMap();
        QCOMPARE(paired.value("playerId").toString(), QStringLiteral("plr-1"));
        QCOMPARE(paired.value("paired").toBool(), true);
        QCOMPARE(paired.value("online").toBool(), rows == 1);
        // rememberPairing is given no show, so a show can only come from the heard entry, and only
        // when that entry was matched to the pairing.
        QCOMPARE(paired.value("show").toString(), rows == 1 ? QStringLiteral("Night One") : QString());
        if (rows == 2)
            QCOMPARE(players.last().toMap().value("port").toInt(), heardPort);
        // Past the online time it is a paired row, offline, still once.
        now += StageRemoteDirectory::kOnlineMs;
        // In the row with two entries the unpaired one has left the list, and in the other the
        // match no longer makes the player online.
        QCOMPARE(directory->players().size(), 1);
        QCOMPARE(directory->players().first().toMap().value("online").toBool(), false);
    }

    // With the server of this build: an address typed with its port is looked up and paired
    // by PIN there, and the player then stands once, paired and live.
    void aTypedPortIsReachedAndThePlayerListedOnce_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1:%1").arg(kServerPort) << "127.0.0.1";
        QTest::newRow("IPv6") << QStringLiteral("[::1]:%1").arg(kServerPort) << "::1";
    }

    void aTypedPortIsReachedAndThePlayerListedOnce()
    {
        needOwnNetwork();
        QFETCH(QString, typed);
        QFETCH(QString, address);
        if (address.contains(':') && !haveIpv6Loopback())
            QSKIP("no IPv6 loopback here");
        auto directory = freshDirectory(QStringLiteral("typed-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        // 0 leaves the port to the typed text, so reaching the server at all shows that the text
        // was split.
        directory->lookUp(typed, 0);
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("Stage Left is there, playing Night One."));
        QCOMPARE(directory->players().size(), 1);

        // Otherwise the note of the look-up would satisfy the wait for the pairing.
        said.clear();
        directory->pairWithPin(typed, 0, m_server->registry().shownPin(), QStringLiteral("Side desk"),
                               QStringLiteral("operator"));
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("Paired by PIN."));
        const StageRemoteDevice stored = directory->pairedPlayers().value(0);
        // The store gets the plain host, without the port or the brackets that were typed.
        QCOMPARE(stored.address, address);
        QCOMPARE(stored.port, kServerPort);

        // The look-up filed the player under its address and the pairing under its real id. Both
        // name the same address and port, so one row is left, with online and show taken from the
        // look-up.
        const QVariantList players = directory->players();
        QCOMPARE(players.size(), 1);
        const QVariantMap row = players.first().toMap();
        QCOMPARE(row.value("playerId").toString(), stored.playerId);
        QCOMPARE(row.value("paired").toBool(), true);
        QCOMPARE(row.value("online").toBool(), true);
        QCOMPARE(row.value("show").toString(), QStringLiteral("Night One"));
        QCOMPARE(row.value("address").toString(), address);
        QCOMPARE(row.value("port").toInt(), kServerPort);
        m_server->registry().newPin(m_server->nowMs()); // the tries are forgotten for the next cases
    }

    // Pairing with the LAN remote server of this build.

    void pairsByPinWithTheServer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }

    void pairsByPinWithTheServer()
    {
        needOwnNetwork();
        QFETCH(QString, address);
        if (address.contains(':') && !haveIpv6Loopback())
            QSKIP("no IPv6 loopback here");
        auto directory = freshDirectory(QStringLiteral("pin-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        QSignalSpy paired(directory.get(), &StageRemoteDirectory::paired);
        directory->pairWithPin(address, kServerPort, m_server->registry().shownPin(), QStringLiteral("Side desk"),
                               QStringLiteral("band"));
        QVERIFY(directory->busy());
        QCOMPARE(directory->note(), QStringLiteral("Pairing"));
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("Paired by PIN."));
        QCOMPARE(said.size(), 1);

        const QList<StageRemoteDevice> players = directory->pairedPlayers();
        QCOMPARE(players.size(), 1);
        const StageRemoteDevice device = players.first();
        QCOMPARE(device.playerId, m_server->registry().playerId);
        QCOMPARE(paired.size(), 1);
        QCOMPARE(paired.first().at(0).toString(), device.playerId);
        QCOMPARE(device.name, QStringLiteral("Stage Left"));
        QCOMPARE(device.address, address);
        QCOMPARE(device.port, kServerPort);
        QCOMPARE(device.role, QStringLiteral("band"));
        QCOMPARE(device.counter, qint64(0));
        // The secret unwrapped here is the one the server keeps for this device.
        const km::StageDevice known = serverDevice(device.deviceId);
        QCOMPARE(known.name, QStringLiteral("Side desk"));
        // The secret travelled masked, so equal texts on both sides show that the key exchange,
        // the mask and its removal all agree with the server's code.
        QCOMPARE(device.secret, known.secret);
        QVERIFY(km::isBase64Url(device.secret));
    }

    void aWrongPinStoresNothing()
    {
        needOwnNetwork();
        auto directory = freshDirectory("pin-wrong");
        const QString pin = m_server->registry().shownPin();
        // Always another PIN and always six digits: 000041 gives 000042 and 999999 wraps round to
        // 000000. A shorter text would be refused before the server was asked, and that would be
        // another case.
        const QString wrong = QString::number((pin.toInt() + 1) % 1000000).rightJustified(6, '0');
        const int devicesBefore = m_server->registry().deviceCount();
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->pairWithPin(QStringLiteral("127.0.0.1"), kServerPort, wrong, QString(), QString());
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("That PIN was not accepted."));
        QVERIFY(directory->pairedPlayers().isEmpty());
        // The store file is not even created, so a refused pairing leaves no trace on disk, and
        // the server has added no device either.
        QVERIFY(!QFile::exists(directory->storePath()));
        QCOMPARE(m_server->registry().deviceCount(), devicesBefore);
        m_server->registry().newPin(m_server->nowMs()); // the wrong try is forgotten for the next case
    }

    void pairsByLinkWithTheServer_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("around");
        QTest::newRow("IPv4") << "127.0.0.1" << "";
        QTest::newRow("pasted with spaces and a line break") << "127.0.0.1" << " \n";
        QTest::newRow("IPv6") << "::1" << "";
    }

    void pairsByLinkWithTheServer()
    {
        needOwnNetwork();
        QFETCH(QString, host);
        QFETCH(QString, around);
        if (host.contains(':') && !haveIpv6Loopback())
            QSKIP("no IPv6 loopback here");
        // An offer can be claimed once, so each row has the server make its own.
        const km::StageQrOffer offer = m_server->makePairingOffer(QStringLiteral("operator"));
        const QString link = km::pairingUrl(host, kServerPort, offer, QStringLiteral("Stage Left"),
                                            m_server->registry().playerId);
        auto directory = freshDirectory(QStringLiteral("link-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->pairWithUrl(around + link + around, QStringLiteral("Side desk"));
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("Paired with Stage Left."));
        const StageRemoteDevice device = directory->pairedPlayers().value(0);
        QCOMPARE(device.playerId, m_server->registry().playerId);
        QCOMPARE(device.address, host);
        QCOMPARE(device.port, kServerPort);
        // With a link the secret comes out of the link itself; what the server sends back is not
        // its source.
        QCOMPARE(device.secret, offer.secret);
        QCOMPARE(device.role, QStringLiteral("operator"));
        QCOMPARE(serverDevice(device.deviceId).name, QStringLiteral("Side desk"));

        // The offer is used up: a second claim shows the server's sentence and stores nothing new.
        said.clear();
        directory->pairWithUrl(link, QString());
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("That pairing code has expired. Show the QR again."));
        QCOMPARE(directory->pairedPlayers().size(), 1);
    }

    // Pairing against scripted answers.

    void linksAreCheckedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("words");
        const QString missing = QStringLiteral("That link is missing its pairing code. Show the QR again: one lasts two minutes.");
        const QString notLink = QStringLiteral("That is not a pairing link. Show the QR on the player and scan it again.");
        // Ends at "k=", so a row only appends its secret. The port is that of a live peer, which
        // would record a request if one were sent.
        const QString base = QStringLiteral("http://127.0.0.1:%1/r#p=tok&n=Peer&r=band&i=plr-1&k=").arg(kScriptPort + 10);
        QTest::newRow("secret of 42 characters") << base + kSecret.left(42) << missing;
        // 43 characters again, so the length is right and only the plus, which base64url does not
        // use, makes the secret unfit.
        QTest::newRow("secret with a plus") << base + kSecret.left(42) + "+" << missing;
        QTest::newRow("secret with a slash") << base + kSecret.left(42) + "/" << missing;
        QTest::newRow("no token") << QStringLiteral("http://127.0.0.1:%1/r#k=%2").arg(kScriptPort + 10).arg(kSecret)
                                  << missing;
        QTest::newRow("no fragment") << QStringLiteral("http://127.0.0.1:%1/r").arg(kScriptPort + 10) << missing;
        QTest::newRow("words") << "hello there" << notLink;
        QTest::newRow("empty") << "" << notLink;
        // The token and secret are both there, yet without a host it is no pairing link at all,
        // and the words say so instead of blaming a missing code.
        QTest::newRow("no host") << "http:///r#p=tok&k=" + kSecret << notLink;
    }

    void linksAreCheckedBeforeAnythingIsSent()
    {
        needOwnNetwork();
        QFETCH(QString, link);
        QFETCH(QString, words);
        ScriptedHttp peer(QHostAddress::LocalHost, kScriptPort + 10, [](auto &) { return json(200, {{"device_id", "d"}}); });
        auto directory = freshDirectory(QStringLiteral("badlink-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->pairWithUrl(link, QString());
        // Read without waiting: the refusal comes before pairWithUrl returns. The pause below
        // gives a request sent by mistake time to show up at the peer.
        QCOMPARE(lastSaid(said), words);
        QVERIFY(!directory->busy());
        QTest::qWait(100);
        QVERIFY(peer.requests.isEmpty());
        QVERIFY(directory->pairedPlayers().isEmpty());
    }

    void pairAnswersAreRead_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("playerId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");

        // arg() replaces only the lowest-numbered marker, so %1 takes the secret while %20 and %26
        // stay as they are and are decoded from the link to "Main Stage & Bar". A second arg() on
        // this text would overwrite the %20.
        const QString full = QStringLiteral("p=tok&k=%1&n=Main%20Stage%20%26%20Bar&r=band&i=plr-0A").arg(kSecret);
        QTest::newRow("the answer's role and name")
            << full << 200 << QByteArray(R"({"device_id":"dev-1","role":"operator","player":"Answered"})")
            << "Paired with Answered." << "plr-0A" << "Answered" << "operator";
        // What the answer leaves out is filled in from the link, here both the name and the role.
        QTest::newRow("no role: the link's")
            << full << 200 << QByteArray(R"({"device_id":"dev-1"})") << "Paired with Main Stage & Bar." << "plr-0A"
            << "Main Stage & Bar" << "band";
        // Neither the link nor the answer gives an id or a role, so the id is made from the
        // address and the role is operator.
        QTest::newRow("no role anywhere: operator")
            << QStringLiteral("p=tok&k=%1&n=X").arg(kSecret) << 200 << QByteArray("{\"device_id\":\"dev-1\"}")
            << "Paired with X." << "at-127.0.0.1" << "X" << "operator";
        QTest::newRow("refused with a sentence")
            << full << 403 << QByteArray("{\"error\":\"That code belongs to another player.\"}")
            << "That code belongs to another player." << "" << "" << "";
        // The expected words are only the start of the sentence, since the case compares with
        // startsWith; what follows the colon is left open here.
        QTest::newRow("refused without one")
            << full << 500 << QByteArray("oops") << "That player would not pair: " << "" << "" << "";
        QTest::newRow("no device id") << full << 200 << QByteArray("{\"role\":\"band\"}")
                                      << "That player would not pair: " << "" << "" << "";
        QTest::newRow("an answer that is not JSON")
            << full << 200 << QByteArray("<html>hello</html>")
            << "That player would not pair: what it sent back could not be read" << "" << "" << "";
        // 60000 characters stay below the 64 KiB limit, so the answer is read, and it is the check
        // on the device id itself that refuses it.
        QTest::newRow("a device id of 60000 characters")
            << full << 200 << QByteArray("{\"device_id\":\"") + QByteArray(60000, 'd') + "\"}"
            << "That player's answer cannot be kept: the device id it gave is too long or holds control characters. "
               "Nothing was stored; check that it is a Kelmarra player and pair again."
            << "" << "" << "";
        QTest::newRow("a role it may not grant")
            << full << 200 << QByteArray("{\"device_id\":\"dev-1\",\"role\":\"admin\"}")
            << "That player's answer cannot be kept: it grants a role this machine does not know. Nothing was "
               "stored; check that it is a Kelmarra player and pair again."
            << "" << "" << "";
        // The escape character and the direction mark are dropped, which leaves "[2JGo away", 10
        // characters; with 190 exclamation marks that makes 200. Uncut it would be 310, which the
        // limit of 300 in the case would catch.
        QTest::newRow("its error sentence cleaned and cut")
            << full << 403 << QByteArray("{\"error\":\"\\u001b[2J\\u202EGo away") + QByteArray(300, '!') + "\"}"
            << QStringLiteral("[2JGo away") + QString(190, QLatin1Char('!')) << "" << "" << "";
        QTest::newRow("an answer past 64 KiB")
            << full << 200
            << QByteArray("{\"device_id\":\"dev-1\",\"player\":\"") + QByteArray(70000, 'x') + QByteArray("\"}")
            << "That player would not pair: its answer was larger than 64 KiB" << "" << "" << "";
    }

    void pairAnswersAreRead()
    {
        needOwnNetwork();
        QFETCH(QString, fragment);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, words);
        QFETCH(QString, playerId);
        ScriptedHttp peer(QHostAddress::LocalHost, kScriptPort + 11, [&](auto &) { return qMakePair(status, answer); });
        auto directory = freshDirectory(QStringLiteral("pair-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        // The fragment goes in last on purpose: once it is part of the text, a further arg() would
        // take its %20 for a marker.
        directory->pairWithUrl(QStringLiteral("http://127.0.0.1:%1/r#%2").arg(kScriptPort + 11).arg(fragment),
                               QString());
        QVERIFY(settled(*directory, said));
        QVERIFY2(lastSaid(said).startsWith(words), qPrintable(lastSaid(said)));
        QVERIFY(lastSaid(said).size() <= 300);
        // Exactly one request, whatever the answer: a refused pairing is not tried again.
        QCOMPARE(peer.paths(), QStringList{"/api/pair"});
        const QJsonObject body = QJsonDocument::fromJson(peer.requests.first().body).object();
        QCOMPARE(body.value("p").toString(), QStringLiteral("tok"));
        QCOMPARE(body.value("name").toString(), QStringLiteral("Kelmarra"));
        QVERIFY(body.value("client").toString().startsWith("kelmarra/"));
        if (playerId.isEmpty()) {
            QVERIFY(directory->pairedPlayers().isEmpty());
            return;
        }
        QFETCH(QString, name);
        QFETCH(QString, role);
        const StageRemoteDevice device = directory->pairedPlayers().value(0);
        QCOMPARE(device.playerId, playerId);
        QCOMPARE(device.name, name);
        QCOMPARE(device.role, role);
        QCOMPARE(device.secret, kSecret);
        QCOMPARE(device.deviceId, QStringLiteral("dev-1"));
    }

    void defaultPortIs7781()
    {
        needOwnNetwork();
        PinPeer pinPeer;
        // The HTTP default has the same number as the UDP discovery port, 7781. This one peer
        // serves all three ways in by path: look-up, link and PIN.
        ScriptedHttp peer(QHostAddress::LocalHost, StageRemoteDirectory::kDiscoveryPort, [&](auto &request) {
            if (request.path == "/health")
                return json(200, {{"proto", "kmstage1"}, {"name", "Default"}, {"show", "Port"}});
            return request.path == "/api/pair" ? json(200, {{"device_id", "dev-1"}}) : pinPeer.answer(request);
        });
        QVERIFY(peer.listening);
        auto directory = freshDirectory("default-port");
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->pairWithUrl(QStringLiteral("http://127.0.0.1/r#p=tok&k=%1&i=plr-L").arg(kSecret), QString());
        QVERIFY(settled(*directory, said));
        // Neither the link nor the answer holds a name, so the sentence has nothing before its
        // full stop.
        QCOMPARE(lastSaid(said), QStringLiteral("Paired with ."));
        said.clear();
        directory->pairWithPin(QStringLiteral("127.0.0.1"), 0, pinPeer.pin, QString(), QString());
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("Paired by PIN."));
        QCOMPARE(directory->device("plr-L").port, 7781);
        QCOMPARE(directory->device("plr-PEER").port, 7781);
        said.clear();
        directory->lookUp(QStringLiteral("127.0.0.1"), 0);
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), QStringLiteral("Default is there, playing Port."));
        QCOMPARE(directory->heardPlayers().value("at-127.0.0.1").port, 7781);
        QCOMPARE(peer.paths().last(), QStringLiteral("/health"));
    }

    void pinAnswersAreChecked_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("playerId");
        QTest::addColumn<QString>("role");
        // The paths a row expects show how far the exchange went: both steps, only the hello, or
        // nothing sent at all.
        const QStringList both{"/api/pin/hello", "/api/pin"};
        const QStringList hello{"/api/pin/hello"};
        const QString key = QStringLiteral("That player's key was not accepted. Try the QR instead.");
        QTest::newRow("a good exchange") << "" << "Paired by PIN." << both << "plr-PEER" << "band";
        QTest::newRow("no player id, no role") << "bare" << "Paired by PIN." << both << "at-127.0.0.1" << "operator";
        QTest::newRow("key of 31 bytes") << "short key" << key << hello << "" << "";
        QTest::newRow("key giving a zero secret") << "zero key" << key << hello << "" << "";
        QTest::newRow("key not base64url") << "bad key" << key << hello << "" << "";
        QTest::newRow("tag in upper case") << "upper tag"
                                           << "That answer was not signed by the player this machine was talking to."
                                           << both << "" << "";
        QTest::newRow("wrong PIN: the peer's sentence") << "wrong pin" << "Wrong PIN, says the peer." << both << ""
                                                        << "";
        // Five digits are refused on this side, so the list of requests stays empty.
        QTest::newRow("five characters") << "five" << "A PIN is six digits. The player shows one on Tonight, under Remotes."
                                         << QStringList() << "" << "";
    }

    void pinAnswersAreChecked()
    {
        needOwnNetwork();
        QFETCH(QString, spoil);
        QFETCH(QString, words);
        QFETCH(QStringList, paths);
        QFETCH(QString, playerId);
        PinPeer pinPeer;
        QString pin = pinPeer.pin;
        if (spoil == "bare") {
            pinPeer.withPlayerId = false;
            pinPeer.withRole = false;
        } else if (spoil == "short key") {
            // 31 bytes encode to 42 valid characters, so this key decodes well and fails on its
            // length alone.
            pinPeer.epkOverride = QString::fromLatin1(km::base64UrlEncode(km::randomBytes(31)));
        } else if (spoil == "zero key") {
            pinPeer.epkOverride = QString::fromLatin1(km::base64UrlEncode(QByteArray(32, '\0')));
        } else if (spoil == "bad key") {
            // The slash, the plus and the equals sign lie outside the base64url alphabet, so this
            // one already fails at decoding.
            pinPeer.epkOverride = QStringLiteral("not/base64+at=all");
        } else if (spoil == "upper tag") {
            pinPeer.upperTag = true;
        } else if (spoil == "wrong pin") {
            pin = QStringLiteral("654321");
        } else if (spoil == "five") {
            pin = QStringLiteral("12345");
        }
        ScriptedHttp peer(QHostAddress::LocalHost, kScriptPort + 12, [&](auto &request) { return pinPeer.answer(request); });
        auto directory = freshDirectory(QStringLiteral("pin-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->pairWithPin(QStringLiteral("127.0.0.1"), kScriptPort + 12, pin, QString(), QString());
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), words);
        QTest::qWait(50);
        QCOMPARE(peer.paths(), paths);
        if (!paths.isEmpty()) {
            const QJsonObject hello = QJsonDocument::fromJson(peer.requests.first().body).object();
            // The first step carries the public key and nothing else, so a peer whose key is then
            // refused has learned nothing drawn from the PIN.
            QCOMPARE(hello.keys(), QStringList{"epk"});
            // A 32-byte X25519 key in base64url without padding is 43 characters; the proof below
            // is a SHA-256 HMAC in hex, hence 64.
            QCOMPARE(hello.value("epk").toString().size(), 43);
        }
        if (paths.size() == 2) {
            const QJsonObject finish = QJsonDocument::fromJson(peer.requests.last().body).object();
            QCOMPARE(finish.value("name").toString(), QStringLiteral("Kelmarra"));
            // The case passed no role, so the directory asks for operator. What is stored is the
            // role the peer granted, band in the good exchange.
            QCOMPARE(finish.value("role").toString(), QStringLiteral("operator"));
            QCOMPARE(finish.value("proof").toString().size(), 64);
        }
        if (playerId.isEmpty()) {
            QVERIFY(directory->pairedPlayers().isEmpty());
            return;
        }
        QFETCH(QString, role);
        const StageRemoteDevice device = directory->pairedPlayers().value(0);
        QCOMPARE(device.playerId, playerId);
        QCOMPARE(device.role, role);
        QCOMPARE(device.secret, kSecret);
        QCOMPARE(device.deviceId, QStringLiteral("dev-PIN1"));
    }

    // A redirect would carry the pairing token to a host nobody named: none is followed.
    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("words");
        const QString elsewhere = QStringLiteral("it sent this machine on to another address, which pairing does not follow");
        QTest::newRow("link") << "link" << "That player would not pair: " + elsewhere;
        QTest::newRow("pin") << "pin" << "That player did not answer: " + elsewhere;
        QTest::newRow("look-up") << "look-up" << "Nothing answered at 127.0.0.1.";
    }

    void redirectsAreNotFollowed()
    {
        needOwnNetwork();
        QFETCH(QString, request);
        QFETCH(QString, words);
        PinPeer pinPeer;
        // Would answer each of the three requests properly, so if a redirect were followed the
        // case would end in a pairing or a heard player and be noticed.
        ScriptedHttp other(QHostAddress::LocalHost, kScriptPort + 21, [&](auto &asked) {
            if (asked.path == "/health")
                return json(200, {{"proto", "kmstage1"}, {"name", "Elsewhere"}});
            return asked.path == "/api/pair" ? json(200, {{"device_id", "dev-1"}}) : pinPeer.answer(asked);
        });
        // Status 307 asks for the same method and body to be sent again, so following it would
        // repeat the token in full. The Location header is added below, before the request starts.
        ScriptedHttp first(QHostAddress::LocalHost, kScriptPort + 20, [](auto &) { return json(307, {}); });
        QVERIFY(other.listening && first.listening);
        auto directory = freshDirectory(QStringLiteral("redirect-%1").arg(QTest::currentDataTag()));
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        QString path;
        if (request == "link") {
            path = "/api/pair";
            first.extraHead = QStringLiteral("Location: http://127.0.0.1:%1/api/pair\r\n").arg(kScriptPort + 21).toLatin1();
            directory->pairWithUrl(QStringLiteral("http://127.0.0.1:%1/r#p=tok&k=%2&i=plr-R").arg(kScriptPort + 20).arg(kSecret),
                                   QString());
        } else if (request == "pin") {
            path = "/api/pin/hello";
            first.extraHead =
                QStringLiteral("Location: http://127.0.0.1:%1/api/pin/hello\r\n").arg(kScriptPort + 21).toLatin1();
            directory->pairWithPin(QStringLiteral("127.0.0.1"), kScriptPort + 20, pinPeer.pin, QString(), QString());
        } else {
            path = "/health";
            first.extraHead = QStringLiteral("Location: http://127.0.0.1:%1/health\r\n").arg(kScriptPort + 21).toLatin1();
            directory->lookUp(QStringLiteral("127.0.0.1"), kScriptPort + 20);
        }
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), words);
        // One request at the host that was named and, below, none at the other, even after a
        // further pause.
        QCOMPARE(first.paths(), QStringList{path});
        QTest::qWait(100);
        QVERIFY(other.requests.isEmpty());
        QVERIFY(directory->pairedPlayers().isEmpty());
        QVERIFY(!directory->heardPlayers().contains(QStringLiteral("at-127.0.0.1")));
    }

    // A player that sends its answer a byte at a time is cut off at the deadline of the whole
    // request, not kept waiting for as long as it drips.
    void aDrippingAnswerEndsAtTheDeadline_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("words");
        QTest::newRow("link") << "link" << "That player did not answer in time.";
        QTest::newRow("pin") << "pin" << "That player did not answer in time.";
        QTest::newRow("look-up") << "look-up" << "Nothing answered at 127.0.0.1.";
    }

    void aDrippingAnswerEndsAtTheDeadline()
    {
        needOwnNetwork();
        QFETCH(QString, request);
        QFETCH(QString, words);
        QTcpServer dripping;
        QVERIFY(dripping.listen(QHostAddress::LocalHost, kScriptPort + 22));
        QTimer drip;
        QList<QTcpSocket *> sockets;
        connect(&dripping, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = dripping.nextPendingConnection()) {
                socket->setParent(&dripping);
                // Promises 100000 bytes and sends one. At a byte each 100 ms the rest would take
                // nearly three hours, and the blanks are valid JSON so far, so the content gives
                // no ground to stop early.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
                sockets.append(socket);
            }
        });
        // Each byte counts as activity, so a limit on silence between bytes would never be
        // reached; only a limit on the request as a whole can end this.
        connect(&drip, &QTimer::timeout, this, [&] {
            for (QTcpSocket *socket : std::as_const(sockets))
                socket->write(" ");
        });
        drip.start(100);
        auto directory = freshDirectory(QStringLiteral("drip-%1").arg(QTest::currentDataTag()));
        directory->setRequestDeadlineForTesting(1500);
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        QElapsedTimer waited;
        waited.start();
        if (request == "link")
            directory->pairWithUrl(QStringLiteral("http://127.0.0.1:%1/r#p=tok&k=%2").arg(kScriptPort + 22).arg(kSecret),
                                   QString());
        else if (request == "pin")
            directory->pairWithPin(QStringLiteral("127.0.0.1"), kScriptPort + 22, QStringLiteral("123456"), QString(),
                                   QString());
        else
            directory->lookUp(QStringLiteral("127.0.0.1"), kScriptPort + 22);
        // The drip would go on for hours: settling at all is the cut, and not before the deadline.
        QVERIFY(settled(*directory, said, 30000));
        QCOMPARE(lastSaid(said), words);
        // 100 ms below the deadline of 1500, to allow for a timer that fires slightly early. A
        // much shorter time would mean that the request failed for another reason.
        QVERIFY2(waited.elapsed() >= 1400, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(directory->pairedPlayers().isEmpty());
    }

    // Any machine may answer with the id of a player already paired: the newer pairing is kept,
    // and the technician is told which one it replaced.
    void aPinPairingThatReplacesAnotherSaysSo_data()
    {
        // The stored pairing has the same player id in each row. A different address or a
        // different device id brings the extra sentence; when both are the same it is simply a
        // renewal.
        QTest::addColumn<QString>("storedAddress");
        QTest::addColumn<QString>("storedDevice");
        QTest::addColumn<QString>("words");
        QTest::newRow("another address") << "10.0.0.99" << "dev-PIN1"
                                         << "Paired by PIN. This pairing replaces the one with Old Peer at 10.0.0.99.";
        QTest::newRow("another device") << "127.0.0.1" << "dev-OLD"
                                        << "Paired by PIN. This pairing replaces the one with Old Peer at 127.0.0.1.";
        QTest::newRow("the same pairing again") << "127.0.0.1" << "dev-PIN1" << "Paired by PIN.";
    }

    void aPinPairingThatReplacesAnotherSaysSo()
    {
        needOwnNetwork();
        QFETCH(QString, storedAddress);
        QFETCH(QString, storedDevice);
        QFETCH(QString, words);
        PinPeer pinPeer;
        ScriptedHttp peer(QHostAddress::LocalHost, kScriptPort + 23, [&](auto &request) { return pinPeer.answer(request); });
        auto directory = freshDirectory(QStringLiteral("replace-%1").arg(QTest::currentDataTag()));
        StageRemoteDevice old;
        old.playerId = QStringLiteral("plr-PEER");
        old.name = QStringLiteral("Old Peer");
        old.address = storedAddress;
        old.port = kScriptPort + 23;
        old.deviceId = storedDevice;
        // Differs from the secret the peer hands out in all three rows, including the one without
        // the extra sentence, so a changed secret alone is not announced.
        old.secret = QString(43, QLatin1Char('o'));
        old.role = QStringLiteral("operator");
        // The peer's answer says ctr_min 0. Keeping the larger of 77 and 0 means that the counter
        // never runs backwards when a player is paired again.
        old.counter = 77;
        directory->upsert(old);
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        directory->pairWithPin(QStringLiteral("127.0.0.1"), kScriptPort + 23, pinPeer.pin, QString(), QString());
        QVERIFY(settled(*directory, said));
        QCOMPARE(lastSaid(said), words);
        QCOMPARE(said.size(), 1);
        const QList<StageRemoteDevice> players = directory->pairedPlayers();
        QCOMPARE(players.size(), 1);
        QCOMPARE(players.first().address, QStringLiteral("127.0.0.1"));
        QCOMPARE(players.first().deviceId, QStringLiteral("dev-PIN1"));
        QCOMPARE(players.first().secret, kSecret);
        QCOMPARE(players.first().counter, qint64(77)); // the larger counter stays
    }

    void destroyedWhileWaiting()
    {
        needOwnNetwork();
        QTcpServer silent; // takes connections and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, kScriptPort + 14));
        QUdpSocket quiet;
        QVERIFY(quiet.bind(QHostAddress::LocalHost, 0));
        auto directory = freshDirectory("destroyed");
        directory->setProbeTargetsForTesting({{"127.0.0.1", quiet.localPort()}});
        directory->setDiscovering(true);
        // A look-up, a PIN exchange and discovery are all under way when the directory is
        // destroyed, so each has something that could still call back into it.
        directory->lookUp(QStringLiteral("127.0.0.1"), kScriptPort + 14);
        directory->pairWithPin(QStringLiteral("127.0.0.1"), kScriptPort + 14, QStringLiteral("123456"), QString(),
                               QString());
        QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 3000));
        QTest::qWait(100);
        QSignalSpy changed(directory.get(), &StageRemoteDirectory::playersChanged);
        directory.reset();
        // Time for a reply or timer left behind to fire; if one still reached the destroyed
        // directory, this is where it would show.
        QTest::qWait(200);
        QCOMPARE(changed.size(), 1); // discovery ended on the way out
    }

    void twoChainsEndOnTheirOwn()
    {
        needOwnNetwork();
        PinPeer pinPeer;
        ScriptedHttp peer(QHostAddress::LocalHost, kScriptPort + 13, [&](auto &request) {
            return request.path == "/api/pair" ? json(200, {{"device_id", "dev-L"}, {"player", "Linked"}})
                                               : pinPeer.answer(request);
        });
        auto directory = freshDirectory("two-chains");
        QSignalSpy said(directory.get(), &StageRemoteDirectory::said);
        QSignalSpy paired(directory.get(), &StageRemoteDirectory::paired);
        // The link pairing starts while the PIN exchange has only sent its hello, so the two run
        // side by side and must not share their progress.
        directory->pairWithPin(QStringLiteral("127.0.0.1"), kScriptPort + 13, pinPeer.pin, QString(), QString());
        directory->pairWithUrl(QStringLiteral("http://127.0.0.1:%1/r#p=t&k=%2&i=plr-L").arg(kScriptPort + 13).arg(kSecret),
                               QString());
        // Waits for both pairings by their own signal; the note of one says nothing about the
        // other.
        QVERIFY(QTest::qWaitFor([&] { return paired.size() == 2; }, 8000));
        // Busy covers both requests, so it may fall only when the second has ended too, whichever
        // that is.
        QVERIFY(!directory->busy());
        QCOMPARE(directory->pairedPlayers().size(), 2);
    }
};

KM_TEST(TestStageRemoteDirectory, "tst_stageremotedirectory")

#include "tst_stageremotedirectory.moc"
