/*
 * Checks how a song's cue list becomes a timeline: the length each cue gets, where the whole ends,
 * and which fired cues still count at a moment t. songOf turns short rows of numbers into a
 * km::Song, CueTimeline::build makes the timeline from it, and the tests read either its fields or
 * its answers for a list of fired cues. A test with a _data partner runs once per row and fetches
 * its columns by name. No state is shared, since each test builds its own song and timeline.
 */
#include "kmtest.h"

#include "engine/cuetimeline.h"

#include <QTest>

namespace {

// (time, duration, move time) per cue, in song order.
struct CueTimes {
    double timeMs;
    double durationMs;
    double moveTimeMs;
};

// The lookId comes from the list size before the append, so the first cue is look-0 and the second
// look-1. Tests use it to tell which source cue an entry came from.
km::Song songOf(const QList<CueTimes> &times)
{
    km::Song song;
    for (const CueTimes &t : times) {
        km::Cue cue;
        cue.timeMs = t.timeMs;
        cue.durationMs = t.durationMs;
        cue.moveTimeMs = t.moveTimeMs;
        cue.lookId = QStringLiteral("look-%1").arg(song.cues.size());
        cue.fadeInMs = 100;
        song.cues.append(cue);
    }
    return song;
}

// Length given to a last cue without a duration of its own: 24 * 60 * 60 * 1000 ms.
const double kHold = 86400000.0;

} // namespace

// Lets Qt carry the type in a test column. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace above.
Q_DECLARE_METATYPE(CueTimes)
Q_DECLARE_METATYPE(km::FiredCue)

class TestCueTimeline : public QObject {
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void keepsEverythingButDuration();
    void firedCues_data();
    void firedCues();
    void firedCueBoundaries_data();
    void firedCueBoundaries();
    void ofFiredCues();
};

void TestCueTimeline::build_data()
{
    QTest::addColumn<QList<CueTimes>>("cues");
    QTest::addColumn<QList<double>>("durations");
    QTest::addColumn<double>("endMs");
    QTest::addColumn<bool>("openEnded");
    QTest::addColumn<double>("maxMoveTimeMs");

    QTest::newRow("no cues") << QList<CueTimes>{} << QList<double>{} << 0.0 << false << 0.0;
    QTest::newRow("one cue holds a day") << QList<CueTimes>{{1000, 0, 0}} << QList<double>{kHold} << 1000 + kHold << true << 0.0;
    // The first cue gets 4000 - 0 = 4000. The second keeps its own 2000, even though that leaves a
    // gap before 10000. The last has no next cue and holds, which makes the timeline open-ended.
    QTest::newRow("gaps fill to the next cue")
        << QList<CueTimes>{{0, 0, 0}, {4000, 2000, 0}, {10000, 0, 0}} << QList<double>{4000, 2000, kHold}
        << 10000 + kHold << true << 0.0;
    // The gap is 3000 - 5000 = -2000, held at 0. The end is the largest time plus duration,
    // max(5000 + 0, 3000 + 1000) = 5000, and here that is not the last cue's.
    QTest::newRow("next in the list, not in time")
        << QList<CueTimes>{{5000, 0, 0}, {3000, 1000, 0}} << QList<double>{0, 1000} << 5000.0 << false << 0.0;
    QTest::newRow("own duration on the last cue")
        << QList<CueTimes>{{0, 0, 0}, {2000, 5000, 0}} << QList<double>{2000, 5000} << 7000.0 << false << 0.0;
    QTest::newRow("negative duration counts as none")
        << QList<CueTimes>{{0, -50, 0}, {1500, 10, 0}} << QList<double>{1500, 10} << 1510.0 << false << 0.0;
    QTest::newRow("negative times leave the end at 0")
        << QList<CueTimes>{{-9000, 0, 0}, {-6000, 1000, 0}} << QList<double>{3000, 1000} << 0.0 << false << 0.0;
    QTest::newRow("largest move time")
        << QList<CueTimes>{{0, 100, 250}, {100, 100, 900}, {200, 100, 40}} << QList<double>{100, 100, 100} << 300.0 << false
        << 900.0;
    QTest::newRow("negative move times leave 0")
        << QList<CueTimes>{{0, 100, -5}} << QList<double>{100} << 100.0 << false << 0.0;
}

void TestCueTimeline::build()
{
    QFETCH(QList<CueTimes>, cues);
    QFETCH(QList<double>, durations);
    QFETCH(double, endMs);
    QFETCH(bool, openEnded);
    QFETCH(double, maxMoveTimeMs);

    const km::CueTimeline timeline = km::CueTimeline::build(songOf(cues));
    QList<double> got;
    for (const km::Cue &cue : timeline.entries)
        got.append(cue.durationMs);
    // Comparing whole lists also catches a missing or extra entry.
    QCOMPARE(got, durations);
    QCOMPARE(timeline.endMs, endMs);
    QCOMPARE(timeline.openEnded, openEnded);
    QCOMPARE(timeline.maxMoveTimeMs, maxMoveTimeMs);
}

void TestCueTimeline::keepsEverythingButDuration()
{
    km::Song song = songOf({{3000, 0, 0}, {1000, 0, 0}});
    // Only the first cue gets an effect and a fade-out, so finding them in entries[0] shows that
    // they stayed with their cue.
    song.cues[0].effect.present = true;
    song.cues[0].effect.preset = QStringLiteral("pulse");
    song.cues[0].fadeOutMs = 700;
    const km::CueTimeline timeline = km::CueTimeline::build(song);
    QCOMPARE(timeline.entries.size(), 2);
    // Never sorted: the song's order stays.
    QCOMPARE(timeline.entries[0].timeMs, 3000.0);
    QCOMPARE(timeline.entries[1].timeMs, 1000.0);
    QCOMPARE(timeline.entries[0].lookId, QStringLiteral("look-0"));
    QCOMPARE(timeline.entries[0].effect.preset, QStringLiteral("pulse"));
    QCOMPARE(timeline.entries[0].fadeOutMs, 700.0);
    QCOMPARE(timeline.entries[0].fadeInMs, 100.0);
    QCOMPARE(song.cues[0].durationMs, 0.0); // the song itself is untouched
}

void TestCueTimeline::firedCues_data()
{
    // Entries: durations 2000, 5000 and a held last cue; largest move time 500.
    QTest::addColumn<QList<km::FiredCue>>("fired");
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("running");
    QTest::addColumn<QList<km::FiredCue>>("live");

    // Each pair is an entry index and the time of firing. With three entries, -1 and 3 lie just
    // outside the valid 0 to 2. Cue a ends at 10000 + 2000 = 12000, b at 9000 + 5000 = 14000.
    const km::FiredCue a{0, 10000}, b{1, 9000}, held{2, 0}, before{-1, 10000}, past{3, 10000};
    QTest::newRow("none") << QList<km::FiredCue>{} << 0.0 << 0 << QList<km::FiredCue>{};
    QTest::newRow("all lit") << QList<km::FiredCue>{a, b, held} << 11000.0 << 3 << QList<km::FiredCue>{a, b, held};
    QTest::newRow("invalid indexes are dropped")
        << QList<km::FiredCue>{before, a, past} << 11000.0 << 1 << QList<km::FiredCue>{a};
    // At 12200 a has ended but stays live until 12000 + 500 = 12500, while b still runs. The live
    // list keeps the order of the input.
    QTest::newRow("moving after its end") << QList<km::FiredCue>{b, a} << 12200.0 << 1 << QList<km::FiredCue>{b, a};
    QTest::newRow("gone") << QList<km::FiredCue>{a, b} << 14500.0 << 0 << QList<km::FiredCue>{};
    QTest::newRow("fired twice counts twice")
        << QList<km::FiredCue>{a, a, km::FiredCue{0, 11000}} << 12100.0 << 1
        << QList<km::FiredCue>{a, a, km::FiredCue{0, 11000}};
}

void TestCueTimeline::firedCues()
{
    QFETCH(QList<km::FiredCue>, fired);
    QFETCH(double, t);
    QFETCH(int, running);
    QFETCH(QList<km::FiredCue>, live);
    const km::CueTimeline timeline = km::CueTimeline::build(songOf({{0, 2000, 500}, {1000, 5000, 0}, {9000, 0, 0}}));
    QCOMPARE(timeline.runningCount(fired, t), running);
    QCOMPARE(timeline.liveFiredCues(fired, t), live);
}

void TestCueTimeline::firedCueBoundaries_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("live");
    // There is no lower limit: 9000 lies before the firing at 10000 and the cue still counts as
    // running. The upper limits are exclusive, so 12000 is no longer running and 12500 no longer
    // live.
    QTest::newRow("before firing") << 9000.0 << true << true;
    QTest::newRow("just before the end") << 11999.999 << true << true;
    QTest::newRow("at the end") << 12000.0 << false << true;
    QTest::newRow("just before the move ends") << 12499.999 << false << true;
    QTest::newRow("at the move end") << 12500.0 << false << false;
}

void TestCueTimeline::firedCueBoundaries()
{
    QFETCH(double, t);
    QFETCH(bool, running);
    QFETCH(bool, live);
    // d = 2000 and a largest move time of 500, fired at 10,000.
    const km::CueTimeline timeline = km::CueTimeline::build(songOf({{0, 2000, 0}, {50, 10, 500}}));
    // The 500 belongs to the second cue and only the first is fired, so staying live up to 12500
    // shows that the timeline's largest move time is used, not the cue's own.
    const km::FiredCue fired{0, 10000};
    QCOMPARE(timeline.isRunning(fired, t), running);
    QCOMPARE(timeline.runningCount({fired}, t), running ? 1 : 0);
    QCOMPARE(timeline.liveFiredCues({fired}, t).size(), live ? 1 : 0);
}

void TestCueTimeline::ofFiredCues()
{
    const km::CueTimeline timeline = km::CueTimeline::build(songOf({{0, 2000, 300}, {1000, 0, 0}}));
    // Each valid firing yields its entry with the firing time in place of the song time, so entry
    // 1 comes out at 500 and again at 8000. Indexes -1 and 2 are skipped, as there are two
    // entries.
    const QList<km::Cue> cues = timeline.ofFiredCues({{1, 500}, {-1, 0}, {0, 7000}, {2, 1}, {1, 8000}});
    QCOMPARE(cues.size(), 3);
    QCOMPARE(cues[0].timeMs, 500.0);
    QCOMPARE(cues[0].durationMs, kHold);
    QCOMPARE(cues[0].lookId, QStringLiteral("look-1"));
    QCOMPARE(cues[1].timeMs, 7000.0);
    QCOMPARE(cues[1].durationMs, 2000.0);
    QCOMPARE(cues[1].moveTimeMs, 300.0);
    QCOMPARE(cues[1].fadeInMs, 100.0);
    QCOMPARE(cues[2].timeMs, 8000.0);
    QCOMPARE(cues[2].lookId, QStringLiteral("look-1"));
    QVERIFY(timeline.ofFiredCues({}).isEmpty());
}

KM_TEST(TestCueTimeline, "tst_cuetimeline")
#include "tst_cuetimeline.moc"
