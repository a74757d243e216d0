/*
 * Feeds strings of raw MIDI bytes through a km::MidiFramer one byte at a time and compares the
 * messages it hands back, written as spaced hex, with an expected list. Qt Test takes the table
 * from messages_data() and calls messages() once for each row, which passes the row's bytes to
 * framed(). Each row gets a fresh framer, so a running status or a half-read message cannot carry
 * over into the next.
 */
#include "kmtest.h"
#include "fakemidifolder.h"

#include "platform/midiframer.h"

#include <QTest>

using km::test::hexBytes;
using km::test::spacedHex;

namespace {

QStringList framed(const QByteArray &bytes)
{
    km::MidiFramer framer;
    QStringList messages;
    // Room for a status and two data bytes. The buffer is reused, so a message interrupted by a
    // clock must be written whole when it completes: B0 00 F8 01 puts F8 here before B0 00 01.
    std::uint8_t out[3];
    for (const char byte : bytes) {
        // Where plain char is signed, C0 would be negative without the cast.
        const int length = framer.push(static_cast<std::uint8_t>(byte), out);
        if (length > 0)
            messages << spacedHex(QByteArray(reinterpret_cast<const char *>(out), length));
    }
    return messages;
}

} // namespace

class TestMidiFramer : public QObject {
    Q_OBJECT

private slots:
    void messages_data();
    void messages();
};

void TestMidiFramer::messages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("program change") << hexBytes("C0 05") << QStringList{"C0 05"};
    QTest::newRow("controller") << hexBytes("B3 07 64") << QStringList{"B3 07 64"};
    QTest::newRow("pitch bend") << hexBytes("E0 00 40") << QStringList{"E0 00 40"};
    QTest::newRow("channel pressure") << hexBytes("D1 20") << QStringList{"D1 20"};
    QTest::newRow("song select") << hexBytes("F3 05") << QStringList{"F3 05"};
    QTest::newRow("song position") << hexBytes("F2 10 20") << QStringList{"F2 10 20"};
    QTest::newRow("quarter frame") << hexBytes("F1 31") << QStringList{"F1 31"};
    QTest::newRow("clock alone") << hexBytes("F8") << QStringList{"F8"};
    QTest::newRow("tune request alone") << hexBytes("F6") << QStringList{"F6"};
    QTest::newRow("running status written out")
        << hexBytes("C0 01 02 03") << QStringList{"C0 01", "C0 02", "C0 03"};
    // The status 90 serves all three pairs; the last, with velocity 0, stays a 90 message.
    QTest::newRow("running status of notes")
        << hexBytes("90 3C 64 3E 64 3C 00") << QStringList{"90 3C 64", "90 3E 64", "90 3C 00"};
    QTest::newRow("clock inside a message")
        << hexBytes("B0 00 F8 01") << QStringList{"F8", "B0 00 01"};
    QTest::newRow("clock and active sensing inside running status")
        << hexBytes("C0 01 F8 FE 02") << QStringList{"C0 01", "F8", "FE", "C0 02"};
    QTest::newRow("system exclusive dropped")
        << hexBytes("F0 7E 7F 09 01 F7") << QStringList{};
    QTest::newRow("clock inside system exclusive")
        << hexBytes("F0 7E F8 7F F7 C0 04") << QStringList{"F8", "C0 04"};
    // If C0 still held after the F7, the 05 would come out as C0 05.
    QTest::newRow("system exclusive ends running status")
        << hexBytes("C0 01 F0 7E 7F F7 05") << QStringList{"C0 01"};
    QTest::newRow("status ends system exclusive without F7")
        << hexBytes("F0 43 12 C0 05") << QStringList{"C0 05"};
    QTest::newRow("long system exclusive")
        << (hexBytes("F0") + QByteArray(4000, '\x11') + hexBytes("F7 C0 06")) << QStringList{"C0 06"};
    QTest::newRow("system common ends running status")
        << hexBytes("C0 01 F3 02 03") << QStringList{"C0 01", "F3 02"};
    QTest::newRow("tune request ends running status")
        << hexBytes("C0 01 F6 05") << QStringList{"C0 01", "F6"};
    QTest::newRow("data without status") << hexBytes("05 06 07") << QStringList{};
    QTest::newRow("unfinished message dropped by a new status")
        << hexBytes("B0 07 C0 02") << QStringList{"C0 02"};
    // The F7 yields no message itself, yet it clears the status, so the 02 is dropped.
    QTest::newRow("stray end of exclusive") << hexBytes("C0 01 F7 02") << QStringList{"C0 01"};
}

void TestMidiFramer::messages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(framed(bytes), expected);
}

KM_TEST(TestMidiFramer, "tst_midiframer")
#include "tst_midiframer.moc"
