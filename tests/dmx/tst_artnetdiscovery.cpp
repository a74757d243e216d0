/*
 * Checks ArtNetDiscovery from the bytes of one reply up to live traffic on the Art-Net port. Most
 * tests take a good ArtPollReply from the packet codec, change chosen bytes by offset, and hand it
 * to parseReply() or handleReply() with a made-up time, so no socket or waiting is involved. The
 * node list is then judged through nodes(), nodeLabels() and the count of nodesChanged signals.
 * The last three tests call start() and use real UDP sockets, so they depend on the network that
 * initTestCase() prepares before the other slots run. Where time matters there, the test replaces
 * both clocks and steps them by hand.
 */
#include "kmtest.h"
#include "loopbacknet.h"

#include "dmx/artnetdiscovery.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace km::test;
using km::ArtNetDiscovery;
using km::ArtNetNode;

namespace {

const QString NodeIp = QStringLiteral("10.0.0.5");
// Mixed case on purpose: the parsed MAC is expected in lower case throughout, so 2B must come back
// as 2b.
const QString NodeMac = QStringLiteral("00:1a:2B:3c:4d:5e");

// An ArtPollReply as the packet codec builds it, for one port on the given Port-Address.
QByteArray reply(int universe = 5, const QString &mac = NodeMac, bool isInput = false, const QString &ip = NodeIp)
{
    QByteArray out;
    ArtNetPacketCodec().buildPollReply(out, QHostAddress(ip), mac, universe, isInput);
    return out;
}

// The packet is taken by value, so the caller's copy stays good for the next row. The length is
// kept as long as offset plus the new bytes lies inside the packet, and rows about size rely on
// that.
QByteArray patched(QByteArray packet, int offset, const QByteArray &bytes)
{
    packet.replace(offset, bytes.size(), bytes);
    return packet;
}

// Takes ints so that values such as 0x80 and embedded zeros can be listed plainly; a string
// literal passed as a C string would end at the first zero.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Builds a fixed-width name field: longer text is cut, shorter text is filled with zeros, so
// field("Long", 64) is 4 letters and 60 zeros. Without the fill, the tail of the codec's own name
// would stay in the packet behind the new one.
QByteArray field(const QByteArray &text, int size)
{
    QByteArray out = text.left(size);
    out.append(QByteArray(size - out.size(), '\0'));
    return out;
}

// A node on the loopback line: hears polls on the Art-Net port and, while it answers,
// broadcasts its ArtPollReply from 127.0.0.2.
struct ScriptedNode {
    // Bound to the Art-Net port on every IPv4 address, next to the discovery under test, which
    // listens on the same port.
    QUdpSocket listener;
    // A separate socket, because its bound address is what the discovery sees as the sender.
    QUdpSocket sender;
    QByteArray announcement = reply();
    // Holds polls only, in order of arrival, and grows whether or not the node answers. Tests
    // count sweeps by its size.
    QList<QByteArray> polls;
    // Cleared to play a node that has lost power while polls are still being recorded.
    bool answering = true;

    // Returns false as soon as one bind fails; the reason is then in that socket's errorString().
    // The lambda keeps a pointer to this object, so the node must stay where it is once opened.
    bool open()
    {
        // Both sharing flags are needed because the discovery binds the same port later in the
        // same process.
        if (!listener.bind(QHostAddress(QHostAddress::AnyIPv4), ArtNetPacketCodec::Port,
                           QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            return false;
        if (!sender.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            return false;
        QObject::connect(&listener, &QUdpSocket::readyRead, &listener, [this] {
            // Drains the queue in one go, since QUdpSocket does not signal again for datagrams
            // left unread.
            while (listener.hasPendingDatagrams()) {
                const QByteArray datagram = listener.receiveDatagram().data();
                quint16 op = 0;
                // The node's own broadcast replies go to this same port, so it can hear itself.
                // Checking the opcode keeps those replies out of polls and stops the node from
                // answering them.
                if (!ArtNetPacketCodec::checkHeader(datagram, op) || op != ArtNetPacketCodec::OpPoll)
                    continue;
                polls.append(datagram);
                if (answering)
                    sender.writeDatagram(announcement, QHostAddress(QHostAddress::Broadcast), ArtNetPacketCodec::Port);
            }
        });
        return true;
    }
};

} // namespace

// Qt Test runs initTestCase() first, then the remaining private slots in the order declared. A
// slot with a matching _data slot runs once for every row added there, with QFETCH reading the
// columns by name.
class TestArtNetDiscovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void setup_data();
    void setup();
    void pollPacket();
    void refusesWhatIsNotANodeReply_data();
    void refusesWhatIsNotANodeReply();
    void readsReplyFields_data();
    void readsReplyFields();
    void senderAddress_data();
    void senderAddress();
    void listOrder();
    void unchangedReplyIsQuiet();
    void forgetsSilentNodesOnly();
    void forgetsOnTheMonotonicClock_data();
    void forgetsOnTheMonotonicClock();
    void typedAddresses();
    void capsTheList();
    void isIPv4Address_data();
    void isIPv4Address();
    void universesText_data();
    void universesText();
    void nodeLabel_data();
    void nodeLabel();

    void listsAnsweringNodeAndForgetsItWhenSilent();
    void cannotListen();
    void readsABurstOfReplies();

private:
    void needOwnNetwork();

    // Stays false unless both steps in initTestCase() succeeded.
    bool ownNetwork = false;
    QString noNetworkWhy;
};

void TestArtNetDiscovery::initTestCase()
{
    // Discovery broadcasts: it must never run outside a namespace of its own.
    ownNetwork = enterOwnNetwork(&noNetworkWhy) && routeBroadcastToLoopback(&noNetworkWhy);
}

void TestArtNetDiscovery::needOwnNetwork()
{
    if (!ownNetwork)
        QSKIP(qPrintable(QStringLiteral("no network of our own, polls would leave the machine: ") + noNetworkWhy));
}

// The rule the rows pin down: the poll interval is at least 1 second, and the forget time is at
// least twice the resulting poll interval. With 0 and 1 the poll becomes 1 first and the forget
// time then rises to 2; with 5 and 7 the forget time rises to 10.
void TestArtNetDiscovery::setup_data()
{
    QTest::addColumn<int>("poll");
    QTest::addColumn<int>("forget");
    QTest::addColumn<int>("pollWanted");
    QTest::addColumn<int>("forgetWanted");
    QTest::newRow("defaults") << 3 << 15 << 3 << 15;
    QTest::newRow("both too small") << 0 << 1 << 1 << 2;
    QTest::newRow("negative poll") << -4 << 100 << 1 << 100;
    QTest::newRow("forget below twice poll") << 5 << 7 << 5 << 10;
    QTest::newRow("forget exactly twice poll") << 5 << 10 << 5 << 10;
}

void TestArtNetDiscovery::setup()
{
    QFETCH(int, poll);
    QFETCH(int, forget);
    QFETCH(int, pollWanted);
    QFETCH(int, forgetWanted);
    ArtNetDiscovery discovery({poll, forget}, nullptr);
    QCOMPARE(discovery.setup().pollSeconds, pollWanted);
    QCOMPARE(discovery.setup().forgetSeconds, forgetWanted);

    // A discovery built without arguments gets 3 and 15 seconds and stays idle with an empty list
    // until start() is called.
    ArtNetDiscovery byDefault;
    QCOMPARE(byDefault.setup().pollSeconds, 3);
    QCOMPARE(byDefault.setup().forgetSeconds, 15);
    QVERIFY(!byDefault.isListening());
    QVERIFY(byDefault.nodes().empty());
}

void TestArtNetDiscovery::pollPacket()
{
    // The length of 14 is given explicitly because the packet holds zeros. After the 8 byte ID
    // come the opcode 0x2000, low byte first, and the protocol version 14, high byte first, so the
    // two fields have opposite byte orders.
    QCOMPARE(ArtNetDiscovery::pollPacket(), QByteArray("Art-Net\0\x00\x20\x00\x0e\x02\x00", 14));
}

void TestArtNetDiscovery::refusesWhatIsNotANodeReply_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("why");
    const QByteArray good = reply();
    QByteArray paddedPoll = ArtNetDiscovery::pollPacket();
    // Brings the poll up to the size of a good reply, so it passes the length check and is refused
    // by its opcode instead.
    paddedPoll.append(QByteArray(good.size() - paddedPoll.size(), '\0'));

    QTest::newRow("empty") << QByteArray()
                           << "a 0 byte reply, too short to be an Art-Net node announcing itself";
    // One byte below the limit; readsReplyFields_data() shows that 207 bytes are enough.
    QTest::newRow("206 bytes") << good.left(206)
                               << "a 206 byte reply, too short to be an Art-Net node announcing itself";
    // Length decides first: our own poll coming back is simply short.
    QTest::newRow("own poll") << ArtNetDiscovery::pollPacket()
                              << "a 14 byte reply, too short to be an Art-Net node announcing itself";
    QTest::newRow("poll padded to a reply's size")
        << paddedPoll << "an Art-Net packet, but not a node announcing itself (opcode 0x2000)";
    // The opcode sits at offset 8 with its low byte first, so 00 50 reads as 0x5000.
    QTest::newRow("ArtDmx opcode") << patched(good, 8, bytes({0x00, 0x50}))
                                   << "an Art-Net packet, but not a node announcing itself (opcode 0x5000)";
    // A real reply carries 00 21, which is 0x2100. Swapped to 21 00 it reads as 0x0021 and must be
    // refused.
    QTest::newRow("opcode high byte first") << patched(good, 8, bytes({0x21, 0x00}))
                                            << "an Art-Net packet, but not a node announcing itself (opcode 0x0021)";
    // Seven letters replace seven letters, so the terminating zero at offset 7 survives and only
    // the text is wrong. The next row does the reverse: right text, with the zero overwritten.
    QTest::newRow("wrong ID") << patched(good, 0, "Art-Mat") << "not an Art-Net packet";
    QTest::newRow("ID not terminated") << patched(good, 7, "!") << "not an Art-Net packet";
    QTest::newRow("ID in lower case") << patched(good, 0, "art-net") << "not an Art-Net packet";
}

void TestArtNetDiscovery::refusesWhatIsNotANodeReply()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, why);

    ArtNetNode node;
    // A marker value, to prove that a refused packet leaves the caller's node alone instead of
    // half filling it.
    node.shortName = QStringLiteral("untouched");
    QString reason;
    QVERIFY(!ArtNetDiscovery::parseReply(packet, &node, &reason));
    QCOMPARE(reason, why);
    QCOMPARE(node.shortName, QStringLiteral("untouched"));
    // Both output pointers are optional, so a caller may ask only whether the packet is a reply.
    QVERIFY(!ArtNetDiscovery::parseReply(packet, nullptr, nullptr));

    ArtNetDiscovery discovery;
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);
    // The same packet through the list side: a refusal there adds no entry and sends no signal.
    discovery.handleReply(packet, QStringLiteral("127.0.0.2"), 1000);
    QVERIFY(discovery.nodes().empty());
    QCOMPARE(changed.count(), 0);
    // A refused datagram is not an answer.
    QCOMPARE(discovery.statusText(), QStringLiteral("Kelmarra is not listening for lighting nodes on this "
                                                    "machine. Type the node's address instead."));
}

// Each row changes a few bytes of one good reply and states every field expected from it. The
// offsets used are 18 and 19 for net and sub-net, 26 and 44 for the two names, 172 for the port
// count, 174 for the port types, 190 for the output universes and 211 for the bind index.
void TestArtNetDiscovery::readsReplyFields_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("longName");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QList<int>>("universes");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("bindIndex");
    QTest::addColumn<bool>("outputs");
    QTest::addColumn<QString>("key");

    const QString shortName = QStringLiteral("LDX+");
    const QString longName = QStringLiteral("Lumadex - ArtNet interface");
    const QString mac = QStringLiteral("00:1a:2b:3c:4d:5e");
    const QString macKey = mac + QStringLiteral("#0");
    const QByteArray good = reply();
    // The port count takes two bytes, high byte first, and is followed by one type byte per port,
    // in which bit 0x80 marks a port that can output.
    const QByteArray fourOutputs =
        patched(patched(good, 172, bytes({0, 4})), 174, bytes({0x80, 0x80, 0x80, 0x80}));

    QTest::newRow("codec's reply") << good << shortName << longName << mac << QList<int>{5} << 1 << 0 << true
                                   << macKey;
    QTest::newRow("shortest reply") << good.left(207) << shortName << longName << mac << QList<int>{5} << 1 << 0
                                    << true << macKey;
    // The port is still counted, but an input port contributes no universe and does not make the
    // node an output node.
    QTest::newRow("input port") << reply(5, NodeMac, true) << shortName << longName << mac << QList<int>{} << 1
                                << 0 << false << macKey;
    // A count of zero is not taken literally when the first port type has the output bit: the node
    // is read as having one port. The next row has 0x40 there, without that bit, and stays at zero
    // ports.
    QTest::newRow("no ports, first can output") << patched(good, 172, bytes({0, 0})) << shortName << longName << mac
                                                << QList<int>{5} << 1 << 0 << true << macKey;
    QTest::newRow("no ports, first cannot output")
        << patched(patched(good, 172, bytes({0, 0})), 174, bytes({0x40})) << shortName << longName << mac
        << QList<int>{} << 0 << 0 << false << macKey;
    // The count is limited to the four slots that the packet has. Universes 3, 1, 3, 2 come out
    // sorted and without the repeat, as 1, 2, 3, while ports still says 4.
    QTest::newRow("seven ports look at four, duplicates once")
        << patched(patched(fourOutputs, 172, bytes({0, 7})), 190, bytes({3, 1, 3, 2})) << shortName << longName
        << mac << QList<int>{1, 2, 3} << 4 << 0 << true << macKey;
    // Bytes 1 and 0 mean 256 ports, which is limited to 4. Reading the low byte alone would give
    // zero and lose three of the universes.
    QTest::newRow("port count high byte") << patched(patched(fourOutputs, 172, bytes({1, 0})), 190,
                                                     bytes({9, 8, 7, 6}))
                                          << shortName << longName << mac << QList<int>{6, 7, 8, 9} << 4 << 0
                                          << true << macKey;
    // Type 0x40 lacks the output bit, so universe 2 is dropped, while 0xC5 has it among other
    // bits, so universe 4 stays. Ports remains 3 because it counts inputs too.
    QTest::newRow("only output ports count")
        << patched(patched(patched(good, 172, bytes({0, 3})), 174, bytes({0x80, 0x40, 0xC5})), 190,
                   bytes({1, 2, 4}))
        << shortName << longName << mac << QList<int>{1, 4} << 3 << 0 << true << macKey;
    // The Port-Address is put together as net times 256 plus sub-net times 16 plus universe: 1, 2
    // and 3 give 0x123, which is 291.
    QTest::newRow("net, sub-net and universe") << patched(patched(good, 18, bytes({1, 2})), 190, bytes({3}))
                                               << shortName << longName << mac << QList<int>{0x123} << 1 << 0
                                               << true << macKey;
    // Only 7 bits of the net and 4 bits each of sub-net and universe count: 0x81 becomes 1, 0xF2
    // becomes 2 and 0xF3 becomes 3, giving the same 0x123 as the row above.
    QTest::newRow("switch bits beyond their fields") << patched(patched(good, 18, bytes({0x81, 0xF2})), 190,
                                                                bytes({0xF3}))
                                                     << shortName << longName << mac << QList<int>{0x123} << 1
                                                     << 0 << true << macKey;
    QTest::newRow("zero MAC") << reply(5, QString()) << shortName << longName << QString() << QList<int>{5} << 1
                              << 0 << true << NodeIp + QStringLiteral("#0");
    // The bind index is part of the key, so replies with the same MAC but different indexes are
    // separate entries in the list.
    QTest::newRow("bind index") << patched(good, 211, bytes({7})) << shortName << longName << mac
                                << QList<int>{5} << 1 << 7 << true << mac + QStringLiteral("#7");
    // Offset 211 is the last byte of a 212 byte packet, so this is the shortest reply that carries
    // a bind index. One byte less, in the next row, and the index reads as 0.
    QTest::newRow("bind index in a 212 byte reply")
        << patched(good, 211, bytes({9})).left(212) << shortName << longName << mac << QList<int>{5} << 1 << 9
        << true << mac + QStringLiteral("#9");
    QTest::newRow("211 bytes carry no bind index")
        << good.left(211) << shortName << longName << mac << QList<int>{5} << 1 << 0 << true << macKey;
    // The explicit length of 15 keeps the zero and the text after it in the literal. Reading stops
    // at that zero, tab, 0x01 and space merge into one blank, and the ends are trimmed, leaving
    // "Par 64". Byte 0xe9 in the long name is read as Latin-1.
    QTest::newRow("names cut at zero, controls blanked, runs collapsed")
        << patched(patched(good, 26, field(QByteArray("  Par\t\x01 64\0junk", 15), 18)), 44,
                   field("Caf\xe9\r\n  Stage ", 64))
        << QStringLiteral("Par 64") << QStringLiteral("Caf\u00e9 Stage") << mac << QList<int>{5} << 1 << 0
        << true << macKey;
    // A full field has no terminating zero, so reading has to stop at the field's width. The short
    // name ends at 26 + 18 = 44, exactly where the long name starts, and an overrun would pull L's
    // into it.
    QTest::newRow("names filling their fields") << patched(patched(good, 26, QByteArray(18, 'S')), 44,
                                                           QByteArray(64, 'L'))
                                                << QString(18, u'S') << QString(64, u'L') << mac << QList<int>{5}
                                                << 1 << 0 << true << macKey;
}

void TestArtNetDiscovery::readsReplyFields()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, shortName);
    QFETCH(QString, longName);
    QFETCH(QString, mac);
    QFETCH(QList<int>, universes);
    QFETCH(int, ports);
    QFETCH(int, bindIndex);
    QFETCH(bool, outputs);
    QFETCH(QString, key);

    ArtNetNode node;
    // These three start out wrong on purpose. The packet holds neither the time nor the sender, so
    // parseReply() must reset them, and handleReply() fills them in afterwards.
    node.lastSeenMs = 99;
    node.heardMs = 98;
    node.typedIn = true;
    QString why = QStringLiteral("untouched");
    QVERIFY(ArtNetDiscovery::parseReply(packet, &node, &why));
    // The reason is written only on refusal; on success the caller's text stays.
    QCOMPARE(why, QStringLiteral("untouched"));
    QCOMPARE(node.shortName, shortName);
    QCOMPARE(node.longName, longName);
    QCOMPARE(node.address, NodeIp);
    QCOMPARE(node.mac, mac);
    // Copied into a QList because QCOMPARE needs the same type on both sides.
    QCOMPARE(QList<int>(node.universes.begin(), node.universes.end()), universes);
    QCOMPARE(node.ports, ports);
    QCOMPARE(node.bindIndex, bindIndex);
    QCOMPARE(node.outputs, outputs);
    QCOMPARE(ArtNetDiscovery::nodeKey(node), key);
    QVERIFY(node.replyFrom.isEmpty());
    QVERIFY(!node.typedIn);
    QCOMPARE(node.lastSeenMs, 0);
    QCOMPARE(node.heardMs, 0);
}

void TestArtNetDiscovery::senderAddress_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("replyFrom");
    QTest::newRow("the announced address") << NodeIp << QString();
    QTest::newRow("mapped announced address") << QStringLiteral("::ffff:10.0.0.5") << QString();
    QTest::newRow("another address") << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.2");
    QTest::newRow("mapped other address") << QStringLiteral("::ffff:127.0.0.2") << QStringLiteral("127.0.0.2");
    QTest::newRow("prefix in capitals is kept") << QStringLiteral("::FFFF:10.0.0.5")
                                                << QStringLiteral("::FFFF:10.0.0.5");
    QTest::newRow("unknown sender") << QString() << QString();
}

void TestArtNetDiscovery::senderAddress()
{
    QFETCH(QString, from);
    QFETCH(QString, replyFrom);
    ArtNetDiscovery discovery;
    discovery.handleReply(reply(), from, 1234);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    QCOMPARE(discovery.nodes().front().replyFrom, replyFrom);
    QCOMPARE(discovery.nodes().front().address, NodeIp);
    QCOMPARE(discovery.nodes().front().heardMs, 1234);
}

void TestArtNetDiscovery::listOrder()
{
    ArtNetDiscovery discovery;
    const auto named = [](const QByteArray &name, const QString &ip, int bindIndex = 0) {
        return patched(patched(reply(1, QString(), false, ip), 26, field(name, 18)), 211, bytes({bindIndex}));
    };
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);
    discovery.handleReply(named("node", QStringLiteral("10.0.0.9")), QString(), 1);
    discovery.handleReply(named("Node", QStringLiteral("10.0.0.2"), 3), QString(), 2);
    discovery.handleReply(named("zeta", QStringLiteral("10.0.0.1")), QString(), 3);
    discovery.handleReply(named("Node", QStringLiteral("10.0.0.2"), 1), QString(), 4);
    discovery.handleReply(named("NODE", QStringLiteral("10.0.0.10")), QString(), 5);
    discovery.addTypedAddress(QStringLiteral("10.0.0.77"), QStringLiteral("Alpha"));
    // Five new nodes and one typed address, each signalled once.
    QCOMPARE(changed.count(), 6);
    // Names without regard to case, then the address as text, then the bind index.
    const QStringList wanted = {
        QStringLiteral("Alpha  10.0.0.77  (typed in)"),      QStringLiteral("NODE  10.0.0.10  universe 1"),
        QStringLiteral("Node  10.0.0.2  universe 1"),        QStringLiteral("Node  10.0.0.2  universe 1"),
        QStringLiteral("node  10.0.0.9  universe 1"),        QStringLiteral("zeta  10.0.0.1  universe 1"),
    };
    QCOMPARE(discovery.nodeLabels(), wanted);
    QCOMPARE(discovery.nodes().at(2).bindIndex, 1);
    QCOMPARE(discovery.nodes().at(3).bindIndex, 3);

    // A renamed node moves to its new place.
    discovery.handleReply(named("aardvark", QStringLiteral("10.0.0.1")), QString(), 6);
    QCOMPARE(changed.count(), 7);
    QCOMPARE(discovery.nodeLabels().first(), QStringLiteral("aardvark  10.0.0.1  universe 1"));
    QCOMPARE(discovery.nodes().size(), size_t(6));
}

void TestArtNetDiscovery::unchangedReplyIsQuiet()
{
    ArtNetDiscovery discovery;
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);
    discovery.handleReply(reply(), QStringLiteral("127.0.0.2"), 1000);
    QCOMPARE(changed.count(), 1);

    // Same announcement from elsewhere and later: renewed in place, no signal.
    discovery.handleReply(reply(), QStringLiteral("127.0.0.3"), 2000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    QCOMPARE(discovery.nodes().front().heardMs, 2000);
    QCOMPARE(discovery.nodes().front().replyFrom, QStringLiteral("127.0.0.3"));

    // Each announced field that a screen shows is a change.
    const QList<QByteArray> changes = {
        reply(6),                                           // universes
        patched(reply(6), 26, field("Renamed", 18)),        // short name
        patched(patched(reply(6), 26, field("Renamed", 18)), 44, field("Long", 64)), // long name
        patched(patched(reply(6), 26, field("Renamed", 18)), 44, field("Long", 64)).replace(10, 1, "\x0b"),
    };
    for (const QByteArray &packet : changes)
        discovery.handleReply(packet, QString(), 3000);
    QCOMPARE(changed.count(), 5);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    QCOMPARE(discovery.nodes().front().address, QStringLiteral("11.0.0.5"));
}

void TestArtNetDiscovery::forgetsSilentNodesOnly()
{
    ArtNetDiscovery discovery;
    discovery.addTypedAddress(QStringLiteral("10.0.0.200"), QString());
    discovery.handleReply(reply(1, QStringLiteral("00:00:00:00:00:01")), QString(), 1000);
    discovery.handleReply(reply(2, QStringLiteral("00:00:00:00:00:02")), QString(), 5000);
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);

    discovery.forgetSilentNodes(16000); // exactly fifteen seconds: not yet
    QCOMPARE(discovery.nodes().size(), size_t(3));
    QCOMPARE(changed.count(), 0);

    // The first node has now been silent for 16001 - 1000 = 15001 ms and goes; the second, at
    // 11001 ms, stays.
    discovery.forgetSilentNodes(16001);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(discovery.nodes().size(), size_t(2));

    // Even the largest possible time leaves the typed entry in place, since typed addresses do not
    // age. The repeat below removes nothing and so sends no signal.
    discovery.forgetSilentNodes(std::numeric_limits<qint64>::max());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(discovery.nodeLabels(), QStringList{QStringLiteral("Typed in address  10.0.0.200  (typed in)")});
    discovery.forgetSilentNodes(std::numeric_limits<qint64>::max());
    QCOMPARE(changed.count(), 2);
}

void TestArtNetDiscovery::forgetsOnTheMonotonicClock_data()
{
    QTest::addColumn<qint64>("wallStepMs");
    QTest::addColumn<qint64>("silentMs"); // on the monotonic clock
    QTest::addColumn<bool>("kept");

    // In milliseconds, 10,800,000: far beyond the 15 second limit, so a row would give the wrong
    // answer if silence were measured on the wall clock.
    constexpr qint64 hours = 3 * 3600 * 1000;
    QTest::newRow("wall forward 3 h, 1 s silent") << hours << qint64(1000) << true;
    QTest::newRow("wall back 3 h, 1 s silent") << -hours << qint64(1000) << true;
    QTest::newRow("wall forward 3 h, 15 s silent") << hours << qint64(15000) << true;
    QTest::newRow("wall back 3 h, 15.001 s silent") << -hours << qint64(15001) << false;
    QTest::newRow("wall steady, 15 s silent") << qint64(0) << qint64(15000) << true;
    QTest::newRow("wall steady, 15.001 s silent") << qint64(0) << qint64(15001) << false;
}

void TestArtNetDiscovery::forgetsOnTheMonotonicClock()
{
    QFETCH(qint64, wallStepMs);
    QFETCH(qint64, silentMs);
    QFETCH(bool, kept);

    // The two clocks start far apart, so a value taken from the wrong one shows at once in the
    // comparisons below.
    qint64 wall = 1'700'000'000'000;
    qint64 monotonic = 8'000;
    ArtNetDiscovery discovery;
    discovery.setWallClock([&wall] { return wall; });
    discovery.setMonotonicClock([&monotonic] { return monotonic; });
    // Both clocks are read the way the timer and the socket read them.
    discovery.handleReply(reply(), QStringLiteral("127.0.0.2"), -1);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    QCOMPARE(discovery.nodes().front().lastSeenMs, wall);
    QCOMPARE(discovery.nodes().front().heardMs, monotonic);

    wall += wallStepMs;
    monotonic += silentMs;
    discovery.forgetSilentNodes(-1);
    // In the rows where the node was forgotten, the reply that follows lists it anew, so front()
    // is valid there either way.
    QCOMPARE(discovery.nodes().size(), size_t(kept ? 1 : 0));

    // Whatever the wall clock did, the next reply stamps what a person reads with its time.
    discovery.handleReply(reply(), QStringLiteral("127.0.0.2"), -1);
    QCOMPARE(discovery.nodes().front().lastSeenMs, wall);
}

void TestArtNetDiscovery::typedAddresses()
{
    ArtNetDiscovery discovery;
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);
    // The address is trimmed before it is stored, and a blank label is replaced by a standard one.
    // The next two calls add nothing: one repeats the address, the other is blank once trimmed.
    discovery.addTypedAddress(QStringLiteral(" 10.0.0.5 "), QStringLiteral("  "));
    discovery.addTypedAddress(QStringLiteral("10.0.0.5"), QStringLiteral("Again"));
    discovery.addTypedAddress(QStringLiteral("   "), QStringLiteral("Blank"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    // This refers into the discovery's own list, so it is read only before the next call that
    // changes the list.
    const ArtNetNode &typed = discovery.nodes().front();
    QCOMPARE(typed.address, NodeIp);
    QCOMPARE(typed.shortName, QStringLiteral("Typed in address"));
    QVERIFY(typed.typedIn);
    QCOMPARE(ArtNetDiscovery::nodeKey(typed), QStringLiteral("10.0.0.5#0"));

    // Not validated here; the label is trimmed.
    discovery.addTypedAddress(QStringLiteral("stage-left.local"), QStringLiteral("  Truss  "));
    QCOMPARE(changed.count(), 2);
    // "Truss" sorts ahead of "Typed in address", so the newer entry is first.
    QCOMPARE(discovery.nodeLabels().first(), QStringLiteral("Truss  stage-left.local  (typed in)"));

    // A node without MAC at that address becomes the entry it matches.
    discovery.handleReply(reply(3, QString()), QString(), 500);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(discovery.nodes().size(), size_t(2));
    // Looked up by address because the entry's new name also changes its place in the sorted list.
    const auto found = std::find_if(discovery.nodes().begin(), discovery.nodes().end(),
                                    [](const ArtNetNode &n) { return n.address == NodeIp; });
    QVERIFY(!found->typedIn);
    QCOMPARE(found->shortName, QStringLiteral("LDX+"));
    QCOMPARE(found->heardMs, 500);

    // A discovered address counts as already there.
    discovery.addTypedAddress(NodeIp, QStringLiteral("Dup"));
    QCOMPARE(changed.count(), 3);
}

void TestArtNetDiscovery::capsTheList()
{
    ArtNetDiscovery discovery;
    // Spreads the number over the last two bytes, so 9999, which is 0x270f, ends in 27:0f and 1
    // ends in 00:01.
    const auto macOf = [](int i) {
        return QStringLiteral("02:00:00:00:%1:%2")
            .arg(i >> 8, 2, 16, QLatin1Char('0'))
            .arg(i & 0xFF, 2, 16, QLatin1Char('0'));
    };
    discovery.addTypedAddress(QStringLiteral("10.9.9.9"), QStringLiteral("Typed"));
    for (int i = 0; i < ArtNetDiscovery::MaxNodes; ++i)
        discovery.handleReply(reply(1, macOf(i)), QString(), 1000 + i);
    // The limit applies to discovered nodes; the typed entry comes on top of it, hence the plus
    // one here and below.
    QCOMPARE(discovery.nodes().size(), size_t(ArtNetDiscovery::MaxNodes + 1));

    // The first node answers again, so the second is now the one heard from longest ago.
    discovery.handleReply(reply(1, macOf(0)), QString(), 5000);
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);
    // With the list full, a new node takes the place of the one silent longest. That is number 1,
    // heard at 1001, since number 0 was renewed at 5000. Removal and addition together send one
    // signal.
    discovery.handleReply(reply(1, macOf(9999)), QString(), 6000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(discovery.nodes().size(), size_t(ArtNetDiscovery::MaxNodes + 1));
    QStringList macs;
    for (const ArtNetNode &n : discovery.nodes())
        macs.append(n.typedIn ? QStringLiteral("typed") : n.mac);
    QVERIFY(macs.contains(QStringLiteral("typed")));
    QVERIFY(macs.contains(macOf(0)));
    QVERIFY(macs.contains(macOf(9999)));
    QVERIFY(!macs.contains(macOf(1)));

    // A changed reply from a listed node takes no room.
    discovery.handleReply(reply(2, macOf(2)), QString(), 7000);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(discovery.nodes().size(), size_t(ArtNetDiscovery::MaxNodes + 1));
    // Number 3 is now the longest silent, so it would be the one to go if the update had made
    // room. The size is unchanged, and its time must still be 1000 + 3.
    for (const ArtNetNode &n : discovery.nodes())
        QVERIFY(n.mac != macOf(3) || n.heardMs == 1003);
}

// Accepted are four parts of one to three ASCII digits, each at most 255, with blanks allowed only
// around the whole.
void TestArtNetDiscovery::isIPv4Address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "192.168.1.20" << true;
    QTest::newRow("blanks around") << "  10.0.0.5\t" << true;
    QTest::newRow("leading zero") << "010.1.1.1" << true;
    QTest::newRow("all 255") << "255.255.255.255" << true;
    QTest::newRow("256") << "256.1.1.1" << false;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("letter") << "1.2.3.x" << false;
    QTest::newRow("empty part") << "1..2.3" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    // The value would be 4, so it is the number of digits that rules this out. A leading zero
    // within three digits, as in 010, is accepted.
    QTest::newRow("four digits") << "1.2.3.0004" << false;
    // Number conversion in Qt accepts a sign, and Unicode counts the Arabic-Indic character below
    // as a digit, so both need a check on the characters themselves.
    QTest::newRow("sign") << "1.2.3.+4" << false;
    QTest::newRow("inner blank") << "1.2. 3.4" << false;
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("1.2.3.\u0664") << false;
    QTest::newRow("empty") << "" << false;
}

void TestArtNetDiscovery::isIPv4Address()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(ArtNetDiscovery::isIPv4Address(text), valid);
}

// Three or more consecutive universes are shortened to a range, while two are written out: 0, 1,
// 2, 5, 7, 8 becomes "0-2, 5, 7, 8". The numbers are flat Port-Addresses in decimal.
void TestArtNetDiscovery::universesText_data()
{
    QTest::addColumn<QList<int>>("universes");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<int>{} << "no universes";
    QTest::newRow("one") << QList<int>{291} << "universe 291";
    QTest::newRow("zero") << QList<int>{0} << "universe 0";
    QTest::newRow("pair") << QList<int>{3, 4} << "universes 3, 4";
    QTest::newRow("apart") << QList<int>{3, 9} << "universes 3, 9";
    QTest::newRow("runs") << QList<int>{0, 1, 2, 5, 7, 8} << "universes 0-2, 5, 7, 8";
    QTest::newRow("run at the end") << QList<int>{1, 10, 11, 12, 13} << "universes 1, 10-13";
}

void TestArtNetDiscovery::universesText()
{
    QFETCH(QList<int>, universes);
    QFETCH(QString, text);
    ArtNetNode node;
    node.universes.assign(universes.begin(), universes.end());
    QCOMPARE(ArtNetDiscovery::universesText(node), text);
}

void TestArtNetDiscovery::nodeLabel_data()
{
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("longName");
    QTest::addColumn<bool>("typedIn");
    QTest::addColumn<QString>("label");
    QTest::newRow("short name") << "Dimmer" << "Long" << false << "Dimmer  10.0.0.5  universes 1, 2";
    QTest::newRow("long name") << "" << "Long" << false << "Long  10.0.0.5  universes 1, 2";
    QTest::newRow("no name") << "" << "" << false << "Unnamed node  10.0.0.5  universes 1, 2";
    QTest::newRow("typed in") << "Desk" << "" << true << "Desk  10.0.0.5  (typed in)";
}

void TestArtNetDiscovery::nodeLabel()
{
    QFETCH(QString, shortName);
    QFETCH(QString, longName);
    QFETCH(bool, typedIn);
    QFETCH(QString, label);
    ArtNetNode node;
    node.shortName = shortName;
    node.longName = longName;
    node.typedIn = typedIn;
    node.address = NodeIp;
    node.universes = {1, 2};
    QCOMPARE(ArtNetDiscovery::nodeLabel(node), label);
}

void TestArtNetDiscovery::listsAnsweringNodeAndForgetsItWhenSilent()
{
    needOwnNetwork();
    ScriptedNode node;
    QVERIFY2(node.open(), qPrintable(node.listener.errorString() + node.sender.errorString()));

    qint64 wall = 1'700'000'000'000;
    qint64 now = 50'000; // monotonic
    ArtNetDiscovery discovery;
    discovery.setWallClock([&wall] { return wall; });
    discovery.setMonotonicClock([&now] { return now; });
    QSignalSpy changed(&discovery, &ArtNetDiscovery::nodesChanged);
    QString error;
    // start() sends its first sweep at once instead of waiting for the timer, which the count of 1
    // below confirms even after the second call.
    QVERIFY2(discovery.start(&error), qPrintable(error));
    QVERIFY(discovery.isListening());
    QVERIFY(discovery.start(&error)); // already listening: nothing new
    QCOMPARE(discovery.pollSweepsSent(), 1);
    QCOMPARE(discovery.statusText(),
             QStringLiteral("No lighting node has answered yet. Check it is powered and on the same network as this "
                            "machine (a laptop on wifi will not see a node on a cable), then look again. You can "
                            "always type the address."));

    // One poll to the limited broadcast, one to loopback's broadcast address.
    QTRY_COMPARE(node.polls.size(), 2);
    QCOMPARE(node.polls.first(), ArtNetDiscovery::pollPacket());
    QCOMPARE(node.polls.last(), ArtNetDiscovery::pollPacket());
    // Both polls are answered, but the second reply announces nothing new, so there is only one
    // signal.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    // A copy, because the list is changed later in the test.
    const ArtNetNode listed = discovery.nodes().front();
    QCOMPARE(listed.shortName, QStringLiteral("LDX+"));
    QCOMPARE(listed.longName, QStringLiteral("Lumadex - ArtNet interface"));
    QCOMPARE(listed.address, NodeIp);
    QCOMPARE(listed.mac, QStringLiteral("00:1a:2b:3c:4d:5e"));
    QCOMPARE(listed.replyFrom, QStringLiteral("127.0.0.2"));
    QCOMPARE(listed.universes, std::vector<int>{5});
    QCOMPARE(listed.ports, 1);
    QCOMPARE(listed.bindIndex, 0);
    QVERIFY(listed.outputs);
    QVERIFY(!listed.typedIn);
    QCOMPARE(listed.lastSeenMs, wall);
    QCOMPARE(listed.heardMs, now);
    QCOMPARE(discovery.nodeLabels(), QStringList{QStringLiteral("LDX+  10.0.0.5  universe 5")});

    // Asked again, the node answers the same: renewed, no signal.
    now += 4000;
    wall += 4000;
    discovery.lookAgain();
    QCOMPARE(discovery.pollSweepsSent(), 2);
    // The test's clock stands still between steps, so this value can only come from a reply
    // handled after the step above.
    QTRY_COMPARE(discovery.nodes().front().heardMs, now);
    QCOMPARE(discovery.nodes().front().lastSeenMs, wall);
    QCOMPARE(changed.count(), 1);

    // The node falls silent; the timer's sweeps forget it once fifteen seconds have passed.
    node.answering = false;
    // The timer is reached as a child object so that the test can speed it up.
    auto *timer = discovery.findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 3000);
    const qint64 lastSeen = now;
    // Exactly fifteen seconds is still within the limit; the entry may go only one millisecond
    // later.
    now = lastSeen + 15000;
    // Sweeps now follow every 10 ms of real time, while silence is still measured on the test's
    // own clock, so the test need not wait fifteen seconds.
    timer->setInterval(10);
    // Two sweeps gave 4 polls so far; reaching 10 takes at least three more, so the timer has
    // fired several times with the node exactly at the limit.
    QTRY_VERIFY(node.polls.size() >= 10);
    QCOMPARE(discovery.nodes().size(), size_t(1));
    now = lastSeen + 15001;
    QTRY_VERIFY(discovery.nodes().empty());
    QCOMPARE(changed.count(), 2);
    // The wording differs from the one before the first answer: a node that was heard and then
    // lost points to power or cable, not to the wrong network.
    QCOMPARE(discovery.statusText(),
             QStringLiteral("The lighting node has stopped answering. Check its power and its network cable, then "
                            "look again. You can always type the address."));

    // Stopped, it neither listens nor polls; the list and the count stay.
    discovery.stop();
    QVERIFY(!discovery.isListening());
    const int sweeps = discovery.pollSweepsSent();
    // Every sweep sent before the stop reaches the node (two polls each), however late a busy
    // machine hands them over; after that, nothing more.
    QTRY_COMPARE(node.polls.size(), qsizetype(2 * sweeps));
    const qsizetype polls = node.polls.size();
    // Asking again while stopped must do nothing: no sweep is counted and no poll reaches the
    // node.
    discovery.lookAgain();
    QTest::qWait(50);
    QCOMPARE(discovery.pollSweepsSent(), sweeps);
    QCOMPARE(node.polls.size(), polls);

    // Started again it binds afresh, reuses its timer and hears the node once more.
    node.answering = true;
    QVERIFY2(discovery.start(&error), qPrintable(error));
    // Exactly one timer after the restart; a second one would double the polling.
    QCOMPARE(discovery.findChildren<QTimer *>().size(), 1);
    // The list was empty before the restart, so this entry has to come from a fresh answer.
    QTRY_COMPARE(discovery.nodes().size(), size_t(1));
}

void TestArtNetDiscovery::cannotListen()
{
    needOwnNetwork();
    // A socket that will not share the port keeps discovery out.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ArtNetPacketCodec::Port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    ArtNetDiscovery discovery;
    QString error;
    QVERIFY(!discovery.start(&error));
    QVERIFY2(error.startsWith(QStringLiteral("Kelmarra could not listen for lighting nodes on this machine (")),
             qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral("). Type the node's address instead.")));
    // The fixed text before the bracket is 62 characters and the text from the closing bracket on
    // is 35, together 97. More than 110 therefore leaves at least 14 for the reason.
    QVERIFY(error.size() > 110); // the socket's reason is in the brackets
    QVERIFY(!discovery.isListening());
    // The error text is optional, and a failed start sends no poll.
    QVERIFY(!discovery.start(nullptr));
    QCOMPARE(discovery.pollSweepsSent(), 0);
    QCOMPARE(discovery.statusText(), QStringLiteral("Kelmarra is not listening for lighting nodes on this machine. "
                                                    "Type the node's address instead."));

    ::close(fd);
    // The same object can try again once the port is free; the earlier failures leave nothing
    // behind that blocks it.
    QVERIFY2(discovery.start(&error), qPrintable(error));
    QVERIFY(discovery.isListening());
}

void TestArtNetDiscovery::readsABurstOfReplies()
{
    needOwnNetwork();
    ArtNetDiscovery discovery;
    QString error;
    QVERIFY2(discovery.start(&error), qPrintable(error));
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));

    // Each batch takes more than one read and is queued before the discovery gets a turn; a
    // batch stays well inside the socket's receive buffer.
    constexpr int batch = ArtNetDiscovery::MaxDatagramsPerRead + 36;
    int sent = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < batch; ++i, ++sent) {
            // A distinct MAC per reply makes every one a new entry. The number has to fit in two
            // hex digits, so both batches together may hold at most 256 replies.
            const QString mac = QStringLiteral("02:00:00:00:00:%1").arg(sent, 2, 16, QLatin1Char('0'));
            QCOMPARE(sender.writeDatagram(reply(1, mac), QHostAddress(QHostAddress::LocalHost),
                                          ArtNetPacketCodec::Port),
                     qint64(reply().size()));
            // Sent for i = 0, 10, 20 and so on. The discovery reads these polls from the same
            // queue and refuses them as too short, so they must not add entries or stop the
            // reading.
            if (i % 10 == 0) // noise among the replies
                sender.writeDatagram(ArtNetDiscovery::pollPacket(), QHostAddress(QHostAddress::LocalHost),
                                     ArtNetPacketCodec::Port);
        }
        // Waiting runs the event loop, which gives the discovery its turn to read. The list
        // reaches this size only if the replies beyond the first read are fetched too; the second
        // round repeats this with entries already listed.
        QTRY_COMPARE(discovery.nodes().size(), size_t(sent));
    }
}

KM_TEST(TestArtNetDiscovery, "tst_artnetdiscovery")

#include "tst_artnetdiscovery.moc"
