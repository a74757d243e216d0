// The wall clock checks' judge of a running window, fed readings made here: what a busy
// machine does to a wall that keeps the clock (a steady lag, late readings now and then) must
// pass, and a wall that froze, runs at the wrong pace or lost the clock must not, whatever its
// median happens to be.

#include "kmtest.h"
#include "frameclock.h"

#include <QTest>

using namespace km::test;

namespace {

constexpr double kLoopMs = 2000;
constexpr double kBoundMs = 250;
constexpr int kFewest = 21;

// One reading every 10 ms over song time 0 to 2000 ms from a clock anchored at 0: the picture
// shows pace times the song time less lagMs, or frozenAtMs when that is not negative; every
// lateEvery-th reading (none at 0) is a further lateMs behind, as when the reader or the wall
// was kept off the processor.
QList<FrameReading> readings(double lagMs, double pace, double frozenAtMs, int lateEvery, double lateMs, int count)
{
    QList<FrameReading> made;
    for (int i = 0; i < count; ++i) {
        const double songMs = i * 2000.0 / count;
        double pictureMs = frozenAtMs >= 0 ? frozenAtMs : pace * songMs - lagMs;
        if (lateEvery > 0 && i % lateEvery == 0)
            pictureMs -= lateMs;
        const double onLoop = std::fmod(std::fmod(pictureMs, kLoopMs) + kLoopMs, kLoopMs);
        made.append({std::int64_t(songMs * 1e6), int(onLoop * kFrameClipFps / 1000.0)});
    }
    return made;
}

} // namespace

class TestFrameClock : public QObject {
    Q_OBJECT
private slots:
    void judgesTheWindow_data();
    void judgesTheWindow();
};

void TestFrameClock::judgesTheWindow_data()
{
    QTest::addColumn<double>("lagMs");
    QTest::addColumn<double>("pace");
    QTest::addColumn<double>("frozenAtMs");
    QTest::addColumn<int>("lateEvery");
    QTest::addColumn<double>("lateMs");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("inStep");

    QTest::newRow("on the clock") << 0.0 << 1.0 << -1.0 << 0 << 0.0 << 200 << true;
    QTest::newRow("a steady lag of 200 ms") << 200.0 << 1.0 << -1.0 << 0 << 0.0 << 200 << true;
    // One reading in three 400 ms late: only two in three within the bound, where a share of
    // three in four was once asked; the middle stays on the clock.
    QTest::newRow("every third reading 400 ms late") << 0.0 << 1.0 << -1.0 << 3 << 400.0 << 200 << true;
    QTest::newRow("a lag of 100 ms, every third reading 400 ms later")
        << 100.0 << 1.0 << -1.0 << 3 << 400.0 << 200 << true;
    QTest::newRow("a lag of 300 ms: the clock is lost") << 300.0 << 1.0 << -1.0 << 0 << 0.0 << 200 << false;
    QTest::newRow("ahead by 600 ms") << -600.0 << 1.0 << -1.0 << 0 << 0.0 << 200 << false;
    // Frozen at the window's middle picture: its errors run from +1000 to -1000 ms, so the
    // median sits on the clock; the halves give it away.
    QTest::newRow("frozen, with its median on the clock") << 0.0 << 1.0 << 1000.0 << 0 << 0.0 << 200 << false;
    QTest::newRow("frozen at the first picture") << 0.0 << 1.0 << 0.0 << 0 << 0.0 << 200 << false;
    QTest::newRow("at half pace") << -500.0 << 0.5 << -1.0 << 0 << 0.0 << 200 << false;
    QTest::newRow("at a pace of 1.5") << 500.0 << 1.5 << -1.0 << 0 << 0.0 << 200 << false;
    QTest::newRow("too few readings to judge") << 0.0 << 1.0 << -1.0 << 0 << 0.0 << 20 << false;
}

void TestFrameClock::judgesTheWindow()
{
    QFETCH(double, lagMs);
    QFETCH(double, pace);
    QFETCH(double, frozenAtMs);
    QFETCH(int, lateEvery);
    QFETCH(double, lateMs);
    QFETCH(int, count);
    QFETCH(bool, inStep);

    const WindowVerdict verdict =
        judgeWindow(readings(lagMs, pace, frozenAtMs, lateEvery, lateMs, count), SongClock {0, 0, true}, 0, 2000, kLoopMs);
    QVERIFY2(verdict.inStep(kBoundMs, kFewest) == inStep,
             qPrintable(QStringLiteral("median %1 ms, moving %2 ms, %3 readings")
                            .arg(verdict.medianMs)
                            .arg(verdict.movedMs)
                            .arg(verdict.count)));
}

KM_TEST(TestFrameClock, "tst_frameclock")
#include "tst_frameclock.moc"
