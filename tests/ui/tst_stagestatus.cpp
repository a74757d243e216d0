/*
 * Pins down the exact wording that the status text functions give for numbers, flags and names,
 * including the values on both sides of a change in wording. Each test but the last is a pair: the
 * _data slot fills a table of inputs and expected results, and its partner fetches one row, makes
 * one call and compares. The tile tests put their own input columns first and let tileColumns()
 * add the three result columns, which compareTile() then reads back by name. No test leaves state
 * behind for another, so their order does not matter.
 */
#include "kmtest.h"

#include "ui/uicore/stagestatus.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace km::ui;

// The words of the Running screen, every row of every table and the boundaries between rows.
class TestStageStatus : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: it runs clock_data() first and then clock() once for each
    // row. The two names must change together, because a test whose _data partner is not found has
    // no rows and its QFETCH fails.
    void clock_data();
    void clock();
    void songLength_data();
    void songLength();
    void ago_data();
    void ago();
    void armedLine_data();
    void armedLine();
    void cueLine_data();
    void cueLine();
    void showsCount_data();
    void showsCount();
    void iPadShows_data();
    void iPadShows();
    void showTile_data();
    void showTile();
    void midiTile_data();
    void midiTile();
    void lightsTile_data();
    void lightsTile();
    void wallTile_data();
    void wallTile();
    void healthWords();
};

// Table cells are stored through Qt's meta-type system, so Health has to be known to it before
// addColumn<Health>() is instantiated further down. The macro has to stand outside any namespace,
// hence the fully qualified name.
Q_DECLARE_METATYPE(km::ui::Health)

void TestStageStatus::clock_data()
{
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("text");
    // Zero, a negative time, a NaN and minus infinity share one text. NaN needs its own row
    // because comparisons with it are false, so a plain "less than zero" test would let it through
    // to the conversion to a whole number.
    QTest::newRow("zero") << 0.0 << "0:00";
    QTest::newRow("negative") << -500.0 << "0:00";
    QTest::newRow("nan") << std::nan("") << "0:00";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "0:00";
    // Time is cut to whole seconds, not rounded: 999.9 ms stays at 0:00 and 59999 ms at 0:59.
    // Rounding would show a second that has not finished yet.
    QTest::newRow("a fraction cut") << 999.9 << "0:00";
    QTest::newRow("3:07") << 187000.0 << "3:07";
    QTest::newRow("59999") << 59999.0 << "0:59";
    QTest::newRow("last of the hour") << 3599999.0 << "59:59";
    // Hours appear only from 3600 s on, and minutes then take two digits: 3599 s gives 59:59,
    // while 3723 s = 3600 + 2 * 60 + 3 gives 1:02:03.
    QTest::newRow("an hour") << 3600000.0 << "1:00:00";
    QTest::newRow("1:02:03") << 3723000.0 << "1:02:03";
    QTest::newRow("ten hours") << 36000000.0 << "10:00:00";
    // 2^63 - 1 seconds: 2562047788015215 h 30 min 7 s.
    QTest::newRow("infinity saturates") << std::numeric_limits<double>::infinity() << "2562047788015215:30:07";
    // Converting a double that does not fit a 64-bit integer is undefined in C++, so the limit has
    // to be applied before the cast. These finite values must end at the same text as infinity.
    QTest::newRow("beyond 64 bits saturates") << 1e300 << "2562047788015215:30:07";
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << "2562047788015215:30:07";
}

void TestStageStatus::clock()
{
    QFETCH(double, ms);
    QFETCH(QString, text);
    QCOMPARE(clockText(ms), text);
}

// A length is never made up: a song fired cue by cue reads "by cue" whatever length it
// carries, and one without a length reads "open", never "0:00".
void TestStageStatus::songLength_data()
{
    QTest::addColumn<bool>("perCue");
    QTest::addColumn<double>("lengthMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("227 s") << false << 227000.0 << "3:47";
    QTest::newRow("227.999 s drops the fraction") << false << 227999.0 << "3:47";
    QTest::newRow("3725 s") << false << 3725000.0 << "1:02:05";
    QTest::newRow("an hour") << false << 3600000.0 << "1:00:00";
    QTest::newRow("nine seconds") << false << 9000.0 << "0:09";
    // 999 ms is a real length, so it is cut to 0:00 and does not read "open". The border between
    // the two lies at zero, not at one second.
    QTest::newRow("under a second") << false << 999.0 << "0:00";
    QTest::newRow("no length") << false << 0.0 << "open";
    QTest::newRow("negative") << false << -5000.0 << "open";
    QTest::newRow("not a number") << false << std::nan("") << "open";
    QTest::newRow("per cue") << true << 0.0 << "by cue";
    // The per-cue flag is looked at before the length: 90000 ms would otherwise read 1:30.
    QTest::newRow("per cue with a length") << true << 90000.0 << "by cue";
}

void TestStageStatus::songLength()
{
    QFETCH(bool, perCue);
    QFETCH(double, lengthMs);
    QFETCH(QString, text);
    QCOMPARE(songLengthText(perCue, lengthMs), text);
}

void TestStageStatus::ago_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // The cells are wrapped in qint64 because Qt Test checks that each streamed value has its
    // column's type; a bare -1 is an int and would be refused.
    QTest::newRow("never") << qint64(-1) << "not yet";
    QTest::newRow("very negative") << std::numeric_limits<qint64>::min() << "not yet";
    QTest::newRow("zero") << qint64(0) << "just now";
    QTest::newRow("1499") << qint64(1499) << "just now";
    // "just now" ends at 1500 ms, but the count of seconds is still cut: 1500 / 1000 and 1999 /
    // 1000 both give 1.
    QTest::newRow("1500") << qint64(1500) << "1 seconds ago";
    QTest::newRow("1999") << qint64(1999) << "1 seconds ago";
    QTest::newRow("59999") << qint64(59999) << "59 seconds ago";
    // From here the unit is minutes, also cut: 119999 ms is still one minute, 120000 / 60000 gives
    // 2, and 3599999 / 60000 gives 59. At 3600000 ms the count is dropped altogether.
    QTest::newRow("60000") << qint64(60000) << "a minute ago";
    QTest::newRow("119999") << qint64(119999) << "a minute ago";
    QTest::newRow("120000") << qint64(120000) << "2 minutes ago";
    QTest::newRow("3599999") << qint64(3599999) << "59 minutes ago";
    QTest::newRow("3600000") << qint64(3600000) << "a long time ago";
    QTest::newRow("huge") << std::numeric_limits<qint64>::max() << "a long time ago";
}

void TestStageStatus::ago()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(timeAgo(ms), text);
}

void TestStageStatus::armedLine_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    // The title is trimmed, and two spaces separate it from the bracket.
    QTest::newRow("full") << " Opener " << 2 << 9 << "Opener  (2 of 9)";
    QTest::newRow("blank title") << "   " << 1 << 3 << "Untitled  (1 of 3)";
    // The bracket needs both a position and a count above zero; with either at 0 the title stands
    // alone, so "0 of 9" and "2 of 0" do not appear.
    QTest::newRow("position 0") << "Opener" << 0 << 9 << "Opener";
    QTest::newRow("count 0") << "Opener" << 2 << 0 << "Opener";
    QTest::newRow("blank, no count") << "" << -1 << 0 << "Untitled";
}

void TestStageStatus::armedLine()
{
    QFETCH(QString, title);
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(armedLineText(title, position, count), text);
}

void TestStageStatus::cueLine_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("no cues") << 3 << 0 << "no cues in this song";
    // The count is judged before the index. With -1 and -2 an index-first check would answer
    // "waiting for the first cue".
    QTest::newRow("negative count") << -1 << -2 << "no cues in this song";
    QTest::newRow("waiting") << -1 << 5 << "waiting for the first cue";
    // The index counts from 0 and the text from 1, so index 0 is cue 1 and -1 means that no cue
    // has fired.
    QTest::newRow("first") << 0 << 5 << "Cue 1 of 5";
    // An index past the end is shown as it is, 7 + 1 = 8, so a mismatch between index and count
    // stays visible.
    QTest::newRow("not clamped") << 7 << 5 << "Cue 8 of 5";
}

void TestStageStatus::cueLine()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(cueLineText(index, count), text);
}

void TestStageStatus::showsCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << -1 << "Nothing here yet.";
    QTest::newRow("none") << 0 << "Nothing here yet.";
    QTest::newRow("one") << 1 << "1 show.";
    QTest::newRow("two") << 2 << "2 shows.";
}

void TestStageStatus::showsCount()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(showsCountText(count), text);
}

namespace {
// Call this after the test's own addColumn() calls and before its first newRow(): cells are
// matched to columns by order, and the rows stream health, headline and detail last.
void tileColumns()
{
    QTest::addColumn<Health>("health");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("detail");
}

// QFETCH reads the current row, so it works from a helper as well as from the slot. A failed
// QCOMPARE returns from this helper only, not from the calling test, so callers keep this call as
// their last statement.
void compareTile(const TileWords &words)
{
    QFETCH(Health, health);
    QFETCH(QString, headline);
    QFETCH(QString, detail);
    QCOMPARE(words.health, health);
    QCOMPARE(words.headline, headline);
    QCOMPARE(words.detail, detail);
}
} // namespace

void TestStageStatus::iPadShows_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "No shows on this iPad yet.";
    QTest::newRow("below none") << -1 << "No shows on this iPad yet.";
    // One show is spelled out as a word, whereas larger counts use digits.
    QTest::newRow("one") << 1 << "One show on this iPad.";
    QTest::newRow("two") << 2 << "2 shows on this iPad.";
    QTest::newRow("many") << 120 << "120 shows on this iPad.";
}

void TestStageStatus::iPadShows()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(iPadShowsText(count), text);
}

void TestStageStatus::showTile_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("running");
    tileColumns();
    // Not being loaded outranks running: the running flag is true here and the tile still reports
    // trouble.
    QTest::newRow("no show") << false << true << Health::Trouble << "No show loaded" << "Pick one on the Shows screen.";
    QTest::newRow("running") << true << true << Health::Good << "Running" << "Opener";
    QTest::newRow("standing by") << true << false << Health::Waiting << "Standing by" << "Opener";
}

void TestStageStatus::showTile()
{
    QFETCH(bool, loaded);
    QFETCH(bool, running);
    // The padded title is the same for all rows, so the expected "Opener" also proves the
    // trimming.
    compareTile(showTileWords(loaded, running, QStringLiteral("  Opener ")));
}

void TestStageStatus::midiTile_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("heardMs");
    QTest::addColumn<QString>("trigger");
    tileColumns();
    // A closed socket outranks what was heard: a trigger only 5 ms old still gives "By hand".
    QTest::newRow("not open") << false << "Nerro" << qint64(5) << "cue 5" << Health::Waiting << "By hand"
                              << "No MIDI socket picked. Fire cues from this screen, or choose one on Tonight.";
    // A negative age means nothing has arrived, which is kept apart from having gone quiet.
    QTest::newRow("listening") << true << " Nerro " << qint64(-1) << "" << Health::Waiting << "Listening"
                               << "Nerro is open. Nothing has come down it yet.";
    QTest::newRow("arriving with words") << true << "Nerro" << qint64(0) << " cue 5 " << Health::Good << "Arriving"
                                         << "Nerro, cue 5 just now";
    // A trigger of blanks is replaced by "last heard". At 119999 ms the line still counts as
    // arriving; one millisecond more, in the next row, turns Good into Waiting. The ages are
    // worded as in the timeAgo() table.
    QTest::newRow("arriving without words") << true << "Nerro" << qint64(119999) << "  " << Health::Good << "Arriving"
                                            << "Nerro, last heard a minute ago";
    QTest::newRow("gone quiet at 120000") << true << "Nerro" << qint64(120000) << "started" << Health::Waiting
                                          << "Gone quiet" << "Nerro, started 2 minutes ago";
    QTest::newRow("gone quiet without words") << true << "Nerro" << qint64(3600000) << "" << Health::Waiting
                                              << "Gone quiet" << "Nerro, last heard a long time ago";
    QTest::newRow("no line name") << true << "  " << qint64(2000) << "" << Health::Good << "Arriving"
                                  << "the MIDI socket, last heard 2 seconds ago";
}

void TestStageStatus::midiTile()
{
    QFETCH(bool, open);
    QFETCH(QString, line);
    QFETCH(qint64, heardMs);
    QFETCH(QString, trigger);
    compareTile(midiTileWords(open, line, heardMs, trigger));
}

void TestStageStatus::lightsTile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("universes");
    QTest::addColumn<bool>("nothingLeaving");
    tileColumns();
    const char leaving[] = "This machine is not letting the light out. Check the network is connected and that a "
                           "firewall allows Kelmarra.";
    // Together the rows fix an order of checks: an output that failed to open beats nothing
    // leaving, and so does the kind "null". Nothing leaving in turn beats the normal "Going out".
    QTest::newRow("not leaving") << "artnet" << true << 2 << true << Health::Trouble << "Not leaving" << leaving;
    QTest::newRow("not leaving over usb") << "dmxusb" << true << 1 << true << Health::Trouble << "Not leaving" << leaving;
    const char plugged[] = "Nothing is going to the lights. Pick where they are on Tonight.";
    QTest::newRow("null") << "null" << true << 2 << false << Health::Waiting << "Not plugged in" << plugged;
    QTest::newRow("null, nothing leaving") << "null" << true << 2 << true << Health::Waiting << "Not plugged in" << plugged;
    QTest::newRow("one universe") << "artnet" << true << 1 << false << Health::Good << "Going out"
                                  << "1 universe over the network";
    QTest::newRow("two universes") << "artnet" << true << 2 << false << Health::Good << "Going out"
                                   << "2 universes over the network";
    // Only 1 takes the singular; 0 reads "0 universes".
    QTest::newRow("usb, no universes") << "dmxusb" << true << 0 << false << Health::Good << "Going out"
                                       << "0 universes down the USB cable";
    // Only "artnet" is described as the network in these rows; a kind with no wording of its own
    // falls to the USB text.
    QTest::newRow("unknown kind") << "midi" << true << 3 << false << Health::Good << "Going out"
                                  << "3 universes down the USB cable";
    QTest::newRow("not opened") << "artnet" << false << 2 << false << Health::Trouble << "Not reaching"
                                << "The lights were not found over the network.";
    QTest::newRow("not opened, nothing leaving") << "dmxusb" << false << 2 << true << Health::Trouble
                                                 << "Not reaching" << "The lights were not found down the USB cable.";
}

void TestStageStatus::lightsTile()
{
    QFETCH(QString, kind);
    QFETCH(bool, opened);
    QFETCH(int, universes);
    QFETCH(bool, nothingLeaving);
    compareTile(lightsTileWords(kind, opened, universes, nothingLeaving));
}

void TestStageStatus::wallTile_data()
{
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("playing");
    QTest::addColumn<QString>("fault");
    tileColumns();
    QTest::newRow("playing") << true << " intro.mp4 " << "" << Health::Good << "Playing" << "intro.mp4";
    // While the wall is up the fault text is not shown, and a blank name counts as nothing
    // playing.
    QTest::newRow("on the logo") << true << "   " << "ignored" << Health::Good << "On the logo"
                                 << "The wall is up and holding the splash.";
    // While the wall is down it is the fault that decides: with one, the tile shows it trimmed and
    // ignores the clip name; with a blank one it reads "Off".
    QTest::newRow("not up") << false << "intro.mp4" << " no screen 2 " << Health::Waiting << "Not up" << "no screen 2";
    QTest::newRow("off") << false << "" << "  " << Health::Waiting << "Off"
                         << "No screen tonight. Turn the wall on from Tonight.";
}

void TestStageStatus::wallTile()
{
    QFETCH(bool, up);
    QFETCH(QString, playing);
    QFETCH(QString, fault);
    compareTile(wallTileWords(up, playing, fault));
}

void TestStageStatus::healthWords()
{
    // Three fixed words need no table; a new Health value needs its own check here.
    QCOMPARE(healthWord(Health::Good), QStringLiteral("good"));
    QCOMPARE(healthWord(Health::Waiting), QStringLiteral("waiting"));
    QCOMPARE(healthWord(Health::Trouble), QStringLiteral("trouble"));
}

// The moc include that follows is needed because the Q_OBJECT class is declared in a .cpp, so its
// meta-object code has to be compiled into this same unit.
KM_TEST(TestStageStatus, "tst_stagestatus")
#include "tst_stagestatus.moc"
