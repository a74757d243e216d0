/*
 * Drives the token bucket and the warning throttle with times passed in as plain numbers, so that
 * refill and spacing are checked to the millisecond without waiting. A bucket is first emptied at
 * one instant, after which a later reading shows what the elapsed time earned. Only the last test
 * sleeps: it compares a bucket fed by EpochClock with one fed by the wall clock after that clock
 * is set back.
 */
#include "kmtest.h"

#include "platform/epochclock.h"
#include "stage/ratelimit.h"

#include <QTest>
#include <QThread>

using km::TokenBucket;
using km::WarnThrottle;

namespace {

constexpr qint64 T0 = 1'700'000'000'000; // an ordinary wall-clock reading

// A bucket of the bus's size, emptied at T0.
TokenBucket emptied(double rate = 200, double burst = 400)
{
    TokenBucket bucket(rate, burst);
    // The loop ends because the time stands still and nothing is refilled between takes.
    while (bucket.take(T0)) {
    }
    return bucket;
}

} // namespace

class TestRateLimit : public QObject {
    Q_OBJECT

private slots:
    void burstAtOneInstant();
    void refill_data();
    void refill();
    void reset();
    void throttle_data();
    void throttle();
    void clockSetBack();
};

void TestRateLimit::burstAtOneInstant()
{
    TokenBucket bucket(200, 400);
    int passed = 0;
    for (int i = 0; i < 401; ++i)
        passed += bucket.take(T0) ? 1 : 0;
    QCOMPARE(passed, 400);
    // The first take started the clock without refilling, and refusals cost nothing.
    QCOMPARE(bucket.lastMs, T0);
    QCOMPARE(bucket.tokens, 0.0);
}

void TestRateLimit::refill_data()
{
    QTest::addColumn<qint64>("laterMs"); // after emptying at T0
    QTest::addColumn<bool>("passes");
    QTest::addColumn<double>("tokensAfter");
    QTest::addColumn<qint64>("lastMsAfter");

    // Tokens earned are elapsed ms times rate / 1000: 4 * 200 / 1000 = 0.8, which is under one, so
    // the take is refused but the fraction is kept.
    QTest::newRow("4 ms: still short of one token") << T0 + 4 << false << 0.8 << T0 + 4;
    QTest::newRow("5 ms at 200 a second: one token") << T0 + 5 << true << 0.0 << T0 + 5;
    // An hour would earn 720000 tokens; the cap leaves 400, and the take spends one.
    QTest::newRow("an hour: capped at the burst") << T0 + 3'600'000 << true << 399.0 << T0 + 3'600'000;
    QTest::newRow("same instant: nothing") << T0 << false << 0.0 << T0;
    QTest::newRow("time gone back: nothing, lastMs kept") << T0 - 3'600'000 << false << 0.0 << T0;
}

void TestRateLimit::refill()
{
    QFETCH(qint64, laterMs);
    QFETCH(bool, passes);
    QFETCH(double, tokensAfter);
    QFETCH(qint64, lastMsAfter);

    TokenBucket bucket = emptied();
    QCOMPARE(bucket.take(laterMs), passes);
    QVERIFY(qAbs(bucket.tokens - tokensAfter) < 1e-9);
    QCOMPARE(bucket.lastMs, lastMsAfter);
}

void TestRateLimit::reset()
{
    TokenBucket bucket = emptied(10, 20);
    bucket.reset(T0 + 1);
    QCOMPARE(bucket.tokens, 20.0);
    QCOMPARE(bucket.lastMs, T0 + 1);
    int passed = 0;
    while (bucket.take(T0 + 1))
        ++passed;
    QCOMPARE(passed, 20);
}

void TestRateLimit::throttle_data()
{
    // Calls on one throttle in turn: slot, time, expected answer.
    QTest::addColumn<QList<unsigned>>("slotNumbers");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<bool>>("answers");

    // The refusal at t + 999 must not move the stored time, or t + 1000 would be refused as well.
    QTest::newRow("slot 3: t, t + 999, t + 1000")
        << QList<unsigned>{3, 3, 3} << QList<qint64>{T0, T0 + 999, T0 + 1000}
        << QList<bool>{true, false, true};
    QTest::newRow("slot 16 refused and records nothing")
        << QList<unsigned>{16, 16, 15} << QList<qint64>{T0, T0 + 5000, T0}
        << QList<bool>{false, false, true};
    QTest::newRow("slots independent")
        << QList<unsigned>{2, 3, 2} << QList<qint64>{T0, T0 + 1, T0 + 2}
        << QList<bool>{true, true, false};
    QTest::newRow("a stored time in the future shuts the slot until 1000 ms after it")
        << QList<unsigned>{10, 10, 10} << QList<qint64>{T0, T0 - 3'600'000, T0 + 1000}
        << QList<bool>{true, false, true};
}

void TestRateLimit::throttle()
{
    QFETCH(QList<unsigned>, slotNumbers);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<bool>, answers);

    WarnThrottle throttle;
    for (qsizetype i = 0; i < slotNumbers.size(); ++i)
        QCOMPARE(throttle.allow(slotNumbers[i], times[i]), answers[i]);
}

void TestRateLimit::clockSetBack()
{
    qint64 wallMs = T0;
    const km::EpochClock clock([&wallMs] { return wallMs; });
    const qint64 first = clock.nowMs();
    QVERIFY(first >= T0);

    // Both buckets are emptied at the same moment; then the wall clock is set back an hour.
    TokenBucket onWall(200, 400);
    TokenBucket onClock(200, 400);
    while (onWall.take(wallMs)) {
    }
    // This clock keeps running during the loop, but a token takes 5 ms to earn, far longer than a
    // take, so the loop still ends.
    while (onClock.take(clock.nowMs())) {
    }
    // The clock's source reads this variable by reference, so the step back is there for it to
    // see; nowMs() must go on counting forward all the same.
    wallMs -= 3'600'000;

    QThread::msleep(20); // four tokens' worth at 200 a second
    QVERIFY(clock.nowMs() >= first + 20);
    QVERIFY(onClock.take(clock.nowMs()));
    // The same bucket fed the wall clock stays empty for the hour.
    QVERIFY(!onWall.take(wallMs));
}

KM_TEST(TestRateLimit, "tst_ratelimit")
#include "tst_ratelimit.moc"
