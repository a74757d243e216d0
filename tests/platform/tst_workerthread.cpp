#include "kmtest.h"

#include "platform/workerthread.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <chrono>
#include <semaphore>

class TestWorkerThread : public QObject {
    Q_OBJECT

private slots:
    void jobsRunOnTheNamedThread();
    void waitingOnTheWorkersOwnThreadRunsAtOnce();
    void stopServesWhatWasQueuedAndDeletesTheWorker();
    void aSlowStopIsSaidOnceAndStillWaits();
    void nothingRunsAfterStop();
    void plainDataCrossesEveryHandOver();
};

void TestWorkerThread::jobsRunOnTheNamedThread()
{
    QObject owner;
    km::WorkerThread thread;
    thread.start(&owner, QStringLiteral("stage-test"), new QObject);
    QCOMPARE(owner.findChildren<QThread *>().size(), 1);
    QString name;
    bool elsewhere = false;
    QVERIFY(thread.runAndWait([&] {
        name = QThread::currentThread()->objectName();
        elsewhere = QThread::currentThread() != qApp->thread();
    }));
    QCOMPARE(name, QStringLiteral("stage-test"));
    QVERIFY(elsewhere);
    thread.stop();
    QVERIFY(owner.findChildren<QThread *>().isEmpty());
}

// A blocking queued call made on the thread it waits for would wait for itself for ever.
void TestWorkerThread::waitingOnTheWorkersOwnThreadRunsAtOnce()
{
    QObject owner;
    km::WorkerThread thread;
    thread.start(&owner, QStringLiteral("stage-test"), new QObject);
    // A standard semaphore, whose hand-over a ThreadSanitizer build sees (Qt's it does not).
    std::binary_semaphore done(0);
    bool innerRan = false;
    bool innerAnswer = false;
    QVERIFY(thread.post([&] {
        innerAnswer = thread.runAndWait([&] { innerRan = true; });
        done.release();
    }));
    QVERIFY(done.try_acquire_for(std::chrono::seconds(30)));
    QVERIFY(innerAnswer);
    QVERIFY(innerRan);
}

void TestWorkerThread::stopServesWhatWasQueuedAndDeletesTheWorker()
{
    QObject owner;
    km::WorkerThread thread;
    auto *worker = new QObject;
    QPointer<QObject> watch(worker);
    thread.start(&owner, QStringLiteral("stage-test"), worker);
    QAtomicInt served;
    for (int i = 0; i < 200; ++i)
        QVERIFY(thread.post([&served] { served.fetchAndAddOrdered(1); }));
    thread.stop();
    QCOMPARE(served.loadAcquire(), 200);
    QVERIFY(!thread.isRunning());
    QVERIFY(watch.isNull());
}

void TestWorkerThread::aSlowStopIsSaidOnceAndStillWaits()
{
    QObject owner;
    km::WorkerThread thread;
    thread.start(&owner, QStringLiteral("stage-test"), new QObject);
    QAtomicInt finished;
    thread.post([&finished] {
        QThread::msleep(300);
        finished.storeRelease(1);
    });
    int said = 0;
    QElapsedTimer timer;
    timer.start();
    thread.stop(50, [&said] { ++said; });
    QCOMPARE(said, 1);
    QCOMPARE(finished.loadAcquire(), 1); // never destroyed while it ran
    QVERIFY(timer.elapsed() >= 250);
}

void TestWorkerThread::nothingRunsAfterStop()
{
    QObject owner;
    km::WorkerThread thread;
    QVERIFY(!thread.post([] {}));
    thread.start(&owner, QStringLiteral("stage-test"), new QObject);
    thread.stop();
    thread.stop(); // harmless twice
    bool ran = false;
    QVERIFY(!thread.post([&ran] { ran = true; }));
    QVERIFY(!thread.runAndWait([&ran] { ran = true; }));
    QVERIFY(!ran);
}

// What a host hands its thread, and what the thread leaves behind (its worker's going
// included), is plain data: the queue, the blocking call and the thread's end order it. A
// ThreadSanitizer build reports any of these hand-overs that it is not shown, and fails the test.
void TestWorkerThread::plainDataCrossesEveryHandOver()
{
    struct Worker : QObject {
        int *left = nullptr;
        ~Worker() override { *left = 7; }
    };
    int left = 0;
    auto *worker = new Worker;
    worker->left = &left;
    QObject owner;
    km::WorkerThread thread;
    thread.start(&owner, QStringLiteral("stage-test"), worker);
    int given = 1;
    int seen = 0;
    int back = 0;
    QVERIFY(thread.post([&] { seen = given; })); // the thread may not have its event loop yet
    QVERIFY(thread.runAndWait([&] { back = seen + 1; }));
    QCOMPARE(back, 2);
    given = 5;
    QVERIFY(thread.post([&] { seen = given; }));
    thread.stop();
    QCOMPARE(seen, 5);
    QCOMPARE(left, 7);
}

KM_TEST(TestWorkerThread, "tst_workerthread")
#include "tst_workerthread.moc"
