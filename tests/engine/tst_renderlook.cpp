/*
 * Checks how a look becomes channel values for the fixtures of a rig. The first tests build small
 * rigs and profiles in memory, to isolate how states are matched to groups, how overlapping or
 * unusable fixtures are treated, and how position, beam and trim are scaled to bytes. The
 * remaining ones render looks from the demo show, which initTestCase loads once into a shared
 * member that the tests only read. The last test carries each demo look on into frames, joining
 * rendering to frame writing.
 */
#include "channelvaluesprint.h"
#include "kmtest.h"
#include "testfiles.h"

#include "engine/frames.h"
#include "engine/renderlook.h"
#include "show/loadshow.h"
#include "show/showindex.h"

#include <QTest>

namespace {

km::FixtureProfile profileOf(const QString &id, const QStringList &channels)
{
    km::FixtureProfile profile;
    profile.profileId = id;
    profile.channels = channels;
    return profile;
}

km::Fixture fixtureOf(const QString &id, const QString &profileId, int universe, int address, const QStringList &groups)
{
    km::Fixture fixture;
    fixture.fixtureId = id;
    fixture.profileId = profileId;
    fixture.universe = universe;
    fixture.address = address;
    fixture.groups = groups;
    return fixture;
}

// Sets a group, a colour and a level; the rest of the state keeps its defaults.
km::LookStateEntry stateFor(const QString &group, const QString &colour, double intensity = 1)
{
    km::LookStateEntry entry;
    entry.groupId = group;
    entry.state.color = colour;
    entry.state.intensity = intensity;
    return entry;
}

using Entries = km::test::ChannelEntries;
using km::test::entriesOf;

const QString kDemo = QStringLiteral("demo/Demo Night at The Anchor");

} // namespace

class TestRenderLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stateAssignment();
    void overlapAndSkips();
    void positionBeamAndTrim();
    void demoLooks_data();
    void demoLooks();
    void demoEveryLook();

private:
    // Filled before the first test runs; Qt Test skips the tests if that loading fails.
    km::Show m_demo;
};

void TestRenderLook::initTestCase()
{
    const km::LoadedShow loaded = km::loadShow(km::test::sourceDir() + QLatin1Char('/') + kDemo);
    QVERIFY2(loaded.ok, qPrintable(loaded.messages.join(QLatin1Char('\n'))));
    m_demo = loaded.show;
}

void TestRenderLook::stateAssignment()
{
    km::ProfileIndex profiles;
    profiles.insert(QStringLiteral("rgb"), profileOf(QStringLiteral("rgb"), {"red", "green", "blue"}));
    km::Rig rig;
    rig.fixtures.append(fixtureOf("a", "rgb", 1, 1, {"left", "all"}));
    rig.fixtures.append(fixtureOf("b", "rgb", 1, 4, {"right", "all"}));
    // No state below names this fixture's group, so its channels 7 to 9 must be absent from the
    // result, not 0.
    rig.fixtures.append(fixtureOf("c", "rgb", 1, 7, {"none"}));

    km::Look look;
    // A look without states gives no values at all, even with fixtures and profiles at hand.
    QVERIFY(km::renderLook(look, rig, profiles).isEmpty());

    // The later matching state wins; a key matches a group exactly.
    look.states = {stateFor("all", "#00ff00"), stateFor("left", "#ff0000"), stateFor("Right", "#0000ff")};
    // Fixture a is in both "all" and "left" and takes the later red. Fixture b stays green, since
    // "Right" differs from its group "right" in case.
    QCOMPARE(entriesOf(km::renderLook(look, rig, profiles)),
             Entries({{1, 1, 255}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {1, 5, 255}, {1, 6, 0}}));
}

void TestRenderLook::overlapAndSkips()
{
    km::ProfileIndex profiles;
    profiles.insert(QStringLiteral("dim"), profileOf(QStringLiteral("dim"), {"dim"}));
    // Six channels of the same kind: each of them receives the level, which makes the run past the
    // end easy to see.
    profiles.insert(QStringLiteral("six"), profileOf(QStringLiteral("six"), {"dim", "dim", "dim", "dim", "dim", "dim"}));
    profiles.insert(QStringLiteral("rgb"), profileOf(QStringLiteral("rgb"), {"red", "green", "blue"}));
    profiles.insert(QStringLiteral("empty"), profileOf(QStringLiteral("empty"), {}));
    km::Rig rig;
    rig.fixtures.append(fixtureOf("first", "rgb", 1, 10, {"g"}));
    rig.fixtures.append(fixtureOf("later", "dim", 1, 11, {"g"}));     // shares slot 11
    rig.fixtures.append(fixtureOf("missing", "nope", 1, 20, {"g"}));  // profile not in the index
    rig.fixtures.append(fixtureOf("hollow", "empty", 1, 30, {"g"}));  // no channels
    rig.fixtures.append(fixtureOf("edge", "six", 1, 510, {"g"}));     // runs past 512
    rig.fixtures.append(fixtureOf("zero", "dim", 1, 0, {"g"}));       // no such address
    rig.fixtures.append(fixtureOf("past", "dim", 1, 513, {"g"}));
    rig.fixtures.append(fixtureOf("nowhere", "dim", 0, 40, {"g"}));   // no such universe
    rig.fixtures.append(fixtureOf("beyond", "dim", 32769, 40, {"g"}));
    // Adding a channel offset to this address would overflow an int. The fixture must give
    // nothing, so universe 2 is missing from the expected entries.
    rig.fixtures.append(fixtureOf("huge", "six", 2, std::numeric_limits<int>::max(), {"g"}));

    km::Look look;
    look.states = {stateFor("g", "#ff0000", 0.5)};
    const km::ChannelValues values = km::renderLook(look, rig, profiles);
    // Without a dimmer the colour fades (127.5 rounds to even 128); the later fixture wins
    // slot 11 over the par's green; slots past 512 stay for frame writing to drop.
    QCOMPARE(entriesOf(values), Entries({{1, 10, 128}, {1, 11, 128}, {1, 12, 0}, {1, 510, 128}, {1, 511, 128},
                                         {1, 512, 128}, {1, 513, 128}, {1, 514, 128}, {1, 515, 128}}));
    // Overlap counts within one universe only: with the dimmer moved away, slot 11 of universe 1
    // falls back to the par's green, 0.
    rig.fixtures[1].universe = 5;
    const km::ChannelValues moved = km::renderLook(look, rig, profiles);
    QCOMPARE(moved.value(1, 11), 0);
    QCOMPARE(moved.value(5, 11), 128);
}

void TestRenderLook::positionBeamAndTrim()
{
    km::FixtureProfile mover = profileOf(QStringLiteral("mover"), {"pan", "tilt", "dim", "zoom", "focus", "speed"});
    // Indexes into the channel list from 0, so 4 is focus; zoom, at 3, keeps its direction.
    mover.inverted = {4};
    km::ProfileIndex profiles;
    profiles.insert(mover.profileId, mover);
    km::Rig rig;
    rig.fixtures.append(fixtureOf("m1", "mover", 3, 1, {"movers"}));
    rig.fixtures.append(fixtureOf("m2", "mover", 3, 7, {"movers"}));
    // The first mover gets no aim and the second one does, so one render shows both the home and
    // the aimed case.
    rig.fixtures[0].levelTrim = 0.5;
    rig.fixtures[0].panTiltSpeed = 0.5;
    rig.fixtures[0].panHome = 0.2;
    // Out of range on purpose, to show that a trim cannot raise the level above full.
    rig.fixtures[1].levelTrim = 7;
    rig.fixtures[1].tiltHome = 1;

    km::Look look;
    look.states = {stateFor("movers", "#ffffff", 1)};
    km::LookAim aim;
    // Each aim value has its own flag. Tilt is not flagged, so the second mover takes its tilt
    // from home.
    aim.pan = 1;
    aim.hasPan = true;
    aim.zoom = 0.25;
    aim.hasZoom = true;
    aim.focus = 0.25;
    aim.hasFocus = true;
    look.aims.insert(QStringLiteral("m2"), aim);

    const km::ChannelValues values = km::renderLook(look, rig, profiles);
    // m1: home position, half trim, no aim so no beam, half speed.
    QCOMPARE(values.value(3, 1), 51);
    // Pan is 0.2 * 255 = 51. Tilt was left at its default, and 89 is what 0.35 * 255 = 89.25
    // rounds to.
    QCOMPARE(values.value(3, 2), 89);
    QCOMPARE(values.value(3, 3), 128);
    QCOMPARE(values.value(3, 4), 0);
    // Focus is inverted, yet without an aim it stays at 0 and does not flip to 255.
    QCOMPARE(values.value(3, 5), 0);
    QCOMPARE(values.value(3, 6), 128);
    // m2: aimed pan with home tilt, trim held to 1, zoom and inverted focus.
    QCOMPARE(values.value(3, 7), 255);
    QCOMPARE(values.value(3, 8), 255);
    QCOMPARE(values.value(3, 9), 255);
    // Zoom is 0.25 * 255 = 63.75, rounded to 64. Inverted focus is 0.75 * 255 = 191.25, rounded to
    // 191.
    QCOMPARE(values.value(3, 10), 64);
    QCOMPARE(values.value(3, 11), 191);
    // The speed was set on the first mover only.
    QCOMPARE(values.value(3, 12), 0);
}

void TestRenderLook::demoLooks_data()
{
    QTest::addColumn<QString>("lookId");
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("expected"); // -1: no value

    // The demo rig: universe 1 has the dimmers at 1..4, RGB pars at 11, 14, 17, 20 and
    // RGBW pars (dim, r, g, b, w, strobe) at 31, 37, 43, 49; universe 2 has the wheel spot
    // at 1 (dim, wheel, strobe, zoom inverted, focus) and the 16-bit washes at 11 and 31
    // (pan, fine, tilt, fine, speed, dim, strobe, r, g, b, w, zoom).
    QTest::newRow("split: left par is red") << "red-blue-split" << 1 << 11 << 255;
    QTest::newRow("split: left par has no green") << "red-blue-split" << 1 << 12 << 0;
    QTest::newRow("split: left par has no blue") << "red-blue-split" << 1 << 13 << 0;
    QTest::newRow("split: right par has no red") << "red-blue-split" << 1 << 17 << 0;
    QTest::newRow("split: right par is blue") << "red-blue-split" << 1 << 19 << 255;
    QTest::newRow("split: right RGBW par dimmer") << "red-blue-split" << 1 << 43 << 255;
    QTest::newRow("split: right RGBW par blue") << "red-blue-split" << 1 << 46 << 255;
    // A quarter of 255 is 63.75, which rounds to 64.
    QTest::newRow("split: front fresnel at a quarter") << "red-blue-split" << 1 << 1 << 64;
    // A fixture that no state reaches has no value, which differs from being dark at 0.
    QTest::newRow("split: blinders not in the look") << "red-blue-split" << 1 << 3 << -1;
    QTest::newRow("split: spot not in the look") << "red-blue-split" << 2 << 1 << -1;
    QTest::newRow("split: left wash is red") << "red-blue-split" << 2 << 18 << 255;
    QTest::newRow("split: left wash dimmer") << "red-blue-split" << 2 << 16 << 255;
    QTest::newRow("split: wash shutter open") << "red-blue-split" << 2 << 17 << 255;
    // Coarse and fine form one 16-bit number: 104 * 256 + 49 = 26673, about 0.407 of 65535. The
    // right wash has 151 * 256 + 206 = 38862, about 0.593, so the two stand symmetrically about
    // the centre.
    QTest::newRow("split: left wash pan coarse") << "red-blue-split" << 2 << 11 << 104;
    QTest::newRow("split: left wash pan fine") << "red-blue-split" << 2 << 12 << 49;
    QTest::newRow("split: right wash pan coarse") << "red-blue-split" << 2 << 31 << 151;
    QTest::newRow("split: right wash pan fine") << "red-blue-split" << 2 << 32 << 206;
    QTest::newRow("split: wash zoom") << "red-blue-split" << 2 << 22 << 102;
    // With a dimmer channel the level goes there and the colour channels keep their full strength;
    // the RGB pars have none, so their colour itself is scaled down.
    QTest::newRow("ocean: RGBW par dimmed to half") << "deep-ocean" << 1 << 31 << 128;
    QTest::newRow("ocean: RGBW par green at full colour") << "deep-ocean" << 1 << 33 << 64;
    QTest::newRow("ocean: RGBW par blue at full colour") << "deep-ocean" << 1 << 34 << 96;
    QTest::newRow("ocean: RGB par green faded") << "deep-ocean" << 1 << 12 << 45;
    QTest::newRow("ocean: RGB par blue faded") << "deep-ocean" << 1 << 13 << 112;
    QTest::newRow("ocean: wash dimmer") << "deep-ocean" << 2 << 16 << 153;
    QTest::newRow("spots: spot at full") << "singer-spots" << 2 << 1 << 255;
    QTest::newRow("spots: spot wheel open") << "singer-spots" << 2 << 2 << 4;
    QTest::newRow("spots: spot shutter open") << "singer-spots" << 2 << 3 << 12;
    QTest::newRow("spots: spot zoom inverted") << "singer-spots" << 2 << 4 << 179;
    QTest::newRow("spots: spot focus") << "singer-spots" << 2 << 5 << 140;
    QTest::newRow("spots: wash white") << "singer-spots" << 2 << 21 << 255;
    QTest::newRow("warm: spot wheel on warm slot") << "warm-wash" << 2 << 2 << 84;
    // A half goes to the even neighbour: 178.5 gives 178 here, while 127.5 gives 128 elsewhere.
    QTest::newRow("warm: spot dimmer 178.5 to even") << "warm-wash" << 2 << 1 << 178;
    QTest::newRow("warm: RGBW par white") << "warm-wash" << 1 << 35 << 89;
    QTest::newRow("blinders: blinder at full") << "blinders" << 1 << 3 << 255;
    QTest::newRow("blinders: par strobe from the program") << "blinders" << 1 << 36 << 230;
    // Blackout takes the dimmers to 0 but leaves shutters open and heads at home, so rows for all
    // three are needed.
    QTest::newRow("blackout: fresnel dark") << "blackout" << 1 << 1 << 0;
    QTest::newRow("blackout: RGBW par dark") << "blackout" << 1 << 31 << 0;
    QTest::newRow("blackout: spot dark") << "blackout" << 2 << 1 << 0;
    QTest::newRow("blackout: spot shutter still open") << "blackout" << 2 << 3 << 12;
    QTest::newRow("blackout: wash dark") << "blackout" << 2 << 16 << 0;
    QTest::newRow("blackout: wash shutter still open") << "blackout" << 2 << 17 << 255;
    // Half of 65535 is 32767.5, which rounds to the even 32768, and that has a coarse byte of 128.
    QTest::newRow("blackout: wash pan at home") << "blackout" << 2 << 11 << 128;
    QTest::newRow("blackout: wash tilt at home") << "blackout" << 2 << 13 << 128;
    QTest::newRow("interval: spot not in the look") << "interval" << 2 << 1 << -1;
}

void TestRenderLook::demoLooks()
{
    QFETCH(QString, lookId);
    QFETCH(int, universe);
    QFETCH(int, slot);
    QFETCH(int, expected);
    const km::LookIndex looks = km::lookIndex(m_demo);
    // Without this check a mistyped id would yield a default look, and the rows expecting -1 would
    // pass for the wrong reason.
    QVERIFY(looks.contains(lookId));
    const km::ChannelValues values = km::renderLook(looks.value(lookId), m_demo.mainRig, km::profileIndex(m_demo));
    // The fallback of -1 lies outside the byte range, so it can only mean that the slot has no
    // value.
    QCOMPARE(values.value(universe, slot, -1), expected);
}

void TestRenderLook::demoEveryLook()
{
    const km::ProfileIndex profiles = km::profileIndex(m_demo);
    const std::vector<int> universes = km::showUniverses(m_demo);
    QCOMPARE(universes, std::vector<int>({1, 2}));
    // Keeps the loop from passing merely because there was little or nothing to go through.
    QVERIFY(m_demo.looks.size() >= 10);
    for (const km::Look &look : m_demo.looks) {
        const km::ChannelValues values = km::renderLook(look, m_demo.mainRig, profiles);
        QVERIFY2(!values.isEmpty(), qPrintable(look.lookId));
        for (const km::ChannelValues::Entry &entry : values) {
            QVERIFY(entry.universe == 1 || entry.universe == 2);
            // These bounds also protect the frame lookup below, which takes the channel minus 1 as
            // a byte index.
            QVERIFY(entry.channel >= 1 && entry.channel <= 512);
            QVERIFY2(entry.value >= 0 && entry.value <= 255, qPrintable(look.lookId));
        }
        // What the look preview would send: every value lands in its frame.
        km::FrameSet frames = km::blankFrames(universes);
        km::writeChannels(values, frames);
        // A QByteArray holds char, which may be signed; without the quint8 step a level of 255
        // could read as -1.
        for (const km::ChannelValues::Entry &entry : values)
            QCOMPARE(int(quint8(frames.value(entry.universe).at(entry.channel - 1))), entry.value);
    }
}

KM_TEST(TestRenderLook, "tst_renderlook")
#include "tst_renderlook.moc"
