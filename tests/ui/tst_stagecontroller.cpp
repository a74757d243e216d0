/*
 * Drives a StageController the way the app's parts would and checks what the screens read back:
 * armed song, cue index, clock, activity lines and signals. Triggers enter by the controller's own
 * methods, by the TriggerTap, or as console lines, and a recording sink behind the tap shows what
 * went on to the player. Most tests use a Rig with a fixed show and a clock moved by hand, so
 * elapsed times are exact. The venue tests build a VenueBench instead; there a chosen room arrives
 * later through the event loop, so what is checked before and after events run matters.
 */
#include "kmtest.h"
#include "recordingsink.h"
#include "recordingoutput.h"
#include "venuebench.h"

#include "show/show.h"
#include "ui/lightrowsmodel.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/triggertap.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace km::ui;
using Kind = TriggerTap::Kind;
using Source = TriggerTap::Source;

namespace {

using Sink = km::test::RecordingSink;

// Times are milliseconds from the start of the song, so cueAt(5000, 1000) covers 5000 to 6000.
// Every other field keeps its km::Cue default.
km::Cue cueAt(double timeMs, double durationMs)
{
    km::Cue cue;
    cue.timeMs = timeMs;
    cue.durationMs = durationMs;
    return cue;
}

// The id is the lower-cased title ("ByHand" gives "byhand"), so titles must differ by more than
// case to keep ids apart. Select numbers may repeat, and the arming test relies on that.
km::Song song(const QString &title, int select, const QString &mode, const QList<km::Cue> &cues)
{
    km::Song song;
    song.songId = title.toLower();
    song.title = title;
    song.songSelect = select;
    song.triggerMode = mode;
    song.cues = cues;
    return song;
}

// Song 0 and 1 share select number 5; song 2 is a timeline song with two short cues; song 3 a
// per-cue song with three cues; song 4 a 180 s timeline song.
km::Show fixtureShow()
{
    km::Show show;
    // The tests name these songs by their index in this list, and lines such as "3 of 5" depend on
    // its length, so inserting or reordering songs breaks the tables below. A timeline song's end
    // comes from its last cue: Short ends at 5000 + 1000 = 6000 ms, Long at 60000 + 120000 =
    // 180000 ms.
    show.songs = {
        song(QStringLiteral("First"), 5, QStringLiteral("timeline"), {cueAt(0, 1000)}),
        song(QStringLiteral("Twin"), 5, QStringLiteral("timeline"), {cueAt(0, 1000)}),
        song(QStringLiteral("Short"), 7, QStringLiteral("timeline"), {cueAt(0, 1000), cueAt(5000, 1000)}),
        song(QStringLiteral("ByHand"), 8, QStringLiteral("per_cue"), {cueAt(0, 0), cueAt(0, 0), cueAt(0, 0)}),
        song(QStringLiteral("Long"), 10, QStringLiteral("timeline"), {cueAt(0, 60000), cueAt(60000, 120000)}),
    };
    return show;
}

// A controller over the fixture show, with its clock in the test's hands.
struct Rig {
    // Member order matters: tap points at sink, and lamps at output and show, so those must be
    // declared first. The controller comes last and is therefore destroyed first, while everything
    // it was wired to still exists.
    km::Show show = fixtureShow();
    Sink sink;
    TriggerTap tap{&sink};
    RecordingOutput output;
    LampCheckOutput lamps{&output, &show};
    // Tests only ever add to this. Elapsed time is the difference between two readings, so the
    // starting value does not turn up in any expected number.
    qint64 nowMs = 100000;
    std::unique_ptr<StageController> controller;

    explicit Rig(bool withLamps = false, int armedIndex = 0)
    {
        StageWiring wiring;
        wiring.show = &show;
        wiring.triggerTap = &tap;
        // Leaving this null is how a test stands for a run with no lights plugged in; the lamp
        // check then answers with words and stays off.
        wiring.lampCheckOutput = withLamps ? &lamps : nullptr;
        wiring.armedIndex = armedIndex;
        // The wiring is a local that ends with this constructor, but the pointers in it are to
        // members of the Rig, which outlive the controller.
        controller = std::make_unique<StageController>(wiring, VenueSetup());
        // The lambda holds the address of this Rig, so a Rig must stay where it was built; moving
        // it would leave the controller reading the old object's clock.
        controller->setClockSource([this] { return nowMs; });
    }
    void armByHand(int index)
    {
        controller->armSongAt(index);
        sink.calls.clear();
    }
};

} // namespace

// The stage controller: the running song as the triggers tell it, the clock, the hand
// controls, the console note, the activity list and the lamp check.
class TestStageController : public QObject {
    Q_OBJECT

private slots:
    // The App controller reads the per-user remote players file: a test one.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void armingFollowsSelectNumbers_data();
    void armingFollowsSelectNumbers();
    void cueIndexFollowsTheClock_data();
    void cueIndexFollowsTheClock();
    void seekTo_data();
    void seekTo();
    void stepping_data();
    void stepping();
    void activityKeepsTheEightNewest();
    void consoleLines_data();
    void consoleLines();
    void consolePlayAtStartsTheClockThere_data();
    void consolePlayAtStartsTheClockThere();
    void blackoutEndsALampCheckQuietly();
    void lampCheckWords_data();
    void lampCheckWords();
    void signalsOfATrigger();
    void tickEveryQuarterSecond();
    void withoutAShowOrTap();
    void setListSignalsOnlyWhenARowChanges();
    void choicesFollowTheirLists();
    void lightRowsSignalOnlyWhenTheyChange_data();
    void lightRowsSignalOnlyWhenTheyChange();
    void aRoomChosenTwiceEndsOnTheSecond_data();
    void aRoomChosenTwiceEndsOnTheSecond();
};

// Each row begins with song 4 armed and running, so a row that arms another song shows a real
// change of index. Text columns are QString because Qt Test stores a plain string literal streamed
// into a row as a QString.
void TestStageController::armingFollowsSelectNumbers_data()
{
    QTest::addColumn<int>("select");
    QTest::addColumn<bool>("fromStage");
    QTest::addColumn<int>("armedIndex");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<QString>("armedLine");
    QTest::newRow("two songs share 5: the first") << 5 << false << 0 << "armed song 5 by hand" << "First  (1 of 5)";
    QTest::newRow("7 arms the third") << 7 << false << 2 << "armed song 7 by hand" << "Short  (3 of 5)";
    // The index stays on 4, yet the rest of the arming still takes place: the cue goes back to -1,
    // the clock stops, and the activity names the 9 that came in.
    QTest::newRow("9 is nobody's: stays") << 9 << true << 4 << "armed song 9 from Stage Nerro" << "Long  (5 of 5)";
}

void TestStageController::armingFollowsSelectNumbers()
{
    QFETCH(int, select);
    QFETCH(bool, fromStage);
    QFETCH(int, armedIndex);
    QFETCH(QString, activity);
    QFETCH(QString, armedLine);
    Rig rig(false, 4);
    rig.tap.cueByHand(Source::Hand, 1); // running, a cue fired, the clock going
    QVERIFY(rig.controller->running());
    if (fromStage)
        rig.tap.selectSong(select);
    else
        rig.tap.selectSongByHand(Source::Hand, select);
    QCOMPARE(rig.controller->armedIndex(), armedIndex);
    QCOMPARE(rig.controller->cueIndex(), -1);
    QVERIFY(!rig.controller->running());
    // Moving the clock on tells a stopped clock from one merely set back: if it were still going,
    // it would read 5000 here.
    rig.nowMs += 5000;
    QCOMPARE(rig.controller->elapsedMs(), 0.0); // the clock stopped at 0
    QCOMPARE(rig.controller->activity().constFirst(), activity);
    QCOMPARE(rig.controller->armedLine(), armedLine);
}

// Song 2 has cues at 0 to 1000 and 5000 to 6000. At 2000 the clock lies in neither, so the index
// falls back to the last fired number. At 9000 the elapsed time is held at 6000, and the last cue
// started, 1, wins over the fired 7.
void TestStageController::cueIndexFollowsTheClock_data()
{
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<int>("cueIndex");
    QTest::addColumn<QString>("clock");
    // The last trigger left firedCue at 7 (a cue number the song does not have).
    QTest::newRow("between cues: the fired cue") << qint64(2000) << 7 << "0:02";
    QTest::newRow("inside the second") << qint64(5500) << 1 << "0:05";
    QTest::newRow("after the last started") << qint64(9000) << 1 << "0:06"; // capped at the song's end
    QTest::newRow("inside the first") << qint64(500) << 0 << "0:00";
}

void TestStageController::cueIndexFollowsTheClock()
{
    QFETCH(qint64, atMs);
    QFETCH(int, cueIndex);
    QFETCH(QString, clock);
    Rig rig(false, 2);
    // The index keeps the 7 as it came, without fitting it to the song. As 7 is neither 0 nor 1, a
    // row can tell the fallback from an answer worked out by the clock.
    rig.tap.noteConsole(Kind::Cue, 7); // outside the song: the clock starts at 0
    rig.nowMs += atMs;
    QCOMPARE(rig.controller->cueIndex(), cueIndex);
    QCOMPARE(rig.controller->clock(), clock);
    QCOMPARE(rig.controller->cueCount(), 2);
}

// Finite times are held within 0 to the song's end, so -200 becomes 0 and 999999 becomes 180000.
// NaN counts as 0, but both infinities are refused; if they were clamped like other numbers, plus
// infinity would play from 180000 instead of doing nothing.
void TestStageController::seekTo_data()
{
    QTest::addColumn<int>("songIndex");
    QTest::addColumn<double>("ms");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<double>("elapsedMs");
    QTest::addColumn<bool>("running");
    QTest::newRow("below 0 plays from 0") << 4 << -200.0 << QStringList{"from 0"} << 0.0 << true;
    QTest::newRow("past the end plays from the end") << 4 << 999999.0 << QStringList{"from 180000"} << 180000.0 << true;
    QTest::newRow("inside") << 4 << 61000.0 << QStringList{"from 61000"} << 61000.0 << true;
    QTest::newRow("not a number plays from 0") << 4 << qQNaN() << QStringList{"from 0"} << 0.0 << true;
    QTest::newRow("infinity: nothing") << 4 << qInf() << QStringList() << 0.0 << false;
    QTest::newRow("minus infinity: nothing") << 4 << -qInf() << QStringList() << 0.0 << false;
    QTest::newRow("a per-cue song: nothing") << 3 << 5000.0 << QStringList() << 0.0 << false;
}

void TestStageController::seekTo()
{
    QFETCH(int, songIndex);
    QFETCH(double, ms);
    QFETCH(QStringList, sent);
    QFETCH(double, elapsedMs);
    QFETCH(bool, running);
    Rig rig(false, songIndex);
    // The spies are attached after the Rig is built, so they count only what seekTo itself emits.
    QSignalSpy ticks(rig.controller.get(), &StageController::tick);
    QSignalSpy changes(rig.controller.get(), &StageController::changed);
    rig.controller->seekTo(ms);
    QCOMPARE(rig.sink.calls, sent);
    QCOMPARE(rig.controller->elapsedMs(), elapsedMs);
    QCOMPARE(rig.controller->running(), running);
    // An empty sent list also marks a refused seek, which must emit nothing. An accepted one emits
    // each signal once, during the call: the event loop does not run in between, so the periodic
    // tick cannot add to the count.
    QCOMPARE(ticks.count(), sent.isEmpty() ? 0 : 1);
    QCOMPARE(changes.count(), sent.isEmpty() ? 0 : 1);
    QVERIFY(rig.controller->activity().isEmpty()); // a seek is not a trigger worth saying
}

// In a per-cue song the step starts from the last cue fired, with -1 when there is none, so next
// gives 0 and previous has nowhere to go. In a timeline song it starts from the cue the clock is
// in: 5500 ms after play is cue 1, the last one, while 500 ms is cue 0.
void TestStageController::stepping_data()
{
    QTest::addColumn<int>("songIndex");
    QTest::addColumn<QString>("before"); // "" or "cue N" fired by hand first, or "play"
    QTest::addColumn<qint64>("laterMs");
    QTest::addColumn<bool>("next");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("per-cue, nothing fired: next is cue 0") << 3 << "" << qint64(0) << true << QStringList{"cue 0"};
    QTest::newRow("per-cue at 0: previous does nothing") << 3 << "cue 0" << qint64(0) << false << QStringList();
    QTest::newRow("per-cue at 1: previous is 0") << 3 << "cue 1" << qint64(0) << false << QStringList{"cue 0"};
    QTest::newRow("per-cue at the last: next does nothing") << 3 << "cue 2" << qint64(0) << true << QStringList();
    QTest::newRow("per-cue, nothing fired: previous does nothing") << 3 << "" << qint64(0) << false << QStringList();
    QTest::newRow("timeline by the clock: next after cue 1") << 2 << "play" << qint64(5500) << true << QStringList();
    QTest::newRow("timeline by the clock: previous from cue 1") << 2 << "play" << qint64(5500) << false
                                                                << QStringList{"cue 0"};
    QTest::newRow("timeline by the clock: next from cue 0") << 2 << "play" << qint64(500) << true
                                                            << QStringList{"cue 1"};
}

void TestStageController::stepping()
{
    QFETCH(int, songIndex);
    QFETCH(QString, before);
    QFETCH(qint64, laterMs);
    QFETCH(bool, next);
    QFETCH(QStringList, sent);
    Rig rig(false, songIndex);
    // "play" starts the clock at 0 so that laterMs alone decides the current cue. Otherwise mid(4)
    // drops "cue " and leaves the number, so "cue 2" fires index 2.
    if (before == QLatin1String("play"))
        rig.controller->play();
    else if (!before.isEmpty())
        rig.controller->fireCue(before.mid(4).toInt());
    // The setup above has already sent its own trigger; clearing it leaves only what the step
    // sends.
    rig.sink.calls.clear();
    rig.nowMs += laterMs;
    next ? rig.controller->nextCue() : rig.controller->previousCue();
    QCOMPARE(rig.sink.calls, sent);
}

void TestStageController::activityKeepsTheEightNewest()
{
    Rig rig;
    QSignalSpy said(rig.controller.get(), &StageController::said);
    for (int i = 1; i <= 9; ++i)
        rig.controller->noteActivity(QStringLiteral("line %1").arg(i));
    const QStringList expected{"line 9", "line 8", "line 7", "line 6", "line 5", "line 4", "line 3", "line 2"};
    QCOMPARE(rig.controller->activity(), expected);
    QCOMPARE(said.count(), 9);
    QCOMPARE(said.last().constFirst().toString(), QStringLiteral("line 9"));

    // A report is said, never kept.
    rig.controller->report(QStringLiteral("wire test: PASS"));
    QCOMPARE(said.last().constFirst().toString(), QStringLiteral("wire test: PASS"));
    QCOMPARE(rig.controller->activity(), expected);
}

void TestStageController::consoleLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("activity"); // empty: nothing noted
    // Case and the number of spaces make no difference. No fixture song has select number 3, but
    // the line is still noted: the words come from the number typed, not from a song found.
    QTest::newRow("spaces around and between") << "  SONG   3 " << "armed song 3 from the console";
    QTest::newRow("a word, not a number") << "song three" << "";
    QTest::newRow("three words") << "song 3 4" << "";
    // 4294967296 is 2 to the power 32, so a parse cut down to 32 bits would yield 0 and announce a
    // song nobody typed.
    QTest::newRow("too large for 32 bits") << "song 4294967296" << "";
    // The player answers these with its help line, so the screens must not say they armed.
    QTest::newRow("tab before the number") << "song \t3" << "";
    QTest::newRow("cue with a tab before the number") << "cue \t2" << "";
    QTest::newRow("play with a time") << "play 5000" << "started from the console";
    QTest::newRow("play") << "play" << "started from the console";
    // The console counts cues from 0 and the activity words count from 1, hence 3 becomes "cue 4".
    QTest::newRow("cue counts from one in words") << "cue 3" << "cue 4 from the console";
    QTest::newRow("stop") << "stop" << "blacked out from the console";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("unknown") << "dance 3" << "";
}

void TestStageController::consoleLines()
{
    QFETCH(QString, line);
    QFETCH(QString, activity);
    Rig rig;
    rig.controller->noteConsoleLine(line);
    // value(0) gives an empty string when the list is empty, so this one comparison also covers
    // the rows where nothing may be noted.
    QCOMPARE(rig.controller->activity().value(0), activity);
    QVERIFY(rig.sink.calls.isEmpty()); // the player ran the line itself
}

// The test reads the clock 1000 ms after the line is noted. A playing song has therefore moved on,
// 61000 to 62000, while "at" and "seek" still show the time typed. In Long, cue 1 begins at 60000,
// so 61000, 62000 and 70000 all fall in it.
void TestStageController::consolePlayAtStartsTheClockThere_data()
{
    QTest::addColumn<int>("songIndex");
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("elapsedMs");
    QTest::addColumn<int>("cueIndex");
    QTest::newRow("play 61000 on a timeline song") << 4 << "play 61000" << 62000.0 << 1;
    QTest::newRow("play 0") << 4 << "play 0" << 1000.0 << 0;
    QTest::newRow("play -5 starts at 0") << 4 << "play -5" << 1000.0 << 0;
    // The time typed is ignored for a per-cue song: the clock runs from 0 and cue 0 is current.
    // Its cues all have length 0, yet the clock still reaches 1000, so it is not held at an end
    // worked out from the cues.
    QTest::newRow("a per-cue song starts at its first cue") << 3 << "play 61000" << 1000.0 << 0;
    QTest::newRow("at parks the clock") << 4 << "at 61000" << 61000.0 << 1;
    QTest::newRow("seek parks the clock") << 4 << "seek 70000" << 70000.0 << 1;
}

// The player starts or parks the song at the time typed; the screens' clock must agree.
void TestStageController::consolePlayAtStartsTheClockThere()
{
    QFETCH(int, songIndex);
    QFETCH(QString, line);
    QFETCH(double, elapsedMs);
    QFETCH(int, cueIndex);
    Rig rig(false, songIndex);
    rig.controller->noteConsoleLine(line);
    rig.nowMs += 1000;
    QCOMPARE(rig.controller->elapsedMs(), elapsedMs);
    QCOMPARE(rig.controller->cueIndex(), cueIndex);
}

void TestStageController::blackoutEndsALampCheckQuietly()
{
    Rig rig(true);
    rig.controller->setLampCheck(true);
    QVERIFY(rig.controller->lampCheck());
    rig.controller->play();
    // Taken after the lamp check and play have had their say, so the size check below measures the
    // blackout alone.
    const QStringList before = rig.controller->activity();
    rig.controller->blackout();
    // The controller's answer and the output's own state are checked separately, because a screen
    // could say the check is over while the lights were still held on.
    QVERIFY(!rig.controller->lampCheck());
    QVERIFY(!rig.lamps.lampCheck());
    QVERIFY(!rig.controller->running());
    QCOMPARE(rig.sink.calls.constLast(), QStringLiteral("stop"));
    // Exactly one more line: the blackout is named, and "Lights back to the show." must not
    // appear, as the lights are going dark.
    QCOMPARE(rig.controller->activity().size(), before.size() + 1);
    QCOMPARE(rig.controller->activity().constFirst(), QStringLiteral("blacked out by hand"));
}

// Activity lists run newest first, so the words for the last set come first in each expected list.
void TestStageController::lampCheckWords_data()
{
    QTest::addColumn<bool>("withLamps");
    QTest::addColumn<QList<bool>>("sets");
    QTest::addColumn<QStringList>("activity");
    QTest::addColumn<bool>("lampCheck");
    QTest::newRow("on") << true << QList<bool>{true} << QStringList{"Every light on. Walk the stage."} << true;
    QTest::newRow("on, then off")
        << true << QList<bool>{true, false}
        << QStringList{"Lights back to the show.", "Every light on. Walk the stage."} << false;
    // A repeated request is not swallowed: each call adds its line even when the check is already
    // on.
    QTest::newRow("on twice says it twice")
        << true << QList<bool>{true, true}
        << QStringList{"Every light on. Walk the stage.", "Every light on. Walk the stage."} << true;
    // A refusal is also put into words, and lampCheck stays false although true was asked for.
    QTest::newRow("nothing plugged in") << false << QList<bool>{true}
                                        << QStringList{"No lights to check: nothing is plugged in."} << false;
}

void TestStageController::lampCheckWords()
{
    QFETCH(bool, withLamps);
    QFETCH(QList<bool>, sets);
    QFETCH(QStringList, activity);
    QFETCH(bool, lampCheck);
    Rig rig(withLamps);
    for (bool on : sets)
        rig.controller->setLampCheck(on);
    QCOMPARE(rig.controller->activity(), activity);
    QCOMPARE(rig.controller->lampCheck(), lampCheck);
}

void TestStageController::signalsOfATrigger()
{
    Rig rig(false, 2);
    QSignalSpy changes(rig.controller.get(), &StageController::changed);
    QSignalSpy said(rig.controller.get(), &StageController::said);
    // Cue 1 of Short starts at 5000 ms, so firing it sets the clock there even though no time has
    // passed. The sink sees the index counted from 0, while the activity and the cue line count
    // from 1.
    rig.controller->fireCue(1);
    QCOMPARE(rig.sink.calls, QStringList{"cue 1"});
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.first().constFirst().toString(), QStringLiteral("cue 2 by hand"));
    QVERIFY(changes.count() >= 1);
    QCOMPARE(rig.controller->cueIndex(), 1);
    QCOMPARE(rig.controller->elapsedMs(), 5000.0);
    QCOMPARE(rig.controller->cueLine(), QStringLiteral("Cue 2 of 2"));

    // Out of range by hand: nothing reaches the player.
    rig.controller->fireCue(2);
    // Song indexes run from 0 to 4 and this song's cues are 0 and 1, so 5, -1 and cue 2 all lie
    // just outside. The sink must still hold only the first cue.
    rig.controller->armSongAt(5);
    rig.controller->armSongAt(-1);
    QCOMPARE(rig.sink.calls, QStringList{"cue 1"});
}

void TestStageController::tickEveryQuarterSecond()
{
    Rig rig;
    QSignalSpy ticks(rig.controller.get(), &StageController::tick);
    // This runs on real time: wait() turns the event loop until a tick comes or a second has gone
    // by. The Rig's clock plays no part.
    QVERIFY(ticks.wait(1000));
}

void TestStageController::withoutAShowOrTap()
{
    // Every pointer in the wiring is left unset. The calls below must do nothing, leaving no
    // activity even for a well-formed console line, and the getters must give their empty answers.
    StageWiring wiring; // the Shows-screen-only run
    StageController controller(wiring, VenueSetup());
    controller.play();
    controller.nextCue();
    controller.seekTo(1000);
    controller.noteConsoleLine(QStringLiteral("song 3"));
    QCOMPARE(controller.armedLine(), QStringLiteral("Nothing armed"));
    QCOMPARE(controller.cueCount(), 0);
    QCOMPARE(controller.cueIndex(), -1);
    QVERIFY(controller.activity().isEmpty());
    QVERIFY(controller.app() != nullptr);
}

// The set list on screen is rebuilt only when songsChanged comes: triggers and a change of the
// venue that leave every song as it was must not announce a new list, or the list would jump
// back to its top at every cue. Each row carries its length in the set list's words.
void TestStageController::setListSignalsOnlyWhenARowChanges()
{
    QTemporaryDir dir;
    km::test::VenueBench bench;
    bench.book = km::test::clubBook();
    // Starting on the default room makes the later pick of the club a real change of room.
    bench.book.tonight = QStringLiteral("default");
    bench.build(true, QString(), dir.filePath(QStringLiteral("venues.json")));
    StageWiring wiring;
    wiring.show = &bench.tonight;
    wiring.venueStage = bench.stage.get();
    StageController stage(wiring, VenueSetup());
    QVERIFY(!stage.songs().isEmpty());
    QSignalSpy songs(&stage, &StageController::songsChanged);
    QSignalSpy changes(&stage, &StageController::changed);
    stage.flashLight(QStringLiteral("par1"));
    stage.pickVenue(QStringLiteral("club"));
    // Shows that the flash and the pick were both announced; without this, a count of 0 for
    // songsChanged could simply mean that nothing had happened.
    QVERIFY(changes.count() >= 2);
    QCOMPARE(songs.count(), 0);

    // The second half covers triggers: arming, firing and stepping change which song and cue are
    // current, but not the rows of the set list.
    Rig rig;
    QSignalSpy riggedSongs(rig.controller.get(), &StageController::songsChanged);
    rig.controller->armSongAt(3);
    rig.controller->fireCue(1);
    rig.controller->nextCue();
    QCOMPARE(riggedSongs.count(), 0);
    // The length is words made for the screen: 180000 ms reads "3:00", and a per-cue song has no
    // length to show, so it gets a phrase instead.
    QStringList lengths;
    for (const QVariant &row : rig.controller->songs())
        lengths << row.toMap().value(QStringLiteral("length")).toString();
    // Long ends at 180 s; ByHand is fired cue by cue.
    QCOMPARE(lengths.at(3), QStringLiteral("by cue"));
    QCOMPARE(lengths.at(4), QStringLiteral("3:00"));
}

// Every pick row's list follows the list it is made from, under that list's own signal.
void TestStageController::choicesFollowTheirLists()
{
    StageWiring wiring;
    wiring.artNetLines = QStringList {QStringLiteral("eth0  10.0.0.2")};
    wiring.usbLines = QStringList {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")};
    wiring.midiLines = QStringList {QStringLiteral("UM-ONE")};
    VenueSetup setup;
    setup.lights = LightsPath::ArtNet;
    StageController stage(wiring, setup);
    const auto labels = [](const QVariantList &choices) {
        QStringList out;
        for (const QVariant &choice : choices)
            out << choice.toMap().value(QStringLiteral("label")).toString();
        return out;
    };
    // The first choice is a fixed one that stands for no particular line; the lines found follow
    // it in the order they were wired.
    QCOMPARE(labels(stage.lineChoices()), (QStringList {"Pick for me", "eth0  10.0.0.2"}));
    QSignalSpy setupChanges(&stage, &StageController::setupChanged);
    // Changing the path swaps the source of lineChoices from the Art-Net lines to the USB ones, so
    // setupChanged must come or a screen would go on showing eth0. The setter takes a plain int,
    // hence the cast.
    stage.setLightsPath(int(LightsPath::DmxUsb));
    QCOMPARE(setupChanges.count(), 1);
    QCOMPARE(labels(stage.lineChoices()), (QStringList {"Pick for me", "ttyUSB0", "ttyUSB1"}));
    QCOMPARE(labels(stage.midiChoices()), (QStringList {"None, by hand", "UM-ONE"}));
    QCOMPARE(labels(stage.screenChoices()), (QStringList {"The far screen (usually the projector)"}));
    QSignalSpy changes(&stage, &StageController::changed);
    stage.setScreens(QStringList {QStringLiteral("DP-1")});
    // The screen list is announced by changed, not by setupChanged as the line choices are.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(labels(stage.screenChoices()), (QStringList {"The far screen (usually the projector)", "DP-1"}));
    // No venue stage is wired, so the lists drawn from it are empty rather than holding a
    // placeholder row.
    QVERIFY(stage.bandChoices().isEmpty());
    QVERIFY(stage.venueChoices().isEmpty());
    QVERIFY(stage.countedVenueChoices().isEmpty());
    // No stage app: the three tabs.
    QCOMPARE(stage.runningTabs().size(), 3);
}

using VenueStep = std::function<void(StageController &)>;
// Lets a table column carry a function: addColumn and QFETCH need the type known to Qt's meta-type
// system. The macro has to stand outside any namespace and before the type's first use as a
// column.
Q_DECLARE_METATYPE(VenueStep)

void TestStageController::lightRowsSignalOnlyWhenTheyChange_data()
{
    QTest::addColumn<VenueStep>("before");
    QTest::addColumn<VenueStep>("change");
    QTest::addColumn<int>("lightSignals");
    // Stands in for rows that need no preparation, as the test calls before in every case and
    // calling an empty std::function would throw.
    const VenueStep nothing = [](StageController &) {};
    const VenueStep calibrate = [](StageController &s) { s.startCalibration("main", "head1"); };
    // The lambda is wrapped in VenueStep because the row stores the exact type streamed into it; a
    // bare lambda would not match the column.
    QTest::newRow("a flash") << nothing << VenueStep([](StageController &s) { s.flashLight("par1"); }) << 0;
    QTest::newRow("the flash ended") << VenueStep([](StageController &s) { s.flashLight("par1"); })
                                     << VenueStep([](StageController &s) { s.flashLight(QString()); }) << 0;
    QTest::newRow("a calibration nudge") << calibrate
                                         << VenueStep([](StageController &s) { s.nudgeHead(0.02, 0); }) << 0;
    QTest::newRow("a calibration mark") << calibrate << VenueStep([](StageController &s) { s.markCalibration(); }) << 0;
    QTest::newRow("a new room, nothing changed in it")
        << nothing << VenueStep([](StageController &s) { s.newVenue("Empty Room"); }) << 0;
    QTest::newRow("not here") << nothing << VenueStep([](StageController &s) { s.dropLight("main", "par1", true); })
                              << 1;
    QTest::newRow("a swap") << nothing << VenueStep([](StageController &s) { s.swapLight("main", "par1", "spot"); })
                            << 1;
    // The bench already starts on "default", so it is the club, with its swapped light, that
    // alters the rows.
    QTest::newRow("the room with a swap picked") << VenueStep([](StageController &s) { s.pickVenue("default"); })
                                                 << VenueStep([](StageController &s) { s.pickVenue("club"); }) << 1;
}

// A change of the venue stage that leaves every light as it was (a flash, every step of a held
// calibration arrow) tells the rows model of no light changed, so no row is made again; one that
// changes a light tells the model before venueChanged, and the model's rows are new.
void TestStageController::lightRowsSignalOnlyWhenTheyChange()
{
    QFETCH(VenueStep, before);
    QFETCH(VenueStep, change);
    QFETCH(int, lightSignals);
    QTemporaryDir dir;
    km::test::VenueBench bench;
    bench.written.mainRig.stageWidth = 8;
    bench.written.mainRig.stageDepth = 6;
    bench.book = km::test::clubBook();
    bench.book.tonight = QStringLiteral("default");
    bench.build(true, QString(), dir.filePath(QStringLiteral("venues.json")));
    RecordingOutput output;
    LampCheckOutput lamps(&output, &bench.tonight);
    bench.stage->setOutput(&lamps, {}, {1});
    // The stage lets go of the output when it goes, so it goes first.
    const auto dropStage = qScopeGuard([&bench] { bench.stage.reset(); });
    StageWiring wiring;
    wiring.show = &bench.tonight;
    wiring.venueStage = bench.stage.get();
    wiring.lampCheckOutput = &lamps;
    // Declared after the scope guard, so it is destroyed first: the controller goes, then the
    // guard resets bench.stage, and only then do lamps and output go.
    StageController stage(wiring, VenueSetup());
    before(stage);
    const LightRowsModel &rows = *stage.lightRows();
    // Rows are copied out by value, since the model changes in place and a reference would show
    // the new state on both sides of the comparison.
    QList<LightRow> rowsBefore;
    for (int i = 0; i < rows.count(); ++i)
        rowsBefore << rows.row(i);

    QStringList order;
    const auto noteRows = [&order] { order << QStringLiteral("lights"); };
    // A flash changes the flashing row's own state (its tag and Flash's words), not its light.
    const QList<int> ownState {rows.roleOf("open"), rows.roleOf("panel"), rows.roleOf("flashing"),
                               rows.roleOf("verbs"), rows.roleOf("lastVerbs")};
    // A signal naming even one role outside ownState counts as a changed light. A flash that
    // touches only "flashing" and "verbs" is let through without a note.
    connect(&rows, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                if (!std::all_of(roles.cbegin(), roles.cend(), [&](int role) { return ownState.contains(role); }))
                    noteRows();
            });
    // Rows that come, go, move or are reset always count, because each of these makes a view build
    // rows again.
    connect(&rows, &QAbstractItemModel::rowsInserted, this, noteRows);
    connect(&rows, &QAbstractItemModel::rowsRemoved, this, noteRows);
    connect(&rows, &QAbstractItemModel::rowsMoved, this, noteRows);
    connect(&rows, &QAbstractItemModel::modelReset, this, noteRows);
    connect(&stage, &StageController::venueChanged, this, [&] { order << QStringLiteral("venue"); });
    change(stage);
    // A room chosen lands a turn of the event loop or more later; every other change at once.
    QTRY_VERIFY(order.contains(QStringLiteral("venue")));
    // One change may send several model signals, so the expected number is used only as none or
    // some, not as an exact count.
    QCOMPARE(order.contains(QStringLiteral("lights")), lightSignals > 0);
    QVERIFY2(order.contains(QStringLiteral("venue")), "the change was one of the venue stage");
    QList<LightRow> rowsAfter;
    for (int i = 0; i < rows.count(); ++i)
        rowsAfter << rows.row(i);
    if (lightSignals > 0) {
        QCOMPARE(order.first(), QStringLiteral("lights"));
        // The last "lights" must come before the first "venue": whoever reads the model on
        // venueChanged has to find every row already new.
        QCOMPARE(order.lastIndexOf(QStringLiteral("lights")) < order.indexOf(QStringLiteral("venue")), true);
        QVERIFY(rowsAfter != rowsBefore);
    } else {
        QVERIFY(rowsAfter == rowsBefore);
    }
}

// Each row picks two rooms without letting events run between them. Going back to the starting
// room is the telling case, because a late result for the first pick would leave the wrong room on
// screen.
void TestStageController::aRoomChosenTwiceEndsOnTheSecond_data()
{
    QTest::addColumn<QString>("tonight");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // The club swaps par2 for a spot: its row and the stage view's rig differ from the default's.
    QTest::newRow("the club, then back to the default") << "default" << "club" << "default";
    QTest::newRow("the default, then back to the club") << "club" << "default" << "club";
    // Picking the same room twice must also end in a single venueChanged.
    QTest::newRow("the club, then the club again") << "default" << "club" << "club";
}

// A room is worked out away from the screens' thread and lands whole on it: until then the rows
// and the stage view's rig are the room before, and of two rooms chosen in quick succession
// only the second lands, whichever is worked out first.
void TestStageController::aRoomChosenTwiceEndsOnTheSecond()
{
    QFETCH(QString, tonight);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QTemporaryDir dir;
    km::test::VenueBench bench;
    bench.book = km::test::clubBook();
    bench.book.tonight = tonight;
    bench.build(true, QString(), dir.filePath(QStringLiteral("venues.json")));
    StageWiring wiring;
    wiring.show = &bench.tonight;
    wiring.venueStage = bench.stage.get();
    StageController stage(wiring, VenueSetup());
    StagePreview preview(nullptr, &bench.tonight);
    stage.setPreview(&preview);
    const LightRowsModel &rows = *stage.lightRows();
    // Copies the rows at the moment of the call, so the same helper serves for both the before and
    // the after picture.
    const auto rowsShown = [&rows] {
        QList<LightRow> shown;
        for (int i = 0; i < rows.count(); ++i)
            shown << rows.row(i);
        return shown;
    };
    const QList<LightRow> rowsBefore = rowsShown();
    const QVariantList rigBefore = preview.fixtures();
    QSignalSpy venueSignals(&stage, &StageController::venueChanged);

    stage.pickVenue(first);
    stage.pickVenue(second);
    QCOMPARE(bench.stage->venueId(), second); // the show plays the second room at once
    // No events have run since the picks, so even a room already worked out by a worker has not
    // reached the model, the preview or the signal.
    QCOMPARE(rowsShown(), rowsBefore);
    QCOMPARE(preview.fixtures(), rigBefore);
    QCOMPARE(venueSignals.count(), 0);

    // Both rooms worked out and their results delivered, in whatever order they came.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // waitForDone only sees the workers finished; their results are still queued for this thread,
    // and this call delivers them. Without it the checks below would still find the old room.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(venueSignals.count(), 1);
    QCOMPARE(stage.venueId(), second);
    // The rows are compared with the venue stage's own lights, and the preview with one newly
    // built from the same show, so anything left over from the first pick would show up.
    QCOMPARE(rowsShown(), bench.stage->lights());
    const StagePreview fresh(nullptr, &bench.tonight);
    QCOMPARE(preview.fixtures(), fresh.fixtures());
    // When the second pick is the starting room, the rows rightly end as they began, so a
    // difference is asked for only in the other cases.
    if (second != tonight)
        QVERIFY(rowsShown() != rowsBefore);
}

KM_TEST(TestStageController, "tst_stagecontroller")
#include "tst_stagecontroller.moc"
