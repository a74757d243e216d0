#include "kmtest.h"

#include "platform/ending/interrupt.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>

class TestInterrupt : public QObject {
    Q_OBJECT

private slots:
    void signalBeforeTheLoopEndsItOnceItRuns();
    void aSignalLeavesTheInterruptedErrnoAlone();
};

// The player starts its show, and goes on setting up, before its event loop runs; a Ctrl-C in
// that time must still end the run, through the loop, once it runs.
void TestInterrupt::signalBeforeTheLoopEndsItOnceItRuns()
{
    km::quitOnInterrupt();
    QCOMPARE(::raise(SIGINT), 0);
    // Start-up processes events of its own before the loop runs.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    bool gaveUp = false;
    QTimer patience;
    patience.setSingleShot(true);
    connect(&patience, &QTimer::timeout, this, [&gaveUp] {
        gaveUp = true;
        QCoreApplication::quit();
    });
    patience.start(30000);
    QCoreApplication::exec();
    QVERIFY2(!gaveUp, "the loop ran on: the interrupt was lost before it started");
}

// Signals that nobody reads yet fill the wake-up pipe, and the handler's write then fails: the
// code each one interrupted keeps its own errno all the same.
void TestInterrupt::aSignalLeavesTheInterruptedErrnoAlone()
{
    km::quitOnInterrupt();
    // A pipe holds 64 KiB at most unless enlarged; twice that many signals overfill it.
    for (int i = 0; i < 128 * 1024; ++i) {
        errno = EDOM;
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(errno, EDOM);
    }
    // The pipe drains once a loop runs, and the signals end that loop.
    QTimer patience;
    patience.setSingleShot(true);
    bool gaveUp = false;
    connect(&patience, &QTimer::timeout, this, [&gaveUp] {
        gaveUp = true;
        QCoreApplication::quit();
    });
    patience.start(30000);
    QCoreApplication::exec();
    QVERIFY(!gaveUp);
}

KM_TEST(TestInterrupt, "tst_interrupt")
#include "tst_interrupt.moc"
