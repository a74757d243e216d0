/*
 * Checks, at chosen song times, which clips a km::VideoPlan puts on the wall's slots, with what
 * position, fade level and drawing order, and how a clip is held to the show clock. Apart from
 * fades() and newSongForgets(), the checks come in pairs: a _data slot fills a table and Qt Test
 * runs the slot of the same name once for each row. Rows about a plan carry a PlanCase, whose
 * make() builds a fresh plan, so no plan state passes from one row to the next. Times and lengths
 * are in milliseconds.
 */
#include "kmtest.h"

#include "video/clipclock.h"
#include "video/videoplan.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Stands for "no end", both as a song end handed to the plan and as the end the plan gives back.
// Comparisons need no special case for it: every finite time lies before it, so a fade-out
// measured back from it never begins.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Says nothing about duration or fades, so the plan has to fall back on a reported length, the
// next cue's start and the default fade. Wrap the result in lasting() or fadingIn() to give it
// values of its own.
km::VideoCue fileCue(double timeMs, const QString &file = QStringLiteral("clip.mp4"))
{
    km::VideoCue cue;
    cue.timeMs = timeMs;
    cue.file = file;
    return cue;
}

km::VideoCue cameraCue(double timeMs)
{
    km::VideoCue cue;
    cue.timeMs = timeMs;
    cue.source = km::VideoSourceKind::Camera;
    cue.cameraName = QStringLiteral("drums");
    return cue;
}

// Value and flag go together: the flag is what tells a written duration of 0 or -500 from a cue
// that has none. The cue comes in by value, so calls can be nested around fileCue() or cameraCue()
// without changing another case's cue.
km::VideoCue lasting(km::VideoCue cue, double durationMs)
{
    cue.durationMs = durationMs;
    cue.hasDurationMs = true;
    return cue;
}

km::VideoCue fadingIn(km::VideoCue cue, double fadeInMs)
{
    cue.fadeInMs = fadeInMs;
    cue.hasFadeInMs = true;
    return cue;
}

// A key can be switched on and still be unusable, so the two flags are separate. keyAndFit_data()
// clears colourValid alone to get a key that is asked for but has no colour to work with.
km::ChromaKey validKey(int r, int g, int b, double tolerance, double softness)
{
    km::ChromaKey key;
    key.enabled = true;
    key.colourValid = true;
    key.red = r;
    key.green = g;
    key.blue = b;
    key.tolerance = tolerance;
    key.softness = softness;
    return key;
}

// The present flag is what makes this a video; a default SongVideo, as in a PlanCase that sets
// none, counts as no video at all. Clip length is not part of it, since that is reported to the
// plan later.
km::SongVideo songVideo(double startMs, bool loop)
{
    km::SongVideo video;
    video.present = true;
    video.file = QStringLiteral("steps.mp4");
    video.startMs = startMs;
    video.loop = loop;
    return video;
}

// A song as the wall would learn it: its cues and video, then what the clips reported.
struct PlanCase {
    QList<km::VideoCue> cues;
    km::SongVideo video;
    double songEndMs = kForever;
    // The same value a new VideoPlan starts with, as fades() checks. Cases that are only about
    // slots and order set it to 0, so that their levels are simply 1.
    double defaultFadeMs = 400;
    QList<double> cueLengths; // by cue index; -1 or missing: not reported
    QList<int> failedCues;
    double videoLengthMs = -1;
    bool videoFailed = false;

    // Builds the plan in the order the wall would: the song first, then the reports that come in
    // about it. Returning a new plan each time keeps a row from seeing lengths or failures of
    // another.
    km::VideoPlan make() const
    {
        km::Song song;
        song.videoCues = cues;
        song.songVideo = video;
        km::VideoPlan plan;
        // Has to come before the lengths and failures below: setSong() forgets what was learnt of
        // the song before, as newSongForgets() checks, so a report made earlier would be lost.
        plan.setSong(song, songEndMs);
        plan.setDefaultFade(defaultFadeMs);
        // Entries of -1 are passed on too and leave the cue without a length, because the plan
        // takes only lengths above 0. With {500, -1, 1500}, cues 0 and 2 are measured and cue 1
        // stays open.
        for (int i = 0; i < cueLengths.size(); ++i)
            plan.setCueLength(i, cueLengths.at(i));
        for (const int cue : failedCues)
            plan.markCueFailed(cue);
        // Called even with the default of -1, which counts as no report: the video then has no
        // length and, unless it loops, runs on.
        plan.setSongVideoLength(videoLengthMs);
        if (videoFailed)
            plan.markSongVideoFailed();
        return plan;
    }
};

// A slot that is on. The order says what draws above what, higher on top, and is independent of
// the slot's index; cue is -1 for the song video, which is not in the cue list.
km::WallSlotState showing(int cue, double positionMs, double level, int order)
{
    return km::WallSlotState {true, cue, positionMs, level, order};
}

// What the plan gives when nothing of the song is up: the splash alone, slots in their orders.
km::WallSlots nothingUp()
{
    // Orders are compared on slots that are off as well, so each needs its value here. Slot 5 has
    // order 2 and thus lies above the song video (1) but below the cues (3 and 4), although its
    // index is the highest; slot 4 is on top with 5.
    km::WallSlots wall {};
    wall[0] = km::WallSlotState {true, -1, 0, 1, 0};
    wall[1].order = 1;
    wall[2].order = 3;
    wall[3].order = 4;
    wall[4].order = 5;
    wall[5].order = 2;
    return wall;
}

// The wall as it stood before the plan is asked, with a cue on slot 2 and one on slot 3; a
// negative number leaves that slot off, while 0 is a real cue. The position of 0 is not meant to
// survive: with holding(0, -1) at 2500 the plan must answer 2500, worked out from the time and not
// from the old wall.
km::WallSlots holding(int slotTwoCue, int slotThreeCue)
{
    km::WallSlots wall {};
    if (slotTwoCue >= 0)
        wall[2] = showing(slotTwoCue, 0, 1, 3);
    if (slotThreeCue >= 0)
        wall[3] = showing(slotThreeCue, 0, 1, 4);
    return wall;
}

// Writes out every slot, including those that are off, because sameSlots() also compares those and
// a mismatch there would otherwise be hard to find.
QString describe(const km::WallSlots &wall)
{
    QStringList parts;
    for (int i = 0; i < int(wall.size()); ++i) {
        const km::WallSlotState &s = wall[i];
        parts << QStringLiteral("%1:%2 cue %3 pos %4 level %5 order %6")
                     .arg(i)
                     .arg(s.on ? QStringLiteral("on") : QStringLiteral("off"))
                     .arg(s.cue)
                     .arg(s.positionMs)
                     .arg(s.level)
                     .arg(s.order);
    }
    return parts.join(QStringLiteral("; "));
}

bool sameSlots(const km::WallSlots &a, const km::WallSlots &b)
{
    for (int i = 0; i < int(a.size()); ++i) {
        // Positions and levels come out of floating-point arithmetic and get a small absolute
        // tolerance, which also works around 0, where a relative one would not. The rest must
        // match exactly, on off slots too, so the plan has to clear the cue of a slot it empties.
        if (a[i].on != b[i].on || a[i].cue != b[i].cue || a[i].order != b[i].order
            || qAbs(a[i].positionMs - b[i].positionMs) > 1e-9 || qAbs(a[i].level - b[i].level) > 1e-9)
            return false;
    }
    return true;
}

} // namespace

// Types used as table columns must be known to Qt's meta-type system. The macro specialises a
// template of Qt's, so these lines have to stay outside the anonymous namespace above.
Q_DECLARE_METATYPE(PlanCase)
Q_DECLARE_METATYPE(km::WallSlots)
Q_DECLARE_METATYPE(km::OverlayKey)
Q_DECLARE_METATYPE(km::FitMode)

class TestVideoPlan : public QObject {
    Q_OBJECT

private slots:
    void slotsAt_data()
    {
        // The variable e is set back to nothingUp() before each new expectation, or slots of the
        // row before would leak into it. Adding it to a row copies it, so changing it afterwards
        // does not touch rows already made. The "current" column matters for cues because it
        // decides which of slots 2 and 3 a cue gets.
        QTest::addColumn<PlanCase>("plan");
        QTest::addColumn<double>("t");
        QTest::addColumn<km::WallSlots>("current");
        QTest::addColumn<km::WallSlots>("expected");

        PlanCase empty;
        QTest::newRow("no cues, no song video") << empty << 5000.0 << km::WallSlots {} << nothingUp();
        QTest::newRow("no cues, before the start") << empty << -1.0 << km::WallSlots {} << nothingUp();

        // Neither durations nor lengths: each cue lasts until the next begins, the last for ever.
        PlanCase three;
        three.cues = {fileCue(0), fileCue(1000), fileCue(2000)};
        km::WallSlots e = nothingUp();
        // A cue that is up alone draws at 4, the order of the newest; 3 is for an older one beside
        // it. Slot 3 is off here and keeps the 4 it has from nothingUp(), so both cue slots carry
        // the same order.
        e[2] = showing(2, 500, 1, 4); // (2500 - 2000) / 400 is past the fade-in; no end, no fade-out
        QTest::newRow("three cues: only the last at 2500") << three << 2500.0 << km::WallSlots {} << e;
        e = nothingUp();
        e[2] = showing(0, 900, 0.25, 4); // fading out towards the next cue: (1000 - 900) / 400
        QTest::newRow("three cues: the first fading out at 900") << three << 900.0 << km::WallSlots {} << e;
        e = nothingUp();
        // Starts are inclusive and ends exclusive: at exactly 1000 only cue 1 is up, with position
        // 0 and level 0 / 400. Were both ends inclusive, the two cues would overlap for that
        // instant and need two slots.
        e[2] = showing(1, 0, 0, 4); // cue 0 is over at 1000; cue 1 takes the slot cue 0 left, at level 0
        QTest::newRow("three cues: the second replaces the first at 1000") << three << 1000.0 << holding(0, -1) << e;
        QTest::newRow("three cues: nothing before the start") << three << -0.5 << km::WallSlots {} << nothingUp();

        // Cue 0 0..10000, cue 1 2000..3000; the default fades of 400 ms are over at these times.
        PlanCase overlapping;
        overlapping.cues = {lasting(fileCue(0), 10000), lasting(fileCue(2000), 1000)};
        e = nothingUp();
        // Slot and drawing order follow different rules. Cue 0 keeps the slot it is on, but its
        // order drops to 3 because cue 1, later in the list, has to draw above it. In the next row
        // neither is on the wall yet, so the slots are the other way round while the orders stay
        // with the cues.
        e[2] = showing(0, 2500, 1, 3);
        e[3] = showing(1, 500, 1, 4);
        QTest::newRow("older cue keeps slot 2, newer takes 3 and draws above") << overlapping << 2500.0 << holding(0, -1) << e;
        e = nothingUp();
        e[2] = showing(1, 500, 1, 4);
        e[3] = showing(0, 2500, 1, 3);
        QTest::newRow("both new: the newest takes the lower slot") << overlapping << 2500.0 << km::WallSlots {} << e;
        e = nothingUp();
        e[2] = showing(0, 3500, 1, 4);
        QTest::newRow("the newer one over, the older stays on slot 2") << overlapping << 3500.0 << holding(0, 1) << e;
        e = nothingUp();
        e[3] = showing(0, 3500, 1, 4);
        QTest::newRow("the one left on slot 3 does not move to slot 2") << overlapping << 3500.0 << holding(1, 0) << e;

        // Cue 5 (1000..11000) sits on slot 3 when cue 7 (2000..7000) comes; cue 6 is over.
        PlanCase eight;
        for (int i = 0; i < 5; ++i)
            eight.cues << lasting(fileCue(100 * i), 50);
        eight.cues << lasting(fileCue(1000), 10000) << lasting(fileCue(1500), 100) << lasting(fileCue(2000), 5000);
        eight.defaultFadeMs = 0;
        e = nothingUp();
        // At 3000 cue 7 is 1000 in and cue 5 is 2000 in. Cue 6 ended at 1600, so its slot 2 is
        // free for cue 7, which then draws above cue 5 although it sits on the lower slot.
        e[2] = showing(7, 1000, 1, 4);
        e[3] = showing(5, 2000, 1, 3);
        QTest::newRow("a cue on slot 3 stays there when another comes") << eight << 3000.0 << holding(6, 5) << e;

        // Three at once: only the last two found are shown; cue 0 gives way although it is on.
        PlanCase crowd;
        crowd.cues = {lasting(fileCue(0), 10000), lasting(fileCue(1000), 10000), lasting(fileCue(2000), 10000)};
        crowd.defaultFadeMs = 0;
        e = nothingUp();
        // All three are running at 3000. Cue 1 was on slot 3 and keeps it, so cue 2 gets slot 2,
        // which cue 0 has to leave.
        e[2] = showing(2, 1000, 1, 4);
        e[3] = showing(1, 2000, 1, 3);
        QTest::newRow("at most two cues") << crowd << 3000.0 << holding(0, 1) << e;

        PlanCase failedFirst;
        // The list is walked by index, not by start time, and these two cues are out of time
        // order. At 6000 cue 0 is still to come, but it failed and is passed over, so the walk
        // reaches cue 1 (5000..8000) at position 1000.
        failedFirst.cues = {lasting(fileCue(9000), 1000), lasting(fileCue(5000), 3000)};
        failedFirst.failedCues = {0};
        failedFirst.defaultFadeMs = 0;
        e = nothingUp();
        e[2] = showing(1, 1000, 1, 4);
        QTest::newRow("a failed cue to come does not end the walk") << failedFirst << 6000.0 << km::WallSlots {} << e;
        PlanCase unsorted = failedFirst;
        unsorted.failedCues.clear();
        // Same times of start, but cue 0 now works: at 6000 it is still to come and the walk stops
        // there, so cue 1 (5000..15000) is not found although it is running. At 9500 both are
        // found, 4500 and 500 in, and cue 1 draws above because it is later in the list, even
        // though it began earlier.
        unsorted.cues = {lasting(fileCue(9000), 2000), lasting(fileCue(5000), 10000)};
        QTest::newRow("an unfailed cue to come ends the walk") << unsorted << 6000.0 << km::WallSlots {} << nothingUp();
        e = nothingUp();
        e[2] = showing(1, 4500, 1, 4);
        e[3] = showing(0, 500, 1, 3);
        QTest::newRow("the hidden cue shows once the walk gets past") << unsorted << 9500.0 << km::WallSlots {} << e;

        // Cue 1 failed but still marks the end of cue 0, which has no length of its own.
        PlanCase failedMiddle;
        // Cue 0 runs until cue 1's start at 1000, whether or not cue 1 can play. Nothing is up
        // from 1000 to 3000, since cue 0 is not stretched to fill the gap.
        failedMiddle.cues = {fileCue(0), fileCue(1000), fileCue(3000)};
        failedMiddle.failedCues = {1};
        failedMiddle.defaultFadeMs = 0;
        QTest::newRow("a failed cue still ends the one before") << failedMiddle << 2000.0 << km::WallSlots {} << nothingUp();
        e = nothingUp();
        e[2] = showing(2, 500, 1, 4);
        QTest::newRow("and the next one comes") << failedMiddle << 3500.0 << km::WallSlots {} << e;

        PlanCase zero;
        // Start and end fall together at 1000, and as the end is exclusive no time lies between
        // them. The cue stays off even at the very moment it starts.
        zero.cues = {lasting(fileCue(1000), 0)};
        QTest::newRow("duration 0 is never shown") << zero << 1000.0 << km::WallSlots {} << nothingUp();
        PlanCase negative;
        negative.cues = {lasting(fileCue(1000), -500)};
        QTest::newRow("a negative duration neither") << negative << 1000.0 << km::WallSlots {} << nothingUp();

        // A cue that ran its reported length is over although the next has not begun.
        PlanCase reported;
        reported.cues = {fileCue(0), fileCue(5000)};
        // Only cue 0 has reported. It ends at 0 + 2000, well before cue 1 at 5000, so a length
        // takes the place of the next cue's start.
        reported.cueLengths = {2000};
        reported.defaultFadeMs = 0;
        QTest::newRow("a reported length ends a cue") << reported << 2000.0 << km::WallSlots {} << nothingUp();

        PlanCase ownFade;
        ownFade.cues = {fadingIn(fileCue(1000), 500)};
        e = nothingUp();
        e[2] = showing(0, 250, 0.5, 4); // 250 / 500
        QTest::newRow("own fade-in 500 at 1250") << ownFade << 1250.0 << km::WallSlots {} << e;
        PlanCase defaultFade;
        defaultFade.cues = {fileCue(1000)};
        e = nothingUp();
        e[2] = showing(0, 250, 0.625, 4); // 250 / 400
        QTest::newRow("default fade 400 at 1250") << defaultFade << 1250.0 << km::WallSlots {} << e;

        // Loops 1000.. with a 4000 ms clip; the song ends at 30000.
        PlanCase looping;
        // For a looping video the clip length sets only the position, as the remainder of (t -
        // start) divided by the length; what ends it is the song. The fade-out is therefore
        // measured back from the song's end, not from the end of each turn.
        looping.video = songVideo(1000, true);
        looping.songEndMs = 30000;
        looping.videoLengthMs = 4000;
        e = nothingUp();
        e[1] = showing(-1, 500, 1, 1); // 8500 = 2 x 4000 + 500
        QTest::newRow("looping song video at 9500") << looping << 9500.0 << km::WallSlots {} << e;
        e = nothingUp();
        e[1] = showing(-1, 900, 0.25, 1); // 28900 - 7 x 4000; (30000 - 29900) / 400
        QTest::newRow("looping song video fading out at the song's end") << looping << 29900.0 << km::WallSlots {} << e;
        QTest::newRow("looping song video off at the song's end") << looping << 30000.0 << km::WallSlots {} << nothingUp();
        QTest::newRow("song video off before its start") << looping << 500.0 << km::WallSlots {} << nothingUp();
        PlanCase endless = looping;
        endless.songEndMs = kForever;
        e = nothingUp();
        e[1] = showing(-1, 3000, 1, 1); // 999999000 = 249999 x 4000 + 3000
        QTest::newRow("looping without a song end") << endless << 1e9 << km::WallSlots {} << e;
        PlanCase endBeforeStart = looping;
        // An end at 500 lies before the video's start at 1000 and cannot be its end. It is passed
        // over and the loop runs on as if the song had none.
        endBeforeStart.songEndMs = 500;
        e = nothingUp();
        e[1] = showing(-1, 1000, 1, 1); // 49000 = 12 x 4000 + 1000
        QTest::newRow("looping with a song end not after its start") << endBeforeStart << 50000.0 << km::WallSlots {} << e;

        PlanCase once;
        once.video = songVideo(0, false);
        e = nothingUp();
        e[1] = showing(-1, 100000, 1, 1);
        QTest::newRow("song video without a length stays on") << once << 100000.0 << km::WallSlots {} << e;
        PlanCase measured = once;
        // Without looping, the earlier of clip length and end_ms counts. The start is 0, so the
        // end is 60000 by length alone, 30000 with end_ms 30000, and 60000 again with end_ms
        // 90000.
        measured.videoLengthMs = 60000;
        QTest::newRow("song video ends with its length") << measured << 60000.0 << km::WallSlots {} << nothingUp();
        PlanCase cut = measured;
        cut.video.endMs = 30000;
        cut.video.hasEndMs = true;
        QTest::newRow("song video ends at an earlier end_ms") << cut << 30000.0 << km::WallSlots {} << nothingUp();
        PlanCase stretched = measured;
        stretched.video.endMs = 90000;
        stretched.video.hasEndMs = true;
        QTest::newRow("a later end_ms does not outlast the clip") << stretched << 60000.0 << km::WallSlots {} << nothingUp();
        PlanCase broken = once;
        broken.videoFailed = true;
        QTest::newRow("a failed song video is off") << broken << 1000.0 << km::WallSlots {} << nothingUp();

        // Both would be up at -1 by their own times.
        PlanCase everything = looping;
        // By their own starts the video would be 999 ms in and the cue 499 ms in at -1. A negative
        // song time overrides both, and cue 0, which was on slot 2, has to go as well.
        everything.video.startMs = -1000;
        everything.cues = {fileCue(-500)};
        QTest::newRow("nothing of the song before it starts") << everything << -1.0 << holding(0, -1) << nothingUp();
    }

    void slotsAt()
    {
        QFETCH(PlanCase, plan);
        QFETCH(double, t);
        QFETCH(km::WallSlots, current);
        QFETCH(km::WallSlots, expected);
        // The overlay and page slots are the layer's: carried through with their own orders.
        current[4] = km::WallSlotState {true, -1, 123, 0.7, 9};
        // Orders of 9 go in and 5 and 2 must come out: on, position and level of these slots pass
        // through the plan unchanged, while their order is set by it.
        current[5] = km::WallSlotState {true, -1, 0, 0.3, 9};
        expected[4] = km::WallSlotState {true, -1, 123, 0.7, 5};
        expected[5] = km::WallSlotState {true, -1, 0, 0.3, 2};
        const km::WallSlots got = plan.make().slotsAt(t, current);
        QVERIFY2(sameSlots(got, expected),
                 qPrintable(QStringLiteral("\n got      %1\n expected %2").arg(describe(got), describe(expected))));
    }

    void cueEnd_data()
    {
        QTest::addColumn<PlanCase>("plan");
        QTest::addColumn<int>("cue");
        QTest::addColumn<double>("expected");
        PlanCase plan;
        // The end is taken from the first of these that is there: the cue's own duration, its
        // reported length, the next cue's start, no end. Cue 0 ends at 1000 + 3000, not 1000 +
        // 500. Cue 2 ends at 3000 + 1500 = 4500, past the start of cue 3 at 4000, so a length may
        // reach into the next cue.
        plan.cues = {lasting(fileCue(1000), 3000), lasting(fileCue(2000), -10), fileCue(3000), fileCue(4000), fileCue(6000)};
        plan.cueLengths = {500, -1, 1500};
        QTest::newRow("a duration wins over a length") << plan << 0 << 4000.0;
        QTest::newRow("a negative duration ends at the start") << plan << 1 << 2000.0;
        QTest::newRow("a reported length") << plan << 2 << 4500.0;
        QTest::newRow("the next cue's start") << plan << 3 << 6000.0;
        QTest::newRow("the last cue lasts") << plan << 4 << kForever;
        QTest::newRow("outside the list") << plan << 5 << kForever;
        QTest::newRow("below the list") << plan << -1 << kForever;
    }

    void cueEnd()
    {
        QFETCH(PlanCase, plan);
        QFETCH(int, cue);
        QFETCH(double, expected);
        // QCOMPARE takes two infinities of the same sign as equal, so the rows that expect
        // kForever need no branch of their own.
        QCOMPARE(plan.make().cueEndMs(cue), expected);
    }

    // A camera cue at 10000 with the warm-up of 3000 ms opens at 7000.
    void warmUp_data()
    {
        QTest::addColumn<PlanCase>("plan");
        QTest::addColumn<int>("cue");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("leadMs");
        QTest::addColumn<bool>("expected");
        PlanCase plan;
        // The window is inclusive at start minus lead and runs on past the cue's start until its
        // end. With no duration given and no cue after it, this one has no end, so only the lower
        // edge shows here.
        plan.cues = {cameraCue(10000)};
        QTest::newRow("just before the lead") << plan << 0 << 6999.0 << 3000.0 << false;
        QTest::newRow("at the lead") << plan << 0 << 7000.0 << 3000.0 << true;
        QTest::newRow("at the cue") << plan << 0 << 10000.0 << 3000.0 << true;
        // A negative lead counts as 0 and does not push the opening past the cue: 9999 is still
        // too early, since the window then begins at 10000 itself.
        QTest::newRow("a negative lead is none") << plan << 0 << 9999.0 << -5.0 << false;
        QTest::newRow("outside the list") << plan << 1 << 7000.0 << 3000.0 << false;
        PlanCase failed = plan;
        failed.failedCues = {0};
        QTest::newRow("a failed cue") << failed << 0 << 8000.0 << 3000.0 << false;
        PlanCase over;
        over.cues = {lasting(cameraCue(10000), 1000)};
        QTest::newRow("after its end") << over << 0 << 11000.0 << 3000.0 << false;
        PlanCase never;
        // With duration 0 the cue ends where it starts. 8000 lies inside the 7000..10000 lead, yet
        // the answer is no, because a cue that will not be shown has nothing to open for.
        never.cues = {lasting(cameraCue(10000), 0)};
        QTest::newRow("a cue never shown never warms up") << never << 0 << 8000.0 << 3000.0 << false;
    }

    void warmUp()
    {
        QFETCH(PlanCase, plan);
        QFETCH(int, cue);
        QFETCH(double, t);
        QFETCH(double, leadMs);
        QFETCH(bool, expected);
        QCOMPARE(plan.make().cueWarmsUp(cue, t, leadMs), expected);
    }

    void cueSlot_data()
    {
        QTest::addColumn<km::WallSlots>("current");
        QTest::addColumn<int>("cue");
        QTest::addColumn<int>("expected");
        // The slot that already holds the cue comes first, then slot 2 if free, then slot 3, and
        // -1 when others hold both. The order matters with holding(-1, 4): taking the free slot 2
        // first would move a cue that is already up on slot 3.
        QTest::newRow("both free") << holding(-1, -1) << 4 << 2;
        QTest::newRow("slot 2 holds it") << holding(4, 1) << 4 << 2;
        QTest::newRow("slot 2 busy, slot 3 free") << holding(1, -1) << 4 << 3;
        QTest::newRow("slot 3 holds it") << holding(1, 4) << 4 << 3;
        QTest::newRow("both busy with others") << holding(1, 2) << 4 << -1;
        QTest::newRow("slot 2 free, slot 3 holds it") << holding(-1, 4) << 4 << 3;
        QTest::newRow("slot 2 free, slot 3 busy") << holding(-1, 1) << 4 << 2;
        // A cue of -1 gets no slot even though both are free; otherwise the -1 of an empty slot
        // could be taken for a match.
        QTest::newRow("no cue") << holding(-1, -1) << -1 << -1;
        km::WallSlots offButNamed = holding(-1, -1);
        offButNamed[3].cue = 4; // an off slot holds nothing
        QTest::newRow("an off slot naming it") << offButNamed << 4 << 2;
    }

    void cueSlot()
    {
        QFETCH(km::WallSlots, current);
        QFETCH(int, cue);
        QFETCH(int, expected);
        QCOMPARE(km::VideoPlan::cueSlotFor(current, cue), expected);
    }

    void keyAndFit_data()
    {
        QTest::addColumn<PlanCase>("plan");
        QTest::addColumn<km::WallSlots>("current");
        QTest::addColumn<int>("slot");
        QTest::addColumn<km::OverlayKey>("key");
        QTest::addColumn<km::FitMode>("fit");

        const km::OverlayKey alpha; // the picture's own alpha, (0, 255, 0), 0.25, 0.1
        km::OverlayKey green;
        green.mode = km::KeyMatte;
        green.colour = km::KeyColour {0, 255, 0};
        green.tolerance = 0.3;
        green.softness = 0.02;
        km::OverlayKey blue = green;
        blue.colour = km::KeyColour {0, 0, 255};
        blue.tolerance = 0.2;
        blue.softness = 0.1;

        PlanCase plan;
        km::VideoCue keyed = fileCue(0);
        // Key and fit are separate answers taken from the same cue. The rows expect Fill to come
        // out as FitCover and Stretch as FitStretch, while a cue that sets no fit gives
        // FitContain.
        keyed.key = validKey(0, 255, 0, 0.3, 0.02);
        keyed.fit.fit = km::PictureFit::Fill;
        km::VideoCue camera = cameraCue(1000);
        // This camera cue carries the same usable key as the file cue, so the plain alpha its row
        // expects is due to the source alone. Its fit still counts.
        camera.key = validKey(0, 255, 0, 0.3, 0.02);
        camera.fit.fit = km::PictureFit::Stretch;
        km::VideoCue badColour = fileCue(2000);
        badColour.key = validKey(0, 255, 0, 0.3, 0.02);
        badColour.key.colourValid = false;
        plan.cues = {keyed, camera, badColour};
        plan.video = songVideo(0, true);
        plan.video.key = validKey(0, 0, 255, 0.2, 0.1);
        plan.video.fit.fit = km::PictureFit::Stretch;

        // slotKey() and slotFit() take no time: they go by which slots are on in the wall they are
        // given, and by the cue number there. The same plan thus answers differently for songUp
        // and for an empty wall.
        km::WallSlots songUp {};
        songUp[1] = showing(-1, 0, 1, 1);
        QTest::newRow("keyed song video") << plan << songUp << 1 << blue << km::FitStretch;
        QTest::newRow("song video slot off") << plan << km::WallSlots {} << 1 << alpha << km::FitContain;
        PlanCase broken = plan;
        broken.videoFailed = true;
        QTest::newRow("failed song video") << broken << songUp << 1 << alpha << km::FitContain;
        QTest::newRow("keyed file cue on slot 2") << plan << holding(0, -1) << 2 << green << km::FitCover;
        QTest::newRow("keyed file cue on slot 3") << plan << holding(1, 0) << 3 << green << km::FitCover;
        QTest::newRow("camera cues are never keyed") << plan << holding(1, -1) << 2 << alpha << km::FitStretch;
        QTest::newRow("a key colour that did not read") << plan << holding(2, -1) << 2 << alpha << km::FitContain;
        QTest::newRow("cue outside the list") << plan << holding(7, -1) << 2 << alpha << km::FitContain;
        QTest::newRow("cue slot off") << plan << km::WallSlots {} << 3 << alpha << km::FitContain;
        // Cue 0, which has a key and a fit, is on both cue slots here, so an answer for slot 4
        // that looked at a cue would show up as green and FitCover.
        km::WallSlots everything = holding(0, 0);
        everything[4] = showing(-1, 0, 1, 5);
        QTest::newRow("the overlay slot is not the plan's") << plan << everything << 4 << alpha << km::FitContain;
    }

    void keyAndFit()
    {
        QFETCH(PlanCase, plan);
        QFETCH(km::WallSlots, current);
        QFETCH(int, slot);
        QFETCH(km::OverlayKey, key);
        QFETCH(km::FitMode, fit);
        const km::VideoPlan made = plan.make();
        const km::OverlayKey got = made.slotKey(current, slot);
        QVERIFY2(got == key, qPrintable(QStringLiteral("mode %1 colour %2,%3,%4 tolerance %5 softness %6")
                                            .arg(got.mode)
                                            .arg(got.colour.r)
                                            .arg(got.colour.g)
                                            .arg(got.colour.b)
                                            .arg(got.tolerance)
                                            .arg(got.softness)));
        QCOMPARE(made.slotFit(current, slot), fit);
    }

    void fades()
    {
        km::VideoPlan plan;
        QCOMPARE(plan.defaultFadeMs(), 400.0);
        QCOMPARE(plan.stopFadeMs(), 400.0);
        // A stop fade of 0 is a value of its own and means no fade, unlike a negative one, which
        // makes the stop fade follow the default again, as the 600 further down shows.
        plan.setStopFade(0);
        QCOMPARE(plan.stopFadeMs(), 0.0);
        plan.setStopFade(250);
        plan.setDefaultFade(-3);
        QCOMPARE(plan.defaultFadeMs(), 0.0);
        QCOMPARE(plan.stopFadeMs(), 250.0);
        plan.setDefaultFade(600);
        plan.setStopFade(-5);
        QCOMPARE(plan.stopFadeMs(), 600.0);

        km::VideoCue ownFades = fileCue(0);
        // A negative fade of the cue's own becomes 0 and does not fall back to the default of 600:
        // the flag says that a value was given. Index 2, past the end of the list, does get the
        // default.
        ownFades.fadeInMs = -20;
        ownFades.hasFadeInMs = true;
        ownFades.fadeOutMs = 150;
        ownFades.hasFadeOutMs = true;
        km::Song song;
        song.videoCues = {ownFades, fileCue(1000)};
        song.songVideo = songVideo(0, false);
        song.songVideo.fadeOutMs = 800;
        song.songVideo.hasFadeOutMs = true;
        // The fades were set before this call and must still hold after it, unlike the lengths and
        // failures that setSong() clears.
        plan.setSong(song, 5000);
        QCOMPARE(plan.cueFadeInMs(0), 0.0);
        QCOMPARE(plan.cueFadeOutMs(0), 150.0);
        QCOMPARE(plan.cueFadeInMs(1), 600.0);
        QCOMPARE(plan.cueFadeOutMs(1), 600.0);
        QCOMPARE(plan.cueFadeInMs(2), 600.0);
        QCOMPARE(plan.songVideoFadeInMs(), 600.0);
        QCOMPARE(plan.songVideoFadeOutMs(), 800.0);
        // The fades are the wall's, not the song's.
        QCOMPARE(plan.stopFadeMs(), 600.0);
    }

    void fadeLevel_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("level");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("up, at the start") << 0.0 << 1.0 << 400.0 << 0.0 << 0.0;
        QTest::newRow("up, a quarter in") << 0.0 << 1.0 << 400.0 << 100.0 << 0.25;
        QTest::newRow("up, at the end") << 0.0 << 1.0 << 400.0 << 400.0 << 1.0;
        QTest::newRow("up, long after") << 0.0 << 1.0 << 400.0 << 9000.0 << 1.0;
        QTest::newRow("down from part way, 300 of 1200") << 0.8 << 0.0 << 1200.0 << 300.0 << 0.6; // 0.8 - 0.8 * 0.25
        QTest::newRow("between two levels") << 0.2 << 0.6 << 200.0 << 150.0 << 0.5;            // 0.2 + 0.4 * 0.75
        QTest::newRow("before it began") << 0.3 << 1.0 << 400.0 << -50.0 << 0.3;
        // The length is looked at before the elapsed time: without a positive length the fade is
        // over at once and gives the target level, even at elapsed 0. A length that is not a
        // number is treated the same way, whereas an elapsed time that is not a number leaves the
        // level where it began.
        QTest::newRow("no length") << 0.3 << 0.9 << 0.0 << 0.0 << 0.9;
        QTest::newRow("negative length") << 0.3 << 0.9 << -10.0 << 5.0 << 0.9;
        QTest::newRow("length not a number") << 0.3 << 0.9 << nan << 5.0 << 0.9;
        QTest::newRow("elapsed not a number") << 0.3 << 0.9 << 400.0 << nan << 0.3;
        QTest::newRow("to the same level") << 0.5 << 0.5 << 400.0 << 200.0 << 0.5;
    }

    void fadeLevel()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, duration);
        QFETCH(double, elapsed);
        QFETCH(double, level);
        QVERIFY2(qAbs(km::fadeLevel(from, to, duration, elapsed) - level) < 1e-12,
                 qPrintable(QString::number(km::fadeLevel(from, to, duration, elapsed))));
    }

    // Where a clip on the show clock should be and how far a picture is from it. The clock was
    // anchored at 1 s into the clip 0.5 s before "now" (10 s on the steady clock).
    void clipClock_data()
    {
        QTest::addColumn<bool>("keeps");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("loop");
        QTest::addColumn<double>("lengthMs");
        QTest::addColumn<double>("positionMs");
        QTest::addColumn<double>("expectedMs");
        QTest::addColumn<double>("driftMs"); // NaN: nothing to hold the clip to
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Drift is position minus expected position, so negative means behind: 1400 - 1500 = -100.
        // An unknown length of -1 does not prevent the comparison as long as the clip does not
        // loop.
        QTest::newRow("running, length unknown") << true << false << false << -1.0 << 1400.0 << 1500.0 << -100.0;
        QTest::newRow("running, in step") << true << false << false << 4000.0 << 1500.0 << 1500.0 << 0.0;
        QTest::newRow("paused holds the anchor") << true << true << false << 4000.0 << 1700.0 << 1000.0 << 700.0;
        QTest::newRow("no clock") << false << false << false << 4000.0 << 1500.0 << -1.0 << nan;
        // The expected position is not cut off at the clip's end: it stays 1500 for a clip of 1200
        // ms. There is no frame there to compare with, so the drift is NaN and not -400.
        QTest::newRow("past the end of a clip that holds") << true << false << false << 1200.0 << 1100.0 << 1500.0 << nan;
        // 1500 in a 1200 ms loop is 300; a picture still at 1150 is 350 ms behind, across the turn.
        QTest::newRow("loop, behind across the turn") << true << false << true << 1200.0 << 1150.0 << 300.0 << -350.0;
        // Expected 100 in a 1400 ms loop (1500 - 1400): a picture at 1390 is 110 ms behind.
        QTest::newRow("loop, the shorter way round") << true << false << true << 1400.0 << 1390.0 << 100.0 << -110.0;
        // The plain difference is kept when it is the shorter way: 160 - 100 = 60 is less than
        // half of 1400. The row above starts from 1390 - 100 = 1290, more than half, and takes off
        // one turn to get -110.
        QTest::newRow("loop, ahead") << true << false << true << 1400.0 << 160.0 << 100.0 << 60.0;
        QTest::newRow("position not a number") << true << false << false << 4000.0 << nan << 1500.0 << nan;
    }

    void clipClock()
    {
        QFETCH(bool, keeps);
        QFETCH(bool, paused);
        QFETCH(bool, loop);
        QFETCH(double, lengthMs);
        QFETCH(double, positionMs);
        QFETCH(double, expectedMs);
        QFETCH(double, driftMs);
        const std::int64_t now = 10'000'000'000;
        // The steady clock counts nanoseconds while clip positions are in milliseconds:
        // 500'000'000 ns after the anchor at 1000 ms gives 1500 ms, or 1000 when paused.
        km::ClipClock clock {keeps, 1000, now - 500'000'000, paused, loop};
        QCOMPARE(clock.expectedMs(now, lengthMs), expectedMs);
        const double drift = clock.driftMs(positionMs, now, lengthMs);
        // NaN does not equal even itself, so the rows without a drift are checked with isnan();
        // the tolerance check in the other branch would fail for them.
        if (std::isnan(driftMs))
            QVERIFY2(std::isnan(drift), qPrintable(QString::number(drift)));
        else
            QVERIFY2(qAbs(drift - driftMs) < 1e-9, qPrintable(QString::number(drift)));
    }

    // A clip found behind its running clock (a slow load, a stall) is brought back by pace alone
    // within three looks (0.75 s) and never runs past the clock by more than the bound. Each
    // look, 250 ms apart, sets the pace; over the next 250 ms a pace p makes up (p - 1) * 250 ms.
    // Worked for 250 ms behind: 1.625 makes up 156 ms (94 left), 1.234 makes up 59 (35 left),
    // 1.088 makes up 22 (13 left), 1.033 makes up 8 (5 left, in step). A quarter faster at most
    // would leave 188, 141 and 105 ms after the same three looks; keeping 1.088 once within the
    // bound would carry it 9 ms and then 31 ms past the clock.
    void clipCatchesUp_data()
    {
        QTest::addColumn<double>("behindMs");
        for (const double behind : {30.0, 100.0, 200.0, 250.0, 299.0})
            QTest::addRow("%g ms behind", behind) << behind;
    }

    void clipCatchesUp()
    {
        QFETCH(double, behindMs);
        constexpr double kLookMs = 250;
        constexpr double kBoundMs = 20; // what an eye does not see against the lights
        // The clip is simulated, not played: drift is its distance from the clock and pace is
        // carried from look to look, since clipStepFor() is told the pace now in force.
        double drift = -behindMs;
        double pace = 1;
        QString trail = QString::number(drift);
        for (int look = 1; look <= 8; ++look) {
            const km::ClipStep step = km::clipStepFor(drift, false, pace);
            // Another kind of step would bring the clip back by something other than its speed,
            // which these rows do not allow. On Leave the pace in force stays, so the clip goes on
            // gaining or losing at that rate until a later look changes it.
            QVERIFY2(step.kind == km::ClipStep::Kind::Pace || step.kind == km::ClipStep::Kind::Leave, qPrintable(trail));
            if (step.kind == km::ClipStep::Kind::Pace)
                pace = step.pace;
            drift += (pace - 1) * kLookMs;
            trail += QStringLiteral(" %1").arg(drift, 0, 'f', 1);
            QVERIFY2(drift <= kBoundMs, qPrintable(QStringLiteral("past the clock: ") + trail));
            // The clip must be within the bound from the third look on and stay there through the
            // eighth, so a pace that is left on too long shows up as a later overshoot and not
            // only at the moment of catching up.
            if (look >= 3)
                QVERIFY2(std::abs(drift) <= kBoundMs, qPrintable(QStringLiteral("still out after %1 looks: ").arg(look) + trail));
        }
    }

    // A new song forgets what the wall learnt of the last one.
    void newSongForgets()
    {
        km::Song first;
        first.videoCues = {fileCue(0), fileCue(1000)};
        first.songVideo = songVideo(0, true);
        km::VideoPlan plan;
        QCOMPARE(plan.songEndMs(), 0.0);
        plan.setSong(first, 20000);
        QCOMPARE(plan.songEndMs(), 20000.0);
        QCOMPARE(plan.cueLengthMs(0), -1.0);
        // Lengths of 0 or less and an index past the two cues are ignored without a trace, so cue
        // 0 still reads -1, its value for "not reported". Only the 800 that follows is kept.
        plan.setCueLength(0, 0);
        plan.setCueLength(0, -4);
        plan.setCueLength(2, 500);
        QCOMPARE(plan.cueLengthMs(0), -1.0);
        plan.setCueLength(0, 800);
        QCOMPARE(plan.cueLengthMs(0), 800.0);
        plan.setSongVideoLength(0);
        QCOMPARE(plan.songVideoLengthMs(), -1.0);
        plan.setSongVideoLength(3000);
        plan.markCueFailed(1);
        // Marks outside the list are dropped, not remembered: asking for cue 9 afterwards must
        // still give false.
        plan.markCueFailed(9);
        plan.markCueFailed(-1);
        plan.markSongVideoFailed();
        QVERIFY(plan.cueFailed(1));
        QVERIFY(!plan.cueFailed(0));
        QVERIFY(!plan.cueFailed(9));
        // The song end of 20000 is set and the video loops, but a failed video has no end to give
        // and the answer is infinity.
        QCOMPARE(plan.songVideoEndMs(), kForever);

        km::Song second;
        // Three cues, where the first song had two, so that cue 1 exists in both songs and its old
        // failure mark could carry over if the marks were not cleared.
        second.videoCues = {fileCue(0), fileCue(1000), fileCue(2000)};
        plan.setSong(second, kForever);
        QCOMPARE(plan.cues().size(), 3);
        QCOMPARE(plan.cueLengthMs(0), -1.0);
        QVERIFY(!plan.cueFailed(1));
        QVERIFY(!plan.songVideoFailed());
        QCOMPARE(plan.songVideoLengthMs(), -1.0);
        QVERIFY(!plan.songVideo().present);

        // Replaces only the cue list: the song end set just before must stay and not return to the
        // 0 of a new plan.
        plan.setCues({fileCue(0)});
        QCOMPARE(plan.songEndMs(), kForever);
    }
};

// The class is declared in a .cpp file, so its meta-object code has to be included here, after the
// class. Qt Test finds the test slots and their _data partners by name through that code.
KM_TEST(TestVideoPlan, "tst_videoplan")
#include "tst_videoplan.moc"
