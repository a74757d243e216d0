#include "capture.h"
#include "kmtest.h"
#include "artnetnode.h"
#include "loopbacknet.h"
#include "messagelog.h"

#include "dmx/artnetoutput.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"
#include "dmx/wiretest.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QTest>

using namespace km::test;

namespace {

// A wire test whose clock reads what the test says.
class SteppedWireTest : public km::WireTest {
public:
    // Stays at 0 until the test moves it, so the elapsed time in the summary is exactly the value
    // set here.
    std::int64_t now = 0;

protected:
    std::int64_t elapsedMs() const override { return now; }
};

} // namespace

class TestWireTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsTheSequence();
    void reportsTheRate_data();
    void reportsTheRate();
    void secondPressWhileRunning();
    void noSuchLine();
    void stopsAndRunsAgain();

private:
    int loopbackLine() const { return int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1"))); }

    // These three are made anew by init() and deleted by cleanup() around each test row, so no
    // queued frame or captured line carries over.
    QUdpSocket *node = nullptr;
    MessageLog *log = nullptr;
    StreamCapture *out = nullptr;
};

void TestWireTest::initTestCase()
{
    QString why;
    // A refused namespace is no failure: the tests then share the machine's own loopback, and the
    // reason goes to the test output.
    if (!enterOwnNetwork(&why))
        qInfo("no network namespace (%s): using the machine's loopback", qPrintable(why));
}

void TestWireTest::init()
{
    log = new MessageLog;
    out = new StreamCapture(stdout);
    node = new QUdpSocket;
    // The socket must be bound before a run starts, because UDP drops a datagram nobody listens
    // for. The share flags let the bind succeed beside another socket on the same port that also
    // allows sharing.
    QVERIFY(node->bind(QHostAddress(QStringLiteral("127.0.0.2")), ArtNetPacketCodec::Port,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
}

void TestWireTest::cleanup()
{
    delete node;
    delete out;
    delete log;
    node = nullptr;
    out = nullptr;
    log = nullptr;
}

void TestWireTest::sendsTheSequence()
{
    const int line = loopbackLine();
    QVERIFY(line >= 0);
    QStringList reports;
    km::WireTest test;
    test.start(line, QStringLiteral("127.0.0.2"), [&](const QString &text) { reports.append(text); });
    QVERIFY(test.isRunning());
    const QStringList names = km::ArtNetOutput::lines();
    // These four lines come from start() itself, before the event loop has had a chance to run the
    // timer.
    QCOMPARE(reports, QStringList({"wire test: button pressed",
                                   QStringLiteral("wire test: %1 interface(s): %2").arg(names.size()).arg(names.join(", ")),
                                   "wire test: sending from 127.0.0.1", "wire test: 4 universes then 100 frames"}));

    // 105 is 4 seed frames, 100 counting frames and 1 closing frame.
    const QList<Dmx> got = collectDmx(*node, 105, 10000);
    QCOMPARE(got.size(), 105);
    for (int n = 0; n < 4; ++n) {
        QCOMPARE(got.at(n).portAddress, n);
        QCOMPARE(got.at(n).data.size(), 512);
        // The seed ramp differs per universe and wraps at 256. Universe 0 starts at 18 and its
        // slot 511 holds (18 + 511) % 256 = 17; universe 3 starts at 17 * 3 + 18 = 69.
        for (int i = 0; i < 512; ++i)
            QCOMPARE(quint8(got.at(n).data.at(i)), quint8((17 * n + 18 + i) % 256));
    }
    // Plain numbers pin the ramp apart from the formula, so a slip in the formula cannot hide.
    QCOMPARE(quint8(got.at(0).data.at(0)), quint8(18));
    QCOMPARE(quint8(got.at(0).data.at(511)), quint8(17));
    QCOMPARE(quint8(got.at(3).data.at(0)), quint8(69));
    // Slot 0 carries the frame counter from 0 to 99 and slot 1 stays 0, so a lost or reordered
    // frame shows up as a wrong count. The other slots repeat their own index modulo 256.
    for (int k = 0; k < 100; ++k) {
        const Dmx &frame = got.at(4 + k);
        QCOMPARE(frame.portAddress, 0);
        QCOMPARE(quint8(frame.data.at(0)), quint8(k));
        QCOMPARE(quint8(frame.data.at(1)), quint8(0));
        for (int i = 2; i < 512; ++i)
            QCOMPARE(quint8(frame.data.at(i)), quint8(i % 256));
    }
    // The closing frame is dark except for its first and last slot, which shows that the full 512
    // slots arrive.
    QByteArray end(512, '\0');
    end[0] = char(255);
    end[511] = char(255);
    QCOMPARE(got.at(104).portAddress, 0);
    QCOMPARE(got.at(104).data, end);

    // The run ends one step after its last frame, so the frames can all be here while it is still
    // running; this waits with the event loop turning.
    QTRY_VERIFY(!test.isRunning());
    // The time is real here, so just the fixed start of the line can be compared; reportsTheRate()
    // checks the numbers.
    QVERIFY(reports.last().startsWith(QStringLiteral("wire test sent: 105 frames in ")));
    QCOMPARE(reports.size(), 5);
    QCOMPARE(out->takeLines(),
             QStringList({QStringLiteral("Art-Net: sending on line %1 (127.0.0.1) to 127.0.0.2").arg(line)}));
}

void TestWireTest::reportsTheRate_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("summary");
    // 105 frames in 2.415 s is 43.478 per second, shown as 43.5.
    QTest::newRow("2415 ms") << qint64(2415) << "wire test sent: 105 frames in 2415 ms (43.5/s)";
    QTest::newRow("1000 ms") << qint64(1000) << "wire test sent: 105 frames in 1000 ms (105.0/s)";
    // Zero elapsed time must give a rate of 0.0 and not a division by zero.
    QTest::newRow("no time") << qint64(0) << "wire test sent: 105 frames in 0 ms (0.0/s)";
}

void TestWireTest::reportsTheRate()
{
    QFETCH(qint64, ms);
    QFETCH(QString, summary);
    QStringList reports;
    SteppedWireTest test;
    test.start(loopbackLine(), QStringLiteral("127.0.0.2"), [&](const QString &text) { reports.append(text); });
    QVERIFY(test.isRunning());
    // Driven by hand, without the event loop, so the timer never fires.
    for (int i = 0; i < 105; ++i)
        test.step();
    // All 105 frames are out, yet the run is open until the next step, so the clock can still be
    // set for the summary.
    QVERIFY(test.isRunning());
    test.now = ms;
    test.step();
    QVERIFY(!test.isRunning());
    QCOMPARE(reports.last(), summary);
    test.step(); // idle: nothing more
    QCOMPARE(reports.last(), summary);
    QCOMPARE(collectDmx(*node, 105, 3000).size(), 105);
}

void TestWireTest::secondPressWhileRunning()
{
    QStringList first;
    QStringList second;
    SteppedWireTest test;
    test.start(loopbackLine(), QStringLiteral("127.0.0.2"), [&](const QString &text) { first.append(text); });
    // One step before the second press puts the run midway.
    test.step();
    test.start(loopbackLine(), QStringLiteral("127.0.0.2"), [&](const QString &text) { second.append(text); });
    QCOMPARE(second, QStringList({"wire test: button pressed", "wire test: already running"}));
    QVERIFY(test.isRunning());
    // With the step above this makes 106, exactly one run. Had the second press started over, 105
    // steps would leave it still running.
    for (int i = 1; i < 106; ++i)
        test.step();
    QVERIFY(!test.isRunning());
    // The running test's later lines go to the newest log.
    QVERIFY(second.last().startsWith(QStringLiteral("wire test sent: 105 frames")));
    // The first log keeps just its four start lines.
    QCOMPARE(first.size(), 4);
    QCOMPARE(collectDmx(*node, 105, 3000).size(), 105);
}

void TestWireTest::noSuchLine()
{
    const QStringList names = km::ArtNetOutput::lines();
    QStringList reports;
    km::WireTest test;
    test.start(int(names.size()), QString(), [&](const QString &text) { reports.append(text); });
    QVERIFY(!test.isRunning());
    QCOMPARE(reports.size(), 4);
    QCOMPARE(reports.at(2), QStringLiteral("wire test: sending from ?"));
    QCOMPARE(reports.at(3), QStringLiteral("wire test: nothing to send on. There is no Art-Net line %1. This machine "
                                           "has lines 0-%2 (see --list).")
                                .arg(names.size())
                                .arg(names.size() - 1));
    // Without a log nothing is reported and nothing breaks.
    test.start(int(names.size()), QString(), nullptr);
    QVERIFY(!test.isRunning());
}

void TestWireTest::stopsAndRunsAgain()
{
    SteppedWireTest test;
    QStringList reports;
    const auto logTo = [&](const QString &text) { reports.append(text); };
    test.start(loopbackLine(), QStringLiteral("127.0.0.2"), logTo);
    test.step();
    test.stop();
    QVERIFY(!test.isRunning());
    // Reading this frame now also empties the socket, so the next read sees the second run's
    // frame.
    QCOMPARE(collectDmx(*node, 1, 3000).size(), 1);

    // Each run opens a fresh output and starts from the first seed frame.
    reports.clear();
    test.start(loopbackLine(), QStringLiteral("127.0.0.2"), logTo);
    QVERIFY(test.isRunning());
    QCOMPARE(reports.last(), QStringLiteral("wire test: 4 universes then 100 frames"));
    test.step();
    const QList<Dmx> got = collectDmx(*node, 1, 3000);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().portAddress, 0);
    // 18 is the first slot of universe 0's seed frame. A run that had resumed would have sent
    // universe 1, which starts at 35.
    QCOMPARE(quint8(got.first().data.at(0)), quint8(18));
}

KM_TEST(TestWireTest, "tst_wiretest")
#include "tst_wiretest.moc"
