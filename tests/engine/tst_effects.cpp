/*
 * Checks the groundwork under the effects: the preset table, the step from a requested EffectSpec
 * to a usable Effect, and the arithmetic for phase, step order, repeatable random numbers, colour
 * mixing and step counting. Two helpers supply input. spec makes a raw request for
 * normaliseEffect, while effect builds a finished Effect by hand, so that the phase tests do not
 * depend on normalising. The tests share no state and can run in any order.
 */
#include "kmtest.h"

#include "engine/effects.h"
#include "show/look.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty name gives a request that is not present. Fields not set here keep the defaults of
// EffectSpec.
km::EffectSpec spec(const QString &preset)
{
    km::EffectSpec s;
    s.present = !preset.isEmpty();
    s.preset = preset;
    return s;
}

// Preset and kind are fixed, because the phase rows vary only direction, spread, fixture and time.
km::Effect effect(const QString &direction, double spread = 0.5, double periodMs = 500)
{
    km::Effect e;
    e.active = true;
    e.preset = QStringLiteral("pulse");
    e.kind = km::EffectKind::Dimmer;
    e.direction = direction;
    e.spread = spread;
    e.periodMs = periodMs;
    return e;
}

} // namespace

// Lets mix_data use the type as a column. It has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(km::Rgb)

class TestEffects : public QObject {
    Q_OBJECT

private slots:
    void presetTable();
    void normalise_data();
    void normalise();
    void normaliseNumbers_data();
    void normaliseNumbers();
    void phase_data();
    void phase();
    void order_data();
    void order();
    void stableRandom_data();
    void stableRandom();
    void mix_data();
    void mix();
    void steps_data();
    void steps();
};

void TestEffects::presetTable()
{
    const auto &table = km::effectPresets();
    // 7 dimmer, 6 colour and 8 move names make 21. An added preset fails on this count, a renamed
    // one on its lookup below.
    QCOMPARE(table.size(), 21);
    const QStringList dimmers{"pulse", "breathe", "strobe_burst", "build_up", "chase", "alternate", "sparkle"};
    const QStringList colours{"rainbow", "color_chase", "two_color_flip", "color_cycle", "police", "fire_flicker"};
    const QStringList moves{"ballyhoo", "circle", "figure_eight", "sweep", "wave", "fan_out", "searchlights", "spotlight"};
    for (const QString &name : dimmers)
        QCOMPARE(km::findEffectPreset(name), km::EffectKind::Dimmer);
    for (const QString &name : colours)
        QCOMPARE(km::findEffectPreset(name), km::EffectKind::Colour);
    for (const QString &name : moves)
        QCOMPARE(km::findEffectPreset(name), km::EffectKind::Move);
    // Names match by exact case, and a name that is not found gives None instead of a fallback
    // preset.
    QCOMPARE(km::findEffectPreset("Pulse"), km::EffectKind::None);
    QCOMPARE(km::findEffectPreset(""), km::EffectKind::None);
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const bool police = it.key() == u"police";
        // The scale acts on the default period: 500 * 0.5 = 250 for police, which the normalise
        // rows expect.
        QCOMPARE(it->periodScale, police ? 0.5 : 1.0);
        // The two presets left out here have default palettes; normalise_data checks their
        // colours.
        if (!police && it.key() != u"fire_flicker")
            QVERIFY2(it->defaultPalette.isEmpty(), qPrintable(it.key()));
    }
}

void TestEffects::normalise_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("palette");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("span");
    QTest::addColumn<bool>("active");
    // Kinds are compared as the enum's numbers: 0 none, 1 dimmer, 2 colour, 3 move. Reordering
    // EffectKind breaks these rows.
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("period");
    QTest::addColumn<QStringList>("expectedPalette");
    QTest::addColumn<QString>("expectedDirection");
    QTest::addColumn<QString>("expectedSpan");

    const QStringList none;
    const QStringList police{"#FF0000", "#0000FF"};
    QTest::newRow("police defaults") << "police" << true << none << "forward" << "" << true << 2 << 250.0 << police
                                     << "forward" << "step";
    // A palette in the request replaces the default as a whole: one colour stays one colour and is
    // not filled up from the police pair.
    QTest::newRow("police own palette") << "police" << true << QStringList{"#00ff00"} << "forward" << "" << true << 2
                                        << 250.0 << QStringList{"#00ff00"} << "forward" << "step";
    QTest::newRow("fire palette") << "fire_flicker" << true << none << "forward" << "" << true << 2 << 500.0
                                  << QStringList{"#FF4000", "#FFA500"} << "forward" << "step";
    QTest::newRow("no default palette") << "color_cycle" << true << none << "forward" << "" << true << 2 << 500.0
                                        << none << "forward" << "step";
    // Entries are not checked at this stage. An empty string and a colour word pass through
    // unchanged, so code that reads the palette has to cope with them.
    QTest::newRow("palette taken as is") << "color_chase" << true << QStringList{"", "red", "#abc"} << "forward" << ""
                                         << true << 2 << 500.0 << QStringList{"", "red", "#abc"} << "forward"
                                         << "step";
    QTest::newRow("move kind") << "circle" << true << none << "bounce" << "cycle" << true << 3 << 500.0 << none
                               << "bounce" << "cycle";
    QTest::newRow("reverse") << "chase" << true << none << "reverse" << "" << true << 1 << 500.0 << none << "reverse"
                             << "step";
    // A word in the wrong case falls back to forward or step, but the effect stays active.
    QTest::newRow("words are exact") << "chase" << true << none << "Reverse" << "Cycle" << true << 1 << 500.0 << none
                                     << "forward" << "step";
    QTest::newRow("unknown word") << "chase" << true << none << "sideways" << "all" << true << 1 << 500.0 << none
                                  << "forward" << "step";
    // An unknown preset, unlike an unknown word, makes the effect inactive, and then even a valid
    // direction and span go back to their defaults.
    QTest::newRow("capital preset") << "Pulse" << true << none << "reverse" << "cycle" << false << 0 << 500.0 << none
                                    << "forward" << "step";
    QTest::newRow("absent request") << "pulse" << false << none << "reverse" << "cycle" << false << 0 << 500.0
                                    << none << "forward" << "step";
}

void TestEffects::normalise()
{
    QFETCH(QString, preset);
    QFETCH(bool, present);
    QFETCH(QStringList, palette);
    QFETCH(QString, direction);
    QFETCH(QString, span);
    km::EffectSpec s = spec(preset);
    // Overrides what spec derived from the name, so that a known preset can be tested as an absent
    // request.
    s.present = present;
    s.palette = palette;
    s.direction = direction;
    s.paletteSpan = span;
    const km::Effect e = km::normaliseEffect(s);
    // QTEST looks up the named column of the current row itself, which is why the expected columns
    // are not fetched above.
    QTEST(e.active, "active");
    QTEST(int(e.kind), "kind");
    QTEST(e.periodMs, "period");
    QTEST(e.palette, "expectedPalette");
    QTEST(e.direction, "expectedDirection");
    QTEST(e.paletteSpan, "expectedSpan");
    QCOMPARE(e.preset, e.active ? preset : QString());
}

void TestEffects::normaliseNumbers_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<double>("period");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("spread");
    QTest::addColumn<double>("smooth");
    QTest::addColumn<double>("expectedPeriod");
    QTest::addColumn<double>("expectedAmplitude");
    QTest::addColumn<double>("expectedSpread");
    QTest::addColumn<double>("expectedSmooth");

    QTest::newRow("in range") << "pulse" << 1200.0 << 0.4 << 0.25 << 0.3 << 1200.0 << 0.4 << 0.25 << 0.3;
    // A period of 0 or less takes the default, 500, or 250 for police. Above 0 there is no
    // minimum: 0.5 stays as it is.
    QTest::newRow("period 0") << "pulse" << 0.0 << 1.0 << 0.5 << 0.0 << 500.0 << 1.0 << 0.5 << 0.0;
    QTest::newRow("period -5, police") << "police" << -5.0 << 1.0 << 0.5 << 0.0 << 250.0 << 1.0 << 0.5 << 0.0;
    QTest::newRow("period 0.5 stays") << "pulse" << 0.5 << 1.0 << 0.5 << 0.0 << 0.5 << 1.0 << 0.5 << 0.0;
    // Finite values outside 0 to 1 are held at the nearer end.
    QTest::newRow("above range") << "pulse" << 500.0 << 2.0 << 7.0 << 3.0 << 500.0 << 1.0 << 1.0 << 1.0;
    QTest::newRow("below range") << "pulse" << 500.0 << -1.0 << -1.0 << -1.0 << 500.0 << 0.0 << 0.0 << 0.0;
    // Not finite reads as absent: the preset's default, never a NaN in the channels.
    QTest::newRow("NaN") << "police" << kNaN << kNaN << kNaN << kNaN << 250.0 << 1.0 << 0.5 << 0.0;
    // Infinity is not held at the end of the range as 7.0 is above: spread becomes 0.5 and not 1,
    // smooth becomes 0.
    QTest::newRow("infinity") << "pulse" << kInf << kInf << kInf << kInf << 500.0 << 1.0 << 0.5 << 0.0;
    QTest::newRow("minus infinity") << "pulse" << -kInf << -kInf << -kInf << -kInf << 500.0 << 1.0 << 0.5 << 0.0;
}

void TestEffects::normaliseNumbers()
{
    QFETCH(QString, preset);
    km::EffectSpec s = spec(preset);
    QFETCH(double, period);
    QFETCH(double, amplitude);
    QFETCH(double, spread);
    QFETCH(double, smooth);
    s.periodMs = period;
    s.amplitude = amplitude;
    s.spread = spread;
    s.smooth = smooth;
    // The flag has no range to correct, so it only has to come through on every row, whatever the
    // numbers are.
    s.mirror = true;
    const km::Effect e = km::normaliseEffect(s);
    QTEST(e.periodMs, "expectedPeriod");
    QTEST(e.amplitude, "expectedAmplitude");
    QTEST(e.spread, "expectedSpread");
    QTEST(e.smooth, "expectedSmooth");
    QVERIFY(e.mirror);
}

void TestEffects::phase_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("expected");

    QTest::newRow("fixture 0 at 0") << "forward" << 0.5 << 0 << 4 << 0.0 << 0.0;
    // The phase is t / period minus spread * index / count, wrapped into 0 to 1. Here 0 - 0.5 * 1
    // / 4 = -0.125, which wraps to 0.875.
    QTest::newRow("fixture 1 at 0") << "forward" << 0.5 << 1 << 4 << 0.0 << 0.875;
    QTest::newRow("fixture 2 at 0") << "forward" << 0.5 << 2 << 4 << 0.0 << 0.75;
    QTest::newRow("fixture 3 at 0") << "forward" << 0.5 << 3 << 4 << 0.0 << 0.625;
    QTest::newRow("fixture 0 at 100") << "forward" << 0.5 << 0 << 4 << 100.0 << 0.2;
    QTest::newRow("fixture 1 at 100") << "forward" << 0.5 << 1 << 4 << 100.0 << 0.075;
    QTest::newRow("reverse fixture 0") << "reverse" << 0.5 << 0 << 4 << 100.0 << 0.8;
    // Reverse turns time round but not the offset between fixtures: 1 - 0.2 = 0.8 for fixture 0,
    // then 0.8 - 0.125 = 0.675 for this one.
    QTest::newRow("reverse fixture 1") << "reverse" << 0.5 << 1 << 4 << 100.0 << 0.675;
    QTest::newRow("reverse at 0 is 0") << "reverse" << 0.5 << 0 << 4 << 0.0 << 0.0;
    QTest::newRow("bounce 0.25") << "bounce" << 0.0 << 0 << 1 << 125.0 << 0.5;
    // Bounce folds the cycle into a rise and a fall, so it reaches 1.0 at half the period, where
    // forward would stand at 0.5.
    QTest::newRow("bounce 0.5") << "bounce" << 0.0 << 0 << 1 << 250.0 << 1.0;
    QTest::newRow("bounce 0.75") << "bounce" << 0.0 << 0 << 1 << 375.0 << 0.5;
    QTest::newRow("spread 1 evenly") << "forward" << 1.0 << 1 << 4 << 0.0 << 0.75;
    QTest::newRow("spread 0 together") << "forward" << 0.0 << 3 << 4 << 100.0 << 0.2;
    // Dividing index 0 by count 0 would give NaN. Taken as 1, the count leaves the plain 100 / 500
    // = 0.2.
    QTest::newRow("count 0 counts as 1") << "forward" << 1.0 << 0 << 0 << 100.0 << 0.2;
    // Wrapping -300 / 500 = -0.6 would give 0.4; time before the start is held at 0 instead.
    QTest::newRow("negative t is 0") << "forward" << 0.5 << 0 << 4 << -300.0 << 0.0;
    QTest::newRow("NaN t is 0") << "forward" << 0.5 << 0 << 4 << kNaN << 0.0;
    QTest::newRow("infinite t is 0") << "forward" << 0.5 << 0 << 4 << kInf << 0.0;
}

void TestEffects::phase()
{
    QFETCH(QString, direction);
    QFETCH(double, spread);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(double, t);
    QFETCH(double, expected);
    const double p = km::effectPhase(effect(direction, spread), index, count, t);
    // The tolerance takes up rounding, as in 0.2 - 0.125. It does not wrap round, so a phase just
    // below 1 fails where 0 is expected.
    QVERIFY2(std::abs(p - expected) < 1e-12, qPrintable(QString::number(p, 'g', 17)));
}

void TestEffects::order_data()
{
    QTest::addColumn<qint64>("step");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("forward") << qint64(6) << qint64(4) << "forward" << qint64(2);
    // The remainder is never negative: -1 wraps to the last place, where the plain C++ -1 % 4
    // would give -1.
    QTest::newRow("forward -1") << qint64(-1) << qint64(4) << "forward" << qint64(3);
    QTest::newRow("unknown word is forward") << qint64(5) << qint64(4) << "Reverse" << qint64(1);
    QTest::newRow("reverse 0") << qint64(0) << qint64(4) << "reverse" << qint64(0);
    // Reverse also begins at 0 and then counts down from the top: 0, 3, 2, 1.
    QTest::newRow("reverse 1") << qint64(1) << qint64(4) << "reverse" << qint64(3);
    QTest::newRow("reverse 3") << qint64(3) << qint64(4) << "reverse" << qint64(1);
    // With a count of 4, bounce repeats after 2 * (4 - 1) = 6 steps: 0, 1, 2, 3, 2, 1. Neither end
    // comes twice in a row. Step 6 is back at 0, and step -1 equals step 5, which is 1.
    QTest::newRow("bounce 3") << qint64(3) << qint64(4) << "bounce" << qint64(3);
    QTest::newRow("bounce 4") << qint64(4) << qint64(4) << "bounce" << qint64(2);
    QTest::newRow("bounce 5") << qint64(5) << qint64(4) << "bounce" << qint64(1);
    QTest::newRow("bounce 6") << qint64(6) << qint64(4) << "bounce" << qint64(0);
    QTest::newRow("bounce 7") << qint64(7) << qint64(4) << "bounce" << qint64(1);
    QTest::newRow("bounce -1") << qint64(-1) << qint64(4) << "bounce" << qint64(1);
    // A count of 1 would make the bounce cycle 2 * (1 - 1) = 0 steps long, and a remainder by 0 is
    // undefined. Both 1 and 0 give place 0.
    QTest::newRow("count 1") << qint64(9) << qint64(1) << "bounce" << qint64(0);
    QTest::newRow("count 0") << qint64(9) << qint64(0) << "forward" << qint64(0);
    QTest::newRow("past 32 bits") << qint64(3600000001) << qint64(4) << "forward" << qint64(1);
    QTest::newRow("past 32 bits reverse") << qint64(3600000001) << qint64(4) << "reverse" << qint64(3);
}

void TestEffects::order()
{
    QFETCH(qint64, step);
    QFETCH(qint64, count);
    QFETCH(QString, direction);
    // The cast matches the column's type, as QTEST reads the column as the type of its first
    // argument.
    QTEST(qint64(km::effectOrder(step, count, direction)), "expected");
}

// The expected numbers are constants, so a change to the hash shows up here. The sparkle rows of
// the dimmer tests lean on the same numbers, such as 0.5004 for abc at step 0.
void TestEffects::stableRandom_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<double>("expected");

    QTest::newRow("abc 0") << "abc" << qint64(0) << 0.5004400772742089;
    QTest::newRow("abc 1") << "abc" << qint64(1) << 0.3064662733363142;
    QTest::newRow("a -1") << "a" << qint64(-1) << 0.00441830093143934;
    QTest::newRow("head name") << "wash1#2" << qint64(7) << 0.25476104236551583;
    QTest::newRow("past 32 bits") << "abc" << qint64(3600000000) << 0.2273623103339603;
    // The two bytes are one accented letter. The hash has to run over both of them, not over the
    // single UTF-16 unit that QString stores.
    QTest::newRow("hashed as UTF-8") << QString::fromUtf8("\xc3\xa9") << qint64(0) << 0.1469543835024709;
}

void TestEffects::stableRandom()
{
    QFETCH(QString, name);
    QFETCH(qint64, index);
    QTEST(km::stableRandom(name, index), "expected");
}

void TestEffects::mix_data()
{
    QTest::addColumn<km::Rgb>("from");
    QTest::addColumn<km::Rgb>("to");
    QTest::addColumn<double>("x");
    QTest::addColumn<km::Rgb>("expected");

    // 127.5 becomes 128 here and 0.5 becomes 0 in the next row, so halves go to the even
    // neighbour. Rounding halves up would pass this row and fail that one.
    QTest::newRow("half") << km::Rgb{0, 0, 0} << km::Rgb{255, 0, 0} << 0.5 << km::Rgb{128, 0, 0};
    QTest::newRow("halves to even") << km::Rgb{0, 0, 0} << km::Rgb{1, 0, 0} << 0.5 << km::Rgb{0, 0, 0};
    // x is held to 0 to 1. Unheld, red would run on to 10 + 2 * 190 = 390.
    QTest::newRow("x 2 is to") << km::Rgb{10, 20, 30} << km::Rgb{200, 100, 0} << 2.0 << km::Rgb{200, 100, 0};
    QTest::newRow("x -1 is from") << km::Rgb{10, 20, 30} << km::Rgb{200, 100, 0} << -1.0 << km::Rgb{10, 20, 30};
    QTest::newRow("NaN is to") << km::Rgb{10, 20, 30} << km::Rgb{200, 100, 0} << kNaN << km::Rgb{200, 100, 0};
    // 255 - 0.25 * 255 = 191.25, which rounds to 191.
    QTest::newRow("down") << km::Rgb{255, 255, 255} << km::Rgb{0, 0, 0} << 0.25 << km::Rgb{191, 191, 191};
    // Rgb itself can hold values outside a byte. Mixing limits each channel, even when both
    // colours are equal and x is 0.
    QTest::newRow("held to 0..255") << km::Rgb{-40, 300, 0} << km::Rgb{-40, 300, 0} << 0.0 << km::Rgb{0, 255, 0};
}

void TestEffects::mix()
{
    QFETCH(km::Rgb, from);
    QFETCH(km::Rgb, to);
    QFETCH(double, x);
    QFETCH(km::Rgb, expected);
    const km::Rgb mixed = km::mixRgb(from, to, x);
    // Compared channel by channel, so a failure shows which one is off.
    QCOMPARE(mixed.r, expected.r);
    QCOMPARE(mixed.g, expected.g);
    QCOMPARE(mixed.b, expected.b);
}

// Step numbers count in 64 bits and stay safe for any position a show can produce.
void TestEffects::steps_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<double>("fraction");

    QTest::newRow("small") << 2.25 << qint64(2) << 0.25;
    // Steps round down, not towards zero: -0.25 is step -1 with 0.75 of it done, so step plus
    // fraction gives the position back.
    QTest::newRow("negative") << -0.25 << qint64(-1) << 0.75;
    QTest::newRow("past 32 bits") << 3600000000.5 << qint64(3600000000) << 0.5;
    // Converting a double too large for a 64-bit integer is undefined in C++, so the step is held
    // at 2^62 in either direction and the fraction is 0.
    QTest::newRow("huge") << 1e300 << qint64(4611686018427387904) << 0.0;
    QTest::newRow("hugely negative") << -1e300 << qint64(-4611686018427387904) << 0.0;
    QTest::newRow("infinite") << kInf << qint64(4611686018427387904) << 0.0;
    // NaN has no direction to be held in, so it counts as the start.
    QTest::newRow("NaN") << kNaN << qint64(0) << 0.0;
}

void TestEffects::steps()
{
    QFETCH(double, position);
    QTEST(qint64(km::effectStep(position)), "step");
    QTEST(km::effectFraction(position), "fraction");
    // A period too small to divide by leaves the effect at its start instead of NaN.
    QCOMPARE(km::effectCycles(1e10, 1e-320), 0.0);
    // The ordinary case beside the guarded one: 1000 / 250 = 4 cycles. Neither call uses the row,
    // so both repeat with each one.
    QCOMPARE(km::effectCycles(1000, 250), 4.0);
}

KM_TEST(TestEffects, "tst_effects")
#include "tst_effects.moc"
