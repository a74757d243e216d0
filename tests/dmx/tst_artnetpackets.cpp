/*
 * Checks the bytes the Art-Net packet codec builds and what its parsers make of good, short and
 * corrupt datagrams. Built packets are compared with bytes put together by helpers and by hand, so
 * an error shared by builder and parser cannot hide itself. Parsers return false for a refusal and
 * otherwise fill the variables passed in. A codec object keeps a sequence count per Port-Address,
 * so the order of buildDmx calls on one object matters, while the parsers are static. Poll replies
 * are also read by ArtNetDiscovery, which needs more of the packet than the codec does.
 */
#include "artnetbytes.h"
#include "kmtest.h"
#include "messagelog.h"

#include "dmx/artnetdiscovery.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"
#include "dmx/plugins/rdmcodec.h"

#include <QHostAddress>
#include <QTest>

#include <cstring>
#include <memory>

using namespace km::test;

class TestArtNetPackets : public QObject {
    Q_OBJECT

private slots:
    void poll();
    void pollReply_data();
    void pollReply();
    void dmxLengths_data();
    void dmxLengths();
    void dmxSequence();
    void dmxPortAddress();
    void todRequest();
    void rdmRequest();
    void rdmRequestRefused();
    void header_data();
    void header();
    void readPollReply();
    void pollReplyReaders_data();
    void pollReplyReaders();
    void readTodData();
    void readRdm();
    void refusesBrokenPackets_data();
    void refusesBrokenPackets();
    void writesNoLog();
};

void TestArtNetPackets::poll()
{
    ArtNetPacketCodec codec;
    // Longer than the 14 bytes of an ArtPoll, so a builder that wrote over the buffer without
    // resizing it would leave a tail that shows in the comparison.
    QByteArray out("leftover bytes that the builder must clear");
    codec.buildPoll(out);
    QCOMPARE(out.toHex(' '), (artHeader(0x20) + QByteArray::fromHex("0200")).toHex(' '));
}

void TestArtNetPackets::pollReply_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray mac = QByteArray::fromHex("112233445566");
    // NetSwitch, SubSwitch, SwIn and SwOut written out by hand: the switches hold the Net and the
    // Sub-Net, SwIn / SwOut the whole low byte, Sub-Net nibble included.
    QTest::newRow("0x0123 output") << 0x0123 << false << "11:22:33:44:55:66"
                                   << replyBytes(0x01, 0x02, false, 0x00, 0x23, mac);
    QTest::newRow("0x0123 input") << 0x0123 << true << "11:22:33:44:55:66"
                                  << replyBytes(0x01, 0x02, true, 0x23, 0x00, mac);
    // 17 is 0x0011: Net 0, Sub-Net 1 and low byte 0x11.
    QTest::newRow("17 output") << 17 << false << "11:22:33:44:55:66" << replyBytes(0x00, 0x01, false, 0x00, 0x11, mac);
    // 300 is 0x012C: Net 1, Sub-Net 2 and low byte 0x2C.
    QTest::newRow("300 input") << 300 << true << "11:22:33:44:55:66" << replyBytes(0x01, 0x02, true, 0x2C, 0x00, mac);
    QTest::newRow("300 output") << 300 << false << "11:22:33:44:55:66" << replyBytes(0x01, 0x02, false, 0x00, 0x2C, mac);
    // 4096 is 0x1000, so everything sits in the Net and the low byte is 0.
    QTest::newRow("4096 output") << 4096 << false << "11:22:33:44:55:66" << replyBytes(0x10, 0x00, false, 0x00, 0x00, mac);
    QTest::newRow("no hardware address") << 0x0123 << false << ""
                                         << replyBytes(0x01, 0x02, false, 0x00, 0x23, QByteArray(6, '\0'));
    // A short hardware address fills from the left and the remaining bytes are 0.
    QTest::newRow("three parts") << 0x0123 << false << "aa:bb:cc"
                                 << replyBytes(0x01, 0x02, false, 0x00, 0x23, QByteArray::fromHex("aabbcc000000"));
    // A part that cannot be read as one hex byte becomes 0 without shifting the others: zz is not
    // hex, and 100 is 256 and does not fit. The seventh part is dropped.
    QTest::newRow("unreadable parts") << 0x0123 << false << "zz:1:100:4:5:6:7"
                                      << replyBytes(0x01, 0x02, false, 0x00, 0x23, QByteArray::fromHex("000100040506"));
}

void TestArtNetPackets::pollReply()
{
    QFETCH(int, universe);
    QFETCH(bool, input);
    QFETCH(QString, mac);
    QFETCH(QByteArray, expected);
    ArtNetPacketCodec codec;
    QByteArray out;
    codec.buildPollReply(out, QHostAddress(QStringLiteral("192.168.1.20")), mac, universe, input);
    QCOMPARE(out.size(), 239);
    QCOMPARE(out.toHex(' '), expected.toHex(' '));
}

void TestArtNetPackets::dmxLengths_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("length");
    QTest::newRow("512") << 512 << 530 << 512;
    // An odd count is padded to the next even one: 511 becomes 512, and 18 header bytes make it
    // 530. An empty frame still carries two channels, hence 20 bytes.
    QTest::newRow("511, padded") << 511 << 530 << 512;
    QTest::newRow("24") << 24 << 42 << 24;
    QTest::newRow("1, padded") << 1 << 20 << 2;
    QTest::newRow("none") << 0 << 20 << 2;
}

void TestArtNetPackets::dmxLengths()
{
    QFETCH(int, n);
    QFETCH(int, size);
    QFETCH(int, length);
    QByteArray data(n, '\0');
    // The values start at 1, 8, 15, so the padding byte, which must be 0, differs from the data
    // before it in the padded rows.
    for (int i = 0; i < n; ++i)
        data[i] = char(i * 7 + 1);
    ArtNetPacketCodec codec;
    // Filled with x and longer than the largest packet built here, so old content would show up in
    // the size or in the padding.
    QByteArray out(600, 'x');
    codec.buildDmx(out, 0, data);
    QCOMPARE(out.size(), size);
    QCOMPARE(out.left(12), artHeader(0x50));
    QCOMPARE(quint8(out.at(12)), quint8(1));
    QCOMPARE(quint8(out.at(13)), quint8(0));
    // Length is sent high byte first, unlike the Port-Address, whose low byte comes first.
    QCOMPARE(quint8(out.at(16)) << 8 | quint8(out.at(17)), length);
    QCOMPARE(out.mid(18, n), data);
    QCOMPARE(out.mid(18 + n), QByteArray(size - 18 - n, '\0'));

    int portAddress = -1;
    QByteArray read;
    QVERIFY(ArtNetPacketCodec::parseDmx(out, portAddress, read));
    QCOMPARE(portAddress, 0);
    // The reader gives back the padded length, since the packet does not tell padding from data:
    // 511 channels come back as 512.
    QCOMPARE(read.size(), length);
    QCOMPARE(read.left(n), data);
}

void TestArtNetPackets::dmxSequence()
{
    ArtNetPacketCodec codec;
    QByteArray out;
    const QByteArray frame(512, '\0');
    codec.buildDmx(out, 0, frame);
    QCOMPARE(quint8(out.at(12)), quint8(1));
    codec.buildDmx(out, 0, frame);
    QCOMPARE(quint8(out.at(12)), quint8(2));
    // Another Port-Address starts its own count, so its first packet does not continue from the 2
    // just sent.
    codec.buildDmx(out, 3, frame);
    QCOMPARE(quint8(out.at(12)), quint8(1));

    // Port-Address 4 begins at 0 where 0 and 3 began at 1. From there the numbers run 1 to 255 and
    // then return to 1, because a 0 tells an Art-Net receiver that sequencing is off.
    codec.buildDmx(out, 4, frame);
    QCOMPARE(quint8(out.at(12)), quint8(0));
    for (int expected = 1; expected <= 255; ++expected) {
        codec.buildDmx(out, 4, frame);
        QCOMPARE(quint8(out.at(12)), quint8(expected));
    }
    codec.buildDmx(out, 4, frame);
    QCOMPARE(quint8(out.at(12)), quint8(1));
}

void TestArtNetPackets::dmxPortAddress()
{
    ArtNetPacketCodec codec;
    QByteArray out;
    codec.buildDmx(out, 0x0123, QByteArray(2, '\1'));
    QCOMPARE(quint8(out.at(14)), quint8(0x23));
    QCOMPARE(quint8(out.at(15)), quint8(0x01));

    int portAddress = -1;
    QByteArray data;
    // SubUni 0x80, Net 0.
    QVERIFY(ArtNetPacketCodec::parseDmx(dmxBytes(2, QByteArray::fromHex("0102"), 0x80), portAddress, data));
    QCOMPARE(portAddress, 128);
    QCOMPARE(data, QByteArray::fromHex("0102"));
}

void TestArtNetPackets::todRequest()
{
    ArtNetPacketCodec codec;
    QByteArray out;
    codec.buildTodRequest(out, 0x0123);
    // After the 12 header bytes come nine zeros, then Net 01, command 00, a count of one address
    // and that address, 23: 12 + 9 + 4 = 25 bytes.
    const QByteArray expected = artHeader(0x80) + QByteArray(9, '\0') + QByteArray::fromHex("01" "00" "01" "23");
    QCOMPARE(out.toHex(' '), expected.toHex(' '));
    QCOMPARE(out.size(), 25);
}

void TestArtNetPackets::rdmRequest()
{
    ArtNetPacketCodec codec;
    QByteArray out;
    QVERIFY(codec.buildRdm(out, 0x0105, 0x20, {QStringLiteral("0001:00000002"), 0x60}));
    // The RDM message without its start code 0xCC, which ArtRdm leaves out. Length and checksum
    // still count it: 0x18 is 24, the start code and the 23 bytes before the checksum, and those
    // bytes add up to 559, plus 204 for the start code gives 763, or 0x02FB.
    const QByteArray request = QByteArray::fromHex("0118" "000100000002" "7ff801090709" "01" "01" "00" "0000"
                                                   "20" "0060" "00" "02fb");
    // 12 header bytes, one, eight zeros and three more put the RDM message at offset 24.
    const QByteArray expected = artHeader(0x83) + QByteArray::fromHex("01") + QByteArray(8, '\0')
                                + QByteArray::fromHex("01" "00" "05") + request;
    QCOMPARE(out.toHex(' '), expected.toHex(' '));
    // Every ArtRdm is packed afresh: the transaction number stays 1.
    QVERIFY(codec.buildRdm(out, 0x0105, 0x20, {QStringLiteral("0001:00000002"), 0x60}));
    // The transaction number is byte 14 of the RDM message, after the sub-start code, the length
    // and two UIDs of six bytes.
    QCOMPARE(quint8(out.at(24 + 14)), quint8(1));
}

void TestArtNetPackets::rdmRequestRefused()
{
    ArtNetPacketCodec codec;
    QByteArray out;
    QString error;
    // 300 bytes of parameter data are over the RDM limit of 231, and the error must name that
    // limit. The empty request below is refused as well.
    QVERIFY(!codec.buildRdm(out, 0, 0x30, {QStringLiteral("000100000002"), 0x82, 99, QByteArray(300, 'x')}, &error));
    QVERIFY(error.contains(QStringLiteral("231")));
    QVERIFY(!codec.buildRdm(out, 0, 0x20, {}, &error));
}

void TestArtNetPackets::header_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("opCode");
    // The OpCode is sent low byte first, so the 0x20 at offset 9 reads as 0x2000. The next row
    // sets offset 8 to show that both bytes count: 0x2101.
    QTest::newRow("ArtPoll") << artHeader(0x20) << true << 0x2000;
    QTest::newRow("low byte read") << artHeader(0x21).replace(8, 1, "\x01") << true << 0x2101;
    // The protocol version is not checked, so a node that announces another one is still heard.
    QTest::newRow("other ProtVer") << artHeader(0x50).replace(11, 1, "\x0f") << true << 0x5000;
    // Twelve bytes are the least that is accepted. The rows below are longer than that, so they
    // are refused for their ID and not for their size.
    QTest::newRow("11 bytes") << artHeader(0x20).left(11) << false << 0;
    QTest::newRow("ID at offset 1") << QByteArray(" Art-Net", 8) + QByteArray(5, '\0') << false << 0;
    QTest::newRow("ID without its zero") << QByteArray("Art-NetX") + QByteArray(6, '\0') << false << 0;
    QTest::newRow("lower case") << QByteArray("art-net", 8) + QByteArray(6, '\0') << false << 0;
}

void TestArtNetPackets::header()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, accepted);
    QFETCH(int, opCode);
    quint16 read = 0;
    QCOMPARE(ArtNetPacketCodec::checkHeader(datagram, read), accepted);
    // The OpCode means something only for an accepted header.
    if (accepted)
        QCOMPARE(int(read), opCode);
}

void TestArtNetPackets::readPollReply()
{
    // SwIn holds just the nibble 3 here. Net 1 and Sub-Net 2 come from the switches, and together
    // they still give 0x0123.
    QByteArray p = replyBytes(0x01, 0x02, true, 0x03, 0, QByteArray(6, '\0'));
    // Zeros inside a name do not end it, and runs of blanks shrink to one: four letters, two
    // zeros, a blank and a 1 read as "Node 1". The zero between Stage and left acts as a blank.
    p.replace(26, 18, QByteArray("Node\0\0 1", 8) + QByteArray(10, '\0'));
    p.replace(44, 64, QByteArray("  Stage\0left  dimmers ", 22) + QByteArray(42, '\0'));
    p[173] = char(4);
    // 0x84 has bits 7 and 2 set; with the error bit present the input must not be reported as
    // clean too.
    p[178] = char(0x84);
    ArtNetNodeInfo info;
    QVERIFY(ArtNetPacketCodec::parsePollReply(p, info));
    QCOMPARE(info.shortName, QStringLiteral("Node 1"));
    QCOMPARE(info.longName, QStringLiteral("Stage left dimmers"));
    QCOMPARE(info.numberOfPorts, 4);
    QVERIFY(info.inputErrors);
    QVERIFY(!info.inputClean);
    QCOMPARE(info.portAddress, quint16(0x0123));

    // Only the first 187 bytes are needed.
    QVERIFY(ArtNetPacketCodec::parsePollReply(p.left(187), info));
    QVERIFY(!ArtNetPacketCodec::parsePollReply(p.left(186), info));
}

void TestArtNetPackets::pollReplyReaders_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("controllerReads");
    QTest::addColumn<bool>("discoveryReads");
    QTest::addColumn<int>("bindIndex");
    // The controller reads up to SwIn[0] (offset 186); discovery keys nodes by the MAC (201-206)
    // and takes BindIndex (211) only from a reply that holds it.
    QTest::newRow("ends before SwIn") << 186 << false << false << 0;
    QTest::newRow("ends after SwIn[0]") << 187 << true << false << 0;
    QTest::newRow("ends inside the MAC") << 206 << true << false << 0;
    QTest::newRow("ends after the MAC") << 207 << true << true << 0;
    QTest::newRow("ends before BindIndex") << 211 << true << true << 0;
    QTest::newRow("ends after BindIndex") << 212 << true << true << 9;
    QTest::newRow("as we build it") << 239 << true << true << 9;
}

void TestArtNetPackets::pollReplyReaders()
{
    QFETCH(int, size);
    QFETCH(bool, controllerReads);
    QFETCH(bool, discoveryReads);
    QFETCH(int, bindIndex);
    QByteArray reply;
    ArtNetPacketCodec().buildPollReply(reply, QHostAddress(QStringLiteral("10.0.0.5")),
                                       QStringLiteral("11:22:33:44:55:66"), 0x0123, false);
    // Set to 9 before the cut, so a BindIndex really read can be told from the 0 that stands for a
    // reply too short to hold it.
    reply[211] = char(9);
    reply.truncate(size);

    ArtNetNodeInfo info;
    // The two readers are checked on the same bytes because their limits differ: 187 bytes are
    // enough for the codec, while discovery needs 207.
    QCOMPARE(ArtNetPacketCodec::parsePollReply(reply, info), controllerReads);
    if (controllerReads)
        QCOMPARE(info.shortName, QStringLiteral("LDX+"));
    km::ArtNetNode node;
    QCOMPARE(km::ArtNetDiscovery::parseReply(reply, &node, nullptr), discoveryReads);
    if (discoveryReads) {
        QCOMPARE(node.mac, QStringLiteral("11:22:33:44:55:66"));
        // Discovery reports the Port-Address as it is on the wire, without the shift by one that
        // ArtNetOutput makes.
        QCOMPARE(node.universes, std::vector<int>{0x0123});
        QCOMPARE(node.bindIndex, bindIndex);
    }
}

void TestArtNetPackets::readTodData()
{
    // The parser adds to the map and does not clear it, so with no UIDs in the packet the old
    // UID-0 stays. Go by DISCOVERY_COUNT, or clear the map first as done below.
    QVariantMap values{{QStringLiteral("UID-0"), QStringLiteral("stale")}};
    int portAddress = -1;
    QVERIFY(ArtNetPacketCodec::parseTodData(todData(0x02, 0x15, 0, {}), portAddress, values));
    QCOMPARE(portAddress, 0x0215);
    QCOMPARE(values.value(QStringLiteral("DISCOVERY_COUNT")).toInt(), 0);
    QCOMPARE(values.value(QStringLiteral("UID-0")).toString(), QStringLiteral("stale"));

    values.clear();
    QVERIFY(ArtNetPacketCodec::parseTodData(todData(0, 1, 2, QByteArray::fromHex("123456789abc" "000100000002")),
                                            portAddress, values));
    QCOMPARE(portAddress, 1);
    // Two UIDs and the count. UIDs come back as twelve upper-case hex digits without a colon.
    QCOMPARE(values.size(), 3);
    QCOMPARE(values.value(QStringLiteral("UID-0")).toString(), QStringLiteral("123456789ABC"));
    QCOMPARE(values.value(QStringLiteral("UID-1")).toString(), QStringLiteral("000100000002"));
    QCOMPARE(values.value(QStringLiteral("DISCOVERY_COUNT")).toInt(), 2);
}

void TestArtNetPackets::readRdm()
{
    QVariantMap values;
    int portAddress = -1;
    QVERIFY(ArtNetPacketCodec::parseRdm(artRdm(0x01, 0x07, rdmResponse(0x0081, "Acme")), portAddress, values));
    QCOMPARE(portAddress, 0x0107);
    QCOMPARE(values.value(QStringLiteral("MANUFACTURER")).toString(), QStringLiteral("Acme"));
    QCOMPARE(values.value(QStringLiteral("UID_INFO")).toString(), QStringLiteral("123456789ABC"));

    // Our own request coming back is not an answer.
    ArtNetPacketCodec codec;
    QByteArray own;
    // 0x20 marks a GET command and its reply carries 0x21. Broadcast traffic can bring our own
    // request back to us, so the command class has to be checked before anything is stored.
    QVERIFY(codec.buildRdm(own, 7, 0x20, {QStringLiteral("123456789abc"), 0x81}));
    values.clear();
    QVERIFY(!ArtNetPacketCodec::parseRdm(own, portAddress, values));
    QVERIFY(values.isEmpty());
}

void TestArtNetPackets::refusesBrokenPackets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("accepted");

    const QByteArray dmxGood = dmxBytes(4, QByteArray::fromHex("01020304"));
    QTest::newRow("ArtDmx header only") << "dmx" << artHeader(0x50) << false;
    // The channel data starts at offset 18, so 17 bytes are refused while 18 pass with no
    // channels.
    QTest::newRow("ArtDmx 17 bytes") << "dmx" << dmxGood.left(17) << false;
    QTest::newRow("ArtDmx without data") << "dmx" << dmxGood.left(18) << true;
    // A Length larger than what arrived is cut to the bytes present: 512 is claimed and 10 are
    // there. The next row does the same with the largest 16-bit value.
    QTest::newRow("ArtDmx Length past the end") << "dmx" << dmxBytes(512, QByteArray(10, '\7')) << true;
    QTest::newRow("ArtDmx Length 65535") << "dmx" << dmxBytes(65535, QByteArray(3, '\7')) << true;

    const QByteArray reply = replyBytes(0, 0, false, 0, 1, QByteArray(6, '\0'));
    QTest::newRow("ArtPollReply 186 bytes") << "pollreply" << reply.left(186) << false;
    QTest::newRow("ArtPollReply header only") << "pollreply" << reply.left(12) << false;
    QTest::newRow("ArtPollReply 187 bytes") << "pollreply" << reply.left(187) << true;
    // The two name fields, 18 and 64 bytes, are filled without a closing zero, so reading has to
    // stop at the end of each field.
    QTest::newRow("ArtPollReply names without zero")
        << "pollreply" << QByteArray(reply).replace(26, 82, QByteArray(82, 'N')) << true;

    const QByteArray uid = QByteArray::fromHex("123456789abc");
    QTest::newRow("ArtTodData 27 bytes") << "toddata" << todData(0, 0, 0, {}).left(27) << false;
    // Each UID takes six bytes after a 28-byte header. Unlike ArtDmx, a list shorter than its
    // count is refused whole and not cut.
    QTest::newRow("ArtTodData one UID cut short") << "toddata" << todData(0, 0, 1, uid.left(5)) << false;
    QTest::newRow("ArtTodData second UID missing") << "toddata" << todData(0, 0, 2, uid) << false;
    // 255 UIDs would need 1530 bytes, so the count must be checked against the size before
    // anything is read.
    QTest::newRow("ArtTodData 255 UIDs, none sent") << "toddata" << todData(0, 0, 255, {}) << false;
    QTest::newRow("ArtTodData one UID") << "toddata" << todData(0, 0, 1, uid) << true;
    QTest::newRow("ArtTodData trailing bytes") << "toddata" << todData(0, 0, 1, uid + "xyz") << true;

    const QByteArray response = rdmResponse(0x0080, "Spot");
    QTest::newRow("ArtRdm 23 bytes") << "rdm" << artRdm(0, 0, {}).left(23) << false;
    QTest::newRow("ArtRdm without RDM") << "rdm" << artRdm(0, 0, {}) << false;
    // ArtRdm's own part is 24 bytes and the RDM header 23 more. Twelve bytes of RDM end inside
    // that header, and 25 bytes hold it and only two of the four letters of Spot.
    QTest::newRow("ArtRdm RDM cut in the header") << "rdm" << artRdm(0, 0, response.left(12)) << false;
    QTest::newRow("ArtRdm RDM cut in the data") << "rdm" << artRdm(0, 0, response.left(25)) << false;
    QTest::newRow("ArtRdm RDM without checksum") << "rdm" << artRdm(0, 0, response.left(response.size() - 2)) << false;
    QByteArray longPdl = response;
    // Offset 22 is the parameter data length. It claims 255 bytes where four and the checksum
    // follow.
    longPdl[22] = char(0xFF);
    QTest::newRow("ArtRdm PDL past the end") << "rdm" << artRdm(0, 0, longPdl) << false;
    QByteArray subStart = response;
    subStart[0] = char(0x07);
    QTest::newRow("ArtRdm wrong sub-start code") << "rdm" << artRdm(0, 0, subStart) << false;
    QByteArray corrupt = response;
    // Changes the second letter of Spot and keeps every length valid, so only the checksum gives
    // it away.
    corrupt[24] = 'X';
    QTest::newRow("ArtRdm corrupt data") << "rdm" << artRdm(0, 0, corrupt) << false;
    QTest::newRow("ArtRdm good") << "rdm" << artRdm(0, 0, response) << true;
    // 30 bytes of the response hold the 23-byte header and 7 of the 19 data bytes.
    QTest::newRow("ArtRdm device info cut short")
        << "rdm" << artRdm(0, 0, rdmResponse(0x0060, QByteArray(19, '\1')).left(30)) << false;
    QTest::newRow("ArtRdm description cut short")
        << "rdm" << artRdm(0, 0, rdmResponse(0x0051, QByteArray(40, '\1')).left(40)) << false;
}

void TestArtNetPackets::refusesBrokenPackets()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, accepted);

    // The parsers see the bytes in a buffer of exactly their size, so that a read past the
    // end is caught by the address sanitizer rather than landing on a terminating zero.
    const qsizetype n = datagram.size();
    std::unique_ptr<char[]> exact(new char[size_t(n)]);
    std::memcpy(exact.get(), datagram.constData(), size_t(n));
    // fromRawData does not copy, so exact has to outlive view, and no zero follows the last byte
    // as it would in an ordinary QByteArray.
    const QByteArray view = QByteArray::fromRawData(exact.get(), n);

    int portAddress = -1;
    if (kind == QLatin1String("dmx")) {
        QByteArray data;
        QCOMPARE(ArtNetPacketCodec::parseDmx(view, portAddress, data), accepted);
        if (accepted) {
            // No more data may come out than the packet held after its 18 header bytes.
            QVERIFY(data.size() <= n - 18);
            QCOMPARE(data, datagram.mid(18, data.size()));
        }
    } else if (kind == QLatin1String("pollreply")) {
        ArtNetNodeInfo info;
        QCOMPARE(ArtNetPacketCodec::parsePollReply(view, info), accepted);
        if (accepted)
            QVERIFY(info.shortName.size() <= 18 && info.longName.size() <= 64);
    } else if (kind == QLatin1String("toddata")) {
        QVariantMap values;
        QCOMPARE(ArtNetPacketCodec::parseTodData(view, portAddress, values), accepted);
        // A refused list must leave the map untouched; an accepted one holds at least the count.
        QCOMPARE(values.isEmpty(), !accepted);
    } else {
        QVariantMap values;
        QCOMPARE(ArtNetPacketCodec::parseRdm(view, portAddress, values), accepted);
        const QByteArray raw = QByteArray::fromHex(values.value(QStringLiteral("RAW_DATA")).toByteArray());
        // RAW_DATA is hex text and can be no longer than what follows the 24 ArtRdm and 23 RDM
        // header bytes. For the 23-byte packet that would be -24, hence the floor of 0; a value
        // that is not set decodes to nothing.
        QVERIFY(raw.size() <= qMax<qsizetype>(0, n - 24 - 23));
    }
}

void TestArtNetPackets::writesNoLog()
{
    // Created first, so it sees the messages of all calls below. They mix accepted input with
    // refused input, since a refusal has to be as quiet as a success.
    MessageLog log;
    ArtNetPacketCodec codec;
    QByteArray out;
    codec.buildPoll(out);
    codec.buildPollReply(out, QHostAddress(QStringLiteral("10.0.0.5")), QStringLiteral("zz"), 1, false);
    codec.buildDmx(out, 0, QByteArray(512, '\1'));
    codec.buildTodRequest(out, 0);
    codec.buildRdm(out, 0, 0x20, {QStringLiteral("000100000002"), 0x60});
    codec.buildRdm(out, 0, 0x20, {});

    int portAddress = 0;
    QVariantMap values;
    QByteArray data;
    ArtNetNodeInfo info;
    quint16 opCode = 0;
    // Twelve bytes are exactly two UIDs; the next call claims three and brings none.
    QVERIFY(ArtNetPacketCodec::parseTodData(todData(0, 1, 2, QByteArray(12, '\1')), portAddress, values));
    QVERIFY(!ArtNetPacketCodec::parseTodData(todData(0, 1, 3, {}), portAddress, values));
    QVERIFY(ArtNetPacketCodec::parseRdm(artRdm(0, 1, rdmResponse(0x0081, "Acme")), portAddress, values));
    QVERIFY(!ArtNetPacketCodec::parseRdm(artRdm(0, 1, {}), portAddress, values));
    QVERIFY(!ArtNetPacketCodec::parseDmx(artHeader(0x50), portAddress, data));
    QVERIFY(!ArtNetPacketCodec::parsePollReply(artHeader(0x21), info));
    QVERIFY(!ArtNetPacketCodec::checkHeader("junk", opCode));
    QVERIFY2(log.printed.isEmpty(), qPrintable(log.printed.join('\n')));
}

KM_TEST(TestArtNetPackets, "tst_artnetpackets")
#include "tst_artnetpackets.moc"
