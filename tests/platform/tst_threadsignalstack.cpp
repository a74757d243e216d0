#include "kmtest.h"
#include "testfiles.h"

#include "../dmx/loopbacknet.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

using namespace km::test;

// Every thread the program starts, whoever starts it, has a signal stack of its own for the
// crash handler that sends the lights dark. The probe (crashprobe.cpp) is linked as the player
// is; it crashes or ends its threads in a process of its own.
class TestThreadSignalStack : public QObject {
    Q_OBJECT

private slots:
    void aStackRunOutStillSendsTheDark_data();
    void aStackRunOutStillSendsTheDark();
    void theStackIsGivenBackAsTheThreadEnds_data();
    void theStackIsGivenBackAsTheThreadEnds();
    void aThreadStartsWhenTheNextStartCannotBeFound();
};

namespace {

QString probe() { return binaryDir() + QStringLiteral("/tests/km_crash_probe"); }

} // namespace

// A thread whose stack has run out has no room for the handler's frame on it: without a stack
// to go to, the kernel ends the process there and then, and nothing is sent.
void TestThreadSignalStack::aStackRunOutStillSendsTheDark_data()
{
    QTest::addColumn<QString>("thread");
    QTest::newRow("main thread") << "main";
    QTest::newRow("QThread") << "qthread";
    QTest::newRow("std::thread") << "stdthread";
    QTest::newRow("pthread_create of the program's own") << "pthread";
}

void TestThreadSignalStack::aStackRunOutStillSendsTheDark()
{
    QFETCH(QString, thread);
    QString why;
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress::LocalHost, 0));
    const ProcessResult run =
        runCommand({probe(), QStringLiteral("overflow"), thread, QString::number(node.localPort())}, {}, 120000);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QVERIFY2(run.crashed, qPrintable(QStringLiteral("the probe ended with %1, not by its crash").arg(run.exitCode)));
    QTRY_VERIFY2(node.hasPendingDatagrams(), "no dark datagram came: the crash handler never ran");
    QCOMPARE(node.receiveDatagram().data(), QByteArrayLiteral("dark"));
}

// A stack per thread that outlived its thread would be lost for good: the pool's and the
// stage's threads come and go all through a show.
void TestThreadSignalStack::theStackIsGivenBackAsTheThreadEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("its routine returns") << "returns";
    QTest::newRow("pthread_exit") << "exits";
    QTest::newRow("cancelled") << "cancelled";
    QTest::newRow("a QThread's run returns") << "qthread";
    QTest::newRow("a std::thread's function returns") << "stdthread";
}

void TestThreadSignalStack::theStackIsGivenBackAsTheThreadEnds()
{
    QFETCH(QString, how);
#if defined(__SANITIZE_THREAD__)
    // A thread cancelled inside the C library ends the program with ThreadSanitizer's complaint
    // of ignores left on (this build ignores the libraries not built for it), with or without
    // the program's own pthread_create.
    if (how == QLatin1String("cancelled"))
        QSKIP("a ThreadSanitizer build cannot cancel a thread");
#endif
    const ProcessResult run = runCommand({probe(), QStringLiteral("ends"), how}, {}, 120000);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QVERIFY2(!run.crashed, run.err.constData());
    QCOMPARE(run.out, QByteArrayLiteral("stack released\n"));
    QCOMPARE(run.exitCode, 0);
}

// Every thread the program starts comes through its own pthread_create, which hands it on to
// the next one found after the program's. Should that lookup fail, the C library's own starts
// it: a program none of whose threads can start cannot even end in order.
void TestThreadSignalStack::aThreadStartsWhenTheNextStartCannotBeFound()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the C library's own start passes a sanitizer by, which must see every thread start");
#endif
    const ProcessResult run = runCommand({binaryDir() + QStringLiteral("/tests/km_thread_start_probe")}, {}, 120000);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QVERIFY2(!run.crashed, run.err.constData());
    QCOMPARE(run.out, QByteArrayLiteral("ran with a signal stack\n"));
    QCOMPARE(run.exitCode, 0);
}

KM_TEST(TestThreadSignalStack, "tst_threadsignalstack")
#include "tst_threadsignalstack.moc"
