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

KM_TEST(TestAim, "tst_aim")
#include "tst_aim.moc"
