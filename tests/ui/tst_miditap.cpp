/*
 * Checks the MIDI tap over a fake backend that calls back from a real second thread. Each case
 * hands the backend to the tap, opens it, then drives deliveries through a raw pointer it kept,
 * while the tap counts bytes and times the last one. Closing joins the delivery thread, so exact
 * totals are compared only after a close. Where time matters, the clock is a variable the test
 * sets, so no case waits for real time to pass.
 */
#include "kmtest.h"

#include "ui/uicore/miditap.h"

#include <QByteArray>
#include <QTest>

#include <atomic>
#include <thread>

using namespace km::ui;

namespace {

// A backend whose "line" is a std::thread that delivers a message N times when asked.
class ThreadedBackend : public km::MidiBackend {
public:
    // The flag is written in the destructor, so it must outlive the backend.
    explicit ThreadedBackend(bool *closedAtDeath = nullptr) : m_closedAtDeath(closedAtDeath) {}
    ~ThreadedBackend() override
    {
        // Both halves matter: close() joins the thread and then clears m_open, so true here means
        // close() ran after the last delivery.
        if (m_closedAtDeath)
            *m_closedAtDeath = !m_thread.joinable() && !m_open;
    }
    QString name() const override { return QStringLiteral("fake"); }
    QStringList lineNames() const override { return {QStringLiteral("Nerro")}; }
    bool open(int, ByteCallback onBytes, QString *) override
    {
        m_callback = std::move(onBytes);
        m_open = true;
        return true;
    }
    void close() override
    {
        if (m_thread.joinable())
            m_thread.join();
        m_open = false;
    }
    bool isOpen() const override { return m_open; }
    QString noLinesMessage() const override { return QStringLiteral("no lines in the fake"); }

    // Needs open() first, since the thread calls m_callback, and a close() between two deliveries:
    // assigning over a thread that is still joinable ends the program.
    void deliver(int times, const QByteArray &message)
    {
        m_thread = std::thread([this, times, message] {
            for (int i = 0; i < times; ++i)
                m_callback(message);
        });
    }

private:
    bool *m_closedAtDeath = nullptr;
    ByteCallback m_callback;
    std::thread m_thread;
    bool m_open = false;
};

} // namespace

// The MIDI tap: what it counts on the backend's thread, and what it says without a backend.
class TestMidiTap : public QObject {
    Q_OBJECT

private slots:
    void countsFromAnotherThread();
    void withoutABackend();
    void clockSetBack();
    void closesItsBackendWhenDestroyed();
};

void TestMidiTap::countsFromAnotherThread()
{
    auto backend = std::make_unique<ThreadedBackend>();
    // Ownership moves into the tap below; this pointer stays usable only while the tap lives.
    ThreadedBackend *fake = backend.get();
    std::atomic<qint64> now {5000};
    MidiTap tap(std::move(backend), [&now] { return now.load(); });
    QCOMPARE(tap.msSinceHeard(), qint64(-1));
    QCOMPARE(tap.bytesHeard(), qint64(0));

    // Added to on the delivery thread and read on this one, hence atomic.
    std::atomic<int> passedOn {0};
    QString error;
    QVERIFY(tap.open(0, [&passedOn](const QByteArray &bytes) { passedOn += int(bytes.size()); }, &error));
    QVERIFY(tap.isOpen());
    constexpr int kTimes = 20000;
    fake->deliver(kTimes, QByteArray("\x90\x3c\x40", 3));
    // Read concurrently with the deliveries, as the screens do.
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(tap.bytesHeard() >= 0);
        QVERIFY(tap.msSinceHeard() >= -1);
    }
    tap.close();
    // Three bytes a message, 20000 messages: 60000, with none lost or counted twice.
    QCOMPARE(tap.bytesHeard(), qint64(3 * kTimes));
    QCOMPARE(passedOn.load(), 3 * kTimes);
    // The clock read 5000 throughout the deliveries, so 6500 makes the last byte 1500 ms old.
    now = 6500;
    QCOMPARE(tap.msSinceHeard(), qint64(1500));
    QCOMPARE(tap.name(), QStringLiteral("fake"));
    QCOMPARE(tap.lineNames(), QStringList {QStringLiteral("Nerro")});
    QCOMPARE(tap.noLinesMessage(), QStringLiteral("no lines in the fake"));
}

void TestMidiTap::withoutABackend()
{
    MidiTap tap(nullptr);
    QString error;
    QVERIFY(!tap.open(0, {}, &error));
    QCOMPARE(error, QStringLiteral("this build has no MIDI input"));
    // A caller may pass no place for the error text.
    QVERIFY(!tap.open(0, {}, nullptr));
    QVERIFY(!tap.isOpen());
    QCOMPARE(tap.name(), QStringLiteral("none"));
    QVERIFY(tap.lineNames().isEmpty());
    QCOMPARE(tap.noLinesMessage(), QStringLiteral("this build has no MIDI input"));
    tap.close();
    QCOMPARE(tap.msSinceHeard(), qint64(-1));
}

void TestMidiTap::clockSetBack()
{
    auto backend = std::make_unique<ThreadedBackend>();
    ThreadedBackend *fake = backend.get();
    std::atomic<qint64> now {100000};
    MidiTap tap(std::move(backend), [&now] { return now.load(); });
    QVERIFY(tap.open(0, {}, nullptr)); // an empty onBytes is simply not called
    fake->deliver(1, QByteArray("\xc0\x05", 2));
    tap.close();
    QCOMPARE(tap.bytesHeard(), qint64(2));
    // 40000 - 100000 would be -60000; the answer is held at 0, since -1 already means nothing was
    // heard.
    now = 40000;
    QCOMPARE(tap.msSinceHeard(), qint64(0));
}

void TestMidiTap::closesItsBackendWhenDestroyed()
{
    bool closed = false;
    {
        auto backend = std::make_unique<ThreadedBackend>(&closed);
        ThreadedBackend *fake = backend.get();
        MidiTap tap(std::move(backend));
        QVERIFY(tap.open(0, {}, nullptr));
        // No close() follows: leaving the block destroys the tap while messages may still be
        // arriving.
        fake->deliver(10, QByteArray("\xf8", 1));
    }
    QVERIFY(closed);
}

KM_TEST(TestMidiTap, "tst_miditap")
#include "tst_miditap.moc"
