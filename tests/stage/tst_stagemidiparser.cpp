/*
 * Checks how StageMidiParser turns raw MIDI bytes into note, controller and program change
 * messages, and which of them it reports. Bytes written as hex go in through feed, and the handler
 * given to the parser collects each message as a line of text before feed returns. The parser
 * remembers an unfinished message and the running status between calls, so the tests also cut a
 * stream at every place. Channels are set before feeding, because they decide what is reported.
 */
#include "kmtest.h"

#include "stage/stagemidiparser.h"

#include <QStringList>
#include <QTest>

using km::StageMidiMessage;
using km::StageMidiParser;

namespace {

// "note 36=100 ch1" with a "*" when off the control channel.
QString describe(const StageMidiMessage &m)
{
    return QStringLiteral("%1 %2=%3 ch%4%5")
        .arg(m.kind)
        .arg(m.number)
        .arg(m.value)
        .arg(m.channel)
        .arg(m.onControlChannel ? QString() : QStringLiteral("*"));
}

} // namespace

// The slots build their own parsers, a new one for each table row, so no running status can leak
// from one stream into the next.
class TestStageMidiParser : public QObject {
    Q_OBJECT

private slots:
    void dataBytes_data();
    void dataBytes();
    void feed_data();
    void feed();
    void splitAnywhere();
    void channelsKeptOrOff_data();
    void channelsKeptOrOff();
};

// The rows are inclusive ranges that together cover 0x80 to 0xFF without a gap. SysEx counts as 0
// because its length is not fixed: it runs until another status ends it.
void TestStageMidiParser::dataBytes_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("count");

    QTest::newRow("note off, note on, poly pressure, cc") << 0x80 << 0xBF << 2;
    QTest::newRow("program change, channel pressure") << 0xC0 << 0xDF << 1;
    QTest::newRow("pitch bend") << 0xE0 << 0xEF << 2;
    QTest::newRow("SysEx start") << 0xF0 << 0xF0 << 0;
    QTest::newRow("time code quarter frame") << 0xF1 << 0xF1 << 1;
    QTest::newRow("song position") << 0xF2 << 0xF2 << 2;
    QTest::newRow("song select") << 0xF3 << 0xF3 << 1;
    QTest::newRow("undefined, tune request, SysEx end, real-time") << 0xF4 << 0xFF << 0;
}

void TestStageMidiParser::dataBytes()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, count);
    // The counter is an int on purpose: a quint8 would wrap from 0xFF to 0 and the last row would
    // loop for ever.
    for (int status = first; status <= last; ++status)
        QVERIFY2(km::midiDataBytes(quint8(status)) == count, qPrintable(QString::number(status, 16)));
}

void TestStageMidiParser::feed_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<QStringList>("expected");

    using L = QStringList;
    // Hex 24 is 36 and 64 is 100. The second pair reuses the status 90, and a note on with
    // velocity 0 is a release, which is not reported.
    QTest::newRow("note, then running status at velocity 0")
        << QByteArray("90 24 64 24 00") << 1 << 0 << L{"note 36=100 ch1"};
    QTest::newRow("running status repeats notes")
        << QByteArray("90 24 64 25 10") << 1 << 0 << L{"note 36=100 ch1", "note 37=16 ch1"};
    // F8 and FE may come between any two bytes, so they must disturb neither the status B0 nor the
    // controller number already held.
    QTest::newRow("real-time between status and data")
        << QByteArray("B0 F8 07 FE 40") << 1 << 0 << L{"cc 7=64 ch1"};
    QTest::newRow("SysEx and data after its end")
        << QByteArray("F0 7E 01 02 F7 24 64") << 1 << 0 << L{};
    // The 90 gets one data byte before F7 cuts it off, so no note is complete.
    QTest::newRow("real-time inside SysEx keeps it open")
        << QByteArray("F0 F8 90 01 F7") << 1 << 0 << L{};
    // The controller message is cut off by F0 and dropped. C0 then ends the SysEx without an F7
    // and starts a message of its own.
    QTest::newRow("status inside SysEx ends it")
        << QByteArray("B0 07 F0 01 02 C0 05") << 1 << 0 << L{"pc 5=0 ch1"};
    QTest::newRow("SysEx clears running status")
        << QByteArray("B0 07 40 F0 F7 07 41") << 1 << 0 << L{"cc 7=64 ch1"};
    QTest::newRow("song position consumed, cc after it")
        << QByteArray("F2 10 20 B0 07 40") << 1 << 0 << L{"cc 7=64 ch1"};
    QTest::newRow("no running status after a system message")
        << QByteArray("F3 05 05 07") << 1 << 0 << L{};
    QTest::newRow("tune request clears running status")
        << QByteArray("B0 07 40 F6 07 41") << 1 << 0 << L{"cc 7=64 ch1"};
    // A program change has one data byte, so the value is reported as 0 and the next byte already
    // makes a second message.
    QTest::newRow("program change on one data byte, running")
        << QByteArray("C0 03 04") << 1 << 0 << L{"pc 3=0 ch1", "pc 4=0 ch1"};
    QTest::newRow("note off, poly and channel pressure, pitch bend not reported")
        << QByteArray("80 24 40 A0 24 40 D0 10 E0 00 40") << 1 << 0 << L{};
    QTest::newRow("data before any status") << QByteArray("24 64 07") << 1 << 0 << L{};
    QTest::newRow("no control channel: nothing") << QByteArray("B0 07 40 90 24 64") << 0 << 0 << L{};
    // B4 is a controller on channel 5. A trigger channel of 0 does not narrow anything, so the
    // message is reported with the mark; the next row sets channel 1 and loses it.
    QTest::newRow("off the control channel, trigger 0: reported, marked")
        << QByteArray("B4 07 40") << 16 << 0 << L{"cc 7=64 ch5*"};
    QTest::newRow("off both channels: dropped") << QByteArray("B4 07 40") << 16 << 1 << L{};
    QTest::newRow("on the trigger channel: reported, marked")
        << QByteArray("90 24 64") << 16 << 1 << L{"note 36=100 ch1*"};
    QTest::newRow("on the control channel 16 with a trigger channel")
        << QByteArray("BF 07 7F") << 16 << 1 << L{"cc 7=127 ch16"};
}

void TestStageMidiParser::feed()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, control);
    QFETCH(int, trigger);
    QFETCH(QStringList, expected);

    QStringList seen;
    StageMidiParser parser([&](const StageMidiMessage &m) { seen.append(describe(m)); });
    parser.setControlChannel(control);
    parser.setTriggerChannel(trigger);
    parser.feed(QByteArray::fromHex(hex));
    QCOMPARE(seen, expected);
}

void TestStageMidiParser::splitAnywhere()
{
    const QByteArray stream = QByteArray::fromHex("F07E01F7 B0 07 40 F8 08 41 9F 24 64 C0 03");
    const QStringList expected{"cc 7=64 ch1", "cc 8=65 ch1", "note 36=100 ch16*", "pc 3=0 ch1"};
    // The 15 bytes give 16 cuts, from an empty first part to an empty second one. A cut inside the
    // SysEx, between status and data or before a running status pair must not change the result.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        QStringList seen;
        StageMidiParser parser([&](const StageMidiMessage &m) { seen.append(describe(m)); });
        parser.setControlChannel(1);
        parser.feed(QByteArrayView(stream).first(cut));
        parser.feed(QByteArrayView(stream).sliced(cut));
        QVERIFY2(seen == expected, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(seen.join(", "))));
    }

    // No handler: bytes are consumed quietly.
    StageMidiParser quiet;
    quiet.setControlChannel(1);
    quiet.feed(stream);
}

void TestStageMidiParser::channelsKeptOrOff_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("kept");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("17") << 17 << 0;
    QTest::newRow("-1") << -1 << 0;
}

// A number outside 1 to 16 is stored as 0, which means off, and both setters follow the same rule.
void TestStageMidiParser::channelsKeptOrOff()
{
    QFETCH(int, given);
    QFETCH(int, kept);
    StageMidiParser parser;
    parser.setControlChannel(given);
    parser.setTriggerChannel(given);
    QCOMPARE(parser.controlChannel(), kept);
    QCOMPARE(parser.triggerChannel(), kept);
}

KM_TEST(TestStageMidiParser, "tst_stagemidiparser")
#include "tst_stagemidiparser.moc"
