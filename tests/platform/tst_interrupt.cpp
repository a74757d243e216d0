#include "kmtest.h"

#include "platform/interrupt.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <csignal>

class TestInterrupt : public QObject {
    Q_OBJECT

private slots:
    void signalBeforeTheLoopEndsItOnceItRuns();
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

KM_TEST(TestInterrupt, "tst_interrupt")
#include "tst_interrupt.moc"
