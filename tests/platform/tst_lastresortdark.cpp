#include "kmtest.h"
#include "testfiles.h"

#include "../dmx/loopbacknet.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

using namespace km::test;

// The dark datagrams sent when the program cannot darken the stage in order, as a node on
// loopback hears them. Each case runs the probe (crashprobe.cpp), as the dark goes out once per
// process and the process then ends.
class TestLastResortDark : public QObject {
    Q_OBJECT

private slots:
    void init();
    void aCrashSendsTheDarkTwice();
    void aLitFrameInFlightIsFollowedByDark();
};

namespace {

QString probe() { return binaryDir() + QStringLiteral("/tests/km_crash_probe"); }

// What node has heard once there are at least count datagrams (fewer when they do not come),
// with any more that came with them.
QList<QByteArray> heard(QUdpSocket &node, int count)
{
    QList<QByteArray> datagrams;
    const auto take = [&] {
        while (node.hasPendingDatagrams())
            datagrams.append(node.receiveDatagram().data());
        return datagrams.size() >= count;
    };
    static_cast<void>(QTest::qWaitFor(take, kTryPatienceMs)); // what came is the answer
    return datagrams;
}

} // namespace

void TestLastResortDark::init()
{
    QString why;
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));
}

// The set goes out once more a moment after the first time, and only once more.
void TestLastResortDark::aCrashSendsTheDarkTwice()
{
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress::LocalHost, 0));
    const ProcessResult run = runCommand({probe(), QStringLiteral("crash"), QString::number(node.localPort())}, {}, 120000);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QVERIFY2(run.crashed, qPrintable(QStringLiteral("the probe ended with %1, not by its crash").arg(run.exitCode)));
    const QList<QByteArray> datagrams = heard(node, 2);
    QCOMPARE(datagrams, (QList<QByteArray> {"dark", "dark"}));
}

// A sender that asked whether the lights had gone dark just before they did sends its lit
// frame after the dark one; the end that then cannot wait (the probe's other thread) must not
// end the process before the dark has gone out again, after that frame.
void TestLastResortDark::aLitFrameInFlightIsFollowedByDark()
{
    // The lit frame tells nothing when the machine held it back until after the repeat: the
    // run is made again.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        QUdpSocket node;
        QVERIFY(node.bind(QHostAddress::LocalHost, 0));
        const ProcessResult run =
            runCommand({probe(), QStringLiteral("in-flight"), QString::number(node.localPort())}, {}, 120000);
        QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
        QVERIFY2(!run.crashed && run.exitCode == 43,
                 qPrintable(QStringLiteral("the probe ended with %1: %2").arg(run.exitCode).arg(QString::fromLocal8Bit(run.err))));
        if (run.out == "lit after the repeat\n") {
            qInfo("run %d: the lit frame went out after the repeat; once more", attempt);
            continue;
        }
        QCOMPARE(run.out, QByteArrayLiteral("lit inside the pause\n"));
        const QList<QByteArray> datagrams = heard(node, 3);
        QVERIFY2(datagrams.size() >= 3 && datagrams.first() == "dark" && datagrams.indexOf("lit") > 0
                     && datagrams.last() == "dark",
                 datagrams.join(' ').constData());
        return;
    }
    QSKIP("the machine held the lit frame back until after the repeat in every run");
}

KM_TEST(TestLastResortDark, "tst_lastresortdark")
#include "tst_lastresortdark.moc"
