/*
 * Checks the conversions between MIDI messages and DMX channel numbers with table-driven tests. A
 * channel number is a block of 4096 per MIDI channel plus an offset for the kind of message:
 * controllers from 0, notes from 128, key pressure from 256, programs from 384, and single
 * channels from 512 up. Each _data function fills the rows that the test of the same name fetches
 * by column name, so column names, the types streamed into the rows and the QFETCH types have to
 * change together.
 */
#include "kmtest.h"

#include "dmx/plugins/dmxusb/midimapping.h"

#include <QTest>

namespace {

QByteArray bytesOf(std::initializer_list<char> list)
{
    // The length is passed explicitly, so zero bytes, such as the last one of a program change,
    // stay in the array.
    return QByteArray(list.begin(), qsizetype(list.size()));
}

} // namespace

// The MIDI channel mapping as tables: incoming messages to channels, channels to messages.
class TestMidiMapping : public QObject {
    Q_OBJECT
private slots:
    void toChannel_data();
    void toChannel();
    void toMessage_data();
    void toMessage();
    void realTime_data();
    void realTime();
};

void TestMidiMapping::toChannel_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data1");
    QTest::addColumn<int>("data2");
    QTest::addColumn<int>("filter");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<uint>("channel");
    QTest::addColumn<int>("value");
    // Filter 16 puts the MIDI channel into the number: the low nibble 2 of 0x92 gives 2 * 4096,
    // and 128 + 60 for the note brings it to 8380. A lower filter admits just the MIDI channel
    // with that nibble and adds no block, so filter 2 gives 188 and filter 5 refuses the message.
    QTest::newRow("note on, MIDI channel 3, every channel") << 0x92 << 60 << 127 << 16 << true << 8380u << 255;
    QTest::newRow("note on, MIDI channel 3, filter 2") << 0x92 << 60 << 127 << 2 << true << 188u << 255;
    QTest::newRow("note on, MIDI channel 3, filter 5") << 0x92 << 60 << 127 << 5 << false << 0u << 0;
    QTest::newRow("note on at velocity 0 reports 0") << 0x90 << 60 << 0 << 16 << true << 188u << 0;
    QTest::newRow("note off") << 0x80 << 2 << 99 << 16 << true << 130u << 0;
    // Seven-bit values are doubled, 64 to 128 and 126 to 252, except that 127 becomes 255 so that
    // full level can be reached.
    QTest::newRow("control change 7 at 64") << 0xB0 << 7 << 64 << 16 << true << 7u << 128;
    QTest::newRow("control change at 126") << 0xB0 << 7 << 126 << 16 << true << 7u << 252;
    QTest::newRow("polyphonic pressure") << 0xA1 << 5 << 10 << 16 << true << 4096u + 261 << 20;
    QTest::newRow("program change") << 0xC0 << 3 << 127 << 16 << true << 387u << 255;
    // The pressure sits in the first data byte: 50 is doubled to 100 although data2 is 0.
    QTest::newRow("channel pressure") << 0xD0 << 50 << 0 << 16 << true << 512u << 100;
    // Pitch bend yields eight bits: data2 doubled plus the top bit of data1. 0x40 and 0x40 give
    // 128 + 1 = 129; 0x00 and 0x7F give 254.
    QTest::newRow("pitch bend centre") << 0xE0 << 0x40 << 0x40 << 16 << true << 513u << 129;
    QTest::newRow("pitch bend, MIDI channel 16") << 0xEF << 0x00 << 0x7F << 16 << true << 15u * 4096 + 513 << 254;
    // The low nibble of a real-time status is part of the message type, not a MIDI channel, so
    // filter 5 does not hold the clock back.
    QTest::newRow("clock, any filter") << 0xF8 << 0 << 0 << 5 << true << 530u << 127;
    QTest::newRow("start") << 0xFA << 0 << 0 << 16 << true << 529u << 127;
    QTest::newRow("continue") << 0xFB << 0 << 0 << 16 << true << 529u << 127;
    QTest::newRow("stop") << 0xFC << 0 << 0 << 16 << true << 531u << 127;
    QTest::newRow("0xF9") << 0xF9 << 0 << 0 << 16 << false << 0u << 0;
    QTest::newRow("system exclusive") << 0xF0 << 0 << 0 << 16 << false << 0u << 0;
    QTest::newRow("a data byte") << 0x7F << 1 << 1 << 16 << false << 0u << 0;
}

void TestMidiMapping::toChannel()
{
    QFETCH(int, status);
    QFETCH(int, data1);
    QFETCH(int, data2);
    QFETCH(int, filter);
    QFETCH(bool, mapped);
    QFETCH(uint, channel);
    QFETCH(int, value);
    // Start values that no row expects, so a write to the outputs on a refused message shows up.
    uint gotChannel = 77777;
    uchar gotValue = 77;
    QCOMPARE(midiMessageToChannel(uchar(status), uchar(data1), uchar(data2), uchar(filter), gotChannel, gotValue),
             mapped);
    QCOMPARE(gotChannel, mapped ? channel : 77777u); // untouched when false
    QCOMPARE(int(gotValue), mapped ? value : 77);
}

void TestMidiMapping::toMessage_data()
{
    QTest::addColumn<uint>("channel");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("filter");
    QTest::addColumn<bool>("noteOff");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("controller 5 at 200") << 5u << 200 << 16 << true << true << QByteArray::fromHex("b00564");
    QTest::newRow("note 2 at 0, note-off on") << 130u << 0 << 16 << true << true << QByteArray::fromHex("800200");
    QTest::newRow("note 2 at 0, note-off off") << 130u << 0 << 16 << false << true << QByteArray::fromHex("900200");
    QTest::newRow("note 2 at 255") << 130u << 255 << 16 << true << true << QByteArray::fromHex("90027f");
    QTest::newRow("pressure") << 300u << 21 << 16 << true << true << QByteArray::fromHex("a02c0a");
    // The program sent is the halved value, 255 to 0x7F, and not the channel's own offset, which
    // would be 400 - 384 = 16.
    QTest::newRow("program change 400 at 255") << 400u << 255 << 16 << true << true << QByteArray::fromHex("c07f00");
    QTest::newRow("channel pressure") << 512u << 100 << 16 << true << true << QByteArray::fromHex("d03200");
    // The reverse of the pitch bend split: the lowest bit of the value becomes 0x40 in data1, the
    // upper seven bits become data2. That is all that tells 255 from 254.
    QTest::newRow("pitch bend 255") << 513u << 255 << 16 << true << true << QByteArray::fromHex("e0407f");
    QTest::newRow("pitch bend 254") << 513u << 254 << 16 << true << true << QByteArray::fromHex("e0007f");
    QTest::newRow("channel 600") << 600u << 10 << 16 << true << false << QByteArray(3, '\0');
    QTest::newRow("clock channel sends nothing") << 530u << 10 << 16 << true << false << QByteArray(3, '\0');
    QTest::newRow("MIDI channel 2 from the number") << 4096u + 5 << 200 << 16 << true << true
                                                    << QByteArray::fromHex("b10564");
    QTest::newRow("fixed filter 3 ignores the high bits") << 4096u + 5 << 200 << 3 << true << true
                                                          << QByteArray::fromHex("b30564");
}

void TestMidiMapping::toMessage()
{
    QFETCH(uint, channel);
    QFETCH(int, value);
    QFETCH(int, filter);
    QFETCH(bool, noteOff);
    QFETCH(bool, mapped);
    QFETCH(QByteArray, message);
    // Refused rows expect three zero bytes, which these start values already supply.
    uchar status = 0, data1 = 0, data2 = 0;
    QCOMPARE(channelToMidiMessage(channel, uchar(value), uchar(filter), noteOff, status, data1, data2), mapped);
    QCOMPARE(bytesOf({char(status), char(data1), char(data2)}), message);
}

void TestMidiMapping::realTime_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<uint>("channel");
    QTest::newRow("clock") << 0xF8 << true << 530u;
    QTest::newRow("start") << 0xFA << true << 529u;
    QTest::newRow("continue") << 0xFB << true << 529u;
    QTest::newRow("stop") << 0xFC << true << 531u;
    QTest::newRow("active sensing") << 0xFE << false << 0u;
    QTest::newRow("note on") << 0x90 << false << 0u;
}

void TestMidiMapping::realTime()
{
    QFETCH(int, status);
    QFETCH(bool, mapped);
    QFETCH(uint, channel);
    // Refused rows expect channel 0 and value 0, the start values here.
    uint got = 0;
    uchar value = 0;
    QCOMPARE(midiRealTimeToChannel(uchar(status), got, value), mapped);
    QCOMPARE(got, channel);
    QCOMPARE(int(value), mapped ? 127 : 0);
}

KM_TEST(TestMidiMapping, "tst_midimapping")
#include "tst_midimapping.moc"
