#include "kmtest.h"

#include "platform/queuedcall.h"

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <semaphore>
#include <vector>

class TestQueuedCall : public QObject {
    Q_OBJECT

private slots:
    void callsRunOnTheTargetsThreadInTheOrderGiven();
    void aPostedJobGoesOnTheTargetsThread();
    void pooledJobsSeeWhatCameBefore();
    void nothingToCallOn();
};

namespace {

// An object on a thread of its own for as long as it lives.
struct OnThread {
    QThread thread;
    QObject target;
    OnThread()
    {
        target.moveToThread(&thread);
        thread.start();
    }
    ~OnThread()
    {
        thread.quit();
        thread.wait();
    }
};

} // namespace

void TestQueuedCall::callsRunOnTheTargetsThreadInTheOrderGiven()
{
    OnThread there;
    QStringList order; // the target's thread only, until the blocking call returns
    bool elsewhere = true;
    for (int i = 0; i < 50; ++i)
        QVERIFY(km::postCall(&there.target, [&order, i] { order << QString::number(i); }));
    QVERIFY(km::blockingCall(&there.target, [&] {
        order << QStringLiteral("waited");
        elsewhere = QThread::currentThread() == &there.thread;
    }));
    QVERIFY(elsewhere);
    QCOMPARE(order.size(), 51);
    QCOMPARE(order.first(), QStringLiteral("0"));
    QCOMPARE(order.at(49), QStringLiteral("49"));
    QCOMPARE(order.last(), QStringLiteral("waited"));
}

// What a posted job holds goes with it on the target's thread, whichever thread lets go of the
// call last: an owner that waits for its thread sees the job's leftovers gone.
void TestQueuedCall::aPostedJobGoesOnTheTargetsThread()
{
    struct Witness {
        explicit Witness(QThread **where) : where(where) {}
        ~Witness() { *where = QThread::currentThread(); }
        QThread **where;
    };
    OnThread there;
    QThread *where = nullptr;
    for (int i = 0; i < 20; ++i) {
        where = nullptr;
        auto witness = std::make_shared<Witness>(&where);
        QVERIFY(km::postCall(&there.target, [witness = std::move(witness)] { Q_UNUSED(witness); }));
        QVERIFY(km::blockingCall(&there.target, [] {}));
        QCOMPARE(where, &there.thread);
    }
}

// Jobs started on the pool read plain data written just before; a pool thread that is still
// busy with the job before takes the next one straight from the pool's queue. A
// ThreadSanitizer build reports any of these reads that it is not shown the hand-over for.
void TestQueuedCall::pooledJobsSeeWhatCameBefore()
{
    constexpr int Jobs = 400;
    std::vector<int> given(Jobs, -1);
    std::vector<int> seen(Jobs, -1);
    std::counting_semaphore<Jobs> done(0);
    for (int i = 0; i < Jobs; ++i) {
        given[i] = i;
        km::startOnPool([&given, &seen, &done, i] {
            seen[i] = given[i] * 2;
            done.release();
        });
    }
    // A standard semaphore, whose hand-over a ThreadSanitizer build sees (Qt's it does not).
    for (int i = 0; i < Jobs; ++i)
        QVERIFY(done.try_acquire_for(std::chrono::seconds(30)));
    for (int i = 0; i < Jobs; ++i)
        QCOMPARE(seen[i], 2 * i);
}

void TestQueuedCall::nothingToCallOn()
{
    bool ran = false;
    QVERIFY(!km::postCall(nullptr, [&ran] { ran = true; }));
    QVERIFY(!km::blockingCall(nullptr, [&ran] { ran = true; }));
    QVERIFY(!ran);
}

KM_TEST(TestQueuedCall, "tst_queuedcall")
#include "tst_queuedcall.moc"
