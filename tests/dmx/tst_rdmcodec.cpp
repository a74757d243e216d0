/*
 * Tests the RDM codec in both directions: packing requests, decoding discovery replies and parsing
 * responses into a map of named values. Two helpers build the incoming bytes independently of the
 * parser, apart from the checksum of a response, which comes from the codec's own function; that
 * function is pinned against a fixed request. The codec counts transactions across requests, so
 * tests that look at the number depend on the order of calls on one object. Most byte positions
 * below include the START code 0xCC and move down by one without it.
 */
#include "kmtest.h"
#include "messagelog.h"

#include "dmx/plugins/rdmcodec.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>

namespace {

// Twelve hex digits with a colon after the manufacturer part; the packer accepts this form.
const QString deviceTwo = QStringLiteral("0001:00000002");

// A GET of PID_DEVICE_INFO to 0001:00000002 from the default codec.
const QByteArray deviceInfoRequest = QByteArray::fromHex("cc0118" "000100000002" "7ff801090709"
                                                         "01" "01" "00" "0000" "20" "0060" "00" "02fb");

// An RDM response from sourceUid as a device would send it.
QByteArray response(quint16 pid, const QByteArray &data, quint8 responseType = 0,
                     const QByteArray &sourceUid = QByteArray::fromHex("123456789abc"), bool startCode = true)
{
    QByteArray m;
    if (startCode)
        m.append(char(0xCC));
    m.append(char(0x01));
    // The length counts the START code, 23 further header bytes and the data, but not the
    // checksum. It stays the same when the START code is left out of the buffer.
    m.append(char(24 + data.size()));
    m.append(QByteArray::fromHex("7ff801090709")); // to the controller
    m.append(sourceUid);
    m.append(char(0x01));         // transaction
    m.append(char(responseType)); // response type
    m.append(char(0x00));         // message count
    m.append(QByteArray(2, '\0')); // sub-device
    m.append(char(0x21));         // GET_COMMAND_RESPONSE
    m.append(char(pid >> 8));
    m.append(char(pid & 0xFF));
    m.append(char(data.size()));
    m.append(data);
    // Has to come last, as it sums what has been appended so far. The flag tells checksum whether
    // 0xCC is in the buffer or must be added to the sum.
    m.append(RDMCodec::uint16Bytes(RDMCodec::checksum(startCode, m, m.size())));
    return m;
}

QByteArray encodedDiscoveryReply(const QByteArray &uid)
{
    // Seven preamble bytes and the 0xAA separator put the UID at bytes 8 to 19 and the checksum at
    // 20 to 23, 24 bytes in total.
    QByteArray reply(7, char(0xFE));
    reply.append(char(0xAA));
    quint16 sum = 0;
    for (const char c : uid) {
        const quint8 b = quint8(c);
        // Each byte travels as two, and ANDing them restores it, since 0xAA and 0x55 share no bit.
        // 0x12 is sent as 0xBA and 0x57, and 0xBA & 0x57 is 0x12 again.
        reply.append(char(b | 0xAA));
        reply.append(char(b | 0x55));
        // The sum runs over the encoded pairs, not the plain UID. A pair adds up to the plain byte
        // plus 0xFF, so 123456789abc gives 618 + 6 * 255 = 2148, or 0x0864.
        sum = quint16(sum + (b | 0xAA) + (b | 0x55));
    }
    for (const quint8 b : {quint8(sum >> 8), quint8(sum & 0xFF)}) {
        reply.append(char(b | 0xAA));
        reply.append(char(b | 0x55));
    }
    return reply;
}

} // namespace

class TestRdmCodec : public QObject {
    Q_OBJECT

private slots:
    void packGetRequest();
    void packWithoutStartCode();
    void packDiscovery();
    void packSetPairs();
    void packOtherCommandClass();
    void packRefused_data();
    void packRefused();
    void largestParameterData();
    void discoveryReply_data();
    void discoveryReply();
    void parseDeviceInfo();
    void parseLists();
    void parseTexts();
    void parseRawData();
    void parseRefused_data();
    void parseRefused();
    void nonAckIsParsed();
    void linesBelongToTheRdmCategory();
    void names();
};

void TestRdmCodec::packGetRequest()
{
    RDMCodec codec;
    QByteArray out;
    QVERIFY(codec.packRequest(0x20, {deviceTwo, 0x60}, true, out));
    QCOMPARE(out.toHex(' '), deviceInfoRequest.toHex(' '));
    QCOMPARE(out.size(), 26);

    // The same request again differs in byte 15, the transaction number, which the codec raises
    // after each packed request.
    QVERIFY(codec.packRequest(0x20, {deviceTwo, 0x60}, true, out));
    QCOMPARE(quint8(out.at(15)), quint8(2));

    // A GET with a size and value carries them as data.
    QVERIFY(codec.packRequest(0x20, {deviceTwo, 0x51, 2, 0x1234}, true, out));
    // Byte 23 is the parameter data length; the data starts at byte 24.
    QCOMPARE(quint8(out.at(23)), quint8(2));
    QCOMPARE(out.mid(24, 2), QByteArray::fromHex("1234"));
}

void TestRdmCodec::packWithoutStartCode()
{
    RDMCodec codec;
    QByteArray out;
    QVERIFY(codec.packRequest(0x20, {deviceTwo, 0x60}, false, out));
    // The message is the same one minus its first byte. Its length byte still says 24 although
    // only 23 bytes precede the checksum.
    QCOMPARE(out.toHex(' '), deviceInfoRequest.mid(1).toHex(' '));
    QCOMPARE(out.size(), 25);
    // Both calls describe the same message: the bytes after 0xCC add up to 559, and with 0xCC
    // (204) the sum is 763, or 0x02FB. Without the START code in the buffer, checksum adds the 204
    // itself.
    QCOMPARE(RDMCodec::checksum(false, out, 23), quint16(0x02FB));
    QCOMPARE(RDMCodec::checksum(true, deviceInfoRequest, 24), quint16(0x02FB));
}

void TestRdmCodec::packDiscovery()
{
    RDMCodec codec;
    QByteArray out;
    // PID 1 takes a lower and an upper bound. The 0xABCD above the 48 bits of a UID must be cut
    // off, so the upper bound goes out as six 0xFF bytes.
    QVERIFY(codec.packRequest(0x10, {RDMCodec::broadcastUidText(), 0x0001, Q_UINT64_C(0x000000000000),
                                     Q_UINT64_C(0xABCDFFFFFFFFFFFF)},
                              true, out));
    QCOMPARE(quint8(out.at(23)), quint8(12));
    QCOMPARE(out.mid(3, 6), QByteArray(6, char(0xFF)));
    QCOMPARE(out.mid(24, 12), QByteArray::fromHex("000000000000" "ffffffffffff"));
    // 24 header bytes plus 12 bytes of bounds; the two checksum bytes bring the buffer to 38.
    QCOMPARE(quint8(out.at(2)), quint8(36));
    QCOMPARE(out.size(), 38);

    // Other discovery PIDs need no bounds. The buffer is reused, and the size of 26 shows that
    // packing starts it afresh.
    QVERIFY(codec.packRequest(0x10, {RDMCodec::broadcastUidText(), 0x0002}, true, out));
    QCOMPARE(quint8(out.at(23)), quint8(0));
    QCOMPARE(out.size(), 26);
}

void TestRdmCodec::packSetPairs()
{
    RDMCodec codec;
    QByteArray out;
    // After the PID come pairs of type and value. Types 1, 2 and 4 are also the width in bytes of
    // the number written; 99 takes a byte array as it is.
    QVERIFY(codec.packRequest(0x30, {deviceTwo, 0x00F0, 2, 0x0101, 7, 0xEE, 1, 0x2A, 4, 0x01020304, 99,
                                     QByteArray("ab"), 1, 0x55},
                              false, out));
    // Type 7 is skipped; 99 ends the list, so the last pair is not written.
    QCOMPARE(quint8(out.at(22)), quint8(9));
    // 2 + 1 + 4 + 2 bytes make the data length 9. Without a START code the data begins at byte 23
    // and the checksum at 23 + 9 = 32.
    QCOMPARE(out.mid(23, 9), QByteArray::fromHex("0101" "2a" "01020304" "6162"));
    QCOMPARE(quint8(out.at(1)), quint8(33));
    QCOMPARE(RDMCodec::readUint16(out, 32), RDMCodec::checksum(false, out, 32));
}

void TestRdmCodec::packOtherCommandClass()
{
    RDMCodec codec;
    QByteArray out;
    // For a class other than discovery, GET and SET the message ends after the command class: no
    // PID and no data length, so 21 bytes and the checksum.
    QVERIFY(codec.packRequest(0x40, {deviceTwo}, true, out));
    QCOMPARE(out.size(), 21 + 2);
    QCOMPARE(quint8(out.at(2)), quint8(21));
    QCOMPARE(quint8(out.at(20)), quint8(0x40));
}

void TestRdmCodec::packRefused_data()
{
    QTest::addColumn<int>("commandClass");
    QTest::addColumn<QVariantList>("params");
    QTest::newRow("no parameters") << 0x20 << QVariantList{};
    QTest::newRow("GET without PID") << 0x20 << QVariantList{deviceTwo};
    QTest::newRow("SET without PID") << 0x30 << QVariantList{deviceTwo};
    QTest::newRow("discovery without PID") << 0x10 << QVariantList{deviceTwo};
    // Only one of the two bounds is given.
    QTest::newRow("unique branch without bounds") << 0x10 << QVariantList{deviceTwo, 1, 0};
    // The UID needs exactly twelve digits once the colon is left aside; these two rows have 11 and
    // 13.
    QTest::newRow("UID too short") << 0x20 << QVariantList{QStringLiteral("00010000000"), 0x60};
    QTest::newRow("UID too long") << 0x20 << QVariantList{QStringLiteral("0001000000020"), 0x60};
    QTest::newRow("GET size 3") << 0x20 << QVariantList{deviceTwo, 0x60, 3, 1};
    // The length byte cannot hold 24 + 232 = 256.
    QTest::newRow("SET data of 232 bytes") << 0x30 << QVariantList{deviceTwo, 0x82, 99, QByteArray(232, 'x')};
    // 117 words are 234 bytes, so the same limit has to hold when the data builds up from small
    // pairs.
    QTest::newRow("SET of 117 words") << 0x30 << [] {
        QVariantList params{deviceTwo, 0x82};
        for (int i = 0; i < 117; ++i)
            params << 2 << i;
        return params;
    }();
}

void TestRdmCodec::packRefused()
{
    QFETCH(int, commandClass);
    QFETCH(QVariantList, params);
    RDMCodec codec;
    QByteArray out;
    QString error;
    QVERIFY(!codec.packRequest(quint8(commandClass), params, true, out, &error));
    QVERIFY(!error.isEmpty());
    // A refused request leaves the beginning of a message in the buffer, with the length byte
    // still 0. Callers must go by the return value, not by whether the buffer is empty.
    QCOMPARE(out.left(3), QByteArray::fromHex("cc0100"));
    // The refused request used no transaction number.
    QVERIFY(codec.packRequest(0x20, {deviceTwo, 0x60}, true, out));
    QCOMPARE(quint8(out.at(15)), quint8(1));
}

void TestRdmCodec::largestParameterData()
{
    RDMCodec codec;
    QByteArray out;
    // The largest data that fits: 24 + 231 = 255 fills the length byte, and the checksum makes 257
    // bytes.
    QVERIFY(codec.packRequest(0x30, {deviceTwo, 0x82, 99, QByteArray(231, 'x')}, true, out));
    QCOMPARE(quint8(out.at(2)), quint8(255));
    QCOMPARE(out.size(), 257);
}

void TestRdmCodec::discoveryReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("decoded");
    const QByteArray good = encodedDiscoveryReply(QByteArray::fromHex("123456789abc"));
    QTest::newRow("good") << good << true;
    QByteArray wrongChecksum = good;
    // Byte 20 is the first half of the checksum's high byte, 0x08. With 0xFF there, 0xFF & 0x5D
    // decodes to 0x5D and the sums differ.
    wrongChecksum[20] = char(0xFF);
    QTest::newRow("wrong checksum byte") << wrongChecksum << false;
    QByteArray badPreamble = good;
    badPreamble[3] = char(0xFD);
    QTest::newRow("bad preamble") << badPreamble << false;
    QByteArray noSeparator = good;
    noSeparator[7] = char(0xFE);
    QTest::newRow("no separator") << noSeparator << false;
    // One byte less than a full reply, so the last checksum pair is incomplete.
    QTest::newRow("short") << good.left(23) << false;
}

void TestRdmCodec::discoveryReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, decoded);
    QVariantMap values;
    QCOMPARE(RDMCodec().decodeDiscoveryReply(reply, values), decoded);
    if (decoded) {
        QCOMPARE(values.value(QStringLiteral("DISCOVERY_COUNT")).toInt(), 1);
        QCOMPARE(values.value(QStringLiteral("UID-0")).toString(), QStringLiteral("123456789ABC"));
    } else {
        // A refused reply must leave no partial UID or count in the map.
        QVERIFY(values.isEmpty());
    }
}

void TestRdmCodec::parseDeviceInfo()
{
    // PDL 19: the sensor count is the last byte.
    const QByteArray data = QByteArray::fromHex("0100" "0a0b" "0101" "00010203" "0010" "02" "05" "0021"
                                                "0003" "04");
    QVariantMap values;
    // The response is addressed to the codec's own UID, and UID_INFO reports its source, in
    // capitals and without a colon.
    QVERIFY(RDMCodec().parseResponse(response(0x0060, data), values));
    QCOMPARE(values.value(QStringLiteral("UID_INFO")).toString(), QStringLiteral("123456789ABC"));
    QCOMPARE(values.value(QStringLiteral("Response")).toString(), QStringLiteral("ACK"));
    QCOMPARE(values.value(QStringLiteral("PID")).toInt(), 0x60);
    QCOMPARE(values.value(QStringLiteral("RDM version")).toInt(), 0x0100);
    QCOMPARE(values.value(QStringLiteral("Device model ID")).toInt(), 0x0A0B);
    QCOMPARE(values.value(QStringLiteral("TYPE")).toString(), QStringLiteral("Fixture Fixed"));
    QCOMPARE(values.value(QStringLiteral("Software version")).toUInt(), 0x00010203u);
    QCOMPARE(values.value(QStringLiteral("DMX_CHANNELS")).toInt(), 16);
    QCOMPARE(values.value(QStringLiteral("PERSONALITY_INDEX")).toInt(), 2);
    QCOMPARE(values.value(QStringLiteral("PERSONALITY_COUNT")).toInt(), 5);
    QCOMPARE(values.value(QStringLiteral("DMX_START_ADDRESS")).toInt(), 33);
    QCOMPARE(values.value(QStringLiteral("Sub-device count")).toInt(), 3);
    QCOMPARE(values.value(QStringLiteral("Number of sensors")).toInt(), 4);

    // The same message without START code reads the same.
    QVariantMap without;
    // The parser gets no flag for this; it has to tell from the first byte whether the START code
    // is there.
    QVERIFY(RDMCodec().parseResponse(response(0x0060, data, 0, QByteArray::fromHex("123456789abc"), false),
                                     without));
    QCOMPARE(without, values);
}

void TestRdmCodec::parseLists()
{
    QVariantMap values;
    // The data is a plain run of 16-bit PIDs, so six bytes give three entries.
    QVERIFY(RDMCodec().parseResponse(response(0x0050, QByteArray::fromHex("0060" "00f0" "1000")), values));
    QCOMPARE(values.value(QStringLiteral("PID_LIST")).value<QList<quint16>>(),
             (QList<quint16>{0x0060, 0x00F0, 0x1000}));

    values.clear();
    // Each slot takes five bytes: a 16-bit slot number, a type byte and a 16-bit value. Only the
    // slot numbers, 0 and 1, end up in the list.
    QVERIFY(RDMCodec().parseResponse(response(0x0120, QByteArray::fromHex("0000" "01" "0001" "0001" "02" "0002")),
                                     values));
    QCOMPARE(values.value(QStringLiteral("SLOT_LIST")).value<QList<quint16>>(), (QList<quint16>{0, 1}));
}

void TestRdmCodec::parseTexts()
{
    QVariantMap values;
    QVERIFY(RDMCodec().parseResponse(response(0x0080, "Spot 250"), values));
    QCOMPARE(values.value(QStringLiteral("MODEL_NAME")).toString(), QStringLiteral("Spot 250"));
    QVERIFY(RDMCodec().parseResponse(response(0x0081, "Acme"), values));
    QCOMPARE(values.value(QStringLiteral("MANUFACTURER")).toString(), QStringLiteral("Acme"));
    // The index takes one byte and the channel count two, 0x000c = 12; the rest of the data is the
    // text.
    QVERIFY(RDMCodec().parseResponse(response(0x00E1, QByteArray::fromHex("02000c") + "12ch"), values));
    QCOMPARE(values.value(QStringLiteral("PERS_INDEX")).toInt(), 2);
    QCOMPARE(values.value(QStringLiteral("PERS_CHANNELS")).toInt(), 12);
    QCOMPARE(values.value(QStringLiteral("PERS_DESC")).toString(), QStringLiteral("12ch"));
    // The map still holds "12ch" from the previous response. A reply too short for a text must
    // overwrite it with an empty one instead of leaving the old entry.
    QVERIFY(RDMCodec().parseResponse(response(0x00E1, QByteArray::fromHex("02")), values));
    QCOMPARE(values.value(QStringLiteral("PERS_DESC")).toString(), QString());
    QVERIFY(RDMCodec().parseResponse(response(0x0121, QByteArray::fromHex("0003") + "Tilt"), values));
    QCOMPARE(values.value(QStringLiteral("SLOT_ID")).toInt(), 3);
    QCOMPARE(values.value(QStringLiteral("SLOT_DESC")).toString(), QStringLiteral("Tilt"));

    // 20 bytes of fixed fields come before the text: a 16-bit PID, six single bytes, then minimum,
    // maximum and default with 32 bits each.
    const QByteArray description = QByteArray::fromHex("8001" "02" "05" "03" "01" "04" "00" "00000001"
                                                       "000000ff" "00000010")
                                   + "Fan speed";
    QVERIFY(RDMCodec().parseResponse(response(0x0051, description), values));
    QCOMPARE(values.value(QStringLiteral("PID_INFO")).toInt(), 0x8001);
    QCOMPARE(values.value(QStringLiteral("PDL Size")).toInt(), 2);
    QCOMPARE(values.value(QStringLiteral("Data type")).toInt(), 5);
    QCOMPARE(values.value(QStringLiteral("Command class")).toInt(), 3);
    QCOMPARE(values.value(QStringLiteral("Type")).toInt(), 1);
    QCOMPARE(values.value(QStringLiteral("Unit")).toInt(), 4);
    QCOMPARE(values.value(QStringLiteral("Prefix")).toInt(), 0);
    QCOMPARE(values.value(QStringLiteral("Min Valid Value")).toUInt(), 1u);
    QCOMPARE(values.value(QStringLiteral("Max Valid Value")).toUInt(), 255u);
    QCOMPARE(values.value(QStringLiteral("Default Value")).toUInt(), 16u);
    QCOMPARE(values.value(QStringLiteral("PID_DESC")).toString(), QStringLiteral("Fan speed"));
}

void TestRdmCodec::parseRawData()
{
    QVariantMap values;
    // A PID without a layout of its own gives its data as comma-separated hex and as text, in
    // which the unprintable bytes 01 and ff become '#'.
    QVERIFY(RDMCodec().parseResponse(response(0x8123, QByteArray::fromHex("012aff41")), values));
    QCOMPARE(values.value(QStringLiteral("RAW_DATA")).toByteArray(), QByteArray("01,2a,ff,41"));
    QCOMPARE(values.value(QStringLiteral("RAW_DATA_STRING")).toString(), QStringLiteral("#*#A"));

    // Cleared because the next checks are for missing keys, which the previous response would have
    // left behind.
    values.clear();
    QVERIFY(RDMCodec().parseResponse(response(0x00F0, {}), values));
    QVERIFY(!values.contains(QStringLiteral("RAW_DATA")));
    QVERIFY(!values.contains(QStringLiteral("RAW_DATA_STRING")));
    // The field lies past the parameter data: it reads 0, not the checksum behind it.
    QCOMPARE(values.value(QStringLiteral("DMX_START_ADDRESS")).toInt(), 0);

    values.clear();
    // Data cut after the model ID: what is present is read, and the fields behind it count as 0.
    // Category 0 reads "Not Declared".
    QVERIFY(RDMCodec().parseResponse(response(0x0060, QByteArray::fromHex("0100" "0a0b")), values));
    QCOMPARE(values.value(QStringLiteral("Device model ID")).toInt(), 0x0A0B);
    QCOMPARE(values.value(QStringLiteral("TYPE")).toString(), QStringLiteral("Not Declared"));
    QCOMPARE(values.value(QStringLiteral("Number of sensors")).toInt(), 0);
}

void TestRdmCodec::parseRefused_data()
{
    QTest::addColumn<QByteArray>("message");
    // True for faults found only after the fields have been read. The map is then filled although
    // parseResponse returns false, so its contents do not prove a valid message.
    QTest::addColumn<bool>("writesKeys");
    const QByteArray good = response(0x0081, "Acme");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("START code only") << QByteArray(1, char(0xCC)) << false;
    // Ends just before byte 23, the data length.
    QTest::newRow("cut before the parameter data") << good.left(23) << false;
    QByteArray subStart = good;
    subStart[1] = char(0x02);
    QTest::newRow("wrong sub-start code") << subStart << false;
    // The source is the codec's own UID, as when a controller hears its own transmission.
    QTest::newRow("own message") << response(0x0081, "Acme", 0, QByteArray::fromHex("7ff801090709")) << false;
    QByteArray corrupt = good;
    // Changes the 'c' of "Acme", which starts at byte 24, while the checksum stays as it was.
    corrupt[25] = 'x';
    QTest::newRow("checksum mismatch") << corrupt << true;
    QTest::newRow("checksum cut off") << good.left(good.size() - 2) << true;
    QTest::newRow("half a checksum") << good.left(good.size() - 1) << true;
    QByteArray longPdl = good.left(good.size() - 2);
    // The length claims 200 bytes where only the four of "Acme" follow.
    longPdl[23] = char(200); // PDL far past the end
    QTest::newRow("PDL past the end") << longPdl << true;
}

void TestRdmCodec::parseRefused()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, writesKeys);
    QVariantMap values;
    QVERIFY(!RDMCodec().parseResponse(message, values));
    QCOMPARE(!values.isEmpty(), writesKeys);
    // Raw data never holds more than the message carried.
    const QByteArray raw = values.value(QStringLiteral("RAW_DATA")).toByteArray();
    // fromHex skips the commas, so this counts the raw bytes. Data starts at byte 24, and qMax
    // keeps the limit at 0 for messages shorter than that.
    QVERIFY(raw.isEmpty() || QByteArray::fromHex(raw).size() <= qMax<qsizetype>(0, message.size() - 24));
}

void TestRdmCodec::nonAckIsParsed()
{
    km::test::MessageLog log;
    // The map starts with a stale PID to show that parsing replaces existing entries.
    QVariantMap values{{QStringLiteral("PID"), 1}};
    // Response type 2 is a refusal by the device, yet the message itself is well formed:
    // parseResponse returns true, and the caller has to look at "Response" to learn of the NACK.
    QVERIFY(RDMCodec().parseResponse(response(0x00F0, QByteArray::fromHex("0011"), 2), values));
    QCOMPARE(values.value(QStringLiteral("Response")).toString(), QStringLiteral("NACK"));
    QCOMPARE(values.value(QStringLiteral("PID")).toInt(), 0xF0);
    QCOMPARE(values.value(QStringLiteral("DMX_START_ADDRESS")).toInt(), 17);
    QCOMPARE(log.warnings, QStringList{QStringLiteral("[RDM] bad response type 2")});
}

void TestRdmCodec::linesBelongToTheRdmCategory()
{
    const QByteArray goodReply = encodedDiscoveryReply(QByteArray::fromHex("123456789abc"));
    QByteArray badReply = goodReply;
    badReply[8] = char(badReply.at(8) ^ 0x10); // the sum no longer matches
    QByteArray badResponse = response(0x00F0, QByteArray::fromHex("0011"), 0);
    // Flips the lowest bit of the checksum, so the message fails only at that check.
    badResponse[badResponse.size() - 1] = char(badResponse.at(badResponse.size() - 1) ^ 0x01);
    const auto speakAll = [&] {
        QVariantMap values;
        RDMCodec().decodeDiscoveryReply(goodReply, values);
        RDMCodec().decodeDiscoveryReply(badReply, values);
        RDMCodec().parseResponse(response(0x00F0, QByteArray::fromHex("0011"), 2), values);
        RDMCodec().parseResponse(badResponse, values);
    };
    {
        // On by default, and printed as they always read: no category name in front.
        km::test::MessageLog log;
        speakAll();
        QCOMPARE(log.debug.size(), 3);
        QCOMPARE(log.warnings.size(), 1);
        QVERIFY(log.hasDebugStartingWith(QStringLiteral("[RDM] Detected UID:")));
        // The printed lines must keep the order in which they were logged: two debug lines, the
        // warning for type 2, then the last debug line.
        QCOMPARE(log.printed, log.debug.mid(0, 2) + log.warnings + log.debug.mid(2));
    }
    // What a technician sets to silence them.
    QLoggingCategory::setFilterRules(QStringLiteral("kelmarra.rdm=false"));
    // Filter rules hold for the whole process. The guard resets them even when a failed check
    // returns early, so later tests still see their messages.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    km::test::MessageLog log;
    speakAll();
    // The rule names no message type, so it silences the warning as well as the debug lines.
    QVERIFY2(log.printed.isEmpty(), qPrintable(log.printed.join('\n')));
}

void TestRdmCodec::names()
{
    quint16 manufacturer = 0;
    quint32 device = 0;
    // The UID is split into 16 bits of manufacturer and 32 bits of device, both big-endian, and
    // returned through the two references.
    QCOMPARE(RDMCodec::uidText(QByteArray::fromHex("7ff801090709"), manufacturer, device),
             QStringLiteral("7FF801090709"));
    QCOMPARE(manufacturer, quint16(0x7FF8));
    QCOMPARE(device, 0x01090709u);
    // Missing bytes are filled with zeros, so the text keeps its twelve digits.
    QCOMPARE(RDMCodec::uidText(QByteArray::fromHex("12"), manufacturer, device), QStringLiteral("120000000000"));
    QCOMPARE(RDMCodec::uidBytes(0x7FF8, 0x01090709), QByteArray::fromHex("7ff801090709"));
    QCOMPARE(RDMCodec::uint32Bytes(0x01020304), QByteArray::fromHex("01020304"));
    // A read that would run past the end returns 0, even if some bytes are there: three of four
    // here, one of two in the next check.
    QCOMPARE(RDMCodec::readUint32(QByteArray::fromHex("010203"), 0), 0u);
    QCOMPARE(RDMCodec::readUint16(QByteArray::fromHex("0102"), 1), quint16(0));
    QCOMPARE(RDMCodec::broadcastUidText(), QStringLiteral("ffffffffffff"));

    QCOMPARE(RDMCodec::categoryName(0x0101), QStringLiteral("Fixture Fixed"));
    QCOMPARE(RDMCodec::categoryName(0x7FFF), QStringLiteral("Other"));
    // A category that is not in the table, unlike 0x7FFF, which has the name "Other".
    QCOMPARE(RDMCodec::categoryName(0x0104), QStringLiteral("Unknown"));
    QCOMPARE(RDMCodec::responseTypeName(3), QStringLiteral("OVERFLOW"));
    QCOMPARE(RDMCodec::responseTypeName(9), QStringLiteral("UNKNOWN"));
    QCOMPARE(RDMCodec::pidName(0x00F0), QStringLiteral("PID_DMX_START_ADDRESS"));
    QCOMPARE(RDMCodec::pidName(0x0015), QStringLiteral("PID_COMMS_STATUS"));
    QCOMPARE(RDMCodec::pidName(0x0440), QStringLiteral("PID_BURN_IN"));
    QCOMPARE(RDMCodec::pidName(0x0640), QStringLiteral("PID_LOCK_PIN"));
    QCOMPARE(RDMCodec::pidName(0x1040), QStringLiteral("PID_IDENTIFY_MODE"));
    QCOMPARE(RDMCodec::pidName(0x1044), QStringLiteral("PID_POWER_ON_SELF_TEST"));
    // An unlisted PID gives an empty name.
    QCOMPARE(RDMCodec::pidName(0x8000), QString());
}

KM_TEST(TestRdmCodec, "tst_rdmcodec")
#include "tst_rdmcodec.moc"
