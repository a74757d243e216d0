#include "kmtest.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

using namespace km::test;

// exit() called under an armed guard, from each place a library may call it: the probe program
// (exitprobe.cpp) arms a guard whose last words say where they ran and end with 42.
class TestUnplannedExit : public QObject {
    Q_OBJECT

private slots:
    void endsWithoutExitHandlers_data();
    void endsWithoutExitHandlers();
    void anUnansweredEndSendsTheLastResortDark();
};

void TestUnplannedExit::endsWithoutExitHandlers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");      // the probe's first line of output, or empty
    QTest::addColumn<QString>("errorLine"); // on standard error, or empty
    QTest::addColumn<bool>("handlersRun");
    QTest::addColumn<int>("atLeastMs");     // an end that had to wait first
    // No guard: the C library's own exit, handlers and all, with the status given.
    QTest::newRow("unarmed") << "unarmed" << 7 << "exit handlers ran" << "" << true << 0;
    // From the main thread's event loop, as Qt's X11 plugin calls it: the last words there.
    QTest::newRow("main thread") << "main" << 42 << "last words: main thread, status 7" << "" << false << 0;
    // From another thread: handed to the main thread, whose last words end the process.
    QTest::newRow("other thread") << "thread" << 42 << "last words: main thread, status 7" << "" << false << 0;
    // A main thread that never comes back to its loop is not waited for beyond the hand-over.
    QTest::newRow("main thread stuck") << "stuck" << 43 << "" << "ended at once" << false << 3000;
    // Last words that never finish are cut short.
    QTest::newRow("last words hang") << "hanging" << 43 << "last words: main thread, status 7" << "ended at once"
                                     << false << 10000;
}

void TestUnplannedExit::endsWithoutExitHandlers()
{
    QFETCH(QString, mode);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QString, errorLine);
    QFETCH(bool, handlersRun);
    QFETCH(int, atLeastMs);
    QElapsedTimer clock;
    clock.start();
    const ProcessResult run =
        runCommand({binaryDir() + QStringLiteral("/tests/km_exit_probe"), mode}, {}, 120000);
    const qint64 tookMs = clock.elapsed();
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QVERIFY2(!run.crashed, "the probe died by a signal");
    const QStringList out = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList err = QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(run.exitCode, code);
    if (said.isEmpty())
        QVERIFY2(!out.contains(QStringLiteral("last words: main thread, status 7")), run.out.constData());
    else
        QCOMPARE(out.value(0), said);
    QCOMPARE(out.contains(QStringLiteral("exit handlers ran")), handlersRun);
    QVERIFY2(!out.contains(QStringLiteral("last words: another thread, status 7")), run.out.constData());
    if (errorLine.isEmpty())
        QVERIFY2(err.isEmpty(), run.err.constData());
    else
        QCOMPARE(err, QStringList {errorLine});
    QVERIFY2(tookMs >= atLeastMs, qPrintable(QStringLiteral("ended after %1 ms").arg(tookMs)));
}

// A main thread that does not answer cannot send the dark frames in order: the datagrams kept
// for a crash go out instead, before the process ends.
void TestUnplannedExit::anUnansweredEndSendsTheLastResortDark()
{
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress::LocalHost, 0));
    const ProcessResult run = runCommand(
        {binaryDir() + QStringLiteral("/tests/km_exit_probe"), QStringLiteral("stuck"), QString::number(node.localPort())},
        {}, 120000);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QCOMPARE(run.exitCode, 43);
    QTRY_VERIFY2(node.hasPendingDatagrams(), "no dark datagram came");
    QCOMPARE(node.receiveDatagram().data(), QByteArrayLiteral("dark"));
}

KM_TEST(TestUnplannedExit, "tst_unplannedexit")
#include "tst_unplannedexit.moc"
