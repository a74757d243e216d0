/*
 * Tests a limiter that answers each sender a set number of times per time window and remembers a
 * bounded number of senders. Both tests replace its clock with a local variable, so time moves
 * only when they set it.
 */
#include "kmtest.h"

#include "dmx/plugins/artnet/senderratelimit.h"

#include <QTest>

using km::SenderRateLimit;

class TestSenderRateLimit : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void floodOfSendersStaysBounded();
};

void TestSenderRateLimit::answers_data()
{
    // Steps "ms:sender+" (answered) or "ms:sender-" (not), with 3 answers per 1000 ms and
    // room for 2 senders; senders a, b, c are 10.0.0.1, .2, .3.
    QTest::addColumn<QString>("steps");
    // The window is fixed from its first answer and ends at exactly 1000 ms; the full allowance
    // then returns at once.
    QTest::newRow("three a second, then again after the window")
        << "0:a+ 10:a+ 20:a+ 30:a- 999:a- 1000:a+ 1001:a+ 1002:a+ 1003:a-";
    QTest::newRow("senders are counted apart") << "0:a+ 0:a+ 0:a+ 0:a- 0:b+ 0:b+ 0:b+ 0:b- 0:a-";
    // At 1000 a's window ends and c takes the place. a then waits until b's window, begun at 500,
    // ends at 1500.
    QTest::newRow("a full table turns a newcomer away until a window ends")
        << "0:a+ 500:b+ 600:c- 999:c- 1000:c+ 1000:a- 1499:a- 1500:a+ 1500:b-";
    // At 1200 both windows are over: a renews its own, and c takes b's place.
    QTest::newRow("a sender returning after its window keeps its place")
        << "0:a+ 0:b+ 1200:a+ 1200:a+ 1200:a+ 1200:a- 1200:c+ 1300:b-";
    QTest::newRow("a window that has passed is renewed, not carried on")
        << "0:a+ 0:a+ 0:a+ 5000:a+ 5000:a+ 5000:a+ 5000:a-";
}

void TestSenderRateLimit::answers()
{
    QFETCH(QString, steps);
    qint64 now = 0;
    // The lambda reads now by reference, so setting now moves the limiter's clock.
    SenderRateLimit limit(3, 1000, 2, [&now] { return now; });
    const auto address = [](QChar name) {
        return QHostAddress(QStringLiteral("10.0.0.%1").arg(name.unicode() - 'a' + 1));
    };
    int step = 0;
    for (const QString &text : steps.split(QLatin1Char(' '))) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        now = text.left(colon).toLongLong();
        const bool expected = text.endsWith(QLatin1Char('+'));
        QVERIFY2(limit.allow(address(text.at(colon + 1))) == expected,
                 qPrintable(QStringLiteral("step %1 (%2)").arg(step).arg(text)));
        QVERIFY(limit.senders() <= limit.maxSenders());
        ++step;
    }
}

void TestSenderRateLimit::floodOfSendersStaysBounded()
{
    qint64 now = 0;
    SenderRateLimit limit(4, 1000, 256, [&now] { return now; });
    // Each address asks once, so the allowance of 4 plays no part; only the table size limits the
    // answers.
    int answered = 0;
    // Ten thousand addresses within one window: only as many as the table holds are answered.
    for (quint32 i = 0; i < 10000; ++i)
        answered += limit.allow(QHostAddress(0x0A000000u + i)) ? 1 : 0;
    QCOMPARE(answered, 256);
    QCOMPARE(limit.senders(), 256);

    // Once the window has passed, the table makes room again, still within its size.
    now = 1000;
    answered = 0;
    // A different address range, so each answer needs a place freed from the first round.
    for (quint32 i = 0; i < 10000; ++i)
        answered += limit.allow(QHostAddress(0x0B000000u + i)) ? 1 : 0;
    QCOMPARE(answered, 256);
    QCOMPARE(limit.senders(), 256);
}

KM_TEST(TestSenderRateLimit, "tst_senderratelimit")
#include "tst_senderratelimit.moc"
