/*
 * Checks the brightness that a dimmer effect gives one fixture at one moment. Each row passes
 * through dimmer, which fills an EffectSpec and normalises it, and then through dimmerEffectAt,
 * whose return value and level are compared with the row. Full light is 1. For pulse, chase,
 * alternate, sparkle and build_up the amplitude sets the depth, so their low point is 1 -
 * amplitude.
 */
#include "kmtest.h"

#include "engine/dimmereffects.h"
#include "engine/effects.h"
#include "show/look.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Works as a marker because real levels in the rows lie between 0 and 1.
constexpr double kNone = -1; // the generator gives nothing

km::Effect dimmer(const QString &preset, double amplitude, double spread, const QString &direction, double periodMs)
{
    km::EffectSpec spec;
    spec.present = true;
    spec.preset = preset;
    spec.amplitude = amplitude;
    spec.spread = spread;
    spec.direction = direction;
    spec.periodMs = periodMs;
    return km::normaliseEffect(spec);
}

} // namespace

class TestDimmerEffects : public QObject {
    Q_OBJECT

private slots:
    void level_data();
    void level();
};

void TestDimmerEffects::level_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("spread");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<double>("period");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("expected");

    // The parameter types turn literals such as 1 into the double the column needs; an int
    // streamed into a double column fails at run time. Here expected comes before name and span,
    // so that those two can have defaults, and the stream puts them back in column order.
    auto row = [](const char *tag, const QString &preset, double amplitude, double spread, const QString &direction,
                  double period, int index, int count, double t, double expected, const QString &name = "abc",
                  double span = 0) {
        QTest::newRow(tag) << preset << amplitude << spread << direction << period << index << count << t << name
                           << span << expected;
    };

    row("pulse 0", "pulse", 1, 0.5, "forward", 500, 0, 4, 0, 1.0);
    // Fixture 1 of 4 with spread 0.5 lags by 0.5 * 1 / 4 = 0.125, so its phase is 0.875 and its
    // level (1 + cos(2 pi * 0.875)) / 2 = 0.8536.
    row("pulse 1", "pulse", 1, 0.5, "forward", 500, 1, 4, 0, 0.8535533905932737);
    row("pulse 2", "pulse", 1, 0.5, "forward", 500, 2, 4, 0, 0.5);
    row("pulse 3", "pulse", 1, 0.5, "forward", 500, 3, 4, 0, 0.14644660940672627);
    row("pulse low amplitude top", "pulse", 0.4, 0.5, "forward", 500, 0, 4, 0, 1.0);
    row("pulse low amplitude bottom", "pulse", 0.4, 0, "forward", 500, 0, 4, 250, 0.6);
    row("breathe phase 0", "breathe", 1, 0.5, "forward", 500, 0, 1, 0, 0.5);
    row("breathe phase 0.25", "breathe", 1, 0.5, "forward", 500, 0, 1, 125, 1.0);
    // The flash fills the first fifth of the period, up to but not including 100 of 500 ms.
    // Amplitude 0.4 neither dims the flash nor lifts the dark part, but amplitude 0 puts out the
    // flash as well.
    row("strobe lit", "strobe_burst", 0.4, 0, "forward", 500, 0, 1, 99, 1.0);
    row("strobe dark", "strobe_burst", 0.4, 0, "forward", 500, 0, 1, 100, 0.0);
    row("strobe amplitude 0", "strobe_burst", 0, 0, "forward", 500, 0, 1, 0, 0.0);
    // The step is the whole part of t / period: 499 is still step 0, and 500 begins step 1.
    row("chase fixture 0 lit", "chase", 1, 0.5, "forward", 500, 0, 4, 499, 1.0);
    row("chase fixture 1 dark", "chase", 1, 0.5, "forward", 500, 1, 4, 499, 0.0);
    row("chase fixture 1 lit", "chase", 1, 0.5, "forward", 500, 1, 4, 500, 1.0);
    row("chase wraps", "chase", 1, 0.5, "forward", 500, 0, 4, 2000, 1.0);
    row("chase reverse", "chase", 1, 0.5, "reverse", 500, 3, 4, 500, 1.0);
    row("chase bounce step 4", "chase", 1, 0.5, "bounce", 500, 2, 4, 2000, 1.0);
    row("chase bounce step 5", "chase", 1, 0.5, "bounce", 500, 1, 4, 2500, 1.0);
    row("chase bounce step 6", "chase", 1, 0.5, "bounce", 500, 0, 4, 3000, 1.0);
    row("chase low", "chase", 0.3, 0.5, "forward", 500, 2, 4, 0, 0.7);
    // A tiny period over an hour: 3.6e9 steps, past 32 bits; 3,600,000,001 mod 4 is 1.
    row("chase step past 32 bits", "chase", 1, 0.5, "forward", 0.001, 1, 4, 3600000.0015, 1.0);
    // The sides swap at half the period, so 249 still lights the even fixtures and 250 the odd
    // ones.
    row("alternate even", "alternate", 1, 0.5, "forward", 500, 2, 4, 249, 1.0);
    row("alternate odd", "alternate", 0.6, 0.5, "forward", 500, 1, 4, 249, 0.4);
    row("alternate swapped", "alternate", 1, 0.5, "forward", 500, 1, 4, 250, 1.0);
    row("alternate reverse", "alternate", 1, 0.5, "reverse", 500, 1, 4, 0, 1.0);
    // In C++ -1 % 2 is -1, so a parity check against 1 would wrongly take this index as even.
    row("alternate negative index", "alternate", 1, 0.5, "forward", 500, -1, 4, 250, 1.0);
    // Each step draws a new number from the fixture name and the step. The draw for step 0 is
    // about 0.5004, which is dark.
    row("sparkle step 0", "sparkle", 1, 0.5, "forward", 500, 0, 1, 0, 0.0);
    row("sparkle step 4", "sparkle", 1, 0.5, "forward", 500, 0, 1, 2499, 0.0);
    row("sparkle step 5", "sparkle", 1, 0.5, "forward", 500, 0, 1, 2500, 1.0);
    row("sparkle step 6", "sparkle", 1, 0.5, "forward", 500, 0, 1, 3000, 1.0);
    row("sparkle step 7", "sparkle", 0.5, 0.5, "forward", 500, 0, 1, 3500, 0.5);
    row("sparkle step 8", "sparkle", 1, 0.5, "forward", 500, 0, 1, 4000, 1.0);
    // stableRandom("abc", 3600000000) is 0.227: lit, keyed by the full 64-bit step.
    row("sparkle step past 32 bits", "sparkle", 1, 0.5, "forward", 0.001, 0, 1, 3600000.0005, 1.0);
    row("build up quarter", "build_up", 1, 0.5, "forward", 500, 0, 1, 2500, 0.25, "abc", 10000);
    // A quarter of the span at half amplitude gives 1 - 0.5 * (1 - 0.25) = 0.625. Index 3 of 9
    // adds no offset, so spread plays no part here.
    row("build up half amplitude", "build_up", 0.5, 0.5, "forward", 500, 3, 9, 2500, 0.625, "abc", 10000);
    row("build up reverse", "build_up", 1, 0.5, "reverse", 500, 0, 1, 2500, 0.75, "abc", 10000);
    row("build up bounce", "build_up", 1, 0.5, "bounce", 500, 0, 1, 2500, 0.5, "abc", 10000);
    // Without a finite span above 0 there is no rise to follow, and the level is full at once.
    row("build up no span", "build_up", 1, 0.5, "forward", 500, 0, 1, 2500, 1.0, "abc", 0);
    row("build up infinite span", "build_up", 1, 0.5, "forward", 500, 0, 1, 2500, 1.0, "abc", kInf);
    row("build up NaN time", "build_up", 1, 0.5, "forward", 500, 0, 1, kNaN, 0.0, "abc", 10000);
    row("build up before start", "build_up", 1, 0.5, "forward", 500, 0, 1, -50, 0.0, "abc", 10000);
    row("build up past end", "build_up", 1, 0.5, "forward", 500, 0, 1, 20000, 1.0, "abc", 10000);
    // A period too small to divide by: the effect stays at its start, never NaN.
    row("pulse denormal period", "pulse", 1, 0, "forward", 1e-320, 0, 1, 1e10, 1.0);
    row("colour preset", "rainbow", 1, 0.5, "forward", 500, 0, 1, 0, kNone);
    row("move preset", "circle", 1, 0.5, "forward", 500, 0, 1, 0, kNone);
    row("unknown preset", "glow", 1, 0.5, "forward", 500, 0, 1, 0, kNone);
}

void TestDimmerEffects::level()
{
    QFETCH(QString, preset);
    QFETCH(double, amplitude);
    QFETCH(double, spread);
    QFETCH(QString, direction);
    QFETCH(double, period);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(double, t);
    QFETCH(QString, name);
    QFETCH(double, span);
    QFETCH(double, expected);

    const km::Effect effect = dimmer(preset, amplitude, spread, direction, period);
    // Starting from the marker, a row that expects nothing also checks that the call left level
    // alone when it returned false.
    double level = kNone;
    const bool given = km::dimmerEffectAt(effect, index, count, t, name, span, &level);
    QCOMPARE(given, expected != kNone);
    // A NaN level fails too, since a comparison with NaN is false.
    QVERIFY2(std::abs(level - expected) < 1e-12, qPrintable(QString::number(level, 'g', 17)));
}

KM_TEST(TestDimmerEffects, "tst_dimmereffects")
#include "tst_dimmereffects.moc"
