/*
 * Pins the edge cases of clamp01 and floorMod, one table of inputs and results for each.
 */
#include "kmtest.h"

#include "engine/enginemath.h"

#include <QTest>

#include <cmath>
#include <limits>

// The clamp and the remainder every effect, fade and encoder step relies on.
class TestEngineMath : public QObject {
    Q_OBJECT

private slots:
    void clamp01_data();
    void clamp01();
    void floorMod_data();
    void floorMod();
};

void TestEngineMath::clamp01_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("inside") << 0.25 << 0.25;
    // The smallest positive double must come through as it is. QCOMPARE compares doubles
    // relatively, so a result flushed to 0 would fail.
    QTest::newRow("smallest above 0") << std::numeric_limits<double>::denorm_min() << std::numeric_limits<double>::denorm_min();
    QTest::newRow("0") << 0.0 << 0.0;
    QTest::newRow("below") << -3.0 << 0.0;
    QTest::newRow("1") << 1.0 << 1.0;
    QTest::newRow("above") << 7.5 << 1.0;
    QTest::newRow("-inf") << -inf << 0.0;
    QTest::newRow("+inf") << inf << 1.0;
    // Comparisons with NaN are false, so a clamp written as two plain tests would let it through.
    // The rule here is 1.
    QTest::newRow("NaN is full") << std::nan("") << 1.0;
}

void TestEngineMath::clamp01()
{
    QFETCH(double, x);
    QFETCH(double, expected);
    QCOMPARE(km::clamp01(x), expected);
}

void TestEngineMath::floorMod_data()
{
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("m");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("positive") << qint64(7) << qint64(3) << qint64(1);
    QTest::newRow("exact") << qint64(6) << qint64(3) << qint64(0);
    // C++ gives -1 % 3 as -1. floorMod must land in 0..m-1, so 2. The casts matter because row
    // values must have exactly the column's type.
    QTest::newRow("negative wraps up") << qint64(-1) << qint64(3) << qint64(2);
    QTest::newRow("negative exact") << qint64(-6) << qint64(3) << qint64(0);
    QTest::newRow("modulus 1") << qint64(-5) << qint64(1) << qint64(0);
    // 2 to the power 62 leaves 4 when divided by 5, so its negative leaves 1.
    QTest::newRow("far below") << qint64(-(qint64(1) << 62)) << qint64(5) << qint64(1);
}

void TestEngineMath::floorMod()
{
    QFETCH(qint64, a);
    QFETCH(qint64, m);
    QFETCH(qint64, expected);
    QCOMPARE(km::floorMod(a, m), expected);
}

KM_TEST(TestEngineMath, "tst_enginemath")
#include "tst_enginemath.moc"
