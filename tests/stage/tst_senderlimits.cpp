#include "kmtest.h"

#include "stage/senderlimits.h"

#include <QTest>

using km::SenderLimits;

class TestSenderLimits : public QObject {
    Q_OBJECT

private slots:
    void bucketsPerSender_data();
    void bucketsPerSender();
    void bucketsStayBounded();
    void recentIdsStayBounded();
};

void TestSenderLimits::bucketsPerSender_data()
{
    QTest::addColumn<bool>("app");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("refillMs");
    QTest::newRow("a phone") << false << 40 << 50;
    QTest::newRow("the app's pages") << true << 20 << 100;
}

void TestSenderLimits::bucketsPerSender()
{
    QFETCH(bool, app);
    QFETCH(int, burst);
    QFETCH(int, refillMs);
    SenderLimits limits;
    const qint64 t = 5000;
    for (int i = 0; i < burst; ++i)
        QVERIFY(limits.take(QStringLiteral("lan/a"), app, t));
    QVERIFY(!limits.take(QStringLiteral("lan/a"), app, t));
    QVERIFY(limits.take(QStringLiteral("lan/b"), app, t));
    QVERIFY(!limits.take(QStringLiteral("lan/a"), app, t + refillMs - 1));
    QVERIFY(limits.take(QStringLiteral("lan/a"), app, t + refillMs));
}

void TestSenderLimits::bucketsStayBounded()
{
    SenderLimits limits;
    // 1,100 senders in one millisecond: none has refilled, so none may be forgotten.
    for (int i = 0; i < 1100; ++i)
        QVERIFY(limits.take(QStringLiteral("osc/%1").arg(i), false, 1000));
    QCOMPARE(limits.bucketCount(), 1100);
    for (int i = 0; i < 40; ++i)
        QVERIFY(limits.take(QStringLiteral("osc/flood"), false, 1000));
    QVERIFY(!limits.take(QStringLiteral("osc/flood"), false, 1000));
    QCOMPARE(limits.bucketCount(), 1101);
    // Half a second on, every bucket but the drained one is full again: a new sender prunes them.
    QVERIFY(limits.take(QStringLiteral("osc/late"), false, 1500));
    QCOMPARE(limits.bucketCount(), 2);
    // The drained sender was kept: it has the 10 tokens of half a second, not a fresh 40.
    for (int i = 0; i < 10; ++i)
        QVERIFY(limits.take(QStringLiteral("osc/flood"), false, 1500));
    QVERIFY(!limits.take(QStringLiteral("osc/flood"), false, 1500));
    // A forgotten sender starts full, exactly as its kept bucket would have been.
    for (int i = 0; i < 40; ++i)
        QVERIFY(limits.take(QStringLiteral("osc/7"), false, 1500));
    QVERIFY(!limits.take(QStringLiteral("osc/7"), false, 1500));
}

void TestSenderLimits::recentIdsStayBounded()
{
    SenderLimits limits;
    limits.remember(QStringLiteral("lan/keep"), QStringLiteral("x1"));
    for (int i = 0; i < SenderLimits::kMaxIdKeys + 50; ++i) {
        limits.remember(QStringLiteral("lan/%1").arg(i), QStringLiteral("x1"));
        if (i % 100 == 0)
            limits.remember(QStringLiteral("lan/keep"), QStringLiteral("x%1").arg(i + 2)); // used lately
    }
    QCOMPARE(limits.idKeyCount(), SenderLimits::kMaxIdKeys);
    QVERIFY(limits.isRepeat(QStringLiteral("lan/keep"), QStringLiteral("x1")));
    QVERIFY(!limits.isRepeat(QStringLiteral("lan/0"), QStringLiteral("x1")));   // least recently used: gone
    QVERIFY(limits.isRepeat(QStringLiteral("lan/1073"), QStringLiteral("x1"))); // the newest: kept
    // 64 ids per sender, oldest out first.
    for (int i = 0; i < 65; ++i)
        limits.remember(QStringLiteral("lan/many"), QStringLiteral("id%1").arg(i));
    QVERIFY(!limits.isRepeat(QStringLiteral("lan/many"), QStringLiteral("id0")));
    QVERIFY(limits.isRepeat(QStringLiteral("lan/many"), QStringLiteral("id1")));
    QVERIFY(limits.isRepeat(QStringLiteral("lan/many"), QStringLiteral("id64")));
}

KM_TEST(TestSenderLimits, "tst_senderlimits")
#include "tst_senderlimits.moc"
