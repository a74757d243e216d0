/*
 * Feeds raw MIDI bytes to a MidiTriggerDecoder and compares the triggers that come out, as text
 * and in order, with an expected list. A TriggerRecorder takes the decoder's output and gathers
 * entries such as "select 5", "play" and "cue 133". The table tests build a new decoder for each
 * row, so running status, bank and mode cannot leak from one row into the next. Where a song's
 * mode matters, songModeLookup() ties the decoder to a small show, and it is set before the first
 * bytes go in.
 */
#include "kmtest.h"
#include "triggerrecorder.h"

#include "app/miditriggerdecoder.h"
#include "show/show.h"

#include <QTest>

using km::MidiTriggerDecoder;
using km::test::TriggerRecorder;

namespace {

// Select 1 and 7 are timeline songs, select 5 is cue by cue.
km::Show showOfThreeSongs()
{
    km::Show show;
    // The empty mode of song 7 counts as timeline: after F3 07, program 0 gives "play".
    const std::pair<int, const char *> songs[] = {{1, "timeline"}, {5, "per_cue"}, {7, ""}};
    for (const auto &[select, mode] : songs) {
        km::Song song;
        song.songSelect = select;
        song.triggerMode = QString::fromLatin1(mode);
        show.songs.append(song);
    }
    return show;
}

// fromHex() skips characters that are not hex digits, so the spaces in the rows only part the
// bytes for the reader.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

} // namespace

// QTest runs the private slots as tests and takes the rows for a slot from the one of the same
// name plus _data, so the two names must change together. The .moc include at the end is needed
// because Q_OBJECT stands in a .cpp file.
class TestMidiTriggerDecoder : public QObject {
    Q_OBJECT

private slots:
    void triggers_data();
    void triggers();
    void messageSplitAcrossCalls_data();
    void messageSplitAcrossCalls();
    void noteSongSelect();
    void channelSettings_data();
    void channelSettings();
    void songModeLookup();
};

// Both channel columns count from 1 and use 0 for "not set", while the low half of a status byte
// counts from 0: B1 is channel 2. A cue number is bank * 128 + program, so bank 1 with program 5
// is 133.
void TestMidiTriggerDecoder::triggers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<QStringList>("expected");

    // Song select and program 0.
    QTest::newRow("timeline song: program 0 plays") << hex("F3 01 C0 00") << 0 << 0 << QStringList{"select 1", "play"};
    // Program 0 in bank 0 depends on the song's mode: "play" in a timeline song, plain cue 0 in a
    // per-cue song.
    QTest::newRow("per-cue song: program 0 fires cue 0")
        << hex("F3 05 C0 00") << 0 << 0 << QStringList{"select 5", "cue 0"};
    // Song 9 is not in the show, so the lookup has no mode to give and the one from song 5 stays.
    // The select itself is still reported.
    QTest::newRow("unknown song keeps the mode")
        << hex("F3 05 F3 09 C0 00") << 0 << 0 << QStringList{"select 5", "select 9", "cue 0"};
    QTest::newRow("back to a timeline song")
        << hex("F3 05 F3 07 C0 00") << 0 << 0 << QStringList{"select 5", "select 7", "play"};
    // F3 carries no channel, so neither setting filters it, even with channel 4 both chosen and
    // ignored.
    QTest::newRow("song select on any channel setting") << hex("F3 05") << 4 << 4 << QStringList{"select 5"};

    // Banks.
    QTest::newRow("bank 1, program 5") << hex("B0 00 01 C0 05") << 0 << 0 << QStringList{"cue 133"};
    QTest::newRow("bank stays for later programs")
        << hex("B0 00 01 C0 05 C0 06") << 0 << 0 << QStringList{"cue 133", "cue 134"};
    // 1 * 128 + 0 = 128: a program 0 means play only while the bank is 0.
    QTest::newRow("bank 1, program 0 is a cue, not play")
        << hex("B0 00 01 C0 00") << 0 << 0 << QStringList{"cue 128"};
    // No song is selected here, so the row also shows that a new decoder starts in timeline mode.
    QTest::newRow("bank 0 again, program 0 plays")
        << hex("B0 00 01 B0 00 00 C0 00") << 0 << 0 << QStringList{"play"};
    // Controller 32 (hex 20) is the low half of a MIDI bank select; only controller 0 sets the
    // bank here.
    QTest::newRow("controller 32 leaves the bank") << hex("B0 20 05 C0 01") << 0 << 0 << QStringList{"cue 1"};
    QTest::newRow("other controllers leave the bank") << hex("B0 07 64 C0 01") << 0 << 0 << QStringList{"cue 1"};
    // If bank 2 outlived the song select, program 0 would come out as cue 256 instead of "play".
    QTest::newRow("song select resets the bank")
        << hex("B0 00 02 F3 01 C0 00") << 0 << 0 << QStringList{"select 1", "play"};

    // Bank 127: the stage app's codes pass as cues.
    QTest::newRow("after-song trigger") << hex("B0 00 7F C0 00") << 0 << 0 << QStringList{"cue 16256"};
    // 127 * 128 + 1 = 16257. The decoder gives these codes no meaning of their own; the player
    // sorts them out.
    QTest::newRow("first app cue") << hex("B0 00 7F C0 01") << 0 << 0 << QStringList{"cue 16257"};
    QTest::newRow("show start") << hex("B0 00 7F C0 7F") << 0 << 0 << QStringList{"cue 16383"};

    // The parser.
    QTest::newRow("running status") << hex("C0 01 02 03") << 0 << 0 << QStringList{"cue 1", "cue 2", "cue 3"};
    QTest::newRow("clock inside a program change") << hex("C0 F8 04") << 0 << 0 << QStringList{"cue 4"};
    // With F8 and FE passed over, the message reads B0 00 02, and program 1 gives 2 * 128 + 1 =
    // 257.
    QTest::newRow("real-time bytes inside a bank select")
        << hex("B0 F8 00 FE 02 C0 01") << 0 << 0 << QStringList{"cue 257"};
    QTest::newRow("real-time byte keeps running status")
        << hex("C0 01 FF 02") << 0 << 0 << QStringList{"cue 1", "cue 2"};
    // The 05 after F7 belongs to no status byte. Were C0 still in force, it would fire cue 5.
    QTest::newRow("system exclusive clears running status")
        << hex("C0 F0 7E 7F F7 05") << 0 << 0 << QStringList{};
    // C0 cuts the open system exclusive short, so the late F7 has nothing left to close.
    QTest::newRow("a status byte ends system exclusive")
        << hex("F0 C0 05 F7") << 0 << 0 << QStringList{"cue 5"};
    QTest::newRow("system exclusive bytes ignored")
        << hex("F0 43 12 00 05 F7 05") << 0 << 0 << QStringList{};
    QTest::newRow("tune request clears running status") << hex("C0 F6 05") << 0 << 0 << QStringList{};
    QTest::newRow("time code clears running status") << hex("C0 F1 01 02") << 0 << 0 << QStringList{};
    QTest::newRow("song position does nothing") << hex("F2 01 02 03") << 0 << 0 << QStringList{};
    QTest::newRow("data without status") << hex("05 06") << 0 << 0 << QStringList{};
    // Notes fire nothing, yet their data bytes must be consumed, also under running status (3D 64
    // repeats the 90).
    QTest::newRow("notes ignored, then a program")
        << hex("90 3C 64 3D 64 80 3C 00 C0 02") << 0 << 0 << QStringList{"cue 2"};
    QTest::newRow("pitch bend and pressure ignored") << hex("E0 00 40 D0 10 A0 3C 10") << 0 << 0 << QStringList{};

    // Channels.
    QTest::newRow("every channel accepted") << hex("B5 00 01 C9 05") << 0 << 0 << QStringList{"cue 133"};
    // The bank select is on channel 2 and is dropped; had it counted, the program would be cue
    // 133.
    QTest::newRow("bank select on another channel")
        << hex("B1 00 01 C0 05") << 1 << 0 << QStringList{"cue 5"};
    QTest::newRow("program on another channel") << hex("C1 05") << 1 << 0 << QStringList{};
    QTest::newRow("trigger channel 2") << hex("B1 00 01 C1 05 C0 06") << 2 << 0 << QStringList{"cue 133"};
    QTest::newRow("trigger channel 16") << hex("CF 05") << 16 << 0 << QStringList{"cue 5"};
    // When both settings name the same channel, ignoring wins.
    QTest::newRow("ignored channel is the trigger channel") << hex("B2 00 01 C2 05") << 3 << 3 << QStringList{};
    // The ignored channel's bank select goes too, or C0 06 would be cue 134.
    QTest::newRow("ignored channel dropped, others fire")
        << hex("BF 00 01 CF 05 C0 06") << 0 << 16 << QStringList{"cue 6"};
}

void TestMidiTriggerDecoder::triggers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, channel);
    QFETCH(int, ignored);
    QFETCH(QStringList, expected);

    const km::Show show = showOfThreeSongs();
    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    // Lookup and channels go in before feed(), which reports each trigger to the sink before it
    // returns; the comparison can follow at once.
    decoder.setModeLookup(km::songModeLookup(show));
    decoder.setChannel(channel);
    decoder.setIgnoredChannel(ignored);
    decoder.feed(bytes.constData(), bytes.size());
    QCOMPARE(sink.triggers, expected);
}

void TestMidiTriggerDecoder::messageSplitAcrossCalls_data()
{
    QTest::addColumn<QList<QByteArray>>("calls");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("status, then data") << QList<QByteArray>{hex("C0"), hex("03")} << QStringList{"cue 3"};
    // Both messages are cut in the middle, so the decoder has to keep the status byte and the
    // first data byte between calls.
    QTest::newRow("bank select in pieces")
        << QList<QByteArray>{hex("B0 00"), hex("01 C0"), hex("05")} << QStringList{"cue 133"};
    QTest::newRow("running status across calls")
        << QList<QByteArray>{hex("C0 01"), hex("02"), hex("F8"), hex("03")}
        << QStringList{"cue 1", "cue 2", "cue 3"};
    // The 05 after F7 is stray data and is dropped; only the new status byte C0 makes a program
    // change again.
    QTest::newRow("system exclusive across calls")
        << QList<QByteArray>{hex("F0 7E"), hex("05 06"), hex("F7 05"), hex("C0 07")} << QStringList{"cue 7"};
}

void TestMidiTriggerDecoder::messageSplitAcrossCalls()
{
    QFETCH(QList<QByteArray>, calls);
    QFETCH(QStringList, expected);

    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    for (const QByteArray &bytes : calls)
        decoder.feed(bytes.constData(), bytes.size());
    QCOMPARE(sink.triggers, expected);
}

// noteSongSelect() does what an incoming F3 does to the mode and the bank, but reports nothing to
// the sink.
void TestMidiTriggerDecoder::noteSongSelect()
{
    const km::Show show = showOfThreeSongs();
    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    decoder.setModeLookup(km::songModeLookup(show));

    const QByteArray bank = hex("B0 00 02");
    decoder.feed(bank.constData(), bank.size());
    QCOMPARE(decoder.bank(), 2);
    decoder.noteSongSelect(5);
    QCOMPARE(decoder.mode(), MidiTriggerDecoder::PerCue);
    QCOMPARE(decoder.bank(), 0);
    QVERIFY(sink.triggers.isEmpty()); // the song was armed elsewhere

    decoder.noteSongSelect(42); // no such song: the mode stays
    QCOMPARE(decoder.mode(), MidiTriggerDecoder::PerCue);
    const QByteArray program = hex("C0 00");
    decoder.feed(program.constData(), program.size());
    QCOMPARE(sink.triggers, QStringList{"cue 0"});

    // Without a lookup the mode cannot follow the song, so the one set by hand stays, but the bank
    // still goes back to 0.
    MidiTriggerDecoder withoutLookup(&sink);
    withoutLookup.setMode(MidiTriggerDecoder::PerCue);
    withoutLookup.feed(bank.constData(), bank.size());
    withoutLookup.noteSongSelect(1);
    QCOMPARE(withoutLookup.mode(), MidiTriggerDecoder::PerCue);
    QCOMPARE(withoutLookup.bank(), 0);
}

void TestMidiTriggerDecoder::channelSettings_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("kept");

    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("16") << 16 << 16;
    // A number out of range falls back to 0, "not set", and is not clamped to the nearest channel:
    // 17 does not become 16.
    QTest::newRow("17") << 17 << 0;
    QTest::newRow("negative") << -3 << 0;
}

void TestMidiTriggerDecoder::channelSettings()
{
    QFETCH(int, given);
    QFETCH(int, kept);
    // No bytes are fed, so no trigger ever needs the null sink.
    MidiTriggerDecoder decoder(nullptr);
    decoder.setChannel(given);
    decoder.setIgnoredChannel(given);
    QCOMPARE(decoder.channel(), kept);
    QCOMPARE(decoder.ignoredChannel(), kept);
}

void TestMidiTriggerDecoder::songModeLookup()
{
    km::Show show = showOfThreeSongs();
    km::Song twin;
    twin.songSelect = 1;
    twin.triggerMode = QStringLiteral("per_cue");
    show.songs.append(twin); // a later song with the same number does not count
    km::Song shouting;
    shouting.songSelect = 9;
    shouting.triggerMode = QStringLiteral("PER_CUE"); // only the exact word is cue by cue
    show.songs.append(shouting);

    const MidiTriggerDecoder::ModeLookup lookup = km::songModeLookup(show);
    // Starts as the opposite of the first expected answer, so that the check proves the lookup
    // wrote to it.
    MidiTriggerDecoder::Mode mode = MidiTriggerDecoder::PerCue;
    QVERIFY(lookup(1, &mode));
    QCOMPARE(mode, MidiTriggerDecoder::Timeline);
    QVERIFY(lookup(5, &mode));
    QCOMPARE(mode, MidiTriggerDecoder::PerCue);
    QVERIFY(lookup(9, &mode));
    QCOMPARE(mode, MidiTriggerDecoder::Timeline);
    // Song 3 does not exist: the lookup must return false and leave the caller's value alone,
    // which is what lets the decoder keep its mode.
    mode = MidiTriggerDecoder::PerCue;
    QVERIFY(!lookup(3, &mode));
    QCOMPARE(mode, MidiTriggerDecoder::PerCue);
}

KM_TEST(TestMidiTriggerDecoder, "tst_miditriggerdecoder")
#include "tst_miditriggerdecoder.moc"
