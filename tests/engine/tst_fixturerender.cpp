/*
 * Checks how one fixture in a cue is rendered with its effect, and where a moving fixture points
 * while cues overlap. The first tests call renderFixture through a small wrapper and compare
 * channel values for effects, heads, cue level and raw program entries. The later ones prepare a
 * CuePlan from cues, looks, rig and profiles, and only then query positions from it by cue and
 * fixture index. The last test holds the plan's reading of aims against the encoder's own helpers.
 */
#include "kmtest.h"

#include "cuetestrig.h"
#include "engine/cueplan.h"
#include "engine/effects.h"
#include "engine/encoder.h"
#include "engine/fixturerender.h"

#include <QTest>

#include <cmath>
#include <optional>

using namespace km::test;

namespace {

// Builds an effect spec and passes it through normaliseEffect, so the tests render the same
// normalised form. The empty preset stands for "no effect" in the rows below.
km::Effect normalised(const QString &preset, double periodMs = 0, double amplitude = 1, double spread = 0.5,
                      const QStringList &palette = {})
{
    km::EffectSpec spec = makeEffect(preset, periodMs, amplitude);
    spec.spread = spread;
    spec.palette = palette;
    return km::normaliseEffect(spec);
}

// Fixes the arguments these tests don't vary. The two optional ones at the end stay empty, and the
// position defaults to the centre, which a pan channel shows as 128.
km::FixtureValues render(const km::Fixture &fixture, const km::FixtureProfile &profile, const km::LookState &state,
                         const km::Effect &effect, const km::CueProgram &program, double t, double level,
                         double pan = 0.5, double tilt = 0.5)
{
    return km::renderFixture(fixture, profile, state, effect, program, t, 10000, level, pan, tilt, std::nullopt,
                             std::nullopt);
}

// Stores the address of the state, so the caller's look state must outlive the program. The index
// is the place of the fixture's first head in the group, and count is the number of places.
km::CueProgram program(const km::LookState &state, int index, int count, int heads)
{
    return km::CueProgram{&state, index, count, heads};
}

} // namespace

class TestFixtureRender : public QObject {
    Q_OBJECT

private slots:
    void render_data();
    void render();
    void headNames();
    void colourHeads();
    void move_data();
    void move();
    void longMoveChain();
    void aimsAsTheEncoderReadsThem();
};

void TestFixtureRender::render_data()
{
    QTest::addColumn<km::FixtureProfile>("profile");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("level");
    QTest::addColumn<QList<km::ProgramEntry>>("raw");
    QTest::addColumn<km::FixtureValues>("expected");

    const QList<km::ProgramEntry> noRaw;
    // breathe at phase 0 gives 0.5: 255 x (0.8 x 0.5) = 102; pan is held, never scaled.
    QTest::newRow("dimmer effect and level") << makeProfile("p", {"dim", "pan"}) << "breathe" << 1.0 << 0.5 << 1 << 0.8
                                             << noRaw << km::FixtureValues{102, 128};
    // Intensity 1 at level 0.8 gives 255 x 0.8 = 204, while pan keeps 128: a fading cue must not
    // drag the fixture's position along.
    QTest::newRow("no effect") << makeProfile("p", {"dim", "pan"}) << "" << 1.0 << 0.5 << 1 << 0.8 << noRaw
                               << km::FixtureValues{204, 128};
    // The dimmer follows the level, 255 x 0.25 = 63.75, so 64. The strobe keeps its open value of
    // 200.
    QTest::newRow("open value unscaled") << makeProfile("p", {"dim", "strobe"}, {}, {{1, 200}}) << "" << 1.0 << 0.5
                                         << 1 << 0.25 << noRaw << km::FixtureValues{64, 200};
    // The level scales the colour channels too, even beside a dimmer: 255 x 0.1 = 25.5, rounded to
    // the even 26. The raw 200 is written as it is, and the entry at offset 7 is past the end and
    // dropped.
    QTest::newRow("raw program ignores level") << makeProfile("p", {"dim", "red", "green", "blue"}) << "pulse" << 1.0
                                               << 0.5 << 2 << 0.1 << QList<km::ProgramEntry>{{3, 200}, {7, 9}}
                                               << km::FixtureValues{26, 26, 26, 200};
    // Heads at places 0, 1, 2 of 4 with spread 1: pulse phases 0, 0.75, 0.5, levels 1, 0.5, 0.
    // Channel 3 is in no head: the highest head level, 1. Channel 4 is listed by heads 0 and
    // 2 and belongs to the later one.
    QTest::newRow("head levels") << makeProfile("p", {"dim", "dim", "dim", "dim", "dim"}, {{0, 4}, {1}, {2, 4}})
                                 << "pulse" << 1.0 << 1.0 << 4 << 1.0 << noRaw
                                 << km::FixtureValues{255, 127, 0, 255, 0};
    // The second head is at half and the cue at half: 255 x 0.25 = 63.75, so 64. Channel 3 is in
    // no head and follows the highest head level, 1, which leaves 128 after the cue level. Pan is
    // not scaled at all.
    QTest::newRow("head levels times cue level")
        << makeProfile("p", {"dim", "dim", "dim", "dim", "pan"}, {{0}, {1}, {2}}) << "pulse" << 1.0 << 1.0 << 4 << 0.5
        << noRaw << km::FixtureValues{128, 64, 0, 128, 128};
    // A single-head fixture without a dimmer channel: the colour carries intensity 0.5.
    QTest::newRow("colour replaces whole") << makeProfile("p", {"red", "green", "blue"}) << "police" << 1.0 << 0.5
                                           << 1 << 1.0 << noRaw << km::FixtureValues{128, 0, 0};
    QTest::newRow("move effect does nothing here") << makeProfile("p", {"dim"}) << "circle" << 1.0 << 0.5 << 1 << 1.0
                                                   << noRaw << km::FixtureValues{255};
}

void TestFixtureRender::render()
{
    QFETCH(km::FixtureProfile, profile);
    QFETCH(QString, preset);
    QFETCH(double, amplitude);
    QFETCH(double, spread);
    QFETCH(int, count);
    QFETCH(double, level);
    QFETCH(QList<km::ProgramEntry>, raw);
    QFETCH(km::FixtureValues, expected);

    // Only the police row runs at half intensity. It has no dimmer channel, so this shows that the
    // effect's colour is still scaled by the look's intensity.
    km::LookState state = makeState("#ffffff", preset == u"police" ? 0.5 : 1);
    state.program = raw;
    const km::Fixture fixture = makeFixture("f", "p", 1, 1, {"all"});
    // A profile that lists no heads counts as one head.
    const int heads = profile.heads.isEmpty() ? 1 : int(profile.heads.size());
    // The leading :: is needed because the test slot render() hides the free helper of the same
    // name inside this class.
    const km::FixtureValues values = ::render(fixture, profile, state, normalised(preset, 500, amplitude, spread),
                                              program(state, 0, count, heads), 0, level);
    QCOMPARE(values, expected);
}

// Head h of a fixture is named id#h: its random choices are its own.
void TestFixtureRender::headNames()
{
    const km::FixtureProfile profile = makeProfile("p", {"dim", "dim", "dim"}, {{0}, {1}, {2}});
    const km::Fixture fixture = makeFixture("wash1", "p", 1, 1, {"all"});
    const km::LookState state = makeState("#ffffff");
    // With a period of 100, each step of the loop asks at step x 100 + 50, the middle of a sparkle
    // step, so no sample falls on the boundary between two random choices.
    const km::Effect sparkle = normalised("sparkle", 100);
    int litSteps = 0;
    for (int step = 0; step < 40; ++step) {
        const km::FixtureValues values = ::render(fixture, profile, state, sparkle, program(state, 0, 3, 3),
                                                  step * 100.0 + 50, 1);
        // Head 0 goes by the plain fixture id, and only the later heads carry a # suffix. Naming
        // the first one wash1#0 would change its random sequence.
        const QStringList names{"wash1", "wash1#1", "wash1#2"};
        for (int h = 0; h < 3; ++h) {
            const bool lit = km::stableRandom(names[h], step) < 0.3;
            litSteps += lit;
            QCOMPARE(values[std::size_t(h)], lit ? 255 : 0);
        }
    }
    // Of the 120 choices (40 steps, 3 heads) some must be lit and some dark. Otherwise the
    // comparison above would also pass for an effect that never changes.
    QVERIFY(litSteps > 0 && litSteps < 120);
}

// A colour effect encodes each head again, and each head takes only its own channels.
void TestFixtureRender::colourHeads()
{
    const km::FixtureProfile profile = makeProfile(
        "p", {"red", "green", "blue", "red", "green", "blue", "red", "green", "blue", "dim"},
        {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    const km::Fixture fixture = makeFixture("bar", "p", 1, 1, {"all"});
    const km::LookState state = makeState("#ffffff", 0.6);
    const km::Effect chase = normalised("color_chase", 500, 1, 0.5, {"#ff0000", "#00ff00", "#0000ff"});
    // The colours stay at full because the dimmer carries the intensity: 255 x 0.6 = 153. The
    // dimmer is in no head and is not touched by the colour effect.
    QCOMPARE(::render(fixture, profile, state, chase, program(state, 0, 3, 3), 0, 1),
             (km::FixtureValues{255, 0, 0, 0, 255, 0, 0, 0, 255, 153}));
    // Places 1..3 of a group: the palette shifts by one.
    QCOMPARE(::render(fixture, profile, state, chase, program(state, 1, 4, 3), 0, 0.5),
             (km::FixtureValues{0, 128, 0, 0, 0, 128, 128, 0, 0, 76}));
    // No palette: the look's own colour everywhere.
    const km::Effect empty = normalised("color_chase", 500);
    QCOMPARE(::render(fixture, profile, state, empty, program(state, 0, 3, 3), 0, 1),
             (km::FixtureValues{255, 255, 255, 255, 255, 255, 255, 255, 255, 153}));
}

void TestFixtureRender::move_data()
{
    QTest::addColumn<QList<km::Cue>>("cues");
    QTest::addColumn<int>("cue");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("pan");

    // Looks: "a" aims pan 0.2, "b" 0.6, "c" 1.0, "other" reaches another group; home is 0.5.
    using km::Cue;
    // This cue starts at 0 and is still running in the rows that use it, so it is a valid place to
    // travel from. It has no move time of its own and stands at pan 0.2 throughout.
    const Cue a = makeCue("a", 0, 100000);
    // At 1500 a move of 2000 that began at 1000 is a quarter done: 0.2 + 0.25 x (0.6 - 0.2) = 0.3.
    // The rows below use the same moment, so only their starting point changes the result.
    QTest::newRow("travels from the previous cue") << QList<Cue>{a, makeCue("b", 1000, 10000, 0, 0, 2000)} << 1 << 1500.0
                                                   << 0.3;
    QTest::newRow("at the start") << QList<Cue>{a, makeCue("b", 1000, 10000, 0, 0, 2000)} << 1 << 1000.0 << 0.2;
    QTest::newRow("arrived") << QList<Cue>{a, makeCue("b", 1000, 10000, 0, 0, 2000)} << 1 << 3000.0 << 0.6;
    QTest::newRow("no move time") << QList<Cue>{a, makeCue("b", 1000, 10000)} << 1 << 1000.0 << 0.6;
    QTest::newRow("from home") << QList<Cue>{makeCue("b", 1000, 10000, 0, 0, 2000)} << 0 << 1500.0 << 0.525;
    // A cue that ends exactly when the next begins no longer counts as running. The move starts
    // from home: 0.5 + 0.25 x 0.1 = 0.525.
    QTest::newRow("previous cue over") << QList<Cue>{makeCue("a", 0, 1000), makeCue("b", 1000, 10000, 0, 0, 2000)}
                                       << 1 << 1500.0 << 0.525;
    // Both cues start at 1000, but the first is only beginning its fade in and has no light yet,
    // so the fixture isn't taken to stand at its aim.
    QTest::newRow("previous cue fading in at the start")
        << QList<Cue>{makeCue("a", 1000, 5000, 500), makeCue("b", 1000, 10000, 0, 0, 2000)} << 1 << 1500.0 << 0.525;
    QTest::newRow("previous cue does not reach it")
        << QList<Cue>{a, makeCue("other", 500, 100000), makeCue("b", 1000, 10000, 0, 0, 2000)} << 2 << 1500.0 << 0.3;
    // The cue starting at 200 wins over the one at 0, although it comes earlier in the list: 1.0 -
    // 0.25 x 0.4 = 0.9.
    QTest::newRow("latest start is previous")
        << QList<Cue>{makeCue("c", 200, 100000), a, makeCue("b", 1000, 10000, 0, 0, 2000)} << 2 << 1500.0 << 0.9;
    QTest::newRow("equal starts: later entry is previous")
        << QList<Cue>{makeCue("c", 0, 100000), a, makeCue("b", 1000, 10000, 0, 0, 2000)} << 2 << 1500.0 << 0.3;
    // With equal starts, list order decides who lies underneath. The entry after b is on top of it
    // and is passed over, while the cue that began at 0 still counts despite its later place in
    // the list.
    QTest::newRow("later entry with equal start is not previous")
        << QList<Cue>{makeCue("b", 1000, 10000, 0, 0, 2000), makeCue("c", 1000, 100000), a} << 0 << 1500.0 << 0.3;
    // b was still travelling from a when c began: c starts from b's 0.4.
    QTest::newRow("chain") << QList<Cue>{a, makeCue("b", 1000, 10000, 0, 0, 2000), makeCue("c", 2000, 10000, 0, 0, 2000)}
                           << 2 << 3000.0 << 0.7;
    // No look has the id "missing", so that cue reaches no fixture and the move starts from home.
    QTest::newRow("invalid previous") << QList<Cue>{makeCue("missing", 0, 100000), makeCue("b", 1000, 10000, 0, 0, 2000)}
                                      << 1 << 1500.0 << 0.525;
}

void TestFixtureRender::move()
{
    QFETCH(QList<km::Cue>, cues);
    QFETCH(int, cue);
    QFETCH(double, t);
    QFETCH(double, pan);

    km::Rig rig;
    // The fixture under test is at index 1, behind one in another group, so mixing up fixture
    // indexes would show.
    rig.fixtures = {makeFixture("other", "mover", 1, 100, {"rest"}), makeFixture("m", "mover", 1, 1, {"movers"})};
    const km::ProfileIndex profiles = indexProfiles({makeProfile("mover", {"pan", "tilt"})});
    QList<km::Look> looks;
    for (const auto &[id, aim] : QList<std::pair<QString, double>>{{"a", 0.2}, {"b", 0.6}, {"c", 1.0}}) {
        km::Look look = makeLook(id, {{"movers", makeState("#ffffff")}});
        aimPan(look, "m", aim, 0.5);
        looks.append(look);
    }
    looks.append(makeLook("other", {{"rest", makeState("#ffffff")}}));
    const km::LookIndex index = indexLooks(looks);

    km::CuePlan plan;
    const QString curve = QStringLiteral("linear");
    // The plan must be prepared with the cues, looks, rig and profiles before any position is
    // asked for. The linear curve keeps the expected values simple fractions of the way.
    plan.prepare(cues, index, rig, profiles, curve);
    const auto [gotPan, gotTilt] = km::moveProgramAt(plan, cue, 1, t);
    // The positions are computed in binary fractions, so 0.3 is compared with a tolerance.
    // Seventeen digits in the message are enough to tell any two doubles apart.
    QVERIFY2(std::abs(gotPan - pan) < 1e-12, qPrintable(QString::number(gotPan, 'g', 17)));
    // Tilt travels from the home 0.35 (or the look's 0.5) alike.
    QVERIFY(gotTilt >= 0.35 && gotTilt <= 0.5);
    // The memo gives the same answer again.
    QCOMPARE(km::moveProgramAt(plan, cue, 1, t).first, gotPan);
}

// A long chain of cues each still travelling when the next began: no recursion to exhaust
// the stack, and every step halfway from the one before.
void TestFixtureRender::longMoveChain()
{
    km::Rig rig;
    rig.fixtures = {makeFixture("m", "mover", 1, 1, {"movers"})};
    const km::ProfileIndex profiles = indexProfiles({makeProfile("mover", {"pan", "tilt"})});
    km::Look high = makeLook("high", {{"movers", makeState("#ffffff")}});
    aimPan(high, "m", 1.0);
    km::Look low = makeLook("low", {{"movers", makeState("#ffffff")}});
    aimPan(low, "m", 0.0);
    const km::LookIndex index = indexLooks({high, low});
    QList<km::Cue> cues;
    const int count = 100000;
    // Cues start 10 apart and take 20 to move, so each is halfway when the next begins. The very
    // long duration keeps them all running, which makes each one the starting point of the next.
    for (int i = 0; i < count; ++i)
        cues.append(makeCue(i % 2 ? "low" : "high", i * 10.0, 1e9, 0, 0, 20));
    km::CuePlan plan;
    const QString curve = QStringLiteral("linear");
    plan.prepare(cues, index, rig, profiles, curve);
    // Each cue is halfway when the next starts: positions converge on 1/3 and 2/3.
    const double pan = km::moveProgramAt(plan, count - 1, 0, (count - 1) * 10.0 + 10).first;
    QVERIFY2(std::abs(pan - 1.0 / 3) < 1e-9, qPrintable(QString::number(pan, 'g', 17)));
}

// The plan finds a look's aim once per look, and must read it exactly as the encoder's
// lookPanTiltOf and lookBeamOf do, shared fixture ids included.
void TestFixtureRender::aimsAsTheEncoderReadsThem()
{
    km::Rig rig;
    // The id "a" appears twice, at indexes 0 and 5, so that one aim has to serve two fixtures with
    // different homes.
    const QStringList ids{"a", "b", "c", "d", "e", "a"};
    for (int i = 0; i < ids.size(); ++i) {
        rig.fixtures.append(makeFixture(ids[i], "p", 1, 1 + i, {"g"}));
        rig.fixtures.last().panHome = 0.1 * i - 0.05;
        // The first tilt homes are 1.5, 1.3 and 1.1, so the comparison also covers clamping a home
        // above 1 where no aim replaces it.
        rig.fixtures.last().tiltHome = 1.5 - 0.2 * i;
    }
    km::Look look = makeLook("l", {{"g", makeState("#ffffff")}});
    look.aims["a"].pan = 0.9;
    look.aims["a"].hasPan = true;
    look.aims["b"].tilt = 0.7;
    look.aims["b"].hasTilt = true;
    look.aims["b"].zoom = 0.4;
    look.aims["b"].hasZoom = true;
    look.aims["c"].focus = 0.25;
    look.aims["c"].hasFocus = true;
    look.aims["c"].pan = 0.3; // not set: ignored
    // No fixture in the rig has this id, so its aim must be passed over without shifting those of
    // the others.
    look.aims["nobody"].pan = 0.6;
    look.aims["nobody"].hasPan = true;
    const km::LookIndex looks = indexLooks({look});
    const km::ProfileIndex profiles = indexProfiles({makeProfile("p", {"pan", "tilt"})});
    km::CuePlan plan;
    const QString curve = QStringLiteral("linear");
    plan.prepare({makeCue("l", 0, 1000)}, looks, rig, profiles, curve);
    for (int f = 0; f < rig.fixtures.size(); ++f) {
        QCOMPARE(plan.lookPanTiltOf(0, f), km::lookPanTiltOf(look, rig.fixtures[f]));
        QCOMPARE(plan.lookBeamOf(0, f), km::lookBeamOf(look, rig.fixtures[f]));
    }
    // The loop only proves that both readings agree. These two checks fix actual values, so a
    // mistake shared by both would still be noticed. Index 5 is the second fixture named "a".
    QCOMPARE(plan.lookPanTiltOf(0, 5).first, 0.9);
    QCOMPARE(plan.lookBeamOf(0, 1).first, std::optional<double>(0.4));
}

KM_TEST(TestFixtureRender, "tst_fixturerender")
#include "tst_fixturerender.moc"
