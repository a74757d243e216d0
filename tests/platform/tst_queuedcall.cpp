#include "kmtest.h"

#include "platform/queuedcall.h"

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <memory>

class TestQueuedCall : public QObject {
    Q_OBJECT

private slots:
    void callsRunOnTheTargetsThreadInTheOrderGiven();
    void aPostedJobGoesOnTheTargetsThread();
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

void TestQueuedCall::nothingToCallOn()
{
    bool ran = false;
    QVERIFY(!km::postCall(nullptr, [&ran] { ran = true; }));
    QVERIFY(!km::blockingCall(nullptr, [&ran] { ran = true; }));
    QVERIFY(!ran);
}

KM_TEST(TestQueuedCall, "tst_queuedcall")
#include "tst_queuedcall.moc"
