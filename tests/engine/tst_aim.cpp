#include "kmtest.h"

#include "engine/aim.h"
#include "show/look.h"
#include "show/rig.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>

// Aim geometry: the expected pan and tilt values below were worked out by hand from the
// head's geometry (lean from the vertical = atan2(horizontal, vertical) over the 270° tilt
// span, pan quarter turns over the 540° span) and checked once with a few lines of Python,
// not copied from the program's output.
class TestAim : public QObject {
    Q_OBJECT

private slots:
    void solve_data();
    void solve();
    void hitPointOfSolve();
    void hitPointNone();
    void beamDirection_data();
    void beamDirection();
    void setParameter_data();
    void setParameter();
    void calibrationParameters_data();
    void calibrationParameters();
    void roundTrip_data();
    void roundTrip();
    void recovery_data();
    void recovery();
    void noisyMarks();
    void fewMarksFitOwnParameters_data();
    void fewMarksFitOwnParameters();
    void markAlreadyHit();
    void fitEnds_data();
    void fitEnds();
    void collinearMarks();
    void clampedParameterStepsBack();
    void focusAtDistance_data();
    void focusAtDistance();
    void repointAim_data();
    void repointAim();
};

namespace {

const km::StageSize kStage{10, 8};

// A hung head at x 0.5, y 0, 6 m high on the 10 × 8 m stage, facing 0, no trims.
km::FixtureAim hungHead(double currentPan)
{
    km::FixtureAim aim;
    aim.x = 0.5;
    aim.y = 0;
    aim.height_m = 6;
    aim.hung = true;
    aim.pan = currentPan;
    aim.tilt = 0.5;
    return aim;
}

// A standing head at the stage centre on the floor.
km::FixtureAim floorHead()
{
    km::FixtureAim aim;
    aim.x = 0.5;
    aim.y = 0.5;
    aim.height_m = 0;
    aim.pan = 0.5;
    aim.tilt = 0.5;
    return aim;
}

} // namespace

void TestAim::solve_data()
{
    QTest::addColumn<km::FixtureAim>("head");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");

    // Leaning back by atan(4 / 4.8) = 39.8056°: tilt 0.5 ± 39.8056 / 270.
    QTest::newRow("hung, centre, least move keeps pan") << hungHead(0.5) << 0.5 << 0.5 << 1.2 << 0.5 << 0.647428041;
    QTest::newRow("hung, pan 0.9 takes the half turn") << hungHead(0.9) << 0.5 << 0.5 << 1.2 << 0.833333333 << 0.352571959;
    QTest::newRow("hung, straight down") << hungHead(0.5) << 0.5 << 0.0 << 0.0 << 0.5 << 0.5;
    // Leaning 82.875° (atan2(4, 0.5)) towards stage right; pans 0.5 ± 90 / 540 tie, the smaller wins.
    QTest::newRow("floor, equal moves, smaller pan") << floorHead() << 0.9 << 0.5 << 0.5 << 0.333333333 << 0.806944384;

    // From pan 0 the nearest candidate is the pan quarter turn back, -270° less the trim.
    km::FixtureAim edge = floorHead();
    edge.pan = 0;
    edge.pan_trim_deg = 0.5e-9;
    QTest::newRow("pan 270° plus a hair still counts") << edge << 0.9 << 0.5 << 0.5 << 0.0 << 0.193055616;
    edge.pan_trim_deg = 0.001;
    QTest::newRow("pan 270.001° is out of travel") << edge << 0.9 << 0.5 << 0.5 << 0.333331481 << 0.806944384;
    // 2 m below a standing head 0.2 m to the side: 174° from its vertical, beyond 135°.
    km::FixtureAim low = floorHead();
    low.height_m = 2;
    low.pan = 0.3;
    low.tilt = 0.7;
    QTest::newRow("tilt out of travel keeps the position") << low << 0.52 << 0.5 << 0.0 << 0.3 << 0.7;
    QTest::newRow("the head itself keeps the position") << low << 0.5 << 0.5 << 2.0 << 0.3 << 0.7;
    km::FixtureAim nan = low;
    nan.facing_deg = std::nan("");
    QTest::newRow("NaN facing keeps the position") << nan << 0.9 << 0.5 << 0.0 << 0.3 << 0.7;
}

void TestAim::solve()
{
    QFETCH(km::FixtureAim, head);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    const km::PanTilt solved = head.solve(kStage, x, y, z);
    QVERIFY2(std::fabs(solved.pan - pan) < 1e-8, qPrintable(QString::number(solved.pan, 'g', 12)));
    QVERIFY2(std::fabs(solved.tilt - tilt) < 1e-8, qPrintable(QString::number(solved.tilt, 'g', 12)));
}

void TestAim::hitPointOfSolve()
{
    const std::optional<km::StageHit> hit = hungHead(0.5).hitPoint(kStage, 0.5, 0.647428041, 1.2);
    QVERIFY(hit);
    QVERIFY(std::fabs(hit->x_m - 5.0) < 1e-6);
    QVERIFY(std::fabs(hit->y_m - 4.0) < 1e-6);
}

void TestAim::hitPointNone()
{
    // Tilt 0.5 + 90 / 270 lays a standing head's beam flat.
    QVERIFY(!floorHead().hitPoint(kStage, 0.5, 0.5 + 90.0 / 270, 1.0));
    // Straight up from the floor never reaches a plane below it, nor its own height.
    km::FixtureAim raised = floorHead();
    raised.height_m = 2;
    QVERIFY(!raised.hitPoint(kStage, 0.5, 0.5, 1.0));
    QVERIFY(!raised.hitPoint(kStage, 0.5, 0.5, 2.0));
    const std::optional<km::StageHit> up = raised.hitPoint(kStage, 0.5, 0.5, 3.0);
    QVERIFY(up);
    QVERIFY(std::fabs(up->x_m - 5) < 1e-9 && std::fabs(up->y_m - 4) < 1e-9);
}

void TestAim::beamDirection_data()
{
    QTest::addColumn<km::FixtureAim>("head");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("dz");
    const double s45 = std::sqrt(0.5);
    km::FixtureAim standing;
    km::FixtureAim hung;
    hung.hung = true;
    km::FixtureAim turned;
    turned.facing_deg = 90;
    km::FixtureAim reversed;
    reversed.pan_reverse = true;
    reversed.tilt_reverse = true;
    km::FixtureAim trimmed;
    trimmed.tilt_trim_deg = -45;
    QTest::newRow("standing, home points up") << standing << 0.5 << 0.5 << 0.0 << 0.0 << 1.0;
    QTest::newRow("hung, home points down") << hung << 0.5 << 0.5 << 0.0 << 0.0 << -1.0;
    QTest::newRow("tilt +45° leans back") << standing << 0.5 << 0.5 + 45.0 / 270 << 0.0 << s45 << s45;
    QTest::newRow("pan +90° leans stage left") << standing << 0.5 + 90.0 / 540 << 0.5 + 90.0 / 270 << -1.0 << 0.0 << 0.0;
    QTest::newRow("facing 90° leans stage left") << turned << 0.5 << 0.5 + 90.0 / 270 << -1.0 << 0.0 << 0.0;
    QTest::newRow("hung pan turns the other way") << hung << 0.5 + 90.0 / 540 << 0.5 + 90.0 / 270 << 1.0 << 0.0 << 0.0;
    QTest::newRow("reversed pan and tilt") << reversed << 0.5 + 90.0 / 540 << 0.5 + 45.0 / 270 << -s45 << 0.0 << s45;
    QTest::newRow("tilt trim") << trimmed << 0.5 << 0.5 + 45.0 / 270 << 0.0 << 0.0 << 1.0;
    QTest::newRow("pan beyond travel stops at 270°") << standing << 1.7 << 0.5 + 90.0 / 270 << 1.0 << 0.0 << 0.0;
    QTest::newRow("tilt beyond travel stops at -135°") << standing << 0.5 << -0.4 << 0.0 << -s45 << -s45;
}

void TestAim::beamDirection()
{
    QFETCH(km::FixtureAim, head);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, dz);
    const km::AimDirection d = head.beamDirection(pan, tilt);
    QVERIFY2(std::fabs(d.dx - dx) < 1e-12 && std::fabs(d.dy - dy) < 1e-12 && std::fabs(d.dz - dz) < 1e-12,
             qPrintable(QStringLiteral("%1 %2 %3").arg(d.dx).arg(d.dy).arg(d.dz)));
}

void TestAim::setParameter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    const double inf = std::numeric_limits<double>::infinity();
    // Each parameter starts at 0.25 (facing 0.25°).
    QTest::newRow("facing 190") << "facing_deg" << 190.0 << -170.0;
    QTest::newRow("facing -180") << "facing_deg" << -180.0 << 180.0;
    QTest::newRow("facing 540") << "facing_deg" << 540.0 << 180.0;
    QTest::newRow("facing -540") << "facing_deg" << -540.0 << 180.0;
    QTest::newRow("facing 180") << "facing_deg" << 180.0 << 180.0;
    QTest::newRow("facing -179") << "facing_deg" << -179.0 << -179.0;
    QTest::newRow("height 45") << "height_m" << 45.0 << 30.0;
    QTest::newRow("height -1") << "height_m" << -1.0 << 0.0;
    QTest::newRow("x -0.2") << "x" << -0.2 << 0.0;
    QTest::newRow("y 1.5") << "y" << 1.5 << 1.0;
    QTest::newRow("pan trim free") << "pan_trim_deg" << 400.0 << 400.0;
    QTest::newRow("tilt trim free") << "tilt_trim_deg" << -400.0 << -400.0;
    QTest::newRow("NaN facing changes nothing") << "facing_deg" << std::nan("") << 0.25;
    QTest::newRow("infinite facing changes nothing") << "facing_deg" << inf << 0.25;
    QTest::newRow("NaN x changes nothing") << "x" << std::nan("") << 0.25;
    QTest::newRow("infinite height changes nothing") << "height_m" << inf << 0.25;
    QTest::newRow("NaN trim changes nothing") << "pan_trim_deg" << std::nan("") << 0.25;
}

void TestAim::setParameter()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(double, stored);
    km::FixtureAim aim;
    aim.x = aim.y = aim.height_m = aim.facing_deg = aim.pan_trim_deg = aim.tilt_trim_deg = 0.25;
    aim.setParameter(name, value);
    QCOMPARE(aim.parameter(name), stored);

    // An unknown name reads 0 and changes nothing.
    const km::FixtureAim before = aim;
    QCOMPARE(aim.parameter(u"tilt"), 0.0);
    aim.setParameter(u"tilt", 0.9);
    aim.setParameter(u"Height_m", 3);
    QCOMPARE(aim.tilt, before.tilt);
    QCOMPARE(aim.height_m, before.height_m);
}

void TestAim::calibrationParameters_data()
{
    QTest::addColumn<int>("marks");
    QTest::addColumn<QStringList>("names");
    const QStringList two = {"facing_deg", "tilt_trim_deg", "height_m"};
    QTest::newRow("-1") << -1 << QStringList();
    QTest::newRow("0") << 0 << QStringList();
    QTest::newRow("1") << 1 << QStringList{"pan_trim_deg", "tilt_trim_deg"};
    QTest::newRow("2") << 2 << two;
    QTest::newRow("3") << 3 << (two + QStringList{"x", "y"});
    QTest::newRow("7") << 7 << (two + QStringList{"x", "y"});
}

void TestAim::calibrationParameters()
{
    QFETCH(int, marks);
    QFETCH(QStringList, names);
    QCOMPARE(km::calibrationParameters(marks), names);
}

namespace {

double angleGap(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

// The heads the round trip and the fit run over.
void addMountings()
{
    QTest::addColumn<km::FixtureAim>("head");
    km::FixtureAim standing;
    standing.x = 0.3;
    standing.y = 0.2;
    standing.height_m = 1.5; // on a riser
    standing.facing_deg = 10;
    QTest::newRow("standing") << standing;
    km::FixtureAim hung;
    hung.x = 0.6;
    hung.y = 0.1;
    hung.height_m = 6;
    hung.hung = true;
    QTest::newRow("hung") << hung;
    km::FixtureAim reversed = hung;
    reversed.x = 0.2;
    reversed.height_m = 4.5;
    reversed.pan_reverse = true;
    reversed.tilt_reverse = true;
    reversed.facing_deg = -35;
    QTest::newRow("hung, reversed") << reversed;
    km::FixtureAim trimmed = standing;
    trimmed.height_m = 1;
    trimmed.pan_trim_deg = 3;
    trimmed.tilt_trim_deg = -4;
    trimmed.tilt_reverse = true;
    QTest::newRow("standing, trimmed") << trimmed;
    km::FixtureAim back = hung;
    back.y = 0.95;
    back.facing_deg = 179.9;
    back.tilt_trim_deg = 2.5;
    QTest::newRow("hung, facing 179.9") << back;
    back.facing_deg = -179.9;
    back.pan_reverse = true;
    QTest::newRow("hung, facing -179.9, reversed") << back;
}

// The angle, in degrees, between the head's own vertical (up standing, down hung) and the
// line to the point: a tilt of ±135° from there, after the trim, reaches up to 135 + |trim|.
double offVertical(const km::FixtureAim &head, double dx, double dy, double dz)
{
    const double f = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::acos((head.hung ? -dz : dz) / f) * 180 / M_PI;
}

} // namespace

void TestAim::roundTrip_data()
{
    addMountings();
}

void TestAim::roundTrip()
{
    QFETCH(km::FixtureAim, head);
    std::mt19937 random(19);
    std::uniform_real_distribution<double> unit(0, 1);
    int reached = 0;
    int outOfTravel = 0;
    for (int i = 0; i < 80; ++i) {
        km::FixtureAim from = head;
        from.pan = unit(random);
        from.tilt = unit(random);
        // Every other point close beside the head, above or below it, where travel ends.
        const bool near = i % 2 == 1;
        const double x = near ? head.x + 0.1 * (unit(random) - 0.5) : unit(random);
        const double y = near ? head.y + 0.1 * (unit(random) - 0.5) : unit(random);
        double z = 0;
        do
            z = (head.height_m + 2) * unit(random);
        while (std::fabs(z - head.height_m) < 0.1);
        const double dx = (x - head.x) * kStage.width_m;
        const double dy = (y - head.y) * kStage.depth_m;
        const double reach = 135 + std::fabs(head.tilt_trim_deg) - offVertical(head, dx, dy, z - head.height_m);
        if (std::fabs(reach) < 1e-6)
            continue;
        const km::PanTilt solved = from.solve(kStage, x, y, z);
        if (reach < 0) {
            ++outOfTravel;
            QCOMPARE(solved.pan, from.pan);
            QCOMPARE(solved.tilt, from.tilt);
            continue;
        }
        ++reached;
        const std::optional<km::StageHit> hit = from.hitPoint(kStage, solved.pan, solved.tilt, z);
        QVERIFY2(hit, qPrintable(QStringLiteral("point %1 %2 %3").arg(x).arg(y).arg(z)));
        const double miss = std::hypot(hit->x_m - x * kStage.width_m, hit->y_m - y * kStage.depth_m);
        QVERIFY2(miss < 0.001, qPrintable(QStringLiteral("point %1 %2 %3 missed by %4 m").arg(x).arg(y).arg(z).arg(miss)));
    }
    QVERIFY(reached >= 40);
    QVERIFY(outOfTravel >= 5);
    qDebug("%d points reached, %d out of travel", reached, outOfTravel);
}

namespace {

// Marks made by aiming the true head at stage points it can reach.
QList<km::CalibrationMark> marksFor(const km::FixtureAim &truth, int count, std::mt19937 &random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    QList<km::CalibrationMark> marks;
    while (marks.size() < count) {
        km::CalibrationMark mark;
        mark.x = 0.05 + 0.9 * unit(random);
        mark.y = 0.05 + 0.9 * unit(random);
        mark.z = 1.5 * unit(random);
        const km::PanTilt solved = truth.solve(kStage, mark.x, mark.y, mark.z);
        const std::optional<km::StageHit> hit = truth.hitPoint(kStage, solved.pan, solved.tilt, mark.z);
        if (!hit || std::hypot(hit->x_m - mark.x * kStage.width_m, hit->y_m - mark.y * kStage.depth_m) > 1e-6)
            continue; // out of travel
        mark.pan = solved.pan;
        mark.tilt = solved.tilt;
        marks.append(mark);
    }
    return marks;
}

km::FixtureAim perturbed(const km::FixtureAim &truth, std::mt19937 &random)
{
    std::uniform_real_distribution<double> sign(-1, 1);
    km::FixtureAim start = truth;
    start.height_m = truth.height_m + sign(random);
    start.setParameter(u"facing_deg", truth.facing_deg + 20 * sign(random));
    start.tilt_trim_deg = truth.tilt_trim_deg + 5 * sign(random);
    start.x = truth.x + 0.05 * sign(random);
    start.y = truth.y + 0.05 * sign(random);
    return start;
}

} // namespace

void TestAim::recovery_data()
{
    addMountings();
}

void TestAim::recovery()
{
    QFETCH(km::FixtureAim, head);
    // The fit turns the facing, not the pan trim, so a true pan trim shows up in the facing.
    km::FixtureAim truth = head;
    const double facing = truth.facing_deg + truth.pan_trim_deg;
    std::mt19937 random(106);
    for (int round = 0; round < 4; ++round) {
        const QList<km::CalibrationMark> marks = marksFor(truth, 8, random);
        const km::FixtureAim start = perturbed(truth, random);
        const km::CalibrationResult fit = km::calibrateFromMarks(start, kStage, marks, {}, 60);
        QCOMPARE(fit.parameters, km::calibrationParameters(8));
        const km::FixtureAim &got = fit.aim;
        const QString where = QStringLiteral("round %1: height %2, facing %3 + trim %4, tilt trim %5, x %6, y %7, rms %8")
                                  .arg(round)
                                  .arg(got.height_m)
                                  .arg(got.facing_deg)
                                  .arg(got.pan_trim_deg)
                                  .arg(got.tilt_trim_deg)
                                  .arg(got.x)
                                  .arg(got.y)
                                  .arg(fit.rms_deg);
        QVERIFY2(std::fabs(got.height_m - truth.height_m) < 0.01, qPrintable(where));
        QVERIFY2(angleGap(got.facing_deg + got.pan_trim_deg, facing) < 0.1, qPrintable(where));
        QVERIFY2(std::fabs(got.tilt_trim_deg - truth.tilt_trim_deg) < 0.1, qPrintable(where));
        QVERIFY2(std::fabs(got.x - truth.x) < 0.002 && std::fabs(got.y - truth.y) < 0.002, qPrintable(where));
        QVERIFY2(fit.rms_deg < 1e-3, qPrintable(where));
        QVERIFY(fit.ok);
        QCOMPARE(got.hung, truth.hung);
        QCOMPARE(got.pan_reverse, truth.pan_reverse);
        QCOMPARE(got.tilt_reverse, truth.tilt_reverse);
    }
}

void TestAim::noisyMarks()
{
    km::FixtureAim truth;
    truth.x = 0.45;
    truth.y = 0.05;
    truth.height_m = 5.5;
    truth.hung = true;
    truth.facing_deg = -12;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.3);
    QList<km::CalibrationMark> marks = marksFor(truth, 20, random);
    for (km::CalibrationMark &mark : marks) {
        mark.pan += noise(random) / 540;
        mark.tilt += noise(random) / 270;
    }
    const km::CalibrationResult fit = km::calibrateFromMarks(perturbed(truth, random), kStage, marks, {}, 60);
    QVERIFY2(fit.rms_deg > 0.15 && fit.rms_deg < 0.45, qPrintable(QString::number(fit.rms_deg)));
    QVERIFY(fit.ok);
    QVERIFY(std::fabs(fit.aim.height_m - truth.height_m) < 0.2);
}

void TestAim::fewMarksFitOwnParameters_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("fitted");
    QTest::newRow("one mark: the trims") << 1 << QStringList{"pan_trim_deg", "tilt_trim_deg"};
    QTest::newRow("two marks: facing, tilt trim, height") << 2 << QStringList{"facing_deg", "tilt_trim_deg", "height_m"};
}

void TestAim::fewMarksFitOwnParameters()
{
    QFETCH(int, count);
    QFETCH(QStringList, fitted);
    km::FixtureAim truth;
    truth.x = 0.5;
    truth.y = 0.1;
    truth.height_m = 5;
    truth.hung = true;
    truth.facing_deg = 8;
    truth.tilt_trim_deg = 3;
    std::mt19937 random(count);
    const QList<km::CalibrationMark> marks = marksFor(truth, count, random);
    // x and y are fitted by neither, so they start true; the rest start off.
    km::FixtureAim start = truth;
    start.height_m = 5.6;
    start.facing_deg = 2;
    start.pan_trim_deg = 1;
    start.tilt_trim_deg = 0;
    const km::CalibrationResult fit = km::calibrateFromMarks(start, kStage, marks, {}, 60);
    QCOMPARE(fit.parameters, fitted);
    const QStringList all = {"x", "y", "height_m", "facing_deg", "pan_trim_deg", "tilt_trim_deg"};
    for (const QString &name : all) {
        if (!fitted.contains(name))
            QVERIFY2(fit.aim.parameter(name) == start.parameter(name), qPrintable(name));
    }
    QVERIFY2(fit.rms_deg < 0.05, qPrintable(QString::number(fit.rms_deg)));
    QVERIFY(fit.ok);
}

void TestAim::markAlreadyHit()
{
    const km::FixtureAim head = hungHead(0.5);
    const km::PanTilt solved = head.solve(kStage, 0.3, 0.6, 1);
    const QList<km::CalibrationMark> marks = {{0.3, 0.6, 1, solved.pan, solved.tilt}};
    for (const double r : km::calibrationResiduals(head, kStage, marks))
        QVERIFY(std::fabs(r) < 1e-9);
    const km::CalibrationResult fit = km::calibrateFromMarks(head, kStage, marks, {}, 60);
    QVERIFY(std::fabs(fit.aim.pan_trim_deg) < 1e-6);
    QVERIFY(std::fabs(fit.aim.tilt_trim_deg) < 1e-6);
    QVERIFY(fit.rms_deg < 1e-6);
    QVERIFY(fit.ok);
}

void TestAim::fitEnds_data()
{
    // A hung head at (0.5, 0) 6 m up and one mark right under it, marked 3° off the vertical:
    // residuals 0 and 3, RMS √(9 / 2) = 2.1213.
    QTest::addColumn<QList<km::CalibrationMark>>("marks");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QStringList>("fitted");
    QTest::addColumn<double>("rms");
    QTest::addColumn<bool>("ok");
    const QList<km::CalibrationMark> offBy3 = {{0.5, 0, 0, 0.5, 0.5 + 3.0 / 270}};
    const QStringList trims = {"pan_trim_deg", "tilt_trim_deg"};
    QTest::newRow("no marks") << QList<km::CalibrationMark>() << QStringList() << 60 << QStringList() << 0.0 << false;
    QTest::newRow("no marks, names given") << QList<km::CalibrationMark>() << trims << 60 << QStringList() << 0.0 << false;
    QTest::newRow("maxIterations 0") << offBy3 << QStringList() << 0 << trims << 2.1213203 << true;
    QTest::newRow("maxIterations -5") << offBy3 << QStringList() << -5 << trims << 2.1213203 << true;
    QTest::newRow("unknown names move nothing") << offBy3 << QStringList{"zoom", "colour"} << 60
                                                << QStringList{"zoom", "colour"} << 2.1213203 << true;
    const QList<km::CalibrationMark> offBy5 = {{0.5, 0, 0, 0.5, 0.5 + 5.0 / 270}};
    QTest::newRow("maxIterations 0, over 3°") << offBy5 << QStringList() << 0 << trims << std::sqrt(25.0 / 2) << false;
}

void TestAim::fitEnds()
{
    QFETCH(QList<km::CalibrationMark>, marks);
    QFETCH(QStringList, names);
    QFETCH(int, iterations);
    QFETCH(QStringList, fitted);
    QFETCH(double, rms);
    QFETCH(bool, ok);
    const km::FixtureAim start = hungHead(0.5);
    const km::CalibrationResult fit = km::calibrateFromMarks(start, kStage, marks, names, iterations);
    QCOMPARE(fit.parameters, fitted);
    QVERIFY2(std::fabs(fit.rms_deg - rms) < 1e-6, qPrintable(QString::number(fit.rms_deg, 'g', 10)));
    QCOMPARE(fit.ok, ok);
    const QStringList all = {"x", "y", "height_m", "facing_deg", "pan_trim_deg", "tilt_trim_deg"};
    for (const QString &name : all)
        QCOMPARE(fit.aim.parameter(name), start.parameter(name));
}

void TestAim::collinearMarks()
{
    // Every mark on the line y = 0.5, z = 0: the head's place along it is not pinned down.
    km::FixtureAim truth = hungHead(0.5);
    truth.x = 0.4;
    QList<km::CalibrationMark> marks;
    for (const double x : {0.1, 0.35, 0.6, 0.85}) {
        const km::PanTilt solved = truth.solve(kStage, x, 0.5, 0);
        marks.append({x, 0.5, 0, solved.pan, solved.tilt});
    }
    km::FixtureAim start = truth;
    start.x = 0.45;
    start.y = 0.05;
    start.height_m = 6.5;
    start.facing_deg = 10;
    const double startCost = [&] {
        double sum = 0;
        for (const double r : km::calibrationResiduals(start, kStage, marks))
            sum += r * r;
        return sum;
    }();
    const km::CalibrationResult fit = km::calibrateFromMarks(start, kStage, marks, {}, 60);
    QVERIFY(std::isfinite(fit.rms_deg));
    for (const QString &name : fit.parameters)
        QVERIFY2(std::isfinite(fit.aim.parameter(name)), qPrintable(name));
    QVERIFY(fit.rms_deg * fit.rms_deg * 8 <= startCost);
    QCOMPARE(fit.ok, fit.rms_deg <= 3);
    QVERIFY(fit.ok);
}

void TestAim::clampedParameterStepsBack()
{
    // Starting at x 1, a step of +0.01 is clamped away: only the step back sees x matter.
    km::FixtureAim truth = hungHead(0.5);
    truth.x = 0.95;
    std::mt19937 random(7);
    const QList<km::CalibrationMark> marks = marksFor(truth, 6, random);
    km::FixtureAim start = truth;
    start.x = 1;
    const km::CalibrationResult fit = km::calibrateFromMarks(start, kStage, marks, {"x"}, 60);
    QVERIFY2(std::fabs(fit.aim.x - 0.95) < 1e-4, qPrintable(QString::number(fit.aim.x)));
    QVERIFY(fit.rms_deg < 1e-3);
}

void TestAim::focusAtDistance_data()
{
    using Pairs = QList<std::pair<double, double>>;
    QTest::addColumn<Pairs>("pairs");
    QTest::addColumn<double>("distance");
    QTest::addColumn<bool>("has");
    QTest::addColumn<double>("focus");
    const Pairs three = {{10, 0.5}, {2, 0.2}, {4, 0.9}};
    // Only the ends count: 0.2 + 0.3 × (6 − 2) / (10 − 2).
    QTest::newRow("between, middle pair unused") << three << 6.0 << true << 0.35;
    QTest::newRow("below the nearest") << three << 1.0 << true << 0.2;
    QTest::newRow("at the nearest") << three << 2.0 << true << 0.2;
    QTest::newRow("beyond the farthest") << three << 12.0 << true << 0.5;
    QTest::newRow("none") << Pairs() << 3.0 << false << 0.0;
    QTest::newRow("none usable") << Pairs{{0, 0.5}, {-2, 0.5}, {3, 1.5}, {4, -0.1}, {std::nan(""), 0.5}, {5, std::nan("")}}
                                 << 3.0 << false << 0.0;
    QTest::newRow("unusable pairs dropped") << Pairs{{0, 0.9}, {2, 0.2}, {3, 2.0}, {10, 0.5}} << 6.0 << true << 0.35;
    QTest::newRow("one pair") << Pairs{{5, 0.7}} << 1.0 << true << 0.7;
    QTest::newRow("same distance, lower focus first") << Pairs{{5, 0.7}, {5, 0.3}} << 1.0 << true << 0.3;
    QTest::newRow("same distance, beyond") << Pairs{{5, 0.7}, {5, 0.3}} << 9.0 << true << 0.7;
    QTest::newRow("NaN distance") << three << std::nan("") << false << 0.0;
}

void TestAim::focusAtDistance()
{
    using Pairs = QList<std::pair<double, double>>;
    QFETCH(Pairs, pairs);
    QFETCH(double, distance);
    QFETCH(bool, has);
    QFETCH(double, focus);
    const std::optional<double> got = km::focusAtDistance(pairs, distance);
    QCOMPARE(got.has_value(), has);
    if (has)
        QVERIFY2(std::fabs(*got - focus) < 1e-12, qPrintable(QString::number(*got, 'g', 12)));
}

void TestAim::repointAim_data()
{
    QTest::addColumn<km::Fixture>("fixture");
    QTest::addColumn<km::Rig>("rig");
    QTest::addColumn<km::LookAim>("aim");
    QTest::addColumn<bool>("repointed");
    QTest::addColumn<km::LookAim>("expected");

    // The hung head of the worked example, calibrated for focus at 2 m and 10 m.
    km::Fixture head;
    head.x = 0.5;
    head.y = 0;
    head.height = 6;
    head.hasHeight = true;
    head.hung = true;
    head.panHome = 0.5;
    head.tiltHome = 0.35;
    head.focusCalibration = {{2, 0.2}, {10, 0.6}};
    km::Rig rig;
    rig.stageWidth = 10;
    rig.stageDepth = 8;

    km::LookAim point;
    point.x = 0.5;
    point.y = 0.5;
    point.hasPoint = true;
    // At 1.2 m: lean atan(4 / 4.8) back; throw √(4² + 4.8²) = 6.2482 m, focus
    // 0.2 + 0.4 × (6.2482 − 2) / 8.
    km::LookAim aimed = point;
    aimed.pan = 0.5;
    aimed.tilt = 0.647428041;
    aimed.hasPan = aimed.hasTilt = true;
    aimed.focus = 0.2 + 0.4 * (std::sqrt(16 + 4.8 * 4.8) - 2) / 8;
    aimed.hasFocus = true;
    QTest::newRow("no z: 1.2 m, focus from the throw") << head << rig << point << true << aimed;

    km::LookAim onFloor = point;
    onFloor.x = 0.5;
    onFloor.y = 0;
    onFloor.hasZ = true;
    km::LookAim down = onFloor;
    down.pan = 0.5;
    down.tilt = 0.5;
    down.hasPan = down.hasTilt = true;
    down.focus = 0.2 + 0.4 * 4.0 / 8;
    down.hasFocus = true;
    QTest::newRow("z 0: straight down, 6 m throw") << head << rig << onFloor << true << down;

    km::LookAim focused = point;
    focused.focus = 0.9;
    focused.hasFocus = true;
    km::LookAim keptFocus = aimed;
    keptFocus.focus = 0.9;
    QTest::newRow("its own focus stays") << head << rig << focused << true << keptFocus;

    km::Fixture unfocused = head;
    unfocused.focusCalibration.clear();
    km::LookAim noFocus = aimed;
    noFocus.focus = 0;
    noFocus.hasFocus = false;
    QTest::newRow("no focus calibration") << unfocused << rig << point << true << noFocus;
    km::Fixture badFocus = head;
    badFocus.focusCalibration = {{0, 0.4}};
    QTest::newRow("no usable focus pair") << badFocus << rig << point << true << noFocus;

    km::Rig narrow = rig;
    narrow.stageWidth = 0.5;
    QTest::newRow("stage 0.5 m wide") << head << narrow << point << false << point;
    km::Rig unsized;
    QTest::newRow("no stage size") << head << unsized << point << false << point;
    km::Fixture floating = head;
    floating.hasHeight = false;
    QTest::newRow("no height") << floating << rig << point << false << point;
    km::LookAim panOnly;
    panOnly.pan = 0.2;
    panOnly.hasPan = true;
    QTest::newRow("no stage point") << head << rig << panOnly << false << panOnly;
}

void TestAim::repointAim()
{
    QFETCH(km::Fixture, fixture);
    QFETCH(km::Rig, rig);
    QFETCH(km::LookAim, aim);
    QFETCH(bool, repointed);
    QFETCH(km::LookAim, expected);
    QCOMPARE(km::isAimable(rig, fixture), fixture.hasHeight && rig.stageWidth >= 1 && rig.stageDepth >= 1);
    QCOMPARE(km::repointAim(&aim, fixture, rig), repointed);
    QVERIFY(std::fabs(aim.pan - expected.pan) < 1e-8);
    QVERIFY(std::fabs(aim.tilt - expected.tilt) < 1e-8);
    QVERIFY2(std::fabs(aim.focus - expected.focus) < 1e-9, qPrintable(QString::number(aim.focus, 'g', 12)));
    QCOMPARE(aim.hasPan, expected.hasPan);
    QCOMPARE(aim.hasTilt, expected.hasTilt);
    QCOMPARE(aim.hasFocus, expected.hasFocus);
    QCOMPARE(aim.x, expected.x);
    QCOMPARE(aim.y, expected.y);
    QCOMPARE(aim.hasZ, expected.hasZ);
    QVERIFY(!km::repointAim(nullptr, fixture, rig));
}

KM_TEST(TestAim, "tst_aim")
#include "tst_aim.moc"
