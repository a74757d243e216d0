#include "kmtest.h"

#include "cuetestrig.h"
#include "engine/compileworkers.h"
#include "engine/cuecompiler.h"
#include "engine/effects.h"
#include "referencecompile.h"
#include "stallgate.h"

#include "../../bench/stagerig.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <thread>

using namespace km::test;

namespace {

// Generated shows: every role and preset, multi-head and 16-bit fixtures, wheels, shared ids,
// overlapping and out-of-frame patches, chains of moves and overlapping fades.
class ShowMaker {
public:
    explicit ShowMaker(unsigned seed) : m_random(seed) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    double real(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_random); }
    bool chance(double p) { return real(0, 1) < p; }
    template <typename T> const T &oneOf(const QList<T> &list) { return list.at(pick(0, int(list.size()) - 1)); }

    QString colour()
    {
        if (chance(0.05))
            return oneOf<QString>({"", "#12345", "red", "##00ff00", "#GG0000"});
        return QStringLiteral("#%1").arg(pick(0, 0xffffff), 6, 16, QLatin1Char('0'));
    }

    km::FixtureProfile profile(const QString &id)
    {
        static const QStringList roles{"pan", "pan_fine", "tilt", "tilt_fine", "red", "green", "blue", "cyan",
                                       "magenta", "yellow", "white", "amber", "warm_white", "cool_white", "uv",
                                       "dim", "color_wheel", "speed", "strobe", "zoom", "focus", "unused", "gobo"};
        km::FixtureProfile p;
        p.profileId = id;
        const int kind = pick(0, 4);
        if (kind == 0) { // a 16-bit moving head
            p.channels = {"pan", "pan_fine", "tilt", "tilt_fine", "speed", "dim", "strobe", "color_wheel", "zoom",
                          "focus"};
        } else if (kind == 1) { // a bar whose heads are RGB cells
            p.channels = {"dim"};
            const int heads = pick(2, 4);
            for (int h = 0; h < heads; ++h) {
                p.channels << "red" << "green" << "blue";
                p.heads.append({1 + 3 * h, 2 + 3 * h, 3 + 3 * h});
            }
            if (chance(0.3))
                p.heads.last().append(1); // a channel two heads list
            if (chance(0.3))
                p.channels << "white"; // in no head
        } else {
            const int count = pick(1, 12);
            for (int c = 0; c < count; ++c)
                p.channels << oneOf(roles);
        }
        for (int c = 0; c < p.channels.size(); ++c) {
            if (p.channels.at(c) == u"color_wheel" && chance(0.8)) {
                QList<km::CapabilityRange> ranges;
                for (int s = 0; s < pick(1, 5); ++s) {
                    km::CapabilityRange range;
                    range.min = s * 20;
                    range.max = s * 20 + 9;
                    range.color = chance(0.85) ? colour().toLower() : QString();
                    if (chance(0.15))
                        range.color2 = QStringLiteral("#00ff00");
                    ranges.append(range);
                }
                p.capabilities.insert(c, ranges);
            }
            if (chance(0.15))
                p.openValues.insert(c, pick(1, 255));
            if (chance(0.15))
                p.inverted.append(c);
        }
        p.panRangeDeg = oneOf<double>({0, 540, 630, 360});
        p.tiltRangeDeg = oneOf<double>({0, 270, 200});
        return p;
    }

    km::Fixture fixture(int n, const QStringList &profileIds)
    {
        km::Fixture f;
        f.fixtureId = chance(0.05) && n > 0 ? QStringLiteral("f%1").arg(pick(0, n - 1)) : QStringLiteral("f%1").arg(n);
        f.profileId = oneOf(profileIds);
        f.universe = chance(0.05) ? oneOf<int>({0, -1, 9}) : pick(1, 3);
        f.address = pick(1, 512);
        if (chance(0.05))
            f.address = oneOf<int>({0, -3, 505, 510, INT_MAX - 2});
        static const QStringList groups{"a", "b", "c", "d"};
        for (const QString &g : groups) {
            if (chance(0.4))
                f.groups << g;
        }
        if (chance(0.05))
            f.groups << f.groups.value(0, "a"); // a group named twice
        f.x = chance(0.2) ? 0.5 : real(-0.1, 1.1);
        f.y = chance(0.3) ? 0 : real(0, 1);
        f.panHome = real(-0.2, 1.2);
        f.tiltHome = real(-0.2, 1.2);
        f.panTiltSpeed = real(-0.2, 1.2);
        f.levelTrim = chance(0.7) ? 1 : real(-0.1, 1.2);
        return f;
    }

    km::Look look(const QString &id, const QList<km::Fixture> &fixtures)
    {
        km::Look look;
        look.lookId = id;
        const int states = pick(0, 3);
        for (int s = 0; s < states; ++s) {
            km::LookState state;
            state.color = colour();
            state.white = real(-0.1, 1.1);
            state.amber = real(0, 1);
            state.intensity = chance(0.6) ? 1 : real(-0.1, 1.2);
            state.temperature = real(0, 1);
            for (int offset = 0; offset < 14; ++offset) {
                if (chance(0.06))
                    state.program.append({offset, pick(-10, 300)});
            }
            look.states.append({oneOf<QString>({"a", "b", "c", "d", "nobody"}), state});
        }
        for (const km::Fixture &f : fixtures) {
            if (!chance(0.4))
                continue;
            km::LookAim &aim = look.aims[f.fixtureId];
            aim.hasPan = chance(0.7), aim.pan = real(0, 1);
            aim.hasTilt = chance(0.7), aim.tilt = real(0, 1);
            aim.hasZoom = chance(0.4), aim.zoom = real(0, 1);
            aim.hasFocus = chance(0.4), aim.focus = real(0, 1);
        }
        if (chance(0.3))
            look.aims["nobody"].hasPan = true;
        return look;
    }

    km::EffectSpec effect(const QString &preset)
    {
        km::EffectSpec spec;
        spec.present = !preset.isEmpty();
        spec.preset = preset;
        spec.periodMs = chance(0.3) ? 0 : real(50, 2000);
        for (int c = pick(0, 3); c > 0; --c)
            spec.palette << colour();
        spec.amplitude = chance(0.6) ? 1 : real(-0.2, 1.2);
        spec.spread = real(0, 1);
        spec.direction = oneOf<QString>({"forward", "reverse", "bounce", "sideways"});
        spec.paletteSpan = oneOf<QString>({"step", "cycle", ""});
        spec.smooth = chance(0.5) ? 0 : real(0, 1);
        spec.mirror = chance(0.5);
        return spec;
    }

    km::Cue cue(const QStringList &lookIds, const QString &preset, const QString &movePreset)
    {
        km::Cue cue;
        cue.lookId = chance(0.05) ? QStringLiteral("missing") : oneOf(lookIds);
        cue.timeMs = 500.0 * pick(0, 16) + (chance(0.5) ? 0 : real(0, 499));
        cue.durationMs = chance(0.05) ? 0 : real(300, 9000);
        cue.fadeInMs = chance(0.4) ? 0 : real(0, 3000);
        cue.fadeOutMs = chance(0.4) ? 0 : real(0, 3000);
        cue.moveTimeMs = chance(0.5) ? 0 : real(1, 4000);
        cue.effect = effect(preset);
        cue.moveEffect = effect(movePreset);
        return cue;
    }

    std::mt19937 m_random;
};

struct GeneratedShow {
    km::Rig rig;
    km::ProfileIndex profiles;
    km::LookIndex looks;
    QList<km::Cue> cues;
};

GeneratedShow generate(unsigned seed)
{
    ShowMaker maker(seed);
    GeneratedShow show;
    QStringList profileIds;
    for (int p = maker.pick(1, 5); p > 0; --p) {
        const QString id = QStringLiteral("p%1").arg(p);
        show.profiles.insert(id, maker.profile(id));
        profileIds << id;
    }
    show.profiles.insert("empty", km::FixtureProfile{});
    profileIds << "empty" << "ghost"; // no channels; not in the index
    for (int f = 0, count = maker.pick(1, 24); f < count; ++f)
        show.rig.fixtures.append(maker.fixture(f, profileIds));
    QStringList lookIds;
    for (int l = maker.pick(1, 5); l > 0; --l) {
        const QString id = QStringLiteral("l%1").arg(l);
        show.looks.insert(id, maker.look(id, show.rig.fixtures));
        lookIds << id;
    }
    const QStringList presets = km::effectPresets().keys();
    QStringList effects = presets;
    effects << "" << "" << "" << "nonsense";
    for (int c = 0, count = maker.pick(1, 12); c < count; ++c) {
        // Every show runs each preset in turn in its first cue, so that all of them are met.
        const QString preset = c == 0 ? presets.at(int(seed % presets.size())) : maker.oneOf(effects);
        show.cues.append(maker.cue(lookIds, preset, maker.oneOf(effects)));
    }
    return show;
}

// The compiler keeps its tables per thread, sized by what that thread has met before: a
// thread of its own starts them empty, so tables that grow in the middle of a compile do.
void onFreshThread(const std::function<void()> &work)
{
    std::thread thread(work);
    thread.join();
}

} // namespace

Q_DECLARE_METATYPE(GeneratedShow)

namespace {

// The slots where two results differ, as "universe.slot=got/want" ("-" for absent).
QString differences(const km::ChannelValues &got, const km::ChannelValues &want)
{
    QStringList parts;
    const auto side = [](const km::ChannelValues &values, int universe, int channel) {
        const int *v = values.find(universe, channel);
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    for (const auto *values : {&got, &want}) {
        for (const km::ChannelValues::Entry entry : *values) {
            const QString a = side(got, entry.universe, entry.channel);
            const QString b = side(want, entry.universe, entry.channel);
            const QString part = QStringLiteral("%1.%2=%3/%4").arg(entry.universe).arg(entry.channel).arg(a, b);
            if (a != b && !parts.contains(part))
                parts << part;
        }
    }
    return parts.join(u' ');
}

// A compile split over three threads however small the rig: every universe its own run,
// as far as three threads make runs.
std::unique_ptr<km::CompileWorkers> splitEverything()
{
    auto workers = std::make_unique<km::CompileWorkers>(3);
    workers->setSmallRig(0);
    return workers;
}

// The split compile with time enough for any machine; an empty result when it was late.
km::ChannelValues compileSplit(km::CompileWorkers &workers, const QList<km::Cue> &entries, const km::LookIndex &looks,
                               const km::Rig &rig, const km::ProfileIndex &profiles, double t, const QString &curve)
{
    km::ChannelValues values;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    if (workers.compile(entries, looks, rig, profiles, t, curve, deadline, values) != km::CompileWorkers::Outcome::Done)
        qWarning("the split compile was late");
    return values;
}

} // namespace

// The engine's compile against the plain one: generated shows at many moments, the way the
// player calls it (the same containers tick after tick, fired cues remade each tick, the show
// edited between ticks, played from anywhere and read again whole), byte for byte, on one
// thread and split over several. Each show runs on a thread of its own, so that the
// compiler's tables start empty and grow as the show asks.
class TestCompileMatch : public QObject {
    Q_OBJECT

private slots:
    void smallShowsMatch_data();
    void smallShowsMatch();
    void matchesTheReference_data();
    void matchesTheReference();
    void stageRigsMatch_data();
    void stageRigsMatch();
    void lateSplitLeavesTheFrame();
};

void TestCompileMatch::smallShowsMatch_data()
{
    QTest::addColumn<GeneratedShow>("show");
    QTest::addColumn<double>("t");

    {
        // A spot still travelling from the cue before it, whose look reaches only a par of
        // another model: finding where the move starts meets the par's profile mid-compile.
        GeneratedShow show;
        show.profiles = indexProfiles({makeProfile("head", {"pan", "tilt", "dim"}),
                                       makeProfile("par", {"red", "green", "blue", "dim"})});
        show.rig.fixtures = {makeFixture("spot", "head", 1, 1, {"front"}, 0.3),
                             makeFixture("wash", "par", 1, 10, {"back"}, 0.7)};
        km::Look aimed = makeLook("aimed", {{"front", makeState("#ffffff")}});
        aimPan(aimed, "spot", 0.8, 0.2);
        show.looks = indexLooks({aimed, makeLook("blue", {{"back", makeState("#0000ff")}})});
        show.cues = {makeCue("aimed", 5000, 30000, 0, 0, 20000), makeCue("blue", 0, 10000),
                     makeCue("blue", 20000, 10000, 4000)};
        QTest::newRow("2 fixtures, 2 looks, 3 cues, play 22000") << show << 22000.0;
    }
    {
        // Fixtures of one model, side by side in one universe, each alike to the one before
        // but for one thing the encoder reads: none may take its neighbour's values.
        GeneratedShow show;
        show.profiles = indexProfiles({makeProfile("wash", {"pan", "tilt", "dim", "speed", "zoom", "red"})});
        km::Look look = makeLook("wash", {{"wash", makeState("#ff0000", 0.8)}, {"other", makeState("#00ff00", 0.8)}});
        const QStringList odd = {"plain", "again", "green", "trimmed", "slower", "zoomed", "aimed", "home"};
        for (int i = 0; i < 2 * int(odd.size()); ++i) {
            // Every other fixture plain, so that each odd one follows one exactly like the first.
            const QString kind = i % 2 ? odd.at(i / 2) : QStringLiteral("plain");
            const QString id = QStringLiteral("%1-%2").arg(kind).arg(i);
            km::Fixture fixture = makeFixture(id, "wash", 1, 1 + 6 * i, {kind == u"green" ? "other" : "wash"});
            fixture.levelTrim = kind == u"trimmed" ? 0.5 : 1;
            fixture.panTiltSpeed = kind == u"slower" ? 0.4 : 0;
            fixture.panHome = kind == u"home" ? 0.2 : 0.5;
            show.rig.fixtures.append(fixture);
            if (kind == u"home")
                continue; // stands at its home, off the others' pan
            aimPan(look, id, kind == u"aimed" ? 0.7 : 0.5, fixture.tiltHome);
            if (kind == u"zoomed") {
                look.aims[id].zoom = 0.3;
                look.aims[id].hasZoom = true;
            }
        }
        show.looks = indexLooks({look});
        show.cues = {makeCue("wash", 0, 10000)};
        QTest::newRow("16 fixtures of one model, one look, play 5000") << show << 5000.0;
    }
}

void TestCompileMatch::smallShowsMatch()
{
    QFETCH(GeneratedShow, show);
    QFETCH(double, t);
    const QString curve = QStringLiteral("linear");
    const km::ChannelValues expected = km::test::referenceCompile(show.cues, show.looks, show.rig, show.profiles, t,
                                                                  curve);
    QVERIFY(!expected.isEmpty());
    km::ChannelValues got;
    onFreshThread([&] { got = km::compileCues(show.cues, show.looks, show.rig, show.profiles, t, curve); });
    QCOMPARE(valuesText(got), valuesText(expected));
}

void TestCompileMatch::matchesTheReference_data()
{
    QTest::addColumn<unsigned>("firstSeed");
    // 0: one timeline; 1: entries remade each tick; 2: show edited; 3: played from anywhere,
    // edited and read again whole
    QTest::addColumn<int>("calling");
    for (int calling = 0; calling < 4; ++calling) {
        for (unsigned batch = 0; batch < 4; ++batch)
            QTest::addRow("calling %d, shows %u..", calling, batch * 25) << batch * 25 + 1000u * calling << calling;
    }
}

namespace {

// An edit made in place, as the editor makes them between ticks.
void editShow(GeneratedShow &show, ShowMaker &maker)
{
    switch (maker.pick(0, 5)) {
    case 0: {
        km::Fixture &f = show.rig.fixtures[maker.pick(0, int(show.rig.fixtures.size()) - 1)];
        f.panHome = maker.real(0, 1);
        f.groups = QStringList{maker.oneOf<QString>({"a", "b", "c"})};
        break;
    }
    case 1:
        show.looks.begin()->states.clear();
        break;
    case 2:
        show.looks.begin()->aims.clear();
        break;
    case 3:
        show.profiles.begin()->channels.append("dim");
        break;
    case 4: {
        // A fixture changes model.
        km::Fixture &f = show.rig.fixtures[maker.pick(0, int(show.rig.fixtures.size()) - 1)];
        f.profileId = maker.oneOf(show.profiles.keys());
        break;
    }
    default: {
        // A model new to the show, given to one fixture.
        const QString id = QStringLiteral("new%1").arg(show.profiles.size());
        show.profiles.insert(id, maker.profile(id));
        show.rig.fixtures[maker.pick(0, int(show.rig.fixtures.size()) - 1)].profileId = id;
        break;
    }
    }
}

} // namespace

void TestCompileMatch::matchesTheReference()
{
    QFETCH(unsigned, firstSeed);
    QFETCH(int, calling);
    int moments = 0;
    int lit = 0; // moments with something on: a generator that lights nothing proves nothing
    int reloads = 0;
    QString mismatch;
    for (unsigned seed = firstSeed; seed < firstSeed + 25 && mismatch.isEmpty(); ++seed) {
        onFreshThread([&] {
            GeneratedShow show = generate(seed);
            ShowMaker maker(seed ^ 0x5eed);
            const auto split = splitEverything();
            const QString curve = maker.chance(0.3) ? QStringLiteral("equal_power") : QStringLiteral("linear");
            // Ticks forward in small steps, then jumps, then the edges of every cue exactly.
            QList<double> times;
            for (double t = -100; t < 9000; t += maker.real(100, 900))
                times << t;
            for (int k = 0; k < 5; ++k)
                times << maker.real(-500, 12000);
            for (const km::Cue &cue : show.cues)
                times << cue.timeMs << cue.timeMs + cue.fadeInMs << cue.timeMs + cue.durationMs - cue.fadeOutMs
                      << cue.timeMs + cue.moveTimeMs << cue.timeMs + cue.durationMs;
            if (calling == 3)
                std::shuffle(times.begin(), times.end(), maker.m_random);
            for (double t : times) {
                QList<km::Cue> entries = show.cues;
                if (calling == 1) {
                    entries.detach(); // as fired cues are: equal entries in a new list
                } else if (calling >= 2 && maker.chance(0.2)) {
                    editShow(show, maker);
                } else if (calling == 3 && maker.chance(0.1)) {
                    // Read again whole: new containers, the same show or another one.
                    show = generate(maker.chance(0.5) ? seed : seed + 5000);
                    entries = show.cues;
                    ++reloads;
                }
                const km::ChannelValues expected = km::test::referenceCompile(entries, show.looks, show.rig,
                                                                              show.profiles, t, curve);
                const km::ChannelValues got = km::compileCues(entries, show.looks, show.rig, show.profiles, t,
                                                              curve);
                if (!(got == expected)) {
                    mismatch = QStringLiteral("seed %1 at %2 ms, slot got/want: %3")
                                   .arg(seed)
                                   .arg(t, 0, 'g', 17)
                                   .arg(differences(got, expected));
                    return;
                }
                const km::ChannelValues gotSplit = compileSplit(*split, entries, show.looks, show.rig, show.profiles,
                                                                t, curve);
                if (!(gotSplit == expected)) {
                    mismatch = QStringLiteral("split, seed %1 at %2 ms, slot got/want: %3")
                                   .arg(seed)
                                   .arg(t, 0, 'g', 17)
                                   .arg(differences(gotSplit, expected));
                    return;
                }
                ++moments;
                lit += expected.isEmpty() ? 0 : 1;
            }
        });
    }
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(moments > 25 * 20);
    QVERIFY2(lit > moments / 4, qPrintable(QStringLiteral("%1 of %2 moments lit").arg(lit).arg(moments)));
    if (calling == 3)
        QVERIFY(reloads > 25);
    qInfo("%d moments, %d lit, %d reloads", moments, lit, reloads);
}

// The benchmark's stages, where every cue lights the whole rig or runs a colour effect: tick
// after tick, then played from elsewhere.
void TestCompileMatch::stageRigsMatch_data()
{
    QTest::addColumn<int>("mix");
    QTest::addColumn<int>("fixtures");
    QTest::addColumn<int>("cues");
    using km::bench::StageMix;
    for (const auto &[name, mix] : {std::pair{"festival", StageMix::Festival}, std::pair{"whole rig", StageMix::WholeRig},
                                    std::pair{"colour", StageMix::Colour}}) {
        for (const int cues : {4, 16, 64})
            QTest::addRow("%s, 240 fixtures, %d cues", name, cues) << int(mix) << 240 << cues;
    }
}

void TestCompileMatch::stageRigsMatch()
{
    QFETCH(int, mix);
    QFETCH(int, fixtures);
    QFETCH(int, cues);
    const km::bench::StageScene scene = km::bench::stageScene(fixtures, cues, km::bench::StageMix(mix));
    const km::LookIndex looks = indexLooks(scene.looks);
    const km::ProfileIndex profiles = indexProfiles(scene.profiles);
    const QString curve = QStringLiteral("linear");
    QList<double> times;
    for (int k = 0; k < 8; ++k)
        times << scene.tMs + 25.0 * k;
    times << scene.tMs + 20000 << scene.tMs - 800 << 0 << scene.tMs + 3333.3;
    QString mismatch;
    onFreshThread([&] {
        const auto split = splitEverything();
        for (double t : times) {
            const km::ChannelValues expected = km::test::referenceCompile(scene.cues, looks, scene.rig, profiles, t,
                                                                          curve);
            const km::ChannelValues got = km::compileCues(scene.cues, looks, scene.rig, profiles, t, curve);
            if (!(got == expected)) {
                mismatch = QStringLiteral("at %1 ms, slot got/want: %2").arg(t).arg(differences(got, expected));
                return;
            }
            const km::ChannelValues gotSplit = compileSplit(*split, scene.cues, looks, scene.rig, profiles, t, curve);
            if (!(gotSplit == expected)) {
                mismatch = QStringLiteral("split, at %1 ms, slot got/want: %2").arg(t).arg(differences(gotSplit, expected));
                return;
            }
            if (expected.isEmpty() && t >= scene.tMs)
                mismatch = QStringLiteral("nothing lit at %1 ms").arg(t);
        }
    });
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// A pool thread that stalls never holds up the caller past its deadline: that compile and
// every one asked for while the thread is still busy are late and leave the caller's values
// as they were; once it is done, the next compile is whole and exact again.
void TestCompileMatch::lateSplitLeavesTheFrame()
{
    const km::bench::StageScene scene = km::bench::stageScene(240, 16, km::bench::StageMix::WholeRig);
    const km::LookIndex looks = indexLooks(scene.looks);
    const km::ProfileIndex profiles = indexProfiles(scene.profiles);
    const QString curve = QStringLiteral("linear");
    const auto split = splitEverything();
    km::test::StallGate gate;
    split->setBeforeRunForTesting([&gate] { gate.pass(); });
    gate.shut();
    using Clock = std::chrono::steady_clock;
    const km::ChannelValues before = km::compileCues(scene.cues, looks, scene.rig, profiles, 0, curve);
    km::ChannelValues values = before;
    // The caller takes every piece a pool thread has not taken yet: only a piece a pool
    // thread took can be late, so ask until one has.
    km::CompileWorkers::Outcome outcome = km::CompileWorkers::Outcome::Done;
    for (int attempt = 0; attempt < 500 && outcome == km::CompileWorkers::Outcome::Done; ++attempt) {
        values = before;
        const Clock::time_point start = Clock::now();
        outcome = split->compile(scene.cues, looks, scene.rig, profiles, scene.tMs, curve,
                                 start + std::chrono::milliseconds(30), values);
        QVERIFY2(Clock::now() - start < std::chrono::seconds(2), "the caller waited on a stalled thread");
    }
    QCOMPARE(outcome, km::CompileWorkers::Outcome::Late);
    QVERIFY(values == before);
    QVERIFY(gate.held() >= 1);
    // Still busy: late at once, without waiting for the deadline.
    const Clock::time_point start = Clock::now();
    QCOMPARE(split->compile(scene.cues, looks, scene.rig, profiles, scene.tMs + 25, curve, start + std::chrono::hours(1),
                            values),
             km::CompileWorkers::Outcome::Late);
    QVERIFY(Clock::now() - start < std::chrono::seconds(2));
    QVERIFY(values == before);
    gate.open();
    const double t = scene.tMs + 50;
    const km::ChannelValues expected = km::test::referenceCompile(scene.cues, looks, scene.rig, profiles, t, curve);
    km::CompileWorkers::Outcome last = km::CompileWorkers::Outcome::Late;
    for (int attempt = 0; attempt < 200 && last == km::CompileWorkers::Outcome::Late; ++attempt) {
        last = split->compile(scene.cues, looks, scene.rig, profiles, t, curve, Clock::now() + std::chrono::minutes(1),
                              values);
        if (last == km::CompileWorkers::Outcome::Late)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCOMPARE(last, km::CompileWorkers::Outcome::Done);
    QVERIFY2(values == expected, qPrintable(differences(values, expected)));
}

KM_TEST(TestCompileMatch, "tst_compilematch")
#include "tst_compilematch.moc"
