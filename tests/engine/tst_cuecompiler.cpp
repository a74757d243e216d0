/*
 * Pins what the cue compiler puts on each slot at a given moment. Small tests build a rig,
 * profiles, looks and cues by hand, compile them at one time and compare the slots as text of the
 * form "universe.channel=value". They go from the parts to the whole: the level of a single cue,
 * the place of each fixture in a look, the merging of live cues, effects, odd input and the
 * timeline. The demo rows then pin whole songs from a show bundle on disk, where fades, moves and
 * effects overlap.
 */
#include "kmtest.h"

#include "cuetestrig.h"
#include "engine/cuecompiler.h"
#include "engine/cueplan.h"
#include "engine/cuetimeline.h"
#include "show/json.h"
#include "show/show.h"
#include "testfiles.h"

#include <QFile>
#include <QTest>

#include <climits>
#include <limits>
#include <cmath>

using namespace km::test;

namespace {

// The curve used wherever a test is not about curves; a level is then simply the elapsed part of
// the fade.
const QString kLinear = QStringLiteral("linear");

// A dimmer and a 16-bit mover sharing the group "all".
struct SmallRig {
    // The rig and the profile index go to the compiler together: each fixture names its profile by
    // id and the index resolves it.
    km::Rig rig;
    km::ProfileIndex profiles;

    SmallRig()
    {
        // The address gives a fixture's first slot and the profile's channel order gives the rest,
        // so dim1 takes 1.1 and the mover takes 1.11 for pan, 1.12 for tilt and 1.13 for dim.
        rig.fixtures = {makeFixture("dim1", "dimmer", 1, 1, {"all"}), makeFixture("mover", "mover", 1, 11, {"all"})};
        profiles = indexProfiles({makeProfile("dimmer", {"dim"}), makeProfile("mover", {"pan", "tilt", "dim"})});
    }
};

// Both fixtures get the same white state, but the aim is stored under the mover's id. Tilt is the
// same 0.5 in each look, which gives 128, so in the expected strings just pan tells which look is
// aiming the mover: 0.25 gives 64, 0.5 gives 128 and 0.75 gives 191.
km::Look allLook(const QString &id, double intensity, double pan)
{
    km::Look look = makeLook(id, {{"all", makeState("#ffffff", intensity)}});
    aimPan(look, "mover", pan, 0.5);
    return look;
}

// Reads and parses the demo bundle afresh on each call. If the file can't be opened the result is
// an empty show, which demo() reports through its check that the show has songs.
km::Show demoShow()
{
    QFile file(sourceDir() + "/demo/Demo Night at The Anchor/bundle.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString error;
    return km::parseShow(km::parseJson(file.readAll(), &error));
}

} // namespace

// The class has no members to carry state from one test to the next. Each test builds its own
// input, except that demo() keeps one parsed show and its indexes for all of its rows.
class TestCueCompiler : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot whose name ends in _data first, then runs the slot of the same name
    // once for each row it added, so the two names must stay in step.
    void level_data();
    void level();
    void placing_data();
    void placing();
    void laterStateWins();
    void merge_data();
    void merge();
    void effectRouting_data();
    void effectRouting();
    void skipped();
    void changedInputsTakeEffect();
    void sameIdsTravelFromTheirOwnHomes();
    void nonFiniteEffectNumbers();
    void slotsPastTheFrame();
    void timelineOverload();
    void demo_data();
    void demo();
    void demoFiredCues();
};

// The times are absolute and level() fixes the cue's start at 1000 ms, so a row with t 1750 looks
// 750 ms into the cue.
void TestCueCompiler::level_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("fadeIn");
    QTest::addColumn<double>("fadeOut");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<double>("expected");

    // Nothing of the fade has elapsed at the start itself, so the level is 0 although the cue is
    // already running.
    QTest::newRow("start with fade in") << 1000.0 << 5000.0 << 1000.0 << 0.0 << kLinear << 0.0;
    // A fade of zero length is no fade: the cue stands at 1 from its first moment, with no
    // division by the length.
    QTest::newRow("start without fade in") << 1000.0 << 5000.0 << 0.0 << 0.0 << kLinear << 1.0;
    // The end is exclusive. 1000 + 5000 = 6000 is already dark, so a cue that starts at 6000
    // doesn't share that moment with this one.
    QTest::newRow("end") << 6000.0 << 5000.0 << 0.0 << 0.0 << kLinear << 0.0;
    QTest::newRow("before start") << 999.0 << 5000.0 << 0.0 << 0.0 << kLinear << 0.0;
    QTest::newRow("no duration") << 1000.0 << 0.0 << 0.0 << 0.0 << kLinear << 0.0;
    // The cue runs from 1000 to 2500 and both fades cover 1750: 750 of 1000 ms have gone in and
    // 750 of 1000 ms remain. The two are not multiplied, which would give 0.5625.
    QTest::newRow("fade in wins the overlap") << 1750.0 << 1500.0 << 1000.0 << 1000.0 << kLinear << 0.75;
    // The fade out is counted back from the end: 6000 - 5750 leaves 250 of 1000 ms, hence 0.25.
    QTest::newRow("fade out") << 5750.0 << 5000.0 << 0.0 << 1000.0 << kLinear << 0.25;
    QTest::newRow("full between") << 3000.0 << 5000.0 << 1000.0 << 1000.0 << kLinear << 1.0;
    // Half way through the fade the level is the square root of one half, about 0.707, where the
    // linear curve gives 0.5.
    QTest::newRow("equal power") << 1500.0 << 5000.0 << 1000.0 << 0.0 << "equal_power" << std::sqrt(0.5);
    // Curve names are compared with their case, and a name that isn't known falls back to linear
    // instead of failing.
    QTest::newRow("other curve is linear") << 1500.0 << 5000.0 << 1000.0 << 0.0 << "Equal_Power" << 0.5;
    // Two seconds in, the 1 s fade is over. The curve shapes the fades and leaves the full level
    // at exactly 1.
    QTest::newRow("equal power not on full") << 3000.0 << 5000.0 << 1000.0 << 0.0 << "equal_power" << 1.0;
}

void TestCueCompiler::level()
{
    QFETCH(double, t);
    QFETCH(double, duration);
    QFETCH(double, fadeIn);
    QFETCH(double, fadeOut);
    QFETCH(QString, curve);
    QFETCH(double, expected);
    // The tolerance leaves room for floating-point error in the divisions and the square root, but
    // not for a different formula.
    QVERIFY(std::abs(km::cueLevel(t, 1000, duration, fadeIn, fadeOut, curve) - expected) < 1e-12);
}

// Each row gives the fixtures in rig order with their x and profile. The expected indexes are in
// the same rig order, and count is the number of heads in the whole group, which each fixture's
// program must report alike.
void TestCueCompiler::placing_data()
{
    QTest::addColumn<QList<double>>("xs");
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<int>("count");

    // Sorted by x, the order is the second fixture, the fourth, the third and the first. The two
    // at 0.1 tie and keep their rig order, so they get 0 and 1.
    QTest::newRow("by stage cell, rig order within a cell")
        << QList<double>{0.9, 0.1, 0.5, 0.1} << QStringList{"one", "one", "one", "one"} << QList<int>{3, 0, 2, 1} << 4;
    // An index counts heads, not fixtures. The three-headed fixture takes 0, 1 and 2, so the next
    // one starts at 3 and the count is 4 for two fixtures.
    QTest::newRow("heads") << QList<double>{0.2, 0.6} << QStringList{"three", "one"} << QList<int>{0, 3} << 4;
    // A fixture whose profile isn't in the index still holds a place of one head, so the
    // three-headed one after it starts at 1 and the count is 1 + 3.
    QTest::newRow("missing profile counts one head")
        << QList<double>{0.2, 0.6} << QStringList{"missing", "three"} << QList<int>{0, 1} << 4;
    // 0.125 goes to the cell 12 (halves to even), the cell of 0.115; 0.105 to 10.
    QTest::newRow("cells round half to even")
        << QList<double>{0.125, 0.115, 0.105} << QStringList{"one", "one", "one"} << QList<int>{1, 2, 0} << 3;
}

void TestCueCompiler::placing()
{
    QFETCH(QList<double>, xs);
    QFETCH(QStringList, profiles);
    km::Rig rig;
    // The addresses lie 20 apart, far enough that the three-channel profile can't overlap its
    // neighbour.
    for (int i = 0; i < xs.size(); ++i)
        rig.fixtures.append(makeFixture(QString("f%1").arg(i), profiles[i], 1, 1 + 20 * i, {"g"}, xs[i], 0.3));
    // The profile id "missing" from the rows is left out on purpose, so that its lookup finds
    // nothing.
    const km::ProfileIndex index = indexProfiles(
        {makeProfile("one", {"dim"}), makeProfile("three", {"dim", "dim", "dim"}, {{0}, {1}, {2}})});
    // The programs point into this look rather than hold copies of its states, so it has to
    // outlive the table and stay unchanged while the table is in use.
    const km::Look look = makeLook("l", {{"g", makeState("#ffffff")}});
    const QHash<QString, km::CueProgram> table = km::prepareCuePrograms(look, rig, index);
    QCOMPARE(table.size(), xs.size());
    QList<int> indexes;
    for (int i = 0; i < xs.size(); ++i) {
        const km::CueProgram program = table.value(QString("f%1").arg(i));
        QTEST(program.count, "count");
        // Compares addresses, not contents. It relies on look being const: on a list that isn't
        // const, operator[] may detach shared data and hand back another address.
        QCOMPARE(program.state, &look.states[0].state);
        QCOMPARE(program.heads, profiles[i] == u"three" ? 3 : 1);
        // The indexes are gathered first and compared as one list, so a failure is judged against
        // the whole order of the row.
        indexes.append(program.index);
    }
    QTEST(indexes, "indexes");
}

// The last state of the look that reaches a fixture decides its state, place and count;
// fixtures that share an id share one program, as a table keyed by the id has it.
void TestCueCompiler::laterStateWins()
{
    km::Rig rig;
    // Five fixtures but four ids: the second a1 is in group C, which the look doesn't name, and it
    // gets its values through the shared id alone. Fixture f is in both A and B, so both states
    // reach it.
    rig.fixtures = {makeFixture("a1", "one", 1, 1, {"A"}, 0.1), makeFixture("f", "one", 1, 2, {"A", "B"}, 0.9),
                    makeFixture("b1", "one", 1, 3, {"B"}, 0.1), makeFixture("b2", "one", 1, 4, {"B"}, 0.2),
                    makeFixture("a1", "one", 1, 5, {"C"}, 0.5)};
    const km::ProfileIndex index = indexProfiles({makeProfile("one", {"dim"})});
    const km::Look look = makeLook("l", {{"A", makeState("#ff0000")}, {"B", makeState("#00ff00")}});
    const auto table = km::prepareCuePrograms(look, rig, index);
    // One entry for each of a1, f, b1 and b2; the second a1 adds none.
    QCOMPARE(table.size(), 4);
    QCOMPARE(table.value("f").state, &look.states[1].state);
    // Within state B the order by x is b1 at 0.1, b2 at 0.2 and f at 0.9, which puts f at 2 of 3.
    // Its place in A is overwritten along with A's state.
    QCOMPARE(table.value("f").index, 2);
    QCOMPARE(table.value("f").count, 3);
    QCOMPARE(table.value("a1").index, 0);
    // Fixture f still counts among the heads of A, although B decides its program in the end. The
    // place of a1 in its group therefore doesn't depend on what later states do.
    QCOMPARE(table.value("a1").count, 2);

    // Both fixtures with the id a1 render with group A's program.
    const km::LookIndex looks = indexLooks({look});
    const km::ChannelValues values = km::compileCues(QList<km::Cue>{makeCue("l", 0, 1000)}, looks, rig, index, 10, kLinear);
    QCOMPARE(valuesText(values), QString("1.1=255 1.2=255 1.3=255 1.4=255 1.5=255"));
}

// A slot such as a dimmer takes the highest value of the live cues. Pan and tilt can't be mixed
// that way, so they follow the cue that started last. The rows vary the start times and the list
// order separately to keep the two rules apart.
void TestCueCompiler::merge_data()
{
    QTest::addColumn<QList<km::Cue>>("cues");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("expected");

    // Looks: "full" intensity 1 pan 0.25, "half" intensity 0.5 pan 0.75, "low" intensity 0.2
    // pan 0.5. The mover's slots: 11 pan, 12 tilt, 13 dim.
    QTest::newRow("one cue") << QList<km::Cue>{makeCue("full", 0, 10000)} << 1000.0
                             << "1.1=255 1.11=64 1.12=128 1.13=255";
    // The cue ends at the very moment asked for. The result has no slots at all, which is not the
    // same as slots at 0.
    QTest::newRow("nothing live") << QList<km::Cue>{makeCue("full", 0, 1000)} << 1000.0 << "";
    // B fades in at 0.3: dimmers take the higher value, pan and tilt B's.
    QTest::newRow("latest start holds, highest fades")
        << QList<km::Cue>{makeCue("full", 0, 100000), makeCue("half", 5000, 10000, 1000)} << 5300.0
        << "1.1=255 1.11=191 1.12=128 1.13=255";
    // The same cues in the other order give the same values: the start time decides who holds pan,
    // not the place in the list.
    QTest::newRow("later start is not first in the list")
        << QList<km::Cue>{makeCue("half", 5000, 10000, 1000), makeCue("full", 0, 100000)} << 5300.0
        << "1.1=255 1.11=191 1.12=128 1.13=255";
    // Here the later cue is also the brighter: 0.5 gives 128 against 51 from 0.2. With the row
    // above, where the earlier cue is the brighter, this shows that brightness follows the value
    // and not the start.
    QTest::newRow("highest across cues")
        << QList<km::Cue>{makeCue("low", 0, 100000), makeCue("half", 5000, 10000)} << 6000.0
        << "1.1=128 1.11=191 1.12=128 1.13=128";
    // At 5000 "full" has 1000 of its 2000 ms fade out left and gives 255 / 2, rounded to 128.
    // "half" is half way in and gives about 64. The sum would be about 192, but the higher one
    // stands. Pan is at 191 already, as the incoming cue takes it whole however low its level.
    QTest::newRow("crossfade takes the higher")
        << QList<km::Cue>{makeCue("full", 0, 6000, 0, 2000), makeCue("half", 4000, 10000, 2000)} << 5000.0
        << "1.1=128 1.11=191 1.12=128 1.13=128";
    // Both cues start at 0, so the list order breaks the tie for pan: "low" comes later and gives
    // 128. The dimmers are not touched by the tie and keep the 128 of "half".
    QTest::newRow("equal starts: later entry")
        << QList<km::Cue>{makeCue("half", 0, 10000), makeCue("low", 0, 10000)} << 100.0
        << "1.1=128 1.11=128 1.12=128 1.13=128";
    // With the order turned round "half" holds pan, at 191, and the dimmers stay as they were.
    QTest::newRow("equal starts, other order")
        << QList<km::Cue>{makeCue("low", 0, 10000), makeCue("half", 0, 10000)} << 100.0
        << "1.1=128 1.11=191 1.12=128 1.13=128";
    // A cue whose look isn't in the index is passed over, and the cues beside it still render: 0.2
    // of 255 is 51.
    QTest::newRow("missing look contributes nothing")
        << QList<km::Cue>{makeCue("nowhere", 0, 10000), makeCue("low", 0, 10000)} << 100.0
        << "1.1=51 1.11=128 1.12=128 1.13=51";
    // At level 0 a cue writes nothing, not even pan and tilt, so a cue that is about to fade in
    // doesn't take the mover from another one before it has any level.
    QTest::newRow("fade in at its start renders nothing")
        << QList<km::Cue>{makeCue("full", 1000, 10000, 500)} << 1000.0 << "";
}

void TestCueCompiler::merge()
{
    QFETCH(QList<km::Cue>, cues);
    QFETCH(double, t);
    const SmallRig small;
    // The index holds all three looks whichever of them a row uses; "nowhere" is the id that has
    // none.
    const km::LookIndex looks = indexLooks({allLook("full", 1, 0.25), allLook("half", 0.5, 0.75), allLook("low", 0.2, 0.5)});
    const km::ChannelValues values = km::compileCues(cues, looks, small.rig, small.profiles, t, kLinear);
    QTEST(valuesText(values), "expected");
}

// A cue has two effect fields. These rows fix which of them drives the head and which the colours,
// for presets of either kind in either field. The slots are 1 for pan, 2 for tilt and 3 to 5 for
// red, green and blue.
void TestCueCompiler::effectRouting_data()
{
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("moveEffect");
    QTest::addColumn<QString>("expected");

    // At 125 ms into the cue a circle (period 500) has the head at pan 1 and tilt at rest; a
    // fan_out over a single head leaves pan at rest; a police flip has swapped to blue.
    QTest::newRow("none") << "" << "" << "1.1=128 1.2=89 1.3=255 1.4=255 1.5=255";
    // With no move effect set, a move preset in the plain effect field drives pan to 255 and
    // leaves the white at 255 on all three colours.
    QTest::newRow("effect naming a move preset moves") << "circle" << "" << "1.1=255 1.2=89 1.3=255 1.4=255 1.5=255";
    // The two moves are not added together. If the circle were still running, pan would read 255
    // and not the resting 128.
    QTest::newRow("move effect replaces it") << "circle" << "fan_out" << "1.1=128 1.2=89 1.3=255 1.4=255 1.5=255";
    // A colour preset in the move field doesn't fall through to the colours: they stay white.
    QTest::newRow("colour move effect ignored") << "" << "police" << "1.1=128 1.2=89 1.3=255 1.4=255 1.5=255";
    // The fields work side by side when each holds its own kind: red and green go to 0 for the
    // flip while the circle moves pan.
    QTest::newRow("colour and move") << "police" << "circle" << "1.1=255 1.2=89 1.3=0 1.4=0 1.5=255";
}

void TestCueCompiler::effectRouting()
{
    QFETCH(QString, effect);
    QFETCH(QString, moveEffect);
    km::Rig rig;
    rig.fixtures = {makeFixture("m", "mover", 1, 1, {"all"})};
    const km::ProfileIndex profiles = indexProfiles({makeProfile("mover", {"pan", "tilt", "red", "green", "blue"})});
    const km::LookIndex looks = indexLooks({makeLook("l", {{"all", makeState("#ffffff")}})});
    // The cue starts at 1000 and the compile below asks for 1125, which is the 125 ms the rows
    // speak of. An effect is timed from the start of its cue, not from the start of the song.
    km::Cue cue = makeCue("l", 1000, 10000);
    // An empty string leaves the field as makeCue made it instead of setting an effect with an
    // empty name. A period of 500 makes 125 ms a quarter turn, where the circle is furthest out on
    // pan.
    if (!effect.isEmpty())
        cue.effect = makeEffect(effect, effect == u"police" ? 0 : 500);
    if (!moveEffect.isEmpty())
        cue.moveEffect = makeEffect(moveEffect, moveEffect == u"police" ? 0 : 500);
    QTEST(valuesText(km::compileCues(QList<km::Cue>{cue}, looks, rig, profiles, 1125, kLinear)), "expected");
}

// A fixture without a usable profile, or outside every state of the look, gets nothing.
void TestCueCompiler::skipped()
{
    // Each of the first three fails in its own way: a has a profile that isn't in the index, b one
    // without channels and c a group the look doesn't name. Fixture d has none of these troubles
    // and shows that the others don't stop the compile.
    km::Rig rig;
    rig.fixtures = {makeFixture("a", "missing", 1, 1, {"all"}), makeFixture("b", "empty", 1, 2, {"all"}),
                    makeFixture("c", "dimmer", 1, 3, {"elsewhere"}), makeFixture("d", "dimmer", 1, 4, {"all"})};
    const km::ProfileIndex profiles = indexProfiles({makeProfile("empty", {}), makeProfile("dimmer", {"dim"})});
    const km::LookIndex looks = indexLooks({makeLook("l", {{"all", makeState("#ffffff")}})});
    QCOMPARE(valuesText(km::compileCues(QList<km::Cue>{makeCue("l", 0, 1000)}, looks, rig, profiles, 10, kLinear)),
             QString("1.4=255"));
    // With no looks the cue has nothing to render, and with no cues there is nothing to ask for.
    // Both give an empty result rather than zeros.
    QVERIFY(km::compileCues(QList<km::Cue>{makeCue("l", 0, 1000)}, {}, rig, profiles, 10, kLinear).isEmpty());
    QVERIFY(km::compileCues(QList<km::Cue>{}, looks, rig, profiles, 10, kLinear).isEmpty());
}

// What the compiler keeps between calls never outlives a change to the rig, the profiles or
// the looks: each change shows on the next call.
void TestCueCompiler::changedInputsTakeEffect()
{
    // The edits below are made in place and add up, so each expected string carries on from the
    // one before. A step put in the middle changes all the strings after it.
    SmallRig small;
    km::LookIndex looks = indexLooks({allLook("full", 1, 0.25)});
    const QList<km::Cue> cues{makeCue("full", 0, 10000)};
    // The lambda captures by reference, so each call sees the same containers as the last, edited.
    // That is the case in which something kept from the call before could wrongly be used again.
    auto compile = [&] { return valuesText(km::compileCues(cues, looks, small.rig, small.profiles, 100, kLinear)); };
    QCOMPARE(compile(), QString("1.1=255 1.11=64 1.12=128 1.13=255"));
    // A second call on unchanged input, when the compiler may already hold what it needs, must
    // give what the first one gave.
    QCOMPARE(compile(), QString("1.1=255 1.11=64 1.12=128 1.13=255"));

    // Changes a state inside a look that has already been compiled: both dimmers go from 255 to
    // 128 while the aim stays.
    looks["full"].states[0].state.intensity = 0.5;
    QCOMPARE(compile(), QString("1.1=128 1.11=64 1.12=128 1.13=128"));
    // Changes the aim alone, so pan goes to 255 and the dimmers stay at 128.
    looks["full"].aims["mover"].pan = 1;
    QCOMPARE(compile(), QString("1.1=128 1.11=255 1.12=128 1.13=128"));
    // The mover's three slots go to 21, 22 and 23, and 11 to 13 must be gone from the result, not
    // left behind at their last values.
    small.rig.fixtures[1].address = 21;
    QCOMPARE(compile(), QString("1.1=128 1.21=255 1.22=128 1.23=128"));
    // The dimmer leaves the group the look speaks to, so slot 1.1 drops out altogether.
    small.rig.fixtures[0].groups = {"none"};
    QCOMPARE(compile(), QString("1.21=255 1.22=128 1.23=128"));
    // The same fixture with another channel order and no tilt: 21 is now the dimmer at 128, 22 is
    // pan at 255, and 23 is no longer written.
    small.profiles["mover"].channels = {"dim", "pan"};
    QCOMPARE(compile(), QString("1.21=128 1.22=255"));
    // A copy of unchanged inputs gives the same values.
    const km::Rig copy = small.rig;
    QCOMPARE(valuesText(km::compileCues(cues, looks, copy, small.profiles, 100, kLinear)), QString("1.21=128 1.22=255"));
}

// Fixtures that share an id share their program, but each travels from its own home.
void TestCueCompiler::sameIdsTravelFromTheirOwnHomes()
{
    km::Rig rig;
    rig.fixtures = {makeFixture("m", "mover", 1, 1, {"all"}), makeFixture("m", "mover", 1, 2, {"all"})};
    // The homes differ on purpose. If the start of the move were kept by id, both slots would show
    // the same value.
    rig.fixtures[0].panHome = 0.2;
    rig.fixtures[1].panHome = 0.8;
    const km::ProfileIndex profiles = indexProfiles({makeProfile("mover", {"pan"})});
    km::Look look = makeLook("l", {{"all", makeState("#ffffff")}});
    // The aim is stored by id, so this one entry sends both fixtures to 0.5.
    aimPan(look, "m", 0.5);
    const km::LookIndex looks = indexLooks({look});
    // The last argument is a move of 2000 ms, so 2000 is half way for a cue that starts at 1000.
    // 0.35 of 255 is 89.25, hence 89, and 0.65 of 255 is 165.75, hence 166.
    const QList<km::Cue> cues{makeCue("l", 1000, 10000, 0, 0, 2000)};
    // Half way: 0.2 -> 0.35 and 0.8 -> 0.65.
    QCOMPARE(valuesText(km::compileCues(cues, looks, rig, profiles, 2000, kLinear)), QString("1.1=89 1.2=166"));
}

// Numbers that are not finite read as absent, whatever reaches the show model.
void TestCueCompiler::nonFiniteEffectNumbers()
{
    km::Rig rig;
    // Six channels each, at 1 to 6 and 7 to 12, so the two fixtures fill twelve slots without a
    // gap or an overlap.
    rig.fixtures = {makeFixture("a", "rgb", 1, 1, {"all"}, 0.1), makeFixture("b", "rgb", 1, 7, {"all"}, 0.9)};
    const km::ProfileIndex profiles = indexProfiles({makeProfile("rgb", {"dim", "red", "green", "blue", "pan", "tilt"})});
    const km::LookIndex looks = indexLooks({makeLook("l", {{"all", makeState("#ff8000")}})});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Presets for brightness, colour and movement, so that the odd numbers reach more than one
    // kind of effect.
    for (const char *preset : {"pulse", "rainbow", "police", "circle", "searchlights", "build_up"}) {
        km::Cue plain = makeCue("l", 0, 10000);
        plain.effect = makeEffect(preset);
        // A copy of the plain cue with four numbers spoilt, so any difference in the result can
        // come from those four alone.
        km::Cue odd = plain;
        odd.effect.periodMs = nan;
        odd.effect.amplitude = inf;
        odd.effect.spread = -inf;
        odd.effect.smooth = nan;
        // Includes the first moment of the cue, where the elapsed time is 0, as well as two
        // moments well into it.
        for (double t : {0.0, 123.0, 4567.0}) {
            const km::ChannelValues expected = km::compileCues(QList<km::Cue>{plain}, looks, rig, profiles, t, kLinear);
            QCOMPARE(km::compileCues(QList<km::Cue>{odd}, looks, rig, profiles, t, kLinear), expected);
            // Two fixtures of six channels. Without this check the comparison above would also
            // pass if both results were empty.
            QCOMPARE(expected.size(), 12);
        }
    }
}

// Slots past 512 stay in the result for frame writing to drop; slots past the largest
// integer are dropped here rather than wrapping round.
void TestCueCompiler::slotsPastTheFrame()
{
    km::Rig rig;
    // The first fixture covers 510 to 515, across the end of the 512 slots. For the second,
    // INT_MAX - 2 leaves room for three of its six channels: the last slot is 2147483647 and the
    // next sum would overflow a signed int.
    rig.fixtures = {makeFixture("a", "six", 1, 510, {"all"}), makeFixture("b", "six", 2, INT_MAX - 2, {"all"})};
    const km::ProfileIndex profiles = indexProfiles({makeProfile("six", {"dim", "dim", "dim", "dim", "dim", "dim"})});
    const km::LookIndex looks = indexLooks({makeLook("l", {{"all", makeState("#ffffff")}})});
    const km::ChannelValues values = km::compileCues(QList<km::Cue>{makeCue("l", 0, 1000)}, looks, rig, profiles, 10, kLinear);
    QCOMPARE(valuesText(values), QString("1.510=255 1.511=255 1.512=255 1.513=255 1.514=255 1.515=255 "
                                         "2.2147483645=255 2.2147483646=255 2.2147483647=255"));
}

void TestCueCompiler::timelineOverload()
{
    const SmallRig small;
    const km::LookIndex looks = indexLooks({allLook("full", 1, 0.25), allLook("half", 0.5, 0.75)});
    km::Song song;
    // Both cues are given a duration of 0, which on its own would never be lit, as the "no
    // duration" row of level_data shows. Building the timeline is what gives them a length.
    song.cues = {makeCue("full", 0, 0, 0, 0, 0), makeCue("half", 4000, 0, 1000, 0, 2000)};
    const km::CueTimeline timeline = km::CueTimeline::build(song);
    // The first moment, 1 ms before the second cue, the middle and the end of its 1 s fade, and a
    // moment after its 2 s move, which is over at 6000.
    for (double t : {0.0, 3999.0, 4500.0, 5000.0, 7000.0}) {
        // The overload that takes a timeline must do the same as passing the timeline's entries by
        // hand, in the fade and the move as well as at rest.
        QCOMPARE(km::compileCues(timeline, looks, small.rig, small.profiles, t, kLinear),
                 km::compileCues(timeline.entries, looks, small.rig, small.profiles, t, kLinear));
    }
    // The open-ended last cue is fully there once it has arrived.
    QCOMPARE(valuesText(km::compileCues(timeline, looks, small.rig, small.profiles, 7000, kLinear)),
             QString("1.1=128 1.11=191 1.12=128 1.13=128"));
}

// Each row names a song, a moment and the full text of the result, so a slot that appears or goes
// missing fails the row just as a wrong value does. Rows of one song are best read against each
// other: what two moments share is as telling as what differs.
void TestCueCompiler::demo_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("expected");

    // Checked by hand, among others: at 1 s the pre-show look is half faded in (front 0.3 ->
    // 76 -> 38); at 9 s the cold wash's breathe lifts the left fresnel over the fading
    // pre-show and the movers already take the cold wash's aim; at 16.75 s the warm wash's
    // wave is half way through its 1.5 s move from the cold wash's tilt; at 113 s the police
    // flip alternates red and blue along each half of the stage in stage order; at 176.03 s
    // the strobe burst lights every second blinder and the raw 230 stays on the strobe
    // channels; at 127.5 s the fan-out is half way from home (pan 0.3 and 0.7) and the build-up
    // is at 5 %; at 2.5 s into the set break the colour cycle is an eighth into its fade.
    // KM_PRINT_GOLDEN=1 prints the rows afresh.
    QTest::newRow("harbour-lights 1000") << "harbour-lights" << 1000.0 << QString(
           "1.1=38 1.2=38 1.11=44 1.12=18 1.13=0 1.14=44 1.15=18 1.16=0 1.17=44 1.18=18 1.19=0 1.20=44 1.21=18 "
           "1.22=0 2.11=101 2.12=76 2.13=103 2.14=43 2.15=0 2.16=26 2.17=255 2.18=128 2.19=72 2.20=32 2.21=13 "
           "2.22=255 2.31=154 2.32=179 2.33=103 2.34=43 2.35=0 2.36=26 2.37=255 2.38=128 2.39=72 2.40=32 2.41=13 "
           "2.42=255");
    // Slots 2.11 to 2.14 already hold the values of the 12500 row while the brightness is still on
    // its way, 44 on 1.1 against 84 there. The aim goes over at once and the light fades.
    QTest::newRow("harbour-lights 9000") << "harbour-lights" << 9000.0 << QString(
           "1.1=44 1.2=38 1.11=44 1.12=24 1.13=128 1.14=44 1.15=23 1.16=120 1.17=44 1.18=19 1.19=102 1.20=44 "
           "1.21=18 1.22=84 1.31=115 1.32=24 1.33=56 1.34=128 1.35=19 1.36=0 1.37=108 1.38=23 1.39=53 1.40=120 "
           "1.41=18 1.42=0 1.43=92 1.44=19 1.45=45 1.46=102 1.47=15 1.48=0 1.49=76 1.50=16 1.51=37 1.52=84 "
           "1.53=13 1.54=0 2.11=122 2.12=244 2.13=103 2.14=187 2.15=0 2.16=102 2.17=255 2.18=128 2.19=88 "
           "2.20=128 2.21=38 2.22=204 2.31=133 2.32=11 2.33=103 2.34=187 2.35=0 2.36=82 2.37=255 2.38=128 "
           "2.39=72 2.40=102 2.41=30 2.42=204");
    QTest::newRow("harbour-lights 12500") << "harbour-lights" << 12500.0 << QString(
           "1.1=84 1.2=59 1.11=15 1.12=45 1.13=240 1.14=13 1.15=38 1.16=204 1.17=11 1.18=32 1.19=168 1.20=10 "
           "1.21=29 1.22=153 1.31=217 1.32=45 1.33=105 1.34=240 1.35=36 1.36=0 1.37=184 1.38=38 1.39=90 1.40=204 "
           "1.41=30 1.42=0 1.43=151 1.44=32 1.45=74 1.46=168 1.47=25 1.48=0 1.49=138 1.50=29 1.51=67 1.52=153 "
           "1.53=23 1.54=0 2.11=122 2.12=244 2.13=103 2.14=187 2.15=0 2.16=192 2.17=255 2.18=121 2.19=166 "
           "2.20=240 2.21=72 2.22=204 2.31=133 2.32=11 2.33=103 2.34=187 2.35=0 2.36=134 2.37=255 2.38=84 "
           "2.39=116 2.40=168 2.41=50 2.42=204");
    // The move lasts 1.5 s and is half way, so the cue began at 16000. Slot 1.32 stands at 191,
    // three quarters of 255, which is where a linear fade of 1 s is after 750 ms. Fade and move
    // run on separate lengths.
    QTest::newRow("harbour-lights 16750") << "harbour-lights" << 16750.0 << QString(
           "1.1=163 1.2=163 1.11=153 1.12=68 1.13=63 1.14=153 1.15=68 1.16=56 1.17=153 1.18=68 1.19=46 1.20=153 "
           "1.21=68 1.22=39 1.31=172 1.32=191 1.33=120 1.34=63 1.35=67 1.36=0 1.37=172 1.38=191 1.39=120 1.40=56 "
           "1.41=67 1.42=0 1.43=172 1.44=191 1.45=120 1.46=48 1.47=67 1.48=0 1.49=172 1.50=191 1.51=120 1.52=48 "
           "1.53=67 1.54=0 2.1=134 2.2=84 2.3=12 2.4=0 2.5=0 2.11=122 2.12=244 2.13=108 2.14=123 2.15=0 2.16=134 "
           "2.17=255 2.18=191 2.19=144 2.20=84 2.21=96 2.22=204 2.31=133 2.32=11 2.33=98 2.34=250 2.35=0 "
           "2.36=134 2.37=255 2.38=191 2.39=144 2.40=84 2.41=96 2.42=204");
    // The fade has just ended, with 1.32 at 255 and 1.1 at 217, but the 1.5 s move has another 500
    // ms to go.
    QTest::newRow("harbour-lights 17000") << "harbour-lights" << 17000.0 << QString(
           "1.1=217 1.2=217 1.11=204 1.12=90 1.13=26 1.14=204 1.15=90 1.16=26 1.17=204 1.18=90 1.19=26 1.20=204 "
           "1.21=90 1.22=26 1.31=230 1.32=255 1.33=160 1.34=64 1.35=89 1.36=0 1.37=230 1.38=255 1.39=160 1.40=64 "
           "1.41=89 1.42=0 1.43=230 1.44=255 1.45=160 1.46=64 1.47=89 1.48=0 1.49=230 1.50=255 1.51=160 1.52=64 "
           "1.53=89 1.54=0 2.1=178 2.2=84 2.3=12 2.4=0 2.5=0 2.11=122 2.12=244 2.13=111 2.14=125 2.15=0 2.16=178 "
           "2.17=255 2.18=255 2.19=192 2.20=112 2.21=128 2.22=204 2.31=133 2.32=11 2.33=99 2.34=64 2.35=0 "
           "2.36=178 2.37=255 2.38=255 2.39=192 2.40=112 2.41=128 2.42=204");
    // The same as the 17000 row but for 2.13, 2.14, 2.33 and 2.34: the tilt goes on changing after
    // the light has settled.
    QTest::newRow("harbour-lights 20000") << "harbour-lights" << 20000.0 << QString(
           "1.1=217 1.2=217 1.11=204 1.12=90 1.13=26 1.14=204 1.15=90 1.16=26 1.17=204 1.18=90 1.19=26 1.20=204 "
           "1.21=90 1.22=26 1.31=230 1.32=255 1.33=160 1.34=64 1.35=89 1.36=0 1.37=230 1.38=255 1.39=160 1.40=64 "
           "1.41=89 1.42=0 1.43=230 1.44=255 1.45=160 1.46=64 1.47=89 1.48=0 1.49=230 1.50=255 1.51=160 1.52=64 "
           "1.53=89 1.54=0 2.1=178 2.2=84 2.3=12 2.4=0 2.5=0 2.11=122 2.12=244 2.13=92 2.14=23 2.15=0 2.16=178 "
           "2.17=255 2.18=255 2.19=192 2.20=112 2.21=128 2.22=204 2.31=133 2.32=11 2.33=110 2.34=115 2.35=0 "
           "2.36=178 2.37=255 2.38=255 2.39=192 2.40=112 2.41=128 2.42=204");
    QTest::newRow("harbour-lights 48400") << "harbour-lights" << 48400.0 << QString(
           "1.1=64 1.2=26 1.11=102 1.12=0 1.13=0 1.14=255 1.15=0 1.16=0 1.17=0 1.18=0 1.19=255 1.20=0 1.21=0 "
           "1.22=102 1.31=255 1.32=255 1.33=0 1.34=0 1.35=0 1.36=0 1.37=102 1.38=102 1.39=0 1.40=0 1.41=0 1.42=0 "
           "1.43=102 1.44=0 1.45=0 1.46=102 1.47=0 1.48=0 1.49=255 1.50=0 1.51=0 1.52=255 1.53=0 1.54=0 2.11=113 "
           "2.12=147 2.13=96 2.14=208 2.15=0 2.16=255 2.17=255 2.18=255 2.19=0 2.20=0 2.21=0 2.22=102 2.31=142 "
           "2.32=108 2.33=94 2.34=91 2.35=0 2.36=255 2.37=255 2.38=0 2.39=0 2.40=255 2.41=0 2.42=102");
    // Universe 1 reads exactly as at 48400. Just the aims differ, in 2.11 to 2.14 and 2.31 to
    // 2.34, so a fault in the movement would show here by itself.
    QTest::newRow("harbour-lights 50200") << "harbour-lights" << 50200.0 << QString(
           "1.1=64 1.2=26 1.11=102 1.12=0 1.13=0 1.14=255 1.15=0 1.16=0 1.17=0 1.18=0 1.19=255 1.20=0 1.21=0 "
           "1.22=102 1.31=255 1.32=255 1.33=0 1.34=0 1.35=0 1.36=0 1.37=102 1.38=102 1.39=0 1.40=0 1.41=0 1.42=0 "
           "1.43=102 1.44=0 1.45=0 1.46=102 1.47=0 1.48=0 1.49=255 1.50=0 1.51=0 1.52=255 1.53=0 1.54=0 2.11=104 "
           "2.12=49 2.13=78 2.14=66 2.15=0 2.16=255 2.17=255 2.18=255 2.19=0 2.20=0 2.21=0 2.22=102 2.31=151 "
           "2.32=206 2.33=78 2.34=66 2.35=0 2.36=255 2.37=255 2.38=0 2.39=0 2.40=255 2.41=0 2.42=102");
    // A mover's pan and tilt each take two slots, high byte first. 128 and 0 make 128 * 256 =
    // 32768, the middle of the range, on both axes of both movers.
    QTest::newRow("harbour-lights 80000") << "harbour-lights" << 80000.0 << QString(
           "1.1=217 1.2=152 1.11=204 1.12=90 1.13=26 1.14=173 1.15=76 1.16=22 1.17=143 1.18=63 1.19=18 1.20=173 "
           "1.21=76 1.22=22 1.31=230 1.32=255 1.33=160 1.34=64 1.35=89 1.36=0 1.37=195 1.38=217 1.39=136 1.40=54 "
           "1.41=76 1.42=0 1.43=161 1.44=178 1.45=112 1.46=45 1.47=62 1.48=0 1.49=196 1.50=217 1.51=136 1.52=54 "
           "1.53=76 1.54=0 2.1=178 2.2=84 2.3=12 2.4=0 2.5=0 2.11=128 2.12=0 2.13=128 2.14=0 2.15=0 2.16=178 "
           "2.17=255 2.18=255 2.19=192 2.20=112 2.21=128 2.22=204 2.31=128 2.32=0 2.33=128 2.34=0 2.35=0 "
           "2.36=125 2.37=255 2.38=178 2.39=134 2.40=78 2.41=90 2.42=204");
    // Slots 1.11 to 1.22 read in threes as red, green and blue give blue, red, red, blue. The
    // movers' aims are those of the 50200 row.
    QTest::newRow("harbour-lights 113000") << "harbour-lights" << 113000.0 << QString(
           "1.1=64 1.2=64 1.11=0 1.12=0 1.13=255 1.14=255 1.15=0 1.16=0 1.17=255 1.18=0 1.19=0 1.20=0 1.21=0 "
           "1.22=255 1.31=255 1.32=255 1.33=0 1.34=0 1.35=0 1.36=0 1.37=255 1.38=0 1.39=0 1.40=255 1.41=0 1.42=0 "
           "1.43=255 1.44=0 1.45=0 1.46=255 1.47=0 1.48=0 1.49=255 1.50=255 1.51=0 1.52=0 1.53=0 1.54=0 2.11=104 "
           "2.12=49 2.13=78 2.14=66 2.15=0 2.16=255 2.17=255 2.18=255 2.19=0 2.20=0 2.21=0 2.22=102 2.31=151 "
           "2.32=206 2.33=78 2.34=66 2.35=0 2.36=255 2.37=255 2.38=255 2.39=0 2.40=0 2.41=0 2.42=102");
    // Half way through a crossfade. The flip's 255 in the 113000 row is down to 128 on 1.13, 1.14,
    // 1.17 and 1.22. Slots it leaves dark show half of the 185000 row instead: 10 gives 5 on 1.11
    // and 48 gives 24 on 1.16. Each slot takes the higher of the two.
    QTest::newRow("harbour-lights 144750") << "harbour-lights" << 144750.0 << QString(
           "1.1=38 1.2=38 1.11=5 1.12=2 1.13=128 1.14=128 1.15=2 1.16=24 1.17=128 1.18=2 1.19=24 1.20=5 1.21=2 "
           "1.22=128 1.31=128 1.32=128 1.33=0 1.34=0 1.35=0 1.36=0 1.37=128 1.38=0 1.39=0 1.40=128 1.41=0 1.42=0 "
           "1.43=128 1.44=0 1.45=0 1.46=128 1.47=0 1.48=0 1.49=128 1.50=128 1.51=0 1.52=0 1.53=0 1.54=0 2.1=128 "
           "2.2=4 2.3=12 2.4=179 2.5=140 2.11=108 2.12=182 2.13=76 2.14=89 2.15=0 2.16=128 2.17=255 2.18=128 "
           "2.19=120 2.20=104 2.21=128 2.22=38 2.31=147 2.32=73 2.33=76 2.34=89 2.35=0 2.36=128 2.37=255 "
           "2.38=128 2.39=120 2.40=104 2.41=128 2.42=38");
    QTest::newRow("harbour-lights 176030") << "harbour-lights" << 176030.0 << QString(
           "1.1=0 1.2=255 1.3=0 1.4=255 1.11=0 1.12=0 1.13=0 1.14=255 1.15=255 1.16=255 1.17=255 1.18=255 "
           "1.19=255 1.20=0 1.21=0 1.22=0 1.31=0 1.32=0 1.33=0 1.34=0 1.35=0 1.36=230 1.37=255 1.38=255 1.39=255 "
           "1.40=255 1.41=255 1.42=230 1.43=255 1.44=255 1.45=255 1.46=255 1.47=255 1.48=230 1.49=0 1.50=0 "
           "1.51=0 1.52=0 1.53=0 1.54=230 2.11=130 2.12=136 2.13=50 2.14=58 2.15=0 2.16=0 2.17=255 2.18=0 2.19=0 "
           "2.20=0 2.21=0 2.22=255 2.31=125 2.32=119 2.33=50 2.34=58 2.35=0 2.36=255 2.37=255 2.38=255 2.39=255 "
           "2.40=255 2.41=255 2.42=255");
    // 70 ms after the row above, the burst is dark. Its slots are written as 0 and not left out,
    // since the cue is still live, and the 230 stays.
    QTest::newRow("harbour-lights 176100") << "harbour-lights" << 176100.0 << QString(
           "1.1=0 1.2=0 1.3=0 1.4=0 1.11=0 1.12=0 1.13=0 1.14=0 1.15=0 1.16=0 1.17=0 1.18=0 1.19=0 1.20=0 1.21=0 "
           "1.22=0 1.31=0 1.32=0 1.33=0 1.34=0 1.35=0 1.36=230 1.37=0 1.38=0 1.39=0 1.40=0 1.41=0 1.42=230 "
           "1.43=0 1.44=0 1.45=0 1.46=0 1.47=0 1.48=230 1.49=0 1.50=0 1.51=0 1.52=0 1.53=0 1.54=230 2.11=130 "
           "2.12=136 2.13=50 2.14=58 2.15=0 2.16=0 2.17=255 2.18=0 2.19=0 2.20=0 2.21=0 2.22=255 2.31=125 "
           "2.32=119 2.33=50 2.34=58 2.35=0 2.36=0 2.37=255 2.38=0 2.39=0 2.40=0 2.41=0 2.42=255");
    // The same values as at 176100, five seconds on, so this moment also falls between two
    // flashes.
    QTest::newRow("harbour-lights 181000") << "harbour-lights" << 181000.0 << QString(
           "1.1=0 1.2=0 1.3=0 1.4=0 1.11=0 1.12=0 1.13=0 1.14=0 1.15=0 1.16=0 1.17=0 1.18=0 1.19=0 1.20=0 1.21=0 "
           "1.22=0 1.31=0 1.32=0 1.33=0 1.34=0 1.35=0 1.36=230 1.37=0 1.38=0 1.39=0 1.40=0 1.41=0 1.42=230 "
           "1.43=0 1.44=0 1.45=0 1.46=0 1.47=0 1.48=230 1.49=0 1.50=0 1.51=0 1.52=0 1.53=0 1.54=230 2.11=130 "
           "2.12=136 2.13=50 2.14=58 2.15=0 2.16=0 2.17=255 2.18=0 2.19=0 2.20=0 2.21=0 2.22=255 2.31=125 "
           "2.32=119 2.33=50 2.34=58 2.35=0 2.36=0 2.37=255 2.38=0 2.39=0 2.40=0 2.41=0 2.42=255");
    // Slots 1.31 to 1.54 are missing, not 0: no live cue writes them at this moment. Together with
    // the row above, this shows both ways in which a slot can be dark.
    QTest::newRow("harbour-lights 185000") << "harbour-lights" << 185000.0 << QString(
           "1.1=76 1.2=76 1.11=10 1.12=5 1.13=48 1.14=10 1.15=5 1.16=48 1.17=10 1.18=5 1.19=48 1.20=10 1.21=5 "
           "1.22=48 2.1=255 2.2=4 2.3=12 2.4=179 2.5=140 2.11=116 2.12=63 2.13=73 2.14=42 2.15=0 2.16=255 "
           "2.17=255 2.18=255 2.19=240 2.20=208 2.21=255 2.22=38 2.31=139 2.32=192 2.33=73 2.34=42 2.35=0 "
           "2.36=255 2.37=255 2.38=255 2.39=240 2.40=208 2.41=255 2.42=38");
    // A dark look that is still live writes its zeros. Slots 2.3 at 12 and 2.17 and 2.37 at 255
    // stay as they are in brighter rows, so they don't follow the brightness, and the movers stand
    // at the middle, 128 and 0.
    QTest::newRow("harbour-lights 195000") << "harbour-lights" << 195000.0 << QString(
           "1.1=0 1.2=0 1.3=0 1.4=0 1.11=0 1.12=0 1.13=0 1.14=0 1.15=0 1.16=0 1.17=0 1.18=0 1.19=0 1.20=0 1.21=0 "
           "1.22=0 1.31=0 1.32=0 1.33=0 1.34=0 1.35=0 1.36=0 1.37=0 1.38=0 1.39=0 1.40=0 1.41=0 1.42=0 1.43=0 "
           "1.44=0 1.45=0 1.46=0 1.47=0 1.48=0 1.49=0 1.50=0 1.51=0 1.52=0 1.53=0 1.54=0 2.1=0 2.2=0 2.3=12 "
           "2.4=0 2.5=0 2.11=128 2.12=0 2.13=128 2.14=0 2.15=0 2.16=0 2.17=255 2.18=0 2.19=0 2.20=0 2.21=0 "
           "2.22=0 2.31=128 2.32=0 2.33=128 2.34=0 2.35=0 2.36=0 2.37=255 2.38=0 2.39=0 2.40=0 2.41=0 2.42=0");
    // Slot 1.32 shows a fade in of 3 s from the start of the song: a third of 255 is 85 here, and
    // five sixths, at 2500 in the next row, come to 212.
    QTest::newRow("salt-and-smoke 1000") << "salt-and-smoke" << 1000.0 << QString(
           "1.1=25 1.2=25 1.11=77 1.12=38 1.13=0 1.14=77 1.15=26 1.16=0 1.17=77 1.18=28 1.19=0 1.20=77 1.21=22 "
           "1.22=0 1.31=68 1.32=85 1.33=33 1.34=0 1.35=0 1.36=0 1.37=68 1.38=85 1.39=39 1.40=0 1.41=0 1.42=0 "
           "1.43=68 1.44=85 1.45=26 1.46=0 1.47=0 1.48=0 1.49=68 1.50=85 1.51=22 1.52=0 1.53=0 1.54=0 2.11=128 "
           "2.12=53 2.13=129 2.14=204 2.15=0 2.16=59 2.17=255 2.18=85 2.19=45 2.20=0 2.21=0 2.22=230 2.31=130 "
           "2.32=57 2.33=136 2.34=18 2.35=0 2.36=59 2.37=255 2.38=85 2.39=44 2.40=0 2.41=0 2.42=230");
    QTest::newRow("salt-and-smoke 2500") << "salt-and-smoke" << 2500.0 << QString(
           "1.1=63 1.2=63 1.11=192 1.12=57 1.13=0 1.14=192 1.15=117 1.16=0 1.17=192 1.18=86 1.19=0 1.20=192 "
           "1.21=114 1.22=0 1.31=170 1.32=212 1.33=119 1.34=0 1.35=0 1.36=0 1.37=170 1.38=212 1.39=72 1.40=0 "
           "1.41=0 1.42=0 1.43=170 1.44=212 1.45=134 1.46=0 1.47=0 1.48=0 1.49=170 1.50=212 1.51=86 1.52=0 "
           "1.53=0 1.54=0 2.11=146 2.12=250 2.13=147 2.14=19 2.15=0 2.16=148 2.17=255 2.18=212 2.19=108 2.20=0 "
           "2.21=0 2.22=230 2.31=113 2.32=185 2.33=127 2.34=144 2.35=0 2.36=148 2.37=255 2.38=212 2.39=93 2.40=0 "
           "2.41=0 2.42=230");
    // Half way from one look to the next. 1.13 at 89 and 1.34 at 128 are half of the 178 and 255
    // they reach in the 45000 row, while 1.11 at 115 comes from the outgoing look, since it reads
    // 0 there.
    QTest::newRow("salt-and-smoke 31000") << "salt-and-smoke" << 31000.0 << QString(
           "1.1=38 1.2=38 1.11=115 1.12=38 1.13=89 1.14=115 1.15=34 1.16=89 1.17=115 1.18=39 1.19=89 1.20=115 "
           "1.21=64 1.22=89 1.31=102 1.32=128 1.33=74 1.34=128 1.35=0 1.36=0 1.37=102 1.38=128 1.39=71 1.40=128 "
           "1.41=0 1.42=0 1.43=102 1.44=128 1.45=62 1.46=128 1.47=0 1.48=0 1.49=102 1.50=128 1.51=72 1.52=128 "
           "1.53=0 1.54=0 2.11=116 2.12=45 2.13=131 2.14=40 2.15=0 2.16=89 2.17=255 2.18=128 2.19=48 2.20=128 "
           "2.21=0 2.22=255 2.31=168 2.32=159 2.33=73 2.34=182 2.35=0 2.36=89 2.37=255 2.38=128 2.39=61 2.40=128 "
           "2.41=0 2.42=255");
    QTest::newRow("salt-and-smoke 45000") << "salt-and-smoke" << 45000.0 << QString(
           "1.1=38 1.2=38 1.11=0 1.12=112 1.13=178 1.14=0 1.15=112 1.16=178 1.17=0 1.18=112 1.19=178 1.20=0 "
           "1.21=112 1.22=178 1.31=128 1.32=0 1.33=160 1.34=255 1.35=0 1.36=0 1.37=128 1.38=0 1.39=160 1.40=255 "
           "1.41=0 1.42=0 1.43=128 1.44=0 1.45=160 1.46=255 1.47=0 1.48=0 1.49=128 1.50=0 1.51=160 1.52=255 "
           "1.53=0 1.54=0 2.11=116 2.12=253 2.13=105 2.14=29 2.15=0 2.16=153 2.17=255 2.18=0 2.19=160 2.20=255 "
           "2.21=0 2.22=255 2.31=100 2.32=155 2.33=105 2.34=29 2.35=0 2.36=153 2.37=255 2.38=0 2.39=160 2.40=255 "
           "2.41=0 2.42=255");
    // One part of the rig is full and the rest is held at a fifth: 217 against 43 on 1.1 and 1.2,
    // 204 against 41 on 1.17 and 1.11, 255 against 51 on 1.44 and 1.32.
    QTest::newRow("salt-and-smoke 63250") << "salt-and-smoke" << 63250.0 << QString(
           "1.1=217 1.2=43 1.11=41 1.12=18 1.13=5 1.14=41 1.15=18 1.16=5 1.17=204 1.18=90 1.19=26 1.20=41 "
           "1.21=18 1.22=5 1.31=46 1.32=51 1.33=32 1.34=13 1.35=18 1.36=0 1.37=46 1.38=51 1.39=32 1.40=13 "
           "1.41=18 1.42=0 1.43=230 1.44=255 1.45=160 1.46=64 1.47=89 1.48=0 1.49=46 1.50=51 1.51=32 1.52=13 "
           "1.53=18 1.54=0 2.1=178 2.2=84 2.3=12 2.4=0 2.5=0 2.11=182 2.12=21 2.13=60 2.14=117 2.15=0 2.16=178 "
           "2.17=255 2.18=255 2.19=192 2.20=112 2.21=128 2.22=204 2.31=157 2.32=136 2.33=147 2.34=1 2.35=0 "
           "2.36=36 2.37=255 2.38=51 2.39=38 2.40=22 2.41=26 2.42=204");
    // In threes, 1.11 to 1.22 give red, red, blue, blue, where the 113000 row of harbour-lights
    // has the two colours alternating.
    QTest::newRow("salt-and-smoke 95000") << "salt-and-smoke" << 95000.0 << QString(
           "1.1=64 1.2=64 1.11=255 1.12=0 1.13=0 1.14=255 1.15=0 1.16=0 1.17=0 1.18=0 1.19=255 1.20=0 1.21=0 "
           "1.22=255 1.31=255 1.32=0 1.33=0 1.34=255 1.35=0 1.36=0 1.37=255 1.38=0 1.39=0 1.40=255 1.41=0 1.42=0 "
           "1.43=255 1.44=255 1.45=0 1.46=0 1.47=0 1.48=0 1.49=255 1.50=255 1.51=0 1.52=0 1.53=0 1.54=0 2.11=142 "
           "2.12=61 2.13=102 2.14=61 2.15=0 2.16=255 2.17=255 2.18=255 2.19=128 2.20=0 2.21=0 2.22=102 2.31=189 "
           "2.32=219 2.33=102 2.34=61 2.35=0 2.36=255 2.37=255 2.38=255 2.39=128 2.40=0 2.41=0 2.42=102");
    // The pans can be checked as 16-bit numbers: 76 * 256 + 204 = 19660 is 0.3 of 65535, and 179 *
    // 256 + 50 = 45874 is 0.7 of it. For the build-up, 5 % of 255 is 12.75, the 13 on 1.32.
    QTest::newRow("salt-and-smoke 127500") << "salt-and-smoke" << 127500.0 << QString(
           "1.1=4 1.2=4 1.11=12 1.12=1 1.13=0 1.14=12 1.15=1 1.16=0 1.17=12 1.18=1 1.19=0 1.20=12 1.21=1 1.22=0 "
           "1.31=10 1.32=13 1.33=3 1.34=0 1.35=0 1.36=0 1.37=10 1.38=13 1.39=3 1.40=0 1.41=0 1.42=0 1.43=10 "
           "1.44=13 1.45=3 1.46=0 1.47=0 1.48=0 1.49=10 1.50=13 1.51=3 1.52=0 1.53=0 1.54=0 2.11=76 2.12=204 "
           "2.13=120 2.14=59 2.15=0 2.16=9 2.17=255 2.18=13 2.19=5 2.20=0 2.21=0 2.22=230 2.31=179 2.32=50 "
           "2.33=120 2.34=59 2.35=0 2.36=9 2.37=255 2.38=13 2.39=5 2.40=0 2.41=0 2.42=230");
    // The fan-out has arrived: 25 * 256 + 153 = 6553 is 0.1 of 65535 and 230 * 256 + 102 = 58982
    // is 0.9, twice as far from the middle as at 127500. Slot 1.32 has gone from 13 to 119, about
    // 47 %, which fits a linear rise over 30 s.
    QTest::newRow("salt-and-smoke 140000") << "salt-and-smoke" << 140000.0 << QString(
           "1.1=35 1.2=35 1.11=107 1.12=14 1.13=0 1.14=107 1.15=14 1.16=0 1.17=107 1.18=14 1.19=0 1.20=107 "
           "1.21=14 1.22=0 1.31=95 1.32=119 1.33=30 1.34=0 1.35=0 1.36=0 1.37=95 1.38=119 1.39=30 1.40=0 1.41=0 "
           "1.42=0 1.43=95 1.44=119 1.45=30 1.46=0 1.47=0 1.48=0 1.49=95 1.50=119 1.51=30 1.52=0 1.53=0 1.54=0 "
           "2.11=25 2.12=153 2.13=112 2.14=118 2.15=0 2.16=83 2.17=255 2.18=119 2.19=45 2.20=0 2.21=0 2.22=230 "
           "2.31=230 2.32=102 2.33=112 2.34=118 2.35=0 2.36=83 2.37=255 2.38=119 2.39=45 2.40=0 2.41=0 2.42=230");
    // A flash at full: the lights stand at 255, while the 230 on 1.36, 1.42, 1.48 and 1.54 is the
    // same raw value as in the harbour-lights burst and isn't lifted with them.
    QTest::newRow("salt-and-smoke 157000") << "salt-and-smoke" << 157000.0 << QString(
           "1.1=255 1.2=255 1.3=255 1.4=255 1.11=255 1.12=255 1.13=255 1.14=255 1.15=255 1.16=255 1.17=255 "
           "1.18=255 1.19=255 1.20=255 1.21=255 1.22=255 1.31=255 1.32=255 1.33=255 1.34=255 1.35=255 1.36=230 "
           "1.37=255 1.38=255 1.39=255 1.40=255 1.41=255 1.42=230 1.43=255 1.44=255 1.45=255 1.46=255 1.47=255 "
           "1.48=230 1.49=255 1.50=255 1.51=255 1.52=255 1.53=255 1.54=230 2.11=130 2.12=136 2.13=50 2.14=58 "
           "2.15=0 2.16=255 2.17=255 2.18=255 2.19=255 2.20=255 2.21=255 2.22=255 2.31=125 2.32=119 2.33=50 "
           "2.34=58 2.35=0 2.36=255 2.37=255 2.38=255 2.39=255 2.40=255 2.41=255 2.42=255");
    // Half faded in: 1.1 reads 26 against 51 in the 30000 row. 1.32 at 54 isn't exactly half of
    // the 112 there, because the colour cycle has moved on as well.
    QTest::newRow("set-break 2500") << "set-break" << 2500.0 << QString(
           "1.1=26 1.2=26 1.11=22 1.12=6 1.13=37 1.14=22 1.15=6 1.16=37 1.17=22 1.18=6 1.19=37 1.20=22 1.21=6 "
           "1.22=37 1.31=38 1.32=54 1.33=16 1.34=92 1.35=0 1.36=0 1.37=38 1.38=54 1.39=16 1.40=92 1.41=0 1.42=0 "
           "1.43=38 1.44=54 1.45=16 1.46=92 1.47=0 1.48=0 1.49=38 1.50=54 1.51=16 1.52=92 1.53=0 1.54=0 2.11=128 "
           "2.12=0 2.13=128 2.14=0 2.15=0 2.16=0 2.17=255 2.18=54 2.19=16 2.20=92 2.21=0 2.22=0 2.31=128 2.32=0 "
           "2.33=128 2.34=0 2.35=0 2.36=0 2.37=255 2.38=54 2.39=16 2.40=92 2.41=0 2.42=0");
    QTest::newRow("set-break 30000") << "set-break" << 30000.0 << QString(
           "1.1=51 1.2=51 1.11=45 1.12=19 1.13=64 1.14=45 1.15=19 1.16=64 1.17=45 1.18=19 1.19=64 1.20=45 "
           "1.21=19 1.22=64 1.31=76 1.32=112 1.33=48 1.34=160 1.35=0 1.36=0 1.37=76 1.38=112 1.39=48 1.40=160 "
           "1.41=0 1.42=0 1.43=76 1.44=112 1.45=48 1.46=160 1.47=0 1.48=0 1.49=76 1.50=112 1.51=48 1.52=160 "
           "1.53=0 1.54=0 2.11=128 2.12=0 2.13=128 2.14=0 2.15=0 2.16=0 2.17=255 2.18=112 2.19=48 2.20=160 "
           "2.21=0 2.22=0 2.31=128 2.32=0 2.33=128 2.34=0 2.35=0 2.36=0 2.37=255 2.38=112 2.39=48 2.40=160 "
           "2.41=0 2.42=0");
    QTest::newRow("tidewater-waltz 2000") << "tidewater-waltz" << 2000.0 << QString(
           "1.1=15 1.2=8 1.11=0 1.12=17 1.13=43 1.14=0 1.15=16 1.16=39 1.17=0 1.18=10 1.19=24 1.20=0 1.21=11 "
           "1.22=28 1.31=49 1.32=0 1.33=25 1.34=37 1.35=0 1.36=0 1.37=45 1.38=0 1.39=22 1.40=34 1.41=0 1.42=0 "
           "1.43=27 1.44=0 1.45=14 1.46=20 1.47=0 1.48=0 1.49=32 1.50=0 1.51=16 1.52=24 1.53=0 1.54=0 2.11=120 "
           "2.12=169 2.13=124 2.14=129 2.15=0 2.16=59 2.17=255 2.18=0 2.19=74 2.20=99 2.21=0 2.22=255 2.31=135 "
           "2.32=86 2.33=110 2.34=171 2.35=0 2.36=33 2.37=255 2.38=0 2.39=41 2.40=54 2.41=0 2.42=255");
    // A third of the way into a look: 2.1 at 85 is a third of the 255 that the slot has in the
    // 185000 row of harbour-lights, and 1.1 at 25 a third of its 76.
    QTest::newRow("tidewater-waltz 46000") << "tidewater-waltz" << 46000.0 << QString(
           "1.1=25 1.2=25 1.11=3 1.12=16 1.13=40 1.14=3 1.15=26 1.16=65 1.17=3 1.18=29 1.19=72 1.20=3 1.21=19 "
           "1.22=47 1.31=46 1.32=0 1.33=23 1.34=34 1.35=0 1.36=0 1.37=75 1.38=0 1.39=37 1.40=56 1.41=0 1.42=0 "
           "1.43=82 1.44=0 1.45=41 1.46=62 1.47=0 1.48=0 1.49=53 1.50=0 1.51=27 1.52=40 1.53=0 1.54=0 2.1=85 "
           "2.2=4 2.3=12 2.4=179 2.5=140 2.11=116 2.12=206 2.13=97 2.14=32 2.15=0 2.16=85 2.17=255 2.18=85 "
           "2.19=80 2.20=91 2.21=85 2.22=38 2.31=139 2.32=49 2.33=83 2.34=175 2.35=0 2.36=99 2.37=255 2.38=85 "
           "2.39=124 2.40=164 2.41=85 2.42=38");
    // The look of the 150000 row is at half here, with 1.31 at 115 for 230 and 1.35 at 19 for 38,
    // while 2.1 at 128 belongs to another look, since that row has no slot 2.1.
    QTest::newRow("tidewater-waltz 121500") << "tidewater-waltz" << 121500.0 << QString(
           "1.1=44 1.2=44 1.11=50 1.12=36 1.13=83 1.14=48 1.15=16 1.16=128 1.17=5 1.18=40 1.19=128 1.20=8 "
           "1.21=60 1.22=83 1.31=115 1.32=60 1.33=56 1.34=83 1.35=19 1.36=0 1.37=115 1.38=58 1.39=36 1.40=128 "
           "1.41=19 1.42=0 1.43=115 1.44=16 1.45=61 1.46=128 1.47=19 1.48=0 1.49=115 1.50=18 1.51=81 1.52=83 "
           "1.53=19 1.54=0 2.1=128 2.2=4 2.3=12 2.4=179 2.5=140 2.11=109 2.12=154 2.13=88 2.14=114 2.15=0 "
           "2.16=128 2.17=255 2.18=128 2.19=120 2.20=104 2.21=128 2.22=204 2.31=142 2.32=101 2.33=88 2.34=114 "
           "2.35=0 2.36=128 2.37=255 2.38=128 2.39=120 2.40=128 2.41=128 2.42=204");
    QTest::newRow("tidewater-waltz 150000") << "tidewater-waltz" << 150000.0 << QString(
           "1.1=89 1.2=89 1.11=10 1.12=120 1.13=255 1.14=55 1.15=120 1.16=166 1.17=100 1.18=31 1.19=166 1.20=55 "
           "1.21=31 1.22=255 1.31=230 1.32=31 1.33=162 1.34=255 1.35=38 1.36=0 1.37=230 1.38=76 1.39=162 "
           "1.40=166 1.41=38 1.42=0 1.43=230 1.44=120 1.45=73 1.46=166 1.47=38 1.48=0 1.49=230 1.50=76 1.51=73 "
           "1.52=255 1.53=38 1.54=0 2.11=106 2.12=245 2.13=103 2.14=187 2.15=0 2.16=204 2.17=255 2.18=83 "
           "2.19=204 2.20=255 2.21=76 2.22=204 2.31=117 2.32=11 2.33=103 2.34=187 2.35=0 2.36=204 2.37=255 "
           "2.38=172 2.39=114 2.40=166 2.41=76 2.42=204");
    // The look of the 150000 row again, at two thirds: 1.1 reads 59 for 89 and 1.31 reads 153 for
    // 230. Slot 2.1 at 72 is again the other look's.
    QTest::newRow("tidewater-waltz 181000") << "tidewater-waltz" << 181000.0 << QString(
           "1.1=59 1.2=59 1.11=67 1.12=39 1.13=111 1.14=55 1.15=21 1.16=170 1.17=7 1.18=63 1.19=170 1.20=19 "
           "1.21=80 1.22=111 1.31=153 1.32=80 1.33=66 1.34=111 1.35=25 1.36=0 1.37=153 1.38=69 1.39=49 1.40=170 "
           "1.41=25 1.42=0 1.43=153 1.44=21 1.45=90 1.46=170 1.47=25 1.48=0 1.49=153 1.50=33 1.51=108 1.52=111 "
           "1.53=25 1.54=0 2.1=72 2.2=4 2.3=12 2.4=179 2.5=140 2.11=120 2.12=184 2.13=93 2.14=138 2.15=0 "
           "2.16=136 2.17=255 2.18=115 2.19=94 2.20=111 2.21=72 2.22=38 2.31=113 2.32=242 2.33=93 2.34=138 "
           "2.35=0 2.36=136 2.37=255 2.38=72 2.39=118 2.40=170 2.41=72 2.42=38");
}

// The demo show's songs at chosen moments, computed once, checked against the show's cues by
// eye, and pinned.
void TestCueCompiler::demo()
{
    QFETCH(QString, song);
    QFETCH(double, t);
    // Static, because Qt Test calls this function once for each row and the bundle need be read
    // and parsed just once. If it can't be read, the check below fails each row before the indexes
    // are built.
    static const km::Show show = demoShow();
    QVERIFY(!show.songs.isEmpty());
    // Built from the same static show and kept as long, so looks and profiles match the songs in
    // each row.
    static const km::LookIndex looks = km::lookIndex(show);
    static const km::ProfileIndex profiles = km::profileIndex(show);
    const km::Song *found = nullptr;
    for (const km::Song &candidate : show.songs) {
        if (candidate.songId == song)
            found = &candidate;
    }
    // Catches a row whose song id isn't in the bundle, before the pointer is used.
    QVERIFY(found);
    const km::CueTimeline timeline = km::CueTimeline::build(*found);
    const km::ChannelValues values
        = km::compileCues(timeline, looks, km::rigForSong(show, *found), profiles, t, kLinear);
    // Prints before the comparison, so that the new text appears even when the row fails, which is
    // when it is wanted. The moment is printed with a fixed ".0", as the rows use whole
    // milliseconds.
    if (qEnvironmentVariableIsSet("KM_PRINT_GOLDEN"))
        qInfo().noquote() << QString("    QTest::newRow(\"%1 %2\") << \"%1\" << %2.0 << \"%3\";").arg(song).arg(t).arg(valuesText(values));
    QTEST(valuesText(values), "expected");
}

// A cue-by-cue song: fired cues run on the player's clock.
void TestCueCompiler::demoFiredCues()
{
    const km::Show show = demoShow();
    const km::LookIndex looks = km::lookIndex(show);
    const km::ProfileIndex profiles = km::profileIndex(show);
    const km::Song &song = show.songs.at(1);
    // The song is taken by its position, so this guards against another order in the bundle; the
    // cue numbers below make sense for this song alone.
    QCOMPARE(song.songId, QString("last-orders"));
    const km::CueTimeline timeline = km::CueTimeline::build(song);
    // The warm wash at 10 s, the red/blue flip with its sweep at 20 s.
    const QList<km::FiredCue> fired{{0, 10000}, {2, 20000}};
    const km::Rig &rig = km::rigForSong(show, song);
    // At 20250 the second fired cue is 250 ms old. The first, fired at 10000, is laid beside it,
    // so the compile has two starts on the player's clock to tell apart.
    const km::ChannelValues values = km::compileCues(timeline.ofFiredCues(fired), looks, rig, profiles, 20250, kLinear);
    // Equal to the same cues laid out as a timeline.
    QList<km::Cue> entries{timeline.entries.at(0), timeline.entries.at(2)};
    // Just the start times are replaced. The entries keep the lengths, fades and moves that the
    // timeline gave them, so the comparison rests on the start times set by firing.
    entries[0].timeMs = 10000;
    entries[1].timeMs = 20000;
    QCOMPARE(values, km::compileCues(entries, looks, rig, profiles, 20250, kLinear));
    // Two empty results would also be equal, so the comparison counts for something only if there
    // is light.
    QVERIFY(!values.isEmpty());
    // Nothing fired, nothing lit.
    QVERIFY(km::compileCues(timeline.ofFiredCues({}), looks, rig, profiles, 20250, kLinear).isEmpty());
}

// The class has Q_OBJECT and is declared in this .cpp, so the moc output must be included here,
// after the class, for its slots to be found.
KM_TEST(TestCueCompiler, "tst_cuecompiler")
#include "tst_cuecompiler.moc"
