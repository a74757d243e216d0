/*
 * Checks the pan and tilt that a movement effect gives one head at one moment. Each row holds the
 * effect's settings, the head's base position, its index among the heads, the time in milliseconds
 * and the expected result. The test builds a spec from the row, passes it through normaliseEffect
 * and hands the outcome to moveEffectAt. Positions run from 0 to 1, which leaves -1 free to mark
 * presets that move nothing.
 */
#include "kmtest.h"

#include "engine/effects.h"
#include "engine/moveeffects.h"
#include "show/look.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kNone = -1;

} // namespace

class TestMoveEffects : public QObject {
    Q_OBJECT

private slots:
    void move_data();
    void move();
};

void TestMoveEffects::move_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("spread");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<double>("basePan");
    QTest::addColumn<double>("baseTilt");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");

    // Streams the values in the order the columns were added; the two orders must stay the same.
    auto row = [](const char *tag, const QString &preset, double amplitude, double spread, const QString &direction,
                  bool mirror, double basePan, double baseTilt, int index, int count, double t, double pan,
                  double tilt) {
        QTest::newRow(tag) << preset << amplitude << spread << direction << mirror << basePan << baseTilt << index
                           << count << t << pan << tilt;
    };

    // With the 500 ms period, 125 ms is a quarter turn. The four rows fit pan = 0.5 + 0.5 sin and
    // tilt = 0.35 + 0.35 cos of the phase angle.
    row("circle 0", "circle", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 0, 0.5, 0.7);
    row("circle 125", "circle", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 125, 1.0, 0.35);
    row("circle 250", "circle", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 250, 0.5, 0.0);
    row("circle 375", "circle", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 375, 0.0, 0.35);
    // Spread 0 keeps both heads in phase, so the difference is all mirroring: head 1 swings to 0.0
    // where head 0 swings to 1.0.
    row("circle mirror head 0", "circle", 1, 0, "forward", true, 0.5, 0.35, 0, 2, 125, 1.0, 0.35);
    row("circle mirror head 1", "circle", 1, 0, "forward", true, 0.5, 0.35, 1, 2, 125, 0.0, 0.35);
    row("mirror skips negative index", "circle", 1, 0, "forward", true, 0.5, 0.35, -1, 2, 125, 1.0, 0.35);
    // The base of 0.9 plus the swing of 0.35 would be 1.25, which is held to 1.0.
    row("circle held at the edge", "circle", 1, 0.5, "forward", false, 0.5, 0.9, 0, 1, 0, 0.5, 1.0);
    // At 62.5 ms the phase is one eighth: pan has reached sin 45° while tilt, running twice as
    // fast, is at its peak.
    row("figure eight", "figure_eight", 1, 0, "forward", false, 0.5, 0.35, 0, 1, 62.5, 0.5 + 0.5 * std::sin(std::numbers::pi / 4),
        0.7);
    row("ballyhoo", "ballyhoo", 1, 0, "forward", false, 0.5, 0.35, 0, 1, 0, 0.5,
        0.35 + 0.35 * std::sin(std::numbers::pi / 3));
    row("sweep phase 0", "sweep", 1, 0, "forward", false, 0.5, 0.35, 0, 1, 0, 0.0, 0.35);
    row("sweep phase 0.25", "sweep", 1, 0, "forward", false, 0.5, 0.35, 0, 1, 125, 0.5, 0.35);
    row("sweep phase 0.5", "sweep", 1, 0, "forward", false, 0.5, 0.35, 0, 1, 250, 1.0, 0.35);
    row("sweep mirrored", "sweep", 1, 0, "forward", true, 0.5, 0.35, 1, 2, 0, 1.0, 0.35);
    // Mirroring is on and this is head 1, yet pan stays at its base of 0.3.
    row("wave moves tilt only", "wave", 1, 0, "forward", true, 0.3, 0.35, 1, 2, 125, 0.3, 0.7);
    // Head i of 5 stands at i / 4. Neither the time of 999 nor mirroring shifts head 1 from 0.25.
    row("fan out 0", "fan_out", 1, 0.5, "forward", true, 0.5, 0.35, 0, 5, 0, 0.0, 0.35);
    row("fan out 1", "fan_out", 1, 0.5, "forward", true, 0.5, 0.35, 1, 5, 999, 0.25, 0.35);
    row("fan out 2", "fan_out", 1, 0.5, "forward", false, 0.5, 0.35, 2, 5, 0, 0.5, 0.35);
    row("fan out 4", "fan_out", 1, 0.5, "forward", false, 0.5, 0.35, 4, 5, 0, 1.0, 0.35);
    row("fan out half 0", "fan_out", 0.5, 0.5, "forward", false, 0.5, 0.35, 0, 5, 0, 0.25, 0.35);
    // Amplitude scales the distance from the centre: 0.5 + 0.5 * (0.75 - 0.5) = 0.625.
    row("fan out half 3", "fan_out", 0.5, 0.5, "forward", false, 0.5, 0.35, 3, 5, 0, 0.625, 0.35);
    row("fan out reverse", "fan_out", 1, 0.5, "reverse", false, 0.5, 0.35, 0, 5, 0, 1.0, 0.35);
    // One head has no range to be spread over, so it takes the centre.
    row("fan out single", "fan_out", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 0, 0.5, 0.35);
    row("searchlights 0", "searchlights", 1, 0.5, "forward", true, 0.5, 0.35, 1, 2, 0, 0.4986174582300865,
        0.6782020477459509);
    row("searchlights 1000", "searchlights", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 1000, 0.5013825417699137,
        0.47158707108638015);
    row("spotlight rests", "spotlight", 0.3, 0.5, "forward", false, 0.2, 0.6, 0, 1, 777, 0.2, 0.6);
    row("NaN base rests at defaults", "spotlight", 1, 0.5, "forward", false, kNaN, kNaN, 0, 1, 0, 0.5, 0.35);
    row("base clamped", "spotlight", 1, 0.5, "forward", false, 1.3, -0.2, 0, 1, 0, 1.0, 0.0);
    // A period too small to divide by: the heads stay at their start, never NaN.
    row("searchlights tiny period", "searchlights", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 1e10,
        0.4986174582300865, 0.6782020477459509);
    row("dimmer preset", "pulse", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 0, kNone, kNone);
    row("colour preset", "police", 1, 0.5, "forward", false, 0.5, 0.35, 0, 1, 0, kNone, kNone);
}

void TestMoveEffects::move()
{
    QFETCH(QString, preset);
    QFETCH(double, amplitude);
    QFETCH(double, spread);
    QFETCH(QString, direction);
    QFETCH(bool, mirror);
    QFETCH(double, basePan);
    QFETCH(double, baseTilt);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(double, t);
    QFETCH(double, pan);
    QFETCH(double, tilt);

    km::EffectSpec spec;
    spec.present = true;
    spec.preset = preset;
    spec.amplitude = amplitude;
    spec.spread = spread;
    spec.direction = direction;
    spec.mirror = mirror;
    // The period has no column; it hangs on the word "tiny" in the row's tag. Dividing 1e10 by
    // 1e-320 overflows a double to infinity.
    spec.periodMs = QByteArray(QTest::currentDataTag()).contains("tiny") ? 1e-320 : 500;
    const km::Effect effect = km::normaliseEffect(spec);
    // Preset to the marker, so rows without movement also prove that the outputs were left
    // untouched.
    double gotPan = kNone, gotTilt = kNone;
    const bool given = km::moveEffectAt(effect, basePan, baseTilt, index, count, t, u"abc", &gotPan, &gotTilt);
    QCOMPARE(given, pan != kNone);
    // An absolute tolerance also works for an expected 0.0, and a NaN result fails because its
    // comparison is false.
    QVERIFY2(std::abs(gotPan - pan) < 1e-9, qPrintable(QString::number(gotPan, 'g', 17)));
    QVERIFY2(std::abs(gotTilt - tilt) < 1e-9, qPrintable(QString::number(gotTilt, 'g', 17)));
}

KM_TEST(TestMoveEffects, "tst_moveeffects")
#include "tst_moveeffects.moc"
