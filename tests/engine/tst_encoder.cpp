/*
 * Checks how a fixture profile and a fixture state become DMX bytes, from the rounding helpers up
 * to whole encoded fixtures. Most tests are table driven: a _data slot fills rows and its partner
 * fetches and checks one row per run. The encode and wheel rows hold fragments of JSON, which the
 * helpers at the top turn into real profiles and states through the show parsers, so a row
 * exercises parsing and encoding together. Later tests call the wheel, role, look and trim helpers
 * directly, then check buffer reuse and non-finite input. No state is shared between the slots, so
 * their order does not matter.
 */
#include "kmtest.h"

#include "engine/encoder.h"
#include "show/fixtureprofile.h"
#include "show/json.h"
#include "show/look.h"
#include "show/rig.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Parses test JSON and aborts the whole run through qFatal on a syntax error. Without that, a typo
// in a row could yield an empty profile or state, and rows that expect zeros would still pass.
km::JsonValue json(const QByteArray &text)
{
    QString error;
    km::JsonValue value = km::parseJson(text, &error);
    if (!error.isEmpty())
        qFatal("bad test JSON: %s", qPrintable(error));
    return value;
}

// Takes only the members of the object, since the braces are added here. An empty string is
// therefore valid and gives the profile of an empty object.
km::FixtureProfile profileFrom(const QByteArray &members) { return km::parseFixtureProfile(json("{" + members + "}")); }

// Keeps "absent" apart from "zero": a missing or non-numeric key gives nullopt, while 0 gives an
// engaged optional holding 0. The pan, tilt, zoom and focus rows depend on that difference.
std::optional<double> optionalNumber(const km::JsonValue &object, const char *key)
{
    const km::JsonValue &value = object.value(QString::fromLatin1(key));
    return value.isNumber() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// The look state's keys as a show gives them, plus pan, tilt, zoom, focus, speed and level.
km::FixtureState stateFrom(const QByteArray &members)
{
    // One object feeds both the look parser and the direct reads below, so a row can mix look keys
    // such as color with state keys such as pan.
    const km::JsonValue object = json("{" + members + "}");
    km::FixtureState state;
    state.look = km::parseLookState(object);
    state.pan = optionalNumber(object, "pan");
    state.tilt = optionalNumber(object, "tilt");
    state.zoom = optionalNumber(object, "zoom");
    state.focus = optionalNumber(object, "focus");
    // Defaults matter for rows that leave these keys out: no speed means 0, and no level means 1,
    // so such rows are encoded unfaded.
    state.speed = object.value(QStringLiteral("speed")).toDouble(0);
    state.level = object.value(QStringLiteral("level")).toDouble(1);
    return state;
}

// Turns the encoder's buffer into a QList, so that expectations can be written as plain int lists
// and QCOMPARE checks size and elements together.
QList<int> toList(const km::FixtureValues &values) { return QList<int>(values.begin(), values.end()); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestEncoder : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: dmx8_data() runs first, then dmx8() once for each row it added.
    // A renamed test needs its _data slot renamed too, or it loses its rows.
    void dmx8_data();
    void dmx8();
    void dmx16_data();
    void dmx16();
    void parseHexColour_data();
    void parseHexColour();
    void encode_data();
    void encode();
    void wheel_data();
    void wheel();
    void wheelHelpers();
    void roleClasses_data();
    void roleClasses();
    void fixtureHelpers_data();
    void fixtureHelpers();
    void lookPositionAndBeam();
    void reusesBuffer();
    void nonFiniteInputs();
};

// Pins rounding half to even, then the clamp to 0..255. Ties show the difference from ordinary
// rounding: 128.5 goes down to 128 and 0.5 down to 0, while 127.5 goes up to 128.
void TestEncoder::dmx8_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("127.5 to even 128") << 127.5 << 128;
    QTest::newRow("128.5 to even 128") << 128.5 << 128;
    QTest::newRow("0.5 to even 0") << 0.5 << 0;
    QTest::newRow("1.5 to even 2") << 1.5 << 2;
    QTest::newRow("63.75") << 63.75 << 64;
    QTest::newRow("254.5 to even 254") << 254.5 << 254;
    QTest::newRow("254.6") << 254.6 << 255;
    QTest::newRow("negative") << -3.0 << 0;
    QTest::newRow("above") << 300.0 << 255;
    // NaN gives 0 here, unlike dmx16 below, where it gives full. The two rules differ on purpose
    // of the expected values, so neither helper can stand in for the other.
    QTest::newRow("NaN") << kNaN << 0;
    QTest::newRow("infinity") << kInf << 255;
    QTest::newRow("minus infinity") << -kInf << 0;
    // Converting a double outside the range of int is undefined in C++, so the clamp has to come
    // before the cast. These two rows cover both directions.
    QTest::newRow("beyond int") << 1e300 << 255;
    QTest::newRow("below int") << -1e300 << 0;
}

void TestEncoder::dmx8()
{
    QFETCH(double, x);
    QFETCH(int, expected);
    QCOMPARE(km::dmx8(x), expected);
}

// The input is a fraction 0..1, scaled to 65535, rounded half to even and split into a high and a
// low byte. The centre gives 32767.5, which rounds to 32768, or 128 x 256 + 0.
void TestEncoder::dmx16_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("coarse");
    QTest::addColumn<int>("fine");
    QTest::newRow("centre, 32767.5 to even") << 0.5 << 128 << 0;
    QTest::newRow("zero") << 0.0 << 0 << 0;
    QTest::newRow("negative") << -0.2 << 0 << 0;
    QTest::newRow("one") << 1.0 << 255 << 255;
    QTest::newRow("above one") << 7.0 << 255 << 255;
    QTest::newRow("NaN counts as full") << kNaN << 255 << 255;
    // A range of 630 degrees against the standard 540 shrinks the offset from the centre: 0.5 +
    // 0.5 x 540 / 630 = 0.92857. Times 65535 that rounds to 60854, which is 237 x 256 + 182.
    QTest::newRow("630 degree profile at pan 1") << 0.5 + 0.5 * 540.0 / 630.0 << 237 << 182;
}

void TestEncoder::dmx16()
{
    QFETCH(double, x);
    QFETCH(int, coarse);
    QFETCH(int, fine);
    QCOMPARE(km::dmx16(x), std::make_pair(coarse, fine));
}

// Accepted text is any number of leading hashes, none included, followed by exactly six ASCII hex
// digits in either case. Anything else must come back as black.
void TestEncoder::parseHexColour_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::newRow("lower case") << "#ff8000" << 255 << 128 << 0;
    QTest::newRow("upper case") << "#FF8000" << 255 << 128 << 0;
    QTest::newRow("mixed, no hash") << "0aB1c2" << 10 << 177 << 194;
    QTest::newRow("several hashes") << "###102030" << 16 << 32 << 48;
    QTest::newRow("empty") << "" << 0 << 0 << 0;
    QTest::newRow("only hashes") << "##" << 0 << 0 << 0;
    QTest::newRow("five digits") << "#12345" << 0 << 0 << 0;
    QTest::newRow("seven digits") << "#1234567" << 0 << 0 << 0;
    // The valid leading pairs 12 and 34 must not come through as 18 and 52: one bad digit makes
    // all three components 0.
    QTest::newRow("a bad digit writes nothing") << "#12345g" << 0 << 0 << 0;
    QTest::newRow("blank inside") << "# 123456" << 0 << 0 << 0;
    QTest::newRow("trailing blank") << "#123456 " << 0 << 0 << 0;
    QTest::newRow("hash in the middle") << "#12#456" << 0 << 0 << 0;
    // These characters are digits to Unicode but not to a hex colour. A parser built on a
    // Unicode-aware digit test would accept them, and this row would catch it.
    QTest::newRow("full-width digits") << QString::fromUtf8("#１２３４５６") << 0 << 0 << 0;
}

void TestEncoder::parseHexColour()
{
    QFETCH(QString, text);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    // Starting from -1, a value the parser can't produce, proves that the outputs are written even
    // when the text is rejected. Zeros as a start would hide an early return that leaves them
    // untouched.
    int gotR = -1, gotG = -1, gotB = -1;
    km::parseHexColour(text, gotR, gotG, gotB);
    QCOMPARE(QList<int>({gotR, gotG, gotB}), QList<int>({r, g, b}));
}

// Each row is a profile, a state and the expected value per channel, in the order of the profile's
// channels. Levels are fractions times 255, so one half is 127.5 and shows up as 128, the even
// neighbour.
void TestEncoder::encode_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QList<int>>("expected");

    const QByteArray dimRgb = R"("channels": ["dim", "red", "green", "blue"])";
    const QByteArray rgb = R"("channels": ["red", "green", "blue"])";
    QTest::newRow("dimmer carries intensity, colour stays full")
        << dimRgb << QByteArray(R"("color": "#ff8000", "intensity": 0.5)") << QList<int>{128, 255, 128, 0};
    // With no dimmer channel, intensity is multiplied into the colour: 255 x 0.5 rounds to 128 and
    // 128 x 0.5 is 64. With one, as in the row above, the colour stays at full so that the fixture
    // isn't dimmed twice.
    QTest::newRow("without dimmer the colour fades")
        << rgb << QByteArray(R"("color": "#ff8000", "intensity": 0.5)") << QList<int>{128, 64, 0};
    // White and amber fade with the level as well when no dimmer can do it. Amber is 0.5 x 0.5 x
    // 255 = 63.75, which gives 64.
    QTest::newRow("level halves colour and white without dimmer")
        << QByteArray(R"("channels": ["red", "green", "blue", "white", "amber"])")
        << QByteArray(R"("color": "#ffffff", "white": 1, "amber": 0.5, "level": 0.5)") << QList<int>{128, 128, 128, 128, 64};
    QTest::newRow("level halves only the dimmer with one")
        << QByteArray(R"("channels": ["dim", "red", "white"])")
        << QByteArray(R"("color": "#ffffff", "white": 1, "level": 0.5)") << QList<int>{128, 255, 255};
    // Intensity 2 times level 0.25 is 0.5, hence 128. Clamping intensity to 1 first would give
    // 0.25 and so 64.
    QTest::newRow("dimmer is not clamped before the level")
        << QByteArray(R"("channels": ["dim"])") << QByteArray(R"("intensity": 2, "level": 0.25)") << QList<int>{128};
    QTest::newRow("level above one counts as one")
        << QByteArray(R"("channels": ["dim", "red"])") << QByteArray(R"("color": "#ff0000", "intensity": 0.5, "level": 3)")
        << QList<int>{128, 255};
    // The subtractive channels hold 255 minus the colour: red ff0000 gives cyan 0, magenta 255,
    // yellow 255. Scaling them by intensity would change the hue instead of the brightness.
    QTest::newRow("cmy ignores intensity")
        << QByteArray(R"("channels": ["cyan", "magenta", "yellow"])")
        << QByteArray(R"("color": "#ff0000", "intensity": 0.2)") << QList<int>{0, 255, 255};
    QTest::newRow("bad colour is black")
        << QByteArray(R"("channels": ["red", "green", "blue", "cyan", "magenta", "yellow"])")
        << QByteArray(R"("color": "#12345")") << QList<int>{0, 0, 0, 255, 255, 255};
    // Both whites are at full in the middle and only one falls off towards either end. At 0.25 the
    // warm side is still full while the cool side is halfway up, 127.5, so 128.
    QTest::newRow("temperature in the middle")
        << QByteArray(R"("channels": ["warm_white", "cool_white"])") << QByteArray(R"("white": 1, "temperature": 0.5)")
        << QList<int>{255, 255};
    QTest::newRow("temperature warm")
        << QByteArray(R"("channels": ["warm_white", "cool_white"])") << QByteArray(R"("white": 1, "temperature": 0)")
        << QList<int>{255, 0};
    QTest::newRow("temperature cool")
        << QByteArray(R"("channels": ["warm_white", "cool_white"])") << QByteArray(R"("white": 1, "temperature": 1)")
        << QList<int>{0, 255};
    QTest::newRow("temperature a quarter")
        << QByteArray(R"("channels": ["warm_white", "cool_white"])") << QByteArray(R"("white": 1, "temperature": 0.25)")
        << QList<int>{255, 128};
    QTest::newRow("16-bit pan at centre")
        << QByteArray(R"("channels": ["pan", "pan_fine", "tilt", "tilt_fine"])") << QByteArray(R"("pan": 0.5, "tilt": 0.5)")
        << QList<int>{128, 0, 128, 0};
    QTest::newRow("8-bit pan at centre")
        << QByteArray(R"("channels": ["pan", "tilt"])") << QByteArray(R"("pan": 0.5, "tilt": 1)") << QList<int>{128, 255};
    // A quarter is 16383.75, rounded to 16384, or 64 x 256 + 0. With a range equal to the standard
    // one, the fraction must pass through unchanged.
    QTest::newRow("standard range is not rescaled")
        << QByteArray(R"("channels": ["pan", "pan_fine"], "pan_range_deg": 540)") << QByteArray(R"("pan": 0.25)")
        << QList<int>{64, 0};
    QTest::newRow("wider pan range, pan 1")
        << QByteArray(R"("channels": ["pan", "pan_fine"], "pan_range_deg": 630)") << QByteArray(R"("pan": 1)")
        << QList<int>{237, 182};
    // Mirrors the row above around the centre: 0.5 - 0.5 x 540 / 630 = 0.0714, times 65535 is
    // 4681, or 18 x 256 + 73.
    QTest::newRow("wider pan range, pan 0")
        << QByteArray(R"("channels": ["pan", "pan_fine"], "pan_range_deg": 630)") << QByteArray(R"("pan": 0)")
        << QList<int>{18, 73};
    // A narrower range stretches the offset from the centre instead of shrinking it, so tilt 1
    // lands beyond the fixture's travel and is held at the end stop.
    QTest::newRow("narrower tilt range clamps at its limit")
        << QByteArray(R"("channels": ["tilt"], "tilt_range_deg": 180)") << QByteArray(R"("tilt": 1)") << QList<int>{255};
    QTest::newRow("pan outside 0..1 is clamped")
        << QByteArray(R"("channels": ["pan", "tilt"])") << QByteArray(R"("pan": -2, "tilt": 9)") << QList<int>{0, 255};
    // An absent position writes 0, not the centre. The empty state also shows that no pan default
    // sneaks in from the look.
    QTest::newRow("no position")
        << QByteArray(R"("channels": ["pan", "pan_fine", "tilt", "tilt_fine"])") << QByteArray("") << QList<int>{0, 0, 0, 0};
    QTest::newRow("speed full") << QByteArray(R"("channels": ["speed"])") << QByteArray(R"("speed": 1)") << QList<int>{255};
    QTest::newRow("speed half") << QByteArray(R"("channels": ["speed"])") << QByteArray(R"("speed": 0.5)") << QList<int>{128};
    QTest::newRow("speed none") << QByteArray(R"("channels": ["speed"])") << QByteArray(R"("speed": 0)") << QList<int>{0};
    // The keys of open_values are channel offsets, so "1" is the strobe. Its value holds even at
    // intensity 0, because an open shutter is not part of the fade.
    QTest::newRow("strobe takes its open value")
        << QByteArray(R"("channels": ["dim", "strobe"], "open_values": {"1": 255})") << QByteArray(R"("intensity": 0)")
        << QList<int>{0, 255};
    QTest::newRow("strobe without open value")
        << QByteArray(R"("channels": ["strobe"])") << QByteArray(R"("intensity": 1)") << QList<int>{0};
    QTest::newRow("open value on another role is not written")
        << QByteArray(R"("channels": ["gobo"], "open_values": {"0": 40})") << QByteArray("") << QList<int>{0};
    // Only the channel listed in inverted is mirrored: 0.25 gives 64 on focus and 191 on zoom.
    QTest::newRow("inverted zoom")
        << QByteArray(R"("channels": ["zoom", "focus"], "inverted": [0])") << QByteArray(R"("zoom": 0.25, "focus": 0.25)")
        << QList<int>{191, 64};
    // Mirroring applies to a value that is present. An absent zoom stays 0 and does not turn into
    // 255.
    QTest::newRow("inverted zoom without zoom stays 0")
        << QByteArray(R"("channels": ["zoom", "focus"], "inverted": [0, 1])") << QByteArray("") << QList<int>{0, 0};
    QTest::newRow("inverted dimmer is not mirrored")
        << QByteArray(R"("channels": ["dim"], "inverted": [0])") << QByteArray(R"("intensity": 1)") << QList<int>{255};
    // Role names are matched with their exact case, so "Dim" and "RED" are unknown roles and stay
    // 0 even with a white look.
    QTest::newRow("unknown roles, uv and case give 0")
        << QByteArray(R"("channels": ["uv", "gobo", "Dim", "unused", "RED"])") << QByteArray(R"("color": "#ffffff")")
        << QList<int>{0, 0, 0, 0, 0};
    // Raw program entries are written over the computed values: 300 is clamped to 255, and offset
    // 3 lies past the three channels and is dropped. Green has no entry and keeps its colour
    // value.
    QTest::newRow("program wins and is clamped")
        << rgb << QByteArray(R"("color": "#ffffff", "program": [{"offset": 2, "value": 300}, {"offset": 0, "value": 7}, {"offset": 3, "value": 9}])")
        << QList<int>{7, 255, 255};
    QTest::newRow("program overrides position")
        << QByteArray(R"("channels": ["pan", "pan_fine"])") << QByteArray(R"("pan": 0.5, "program": [{"offset": 1, "value": 99}])")
        << QList<int>{128, 99};
    QTest::newRow("no channels") << QByteArray(R"("name": "haze")") << QByteArray(R"("color": "#ffffff")") << QList<int>{};
}

void TestEncoder::encode()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, state);
    QFETCH(QList<int>, expected);
    QCOMPARE(toList(km::encodeFixture(profileFrom(profile), stateFrom(state))), expected);
}

// Covers the choice of a colour wheel slot by nearest hue. The value sent is the middle of the
// slot's range, rounded down: 10..19 gives 14 and 0..9 gives 4.
void TestEncoder::wheel_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("expected");

    // Besides two plain colours, the wheel has a split slot with two colours and a slot with only
    // a label. Neither of these may be picked, although the split slot starts with the very red
    // that is asked for.
    const QByteArray wheelSlots = R"("channels": ["color_wheel"], "capabilities": {"0": [
        {"min": 0, "max": 9, "color": "#ffffff"}, {"min": 10, "max": 19, "color": "#ff0000"},
        {"min": 20, "max": 29, "color": "#ff0000", "color2": "#0000ff"}, {"min": 30, "max": 39, "label": "gobo shake"}]})";
    QTest::newRow("dark red is matched by hue") << wheelSlots << "#800000" << 14;
    QTest::newRow("white slot") << wheelSlots << "#ffffff" << 4;
    QTest::newRow("black gives 0") << wheelSlots << "#000000" << 0;
    QTest::newRow("bad colour gives 0") << wheelSlots << "red" << 0;
    const QByteArray splitOnly = R"("channels": ["color_wheel"], "capabilities": {"0": [
        {"min": 20, "max": 29, "color": "#ff0000", "color2": "#0000ff"}]})";
    QTest::newRow("split slot is never chosen") << splitOnly << "#ff0000" << 0;
    // All three slots match exactly, so the order decides. Sorted by range, 10..19 comes before
    // 10..30 and 40..49, which gives 14; taking the first in the list would give 44.
    const QByteArray twins = R"("channels": ["color_wheel"], "capabilities": {"0": [
        {"min": 40, "max": 49, "color": "#00ff00"}, {"min": 10, "max": 30, "color": "#00ff00"}, {"min": 10, "max": 19, "color": "#00ff00"}]})";
    QTest::newRow("equal colours: first in range order") << twins << "#00ff00" << 14;
    // Orange differs from red by 128 in green and from yellow by 127, so yellow wins by a hair.
    // Its range 20..30 gives 25.
    const QByteArray orange = R"("channels": ["color_wheel"], "capabilities": {"0": [
        {"min": 0, "max": 10, "color": "#ff0000"}, {"min": 20, "max": 30, "color": "#ffff00"}]})";
    QTest::newRow("orange is nearer yellow") << orange << "#ff8000" << 25;
    // Where the profile can mix the colour itself, the wheel must stay at 0, or its filter would
    // sit on top of the mixed colour.
    const QByteArray rgbWheel = R"("channels": ["red", "color_wheel"], "capabilities": {"1": [
        {"min": 0, "max": 9, "color": "#ffffff"}, {"min": 10, "max": 19, "color": "#ff0000"}]})";
    QTest::newRow("a wheel beside rgb stays 0") << rgbWheel << "#ff0000" << 0;
}

void TestEncoder::wheel()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, colour);
    QFETCH(int, expected);
    km::FixtureState state;
    state.look.color = colour;
    const km::FixtureValues values = km::encodeFixture(profileFrom(profile), state);
    // The wheel is the last channel in each of the profiles above, so back() reads it whether or
    // not another channel comes first.
    QCOMPARE(values.back(), expected);
}

void TestEncoder::wheelHelpers()
{
    // Here the whole difference is in green, which weighs 1024 at this red level: 128 x 128 x 1024
    // = 16777216 against 127 x 127 x 1024 = 16516096 for yellow.
    QCOMPARE(km::wheelDistance(255, 128, 0, 255, 0, 0), 16777216);
    QCOMPARE(km::wheelDistance(255, 128, 0, 255, 255, 0), 16516096);
    // The largest distance the rule can give still fits.
    QVERIFY(km::wheelDistance(255, 255, 255, 0, 0, 0) > 0);
    // The red difference alone is 2 to the power 31, too large for int. The distance must saturate
    // at the largest int, since a wrapped negative one would make a far slot look nearest.
    QCOMPARE(km::wheelDistance(1 << 30, 0, 0, -(1 << 30), 0, 0), std::numeric_limits<int>::max());

    // Scales the strongest component to 255 and the others alike: 64 x 255 / 128 = 127.5, rounded
    // to 128. This is what lets a dark colour match a wheel slot by hue.
    int r = 128, g = 64, b = 0;
    km::normaliseRgb(r, g, b);
    QCOMPARE(QList<int>({r, g, b}), QList<int>({255, 128, 0}));
    r = 255, g = 12, b = 3;
    km::normaliseRgb(r, g, b);
    QCOMPARE(QList<int>({r, g, b}), QList<int>({255, 12, 3}));
    // Black has no strongest component to divide by, so it must come back unchanged.
    r = 0, g = 0, b = 0;
    km::normaliseRgb(r, g, b);
    QCOMPARE(QList<int>({r, g, b}), QList<int>({0, 0, 0}));
    r = 1, g = 0, b = 0;
    km::normaliseRgb(r, g, b);
    QCOMPARE(QList<int>({r, g, b}), QList<int>({255, 0, 0}));
}

// The three classes exclude each other. The last group holds roles that belong to none of them,
// among them a wrong case, a different spelling and the empty role.
void TestEncoder::roleClasses_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("movement");
    QTest::addColumn<bool>("beam");
    QTest::addColumn<bool>("filter");
    for (const char *role : {"pan", "tilt", "speed", "pan_fine", "tilt_fine"})
        QTest::newRow(role) << role << true << false << false;
    for (const char *role : {"zoom", "focus"})
        QTest::newRow(role) << role << false << true << false;
    for (const char *role : {"cyan", "magenta", "yellow", "color_wheel"})
        QTest::newRow(role) << role << false << false << true;
    for (const char *role : {"dim", "red", "white", "strobe", "uv", "unused", "Pan", "colour_wheel", ""})
        QTest::newRow(role) << role << false << false << false;
}

void TestEncoder::roleClasses()
{
    QFETCH(QString, role);
    QFETCH(bool, movement);
    QFETCH(bool, beam);
    QFETCH(bool, filter);
    QCOMPARE(km::isMovementRole(role), movement);
    QCOMPARE(km::isBeamRole(role), beam);
    QCOMPARE(km::isColourFilterRole(role), filter);

    // The role under test sits at offset 1 behind a dimmer, so that offset 0 is a known
    // non-attribute channel and offsets -1 and 2 lie just outside the profile.
    km::FixtureProfile profile;
    profile.channels = {QStringLiteral("dim"), role};
    QCOMPARE(km::isAttributeChannel(profile, 1), movement || beam || filter);
    QCOMPARE(km::isUnfadedChannel(profile, 1), movement || beam || filter);
    // An open value makes a channel unfaded whatever its role, even "dim" or "red". It doesn't
    // make it an attribute channel, which still depends on the role alone.
    profile.openValues.insert(1, 10);
    QVERIFY(km::isUnfadedChannel(profile, 1));
    QVERIFY(!km::isAttributeChannel(profile, 0));
    QVERIFY(!km::isAttributeChannel(profile, 2));
    QVERIFY(!km::isAttributeChannel(profile, -1));
    QVERIFY(!km::isUnfadedChannel(profile, 2));
}

void TestEncoder::fixtureHelpers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("trim");
    QTest::newRow("inside") << 0.25 << 0.25 << 0.25;
    QTest::newRow("below") << -1.0 << 0.0 << 0.0;
    QTest::newRow("above") << 4.0 << 1.0 << 1.0;
    // NaN reads as 1, so a broken speed or trim leaves the fixture at full rather than dark.
    QTest::newRow("NaN") << kNaN << 1.0 << 1.0;
}

void TestEncoder::fixtureHelpers()
{
    QFETCH(double, value);
    QFETCH(double, speed);
    QFETCH(double, trim);
    km::Fixture fixture;
    fixture.panTiltSpeed = value;
    fixture.levelTrim = value;
    QCOMPARE(km::panTiltSpeedOf(fixture), speed);
    QCOMPARE(km::levelTrimOf(fixture), trim);
}

void TestEncoder::lookPositionAndBeam()
{
    km::Fixture fixture;
    fixture.fixtureId = QStringLiteral("mover");
    // A home outside 0..1 is clamped when it is read, so 1.4 comes back as 1.0 below.
    fixture.panHome = 1.4;
    fixture.tiltHome = 0.2;
    km::Look look;
    QCOMPARE(km::lookPanTiltOf(look, fixture), std::make_pair(1.0, 0.2));
    QVERIFY(!km::lookBeamOf(look, fixture).first && !km::lookBeamOf(look, fixture).second);

    km::LookAim aim;
    // Each part of an aim counts only with its own flag. Tilt is taken from the aim here while pan
    // still comes from the home position, and focus stays empty although zoom is set.
    aim.tilt = 0.75;
    aim.hasTilt = true;
    aim.zoom = 0.3;
    aim.hasZoom = true;
    look.aims.insert(QStringLiteral("mover"), aim);
    QCOMPARE(km::lookPanTiltOf(look, fixture), std::make_pair(1.0, 0.75));
    QCOMPARE(km::lookBeamOf(look, fixture).first, std::optional<double>(0.3));
    QVERIFY(!km::lookBeamOf(look, fixture).second);

    aim.pan = 0.1;
    aim.hasPan = true;
    // A focus of 0 with its flag set is a real value, so the result must be an engaged optional
    // holding 0 and not an empty one.
    aim.focus = 0;
    aim.hasFocus = true;
    look.aims.insert(QStringLiteral("mover"), aim);
    QCOMPARE(km::lookPanTiltOf(look, fixture), std::make_pair(0.1, 0.75));
    QCOMPARE(km::lookBeamOf(look, fixture).second, std::optional<double>(0.0));

    // The aim of another fixture (ids match exactly) changes nothing.
    fixture.fixtureId = QStringLiteral("Mover");
    QCOMPARE(km::lookPanTiltOf(look, fixture), std::make_pair(1.0, 0.2));
}

// The overload that writes into a caller's buffer must resize it as well as fill it. Encoding two
// channels after five has to leave two values, with nothing kept from the larger fixture.
void TestEncoder::reusesBuffer()
{
    const km::FixtureProfile big = profileFrom(R"("channels": ["dim", "red", "green", "blue", "white"])");
    const km::FixtureProfile small = profileFrom(R"("channels": ["dim", "red"])");
    km::FixtureState state;
    state.look.color = QStringLiteral("#ff0000");
    km::FixtureValues buffer;
    km::encodeFixture(big, state, buffer);
    QCOMPARE(toList(buffer), QList<int>({255, 255, 0, 0, 0}));
    km::encodeFixture(small, state, buffer);
    QCOMPARE(toList(buffer), QList<int>({255, 255}));
}

void TestEncoder::nonFiniteInputs()
{
    // Nothing a caller computes (an effect gone wrong, a hand-made state) turns into a wrapped
    // or undefined value: NaN clamps to full where the rule says so, and to 0 in dmx8.
    const km::FixtureProfile profile = profileFrom(
        R"("channels": ["dim", "white", "warm_white", "cool_white", "speed", "pan", "tilt", "tilt_fine", "zoom"])");
    km::FixtureState state;
    state.look.intensity = kNaN;
    state.look.white = kInf;
    state.look.temperature = kNaN;
    state.speed = kNaN;
    state.pan = kNaN;
    state.tilt = -kInf;
    state.zoom = kNaN;
    state.level = kNaN;
    // A NaN intensity or speed ends as 0, while a NaN pan or zoom clamps to full, 255. The
    // infinite white gives 255 and the tilt at minus infinity 0 in both its bytes.
    QCOMPARE(toList(km::encodeFixture(profile, state)), QList<int>({0, 255, 0, 0, 0, 255, 0, 0, 255}));

    km::FixtureProfile hugeWheel = profileFrom(R"("channels": ["color_wheel"])");
    km::CapabilityRange slot;
    // Adding these two limits would overflow int. The middle has to be found without that sum, and
    // rounding down gives the lower limit.
    slot.min = std::numeric_limits<int>::max() - 1;
    slot.max = std::numeric_limits<int>::max();
    slot.color = QStringLiteral("#ff0000");
    hugeWheel.capabilities.insert(0, {slot});
    QCOMPARE(km::wheelValueFor(hugeWheel, 0, 255, 0, 0), std::optional<int>(std::numeric_limits<int>::max() - 1));
}

KM_TEST(TestEncoder, "tst_encoder")
#include "tst_encoder.moc"
