/*
 * Drives a Player by hand and checks what it gives off: a frame for each universe, answers on
 * stdout, status lines on stderr and signals for the stage app. Commands go in as console text or
 * direct calls, and the tests then move a fake clock and call tick() themselves to get frames. The
 * captures and signal spies see only what comes after they are set up, and takeLines() and take()
 * hand over what has gathered since the last call, so their place among the calls matters. The
 * last test adds a compile pool whose thread is held at a gate.
 */
#include "kmtest.h"
#include "capture.h"
#include "recordingoutput.h"
#include "stallgate.h"

#include "app/player.h"
#include "engine/compileworkers.h"
#include "show/json.h"
#include "show/show.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <thread>

using namespace km;
using km::test::StreamCapture;

namespace {

// Two dimmers on universes 1 and 2; songs of each kind.
const char kBundle[] = R"({
  "format_version": 1,
  "rig": {"fixtures": [
    {"fixture_id": "a", "profile_id": "dim", "universe": 1, "address": 1, "groups": ["all"]},
    {"fixture_id": "b", "profile_id": "dim", "universe": 2, "address": 10, "groups": ["all"]}]},
  "profiles": [{"profile_id": "dim", "name": "Dimmer", "channels": ["dim"]}],
  "looks": [{"look_id": "full", "states": {"all": {"intensity": 1.0}}},
            {"look_id": "half", "states": {"all": {"intensity": 0.5}}}],
  "songs": [
    {"song_id": "first", "title": "First", "song_select": 7, "trigger_mode": "timeline",
     "cues": [{"time_ms": 0, "look_id": "full", "duration_ms": 2000},
              {"time_ms": 2000, "look_id": "half", "duration_ms": 2000},
              {"time_ms": 4000, "look_id": "full", "duration_ms": 1000},
              {"time_ms": 62500, "look_id": "half", "duration_ms": 1000}],
     "app_cues": [{"time_ms": 5000, "page": "p0"}, {"time_ms": 2000, "page": "p1"}],
     "after": {"page": "thanks"}, "duration_ms": 3000},
    {"song_id": "by-hand", "song_select": 8, "trigger_mode": "per_cue",
     "cues": [{"time_ms": 0, "look_id": "full", "duration_ms": 500},
              {"time_ms": 0, "look_id": "half", "duration_ms": 500}]},
    {"song_id": "empty", "title": "Empty", "song_select": 9},
    {"song_id": "twin", "title": "Twin", "song_select": 7},
    {"song_id": "open", "title": "Open", "song_select": 10,
     "cues": [{"time_ms": 0, "look_id": "full"}]}
  ]})";

// Parses a new Show for each caller, so a test may change its copy freely. Figures the tests lean
// on: song "first" has cues at 0, 2000, 4000 and 62500 ms and its last one ends at 62500 + 1000 =
// 63500 ms; fixture "a" is byte 0 of universe 1 and "b" is byte 9 of universe 2, as addresses
// count from 1.
Show makeShow()
{
    QString error;
    const JsonValue root = parseJson(QByteArray(kBundle), &error);
    Q_ASSERT(error.isEmpty());
    return parseShow(root);
}

// A player on its own show, output and clock. The player keeps pointers to the show and the
// output, so it is declared last: members are built in order and destroyed in reverse, and both
// outlive it. Tests move time by setting now, in milliseconds; it stands still otherwise.
struct Rig_ {
    Show show = makeShow();
    RecordingOutput output;
    double now = 0;
    Player player {&show, &output, 40};
    Rig_() { player.setClockForTesting([this] { return now; }); }
};

} // namespace

class TestPlayer : public QObject {
    Q_OBJECT
private slots:
    void timerInterval_data();
    void timerInterval();
    void transportLines_data();
    void transportLines();
    void consoleCommands_data();
    void consoleCommands();
    void everyUniverseEveryTick();
    void holdsAtTheEnd();
    void cueByCueRunsOnTheClock();
    void statusLines();
    void finalStopDarkensTheStage();
    void showTextsCannotDriveTheTerminal();
    void reloadRigDarkensALeavingUniverse();
    void stageTriggers();
    void appCuesFollowTheSong();
    void lateTickSendsTheLastFrame();
};

// The interval is 1000 / fps in whole milliseconds, so 60 gives 16, not 16.67. A rate of 0 is
// treated as 1 a second instead of dividing by zero, and the interval goes no lower than 4 ms at
// the top.
void TestPlayer::timerInterval_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("interval");
    QTest::newRow("default") << 40 << 25;
    QTest::newRow("sixty") << 60 << 16;
    QTest::newRow("zero") << 0 << 1000;
    QTest::newRow("above the top") << 1000 << 4;
}

void TestPlayer::timerInterval()
{
    QFETCH(int, fps);
    QFETCH(int, interval);
    Show show = makeShow();
    RecordingOutput output;
    Player player(&show, &output, fps);
    QCOMPARE(player.tickIntervalMs(), interval);
}

void TestPlayer::transportLines_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("lines");
    // Songs "first" and "twin" both have select number 7; the earlier one in the show wins.
    QTest::newRow("duplicate select arms the first")
        << QStringList {"song 7"} << QStringList {"armed \"First\" (select 7, timeline mode, 4 cues)"};
    QTest::newRow("no such select") << QStringList {"song 99"} << QStringList {"no song with select number 99 in this show"};
    QTest::newRow("untitled song shows its id")
        << QStringList {"song 8"} << QStringList {"armed \"by-hand\" (select 8, per_cue mode, 2 cues)"};
    // stop answers even with no song armed, as black is a valid request at any time; the other
    // commands need a song.
    QTest::newRow("nothing armed") << QStringList {"play", "at 5", "cue 1", "stop"}
                                   << QStringList {"no song armed; use: song N", "no song armed; use: song N",
                                                   "no song armed; use: song N", "stopped, stage to black"};
    QTest::newRow("negative start plays from the top")
        << QStringList {"song 7", "play -3000", "play 5000"}
        << QStringList {"armed \"First\" (select 7, timeline mode, 4 cues)", "playing from the top", "playing from 5.0s"};
    QTest::newRow("park below zero")
        << QStringList {"song 7", "at -1"} << QStringList {"armed \"First\" (select 7, timeline mode, 4 cues)", "parked at 0.0s"};
    // Cues count from 0, so cue 3 is the fourth, at 62500 ms. In a timeline song, a cue command
    // starts the clock from that cue's time.
    QTest::newRow("roll to a cue")
        << QStringList {"song 7", "cue 3"}
        << QStringList {"armed \"First\" (select 7, timeline mode, 4 cues)", "cue 3: rolling from 62.5s"};
    // With 4 cues the valid numbers are 0 to 3, so 4 is the first one refused.
    QTest::newRow("cue out of range")
        << QStringList {"song 7", "cue 4", "cue -1"}
        << QStringList {"armed \"First\" (select 7, timeline mode, 4 cues)", "no cue 4 in this song (it has 4 cues)",
                        "no cue -1 in this song (it has 4 cues)"};
    // A per-cue song has no timeline: play fires cue 0 and drops its start time, and at is refused
    // because there is no position to hold.
    QTest::newRow("cue by cue")
        << QStringList {"song 8", "play 5000", "cue 1", "at 100"}
        << QStringList {"armed \"by-hand\" (select 8, per_cue mode, 2 cues)", "cue 0 fired", "cue 1 fired",
                        "this song is played cue by cue; use: cue N"};
    // These numbers are checked against the stage app before the armed song: nothing is armed
    // here, yet no line asks for a song. Three commands give only two lines, so one of them goes
    // unanswered.
    QTest::newRow("stage trigger without a stage app")
        << QStringList {"cue 16256", "cue 16383", "cue 16400"} << QStringList {"this show has no stage app", "this show has no stage app"};
}

void TestPlayer::transportLines()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, lines);
    Rig_ rig;
    StreamCapture out(stdout);
    for (const QString &command : commands)
        rig.player.consoleCommand(command);
    QCOMPARE(out.takeLines(), lines);
}

// The two kinds of bad number part ways here. play has a sensible default and starts from the top
// when its argument cannot be read, while at and seek have none and answer with the help line.
void TestPlayer::consoleCommands_data()
{
    const QString help = QStringLiteral("commands: play [MS], at MS (hold there), stop, song N (select number), cue N, quit");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("capitals") << "PLAY 5000" << QStringList {"playing from 5.0s"};
    QTest::newRow("two numbers") << "play 1 2" << QStringList {"playing from the top"};
    QTest::newRow("a word") << "play soon" << QStringList {"playing from the top"};
    QTest::newRow("beyond 32 bits") << "play 99999999999" << QStringList {"playing from the top"};
    QTest::newRow("at alone") << "at" << QStringList {help};
    QTest::newRow("seek a fraction") << "seek 1.5" << QStringList {help};
    QTest::newRow("song alone") << "song" << QStringList {help};
    QTest::newRow("at beyond 32 bits") << "at 99999999999" << QStringList {help};
    // Blanks around and between the words are dropped, and seek is another name for at.
    QTest::newRow("seek is at") << "  seek   1500 " << QStringList {"parked at 1.5s"};
    QTest::newRow("at negative") << "at -500" << QStringList {"parked at 0.0s"};
    QTest::newRow("blanks") << "   " << QStringList {};
    QTest::newRow("stop and a word") << "stop now" << QStringList {"stopped, stage to black"};
    // Only spaces part words. With the tab, the whole text is one unknown command.
    QTest::newRow("tab joins words") << "cue\t1" << QStringList {help};
    QTest::newRow("no such command") << "dance" << QStringList {help};
    // The sign is read as part of the number, and cue 1 starts at 2000 ms.
    QTest::newRow("plus sign") << "cue +1" << QStringList {"cue 1: rolling from 2.0s"};
}

void TestPlayer::consoleCommands()
{
    QFETCH(QString, line);
    QFETCH(QStringList, lines);
    Rig_ rig;
    // Armed before the capture starts, so the "armed" line stays out of the expected answers.
    rig.player.armSelect(7);
    StreamCapture out(stdout);
    rig.player.consoleCommand(line);
    QCOMPARE(out.takeLines(), lines);
}

// Each tick writes every universe of the rig, whether or not its frame is new; the changed flag
// tells the output which case it is.
void TestPlayer::everyUniverseEveryTick()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.armSelect(7);
    rig.player.tick(); // armed, not playing: dark
    QList<RecordedWrite> writes = rig.output.take();
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).universe, 1);
    QCOMPARE(writes.at(1).universe, 2);
    QVERIFY(writes.at(0).changed); // the first write to a universe
    QCOMPARE(writes.at(0).frame, QByteArray(512, '\0'));

    rig.player.play();
    rig.player.tick();
    writes = rig.output.take();
    QCOMPARE(writes.size(), 2);
    // QByteArray holds char, which is signed on many platforms: without the cast, full would read
    // as -1 and not 255.
    QCOMPARE(quint8(writes.at(0).frame.at(0)), quint8(255));
    // Fixture "b" has address 10, which is byte 9 of the frame.
    QCOMPARE(quint8(writes.at(1).frame.at(9)), quint8(255));
    QVERIFY(writes.at(0).changed && writes.at(1).changed);

    rig.player.tick(); // the same moment again: written, unchanged
    writes = rig.output.take();
    QCOMPARE(writes.size(), 2);
    QVERIFY(!writes.at(0).changed && !writes.at(1).changed);

    // 2500 ms lies in the second cue (2000 to 4000). Intensity 0.5 is 127.5 of 255 and comes out
    // rounded up, as 128.
    rig.now = 2500; // the half look
    rig.player.tick();
    writes = rig.output.take();
    QCOMPARE(quint8(writes.at(0).frame.at(0)), quint8(128));
    QVERIFY(writes.at(0).changed);
}

void TestPlayer::holdsAtTheEnd()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.armSelect(9); // no cues: ends at 0 and holds at once
    rig.player.play();
    // Two ticks but one "holding" line: the end is announced when it is reached, not on each tick
    // after it. The status line also comes once, as the clock has not moved between the ticks.
    rig.player.tick();
    rig.player.tick();
    QCOMPARE(out.takeLines(), (QStringList {"armed \"Empty\" (select 9, timeline mode, 0 cues)", "playing from the top",
                                            "end of song, holding"}));
    QCOMPARE(err.takeLines(), QStringList {"status: \"Empty\": end of song, holding"});

    // The only cue of song 10 has no duration, so the song has no end to reach, even at 1e7 ms,
    // well over two hours in.
    rig.player.armSelect(10); // open-ended: never holds
    rig.player.play();
    rig.now = 1e7;
    rig.player.tick();
    QVERIFY(!out.takeLines().contains(QStringLiteral("end of song, holding")));
}

// A fired cue is timed from the moment it was fired, not from its time_ms. Fired at 1000 for 500
// ms, it is lit at 1499 and gone at 1500, so the end itself no longer counts.
void TestPlayer::cueByCueRunsOnTheClock()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.armSelect(8);
    rig.now = 1000;
    rig.player.cue(1); // half, for 500 ms
    rig.player.tick();
    QCOMPARE(quint8(rig.output.take().at(0).frame.at(0)), quint8(128));
    rig.now = 1499;
    rig.player.tick();
    QCOMPARE(quint8(rig.output.take().at(0).frame.at(0)), quint8(128));
    rig.now = 1500; // its time is up: dropped for good
    rig.player.tick();
    QCOMPARE(quint8(rig.output.take().at(0).frame.at(0)), quint8(0));
}

// Status lines come from tick(), at most one a second by the player's clock. Each step below
// therefore changes the transport, moves the clock by at least 1000 ms and ticks once, to get
// exactly one line.
void TestPlayer::statusLines()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.tick(); // the first tick prints at once
    rig.now = 999;
    rig.player.tick(); // too soon
    QCOMPARE(err.takeLines(), QStringList {"status: no song armed"});

    rig.player.armSelect(7);
    rig.player.play();
    // play() came at 999, so this is 1500 ms into the song, and the next cue is number 1 at 2000
    // ms.
    rig.now = 999 + 1000 + 500; // song time 1500
    rig.player.tick();
    rig.player.parkAt(3000);
    rig.now += 1000;
    rig.player.tick();
    // 64000 is past the end of the last cue at 63500, so the song is holding straight away.
    rig.player.playFrom(64000);
    rig.now += 1000;
    rig.player.tick();
    rig.player.stop();
    rig.now += 1000;
    rig.player.tick();
    rig.player.armSelect(8);
    // Cue 0 lasts 500 ms and the tick comes 1000 ms later, hence "0 running".
    rig.player.cue(0);
    rig.now += 1000;
    rig.player.tick();
    QCOMPARE(err.takeLines(), (QStringList {"status: \"First\": playing, t 1.5s, next cue 1 at 2.0s",
                                            "status: \"First\": parked, t 3.0s",
                                            "status: \"First\": end of song, holding",
                                            "status: \"First\": ready, waiting for play",
                                            "status: \"by-hand\": cue mode, 0 running"}));
}

// finalStop() writes the dark frames itself, with no tick after it, so the stage goes black even
// when no further tick will come. Unlike stop, it prints nothing.
void TestPlayer::finalStopDarkensTheStage()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.armSelect(7);
    rig.player.play();
    rig.player.tick();
    // Empties the recorder and then the captured text, so that what follows can only come from
    // finalStop().
    rig.output.take();
    out.takeLines();
    rig.player.finalStop();
    const QList<RecordedWrite> writes = rig.output.take();
    QCOMPARE(writes.size(), 2);
    for (const RecordedWrite &write : writes) {
        QCOMPARE(write.frame, QByteArray(512, '\0'));
        QVERIFY(write.changed); // both were lit
    }
    QVERIFY(out.takeLines().isEmpty());
}

void TestPlayer::showTextsCannotDriveTheTerminal()
{
    // A title with a bell, a screen-clearing escape, a line break, a C1 CSI and a NUL: the
    // lines stay whole, keep every character after the NUL and carry no control character.
    Rig_ rig;
    // The player reads the title through its pointer to the show, so a change made here shows in
    // the next lines it prints.
    rig.show.songs[0].title = QStringLiteral("Bell\x07\x1B[2J\r\n\u009B1mSalt") + QChar(0) + QStringLiteral("Night");
    // Each control character becomes one U+FFFD, six in all. The printable rest of the sequences,
    // "[2J" and "1m", stays as plain text, which without its lead-in no longer commands a
    // terminal.
    const QString shown = QStringLiteral("Bell\uFFFD\uFFFD[2J\uFFFD\uFFFD\uFFFD1mSalt\uFFFDNight");
    StreamCapture out(stdout), err(stderr);
    rig.player.armSelect(7);
    rig.player.tick();
    QCOMPARE(out.takeLines(), QStringList {QStringLiteral("armed \"%1\" (select 7, timeline mode, 4 cues)").arg(shown)});
    QCOMPARE(err.takeLines(), QStringList {QStringLiteral("status: \"%1\": ready, waiting for play").arg(shown)});
}

// A universe that leaves the rig gets one last dark frame from reloadRig() itself. Ticks write
// only the universes still in the rig, so without it the last frame sent there would be a lit one.
void TestPlayer::reloadRigDarkensALeavingUniverse()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.armSelect(7);
    rig.player.play();
    // Lights universe 2 first; otherwise the dark frame would not count as changed.
    rig.player.tick();
    rig.output.take();
    rig.show.mainRig.fixtures.removeLast(); // universe 2 leaves the rig
    rig.player.reloadRig();
    QList<RecordedWrite> writes = rig.output.take();
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.at(0).universe, 2);
    QCOMPARE(writes.at(0).frame, QByteArray(512, '\0'));
    QVERIFY(writes.at(0).changed);
    rig.player.tick();
    writes = rig.output.take();
    QCOMPARE(writes.size(), 1); // universe 2 is no longer written
    QCOMPARE(writes.at(0).universe, 1);
}

// How the player reads cue numbers from 16256 up once a stage app is set: 16256 asks for the after
// page, 16257 + n is app cue n, and 16383 is the show start. App cues need no armed song.
void TestPlayer::stageTriggers()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.setStageApp(true);
    QSignalSpy appCues(&rig.player, &Player::stageAppCue);
    QSignalSpy after(&rig.player, &Player::stageAfter);
    QSignalSpy phases(&rig.player, &Player::stageSongPhase);

    rig.player.cue(16257 + 43);
    QCOMPARE(appCues.size(), 1);
    QCOMPARE(appCues.at(0).at(0).toInt(), 43);
    // Sent twice on purpose: a trigger from outside is passed on each time, unlike the signal at a
    // song's own end, which comes once. Its argument is 0 here and 1 when the song brings it
    // about.
    rig.player.cue(16256);
    rig.player.cue(16256);
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(1).at(0).toInt(), 0);
    rig.player.cue(16383); // show start with nothing armed
    rig.player.armSelect(8);
    // Show start tries to start the armed song's clock. A per-cue song has none, so it is refused
    // with a line, and no phase is signalled for it.
    rig.player.cue(16383);
    rig.player.stop();
    QCOMPARE(out.takeLines(), (QStringList {"no song armed; use: song N",
                                            "armed \"by-hand\" (select 8, per_cue mode, 2 cues)",
                                            "this song has no clock to start", "stopped, stage to black"}));
    // One signal from arming, with phase 0, and one from stopping, with phase 2.
    QCOMPARE(phases.size(), 2);
    QCOMPARE(phases.at(0), (QVariantList {0, 1, 0.0}));
    QCOMPARE(phases.at(1), (QVariantList {2, 1, 0.0}));
}

// App cues are taken in the order they are listed, not by time, and a cue that is not due holds
// back the ones behind it. Here 5000 stands before 2000, so both go out at 5000, as numbers 0 and
// 1.
void TestPlayer::appCuesFollowTheSong()
{
    Rig_ rig;
    StreamCapture out(stdout), err(stderr);
    rig.player.setStageApp(true);
    rig.player.armSelect(7);
    QSignalSpy appCues(&rig.player, &Player::stageAppCue);
    QSignalSpy after(&rig.player, &Player::stageAfter);
    rig.player.play();
    rig.now = 4999;
    rig.player.tick(); // 5000 is listed before 2000: nothing until 5000
    QCOMPARE(appCues.size(), 0);
    // The song holds at its cues' end (63.5 s), past the backstop at 3.75 s.
    rig.now = 5000;
    rig.player.tick();
    QCOMPARE(appCues.size(), 2);
    QCOMPARE(appCues.at(0).at(0).toInt(), 0);
    QCOMPARE(appCues.at(1).at(0).toInt(), 1);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.at(0).at(0).toInt(), 1);
    rig.now = 6000;
    rig.player.tick();
    QCOMPARE(after.size(), 1); // once

    appCues.clear();
    // playFrom() signals at once, without a tick. Both cues lie before 5500, and "last" goes by
    // the list: number 1 at 2000 ms, not number 0 at 5000 ms.
    rig.player.playFrom(5500); // a seek signals only the last cue at or before it
    QCOMPARE(appCues.size(), 1);
    QCOMPARE(appCues.at(0).at(0).toInt(), 1);
}

// A tick whose compile is late (a pool thread stalls) sends the last frame again, unchanged,
// never a dark or half-made one; once the pool is free, the new frame goes out.
void TestPlayer::lateTickSendsTheLastFrame()
{
    // More dimmers on both universes, so that each run has work enough for the pool's thread
    // to take one while the tick's thread is busy with the other.
    Show show = makeShow();
    // Even n copies fixture "a" and odd n fixture "b", 200 each. Addresses run from 20 + 0 = 20 to
    // 20 + 199 = 219 in either universe, clear of the originals at 1 and 10. Appending leaves
    // places 0 and 1 as they were, so at(n % 2) keeps finding the originals.
    for (int n = 0; n < 400; ++n) {
        Fixture extra = show.mainRig.fixtures.at(n % 2);
        extra.fixtureId = QStringLiteral("extra-%1").arg(n);
        extra.address = 20 + n / 2;
        show.mainRig.fixtures.append(extra);
    }
    struct {
        RecordingOutput output;
        double now = 0;
    } rig;
    // Built after the show has grown, so the player starts with the large rig.
    Player player(&show, &rig.output, 40);
    player.setClockForTesting([&rig] { return rig.now; });
    StreamCapture out(stdout), err(stderr);
    // Two threads are the one that calls tick() and a single one in the pool.
    player.setCompileThreads(2);
    CompileWorkers &workers = player.compileWorkersForTesting();
    km::test::StallGate gate;
    workers.setSmallRig(0); // two fixtures on two universes: two runs
    // Called before each run. An open gate lets it through; a shut one holds the pool's thread
    // there, which makes the tick late.
    workers.setBeforeRunForTesting([&gate] { gate.pass(); });
    player.armSelect(7);
    player.play();
    rig.now = 100;
    // On a busy machine the first ticks may be late themselves, and with no frame sent yet a late
    // tick sends nothing: wait for the first whole frame.
    QList<RecordedWrite> full;
    QElapsedTimer first;
    first.start();
    while (full.isEmpty() && first.elapsed() < 10000) {
        player.tick();
        full = rig.output.take();
        if (full.isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no events: the player's timer stays out
    }
    QCOMPARE(full.size(), 2);
    // Taken only now, as the start may already have counted late ticks. The checks below look at
    // the difference.
    const int lateBefore = player.lateTicks();
    QCOMPARE(int(quint8(full[0].frame[0])), 255);
    QCOMPARE(int(quint8(full[1].frame[9])), 255);

    gate.shut();
    rig.now = 2500; // the "half" cue
    // The frames a late tick has to repeat: whatever went out last, which need not be the full
    // look.
    QList<RecordedWrite> last = full;
    // The pool's thread has to wake while a tick is on; on a busy machine that takes many ticks.
    QElapsedTimer trying;
    trying.start();
    while (player.lateTicks() == lateBefore && trying.elapsed() < 10000) {
        player.tick();
        const QList<RecordedWrite> writes = rig.output.take();
        QCOMPARE(writes.size(), 2);
        if (player.lateTicks() == lateBefore) {
            // This tick was on time and sent the half look, so from here on a late tick must
            // repeat that one.
            last = writes; // the caller's thread took both runs itself
            continue;
        }
        // A late tick still writes both universes, with the frames sent before and the changed
        // flag down.
        for (int u = 0; u < 2; ++u) {
            QCOMPARE(writes[u].universe, last[u].universe);
            QCOMPARE(writes[u].frame, last[u].frame);
            QVERIFY(!writes[u].changed);
        }
    }
    // The loop stops at the first late tick, so the count is up by exactly one. If the 10 seconds
    // ran out without any, the test fails here.
    QCOMPARE(player.lateTicks(), lateBefore + 1);
    gate.open();
    QList<RecordedWrite> writes;
    // The pool's thread may still be finishing its held run after the gate opens, so the first
    // ticks can be late too. The loop ends at the first one that is not.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int before = player.lateTicks();
        player.tick();
        writes = rig.output.take();
        if (player.lateTicks() == before)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no events: the player's timer stays out
    }
    QCOMPARE(writes.size(), 2);
    // The clock still stands at 2500, so a whole frame of that moment has both universes at half.
    QCOMPARE(int(quint8(writes[0].frame[0])), 128);
    QCOMPARE(int(quint8(writes[1].frame[9])), 128);
}

KM_TEST(TestPlayer, "tst_player")
#include "tst_player.moc"
