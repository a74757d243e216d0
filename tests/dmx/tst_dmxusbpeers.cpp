#include "kmtest.h"
#include "adapterpeer.h"
#include "capture.h"
#include "strictmessages.h"

#include "dmx/dmxusboutput.h"
#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

using namespace km::test;

namespace {

const QString kOpenName = QStringLiteral("FT232R USB UART");
const QString kDmx4allName = QStringLiteral("DMX-USB");
const QString kVinceName = QStringLiteral("USB-DMX512 CONVERTER");

QByteArray pattern(int seed)
{
    QByteArray frame(512, '\0');
    for (int i = 0; i < 512; ++i)
        frame[i] = char((i * 7 + seed) & 0xFF);
    return frame;
}

} // namespace

// Each driver against a scripted adapter on a pseudo-terminal, through the plugin and the
// output as the player uses them.
class TestDmxUsbPeers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bareChipSendsWholeFrames();
    void bareChipBusyPortIsReported();
    void dmx4allCommands_data();
    void dmx4allCommands();
    void framedMessages_data();
    void framedMessages();
    void lifecycleNeverHangs_data();
    void lifecycleNeverHangs();

private:
    QTemporaryDir config;
    std::unique_ptr<StrictMessages> messages;
};

void TestDmxUsbPeers::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_dmxusbpeers"));
}

void TestDmxUsbPeers::init()
{
    QSettings().clear();
    messages = std::make_unique<StrictMessages>();
    // A loaded machine may make any of the drivers late; the adapters word it two ways.
    messages->allow(QStringLiteral("DMX output is running late ?!"));
}

void TestDmxUsbPeers::cleanup()
{
    QtSerialInterface::setPortSourceForTesting({});
    QtSerialInterface::setReplyWaitForTesting(0);
    const QString unexpected = messages->unexpected();
    messages.reset();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

void TestDmxUsbPeers::bareChipSendsWholeFrames()
{
    AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("bare"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(kOpenName)});
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    km::DmxUsbOutput output(-1);
    QString error;
    QVERIFY2(output.open({3, 7}, &error), qPrintable(error));
    QCOMPARE(output.universe(), 3);
    QCOMPARE(out.takeLines(), QStringList {"USB DMX: sending universe 3 through FT232R USB UART (S/N: PEER1)"});
    QCOMPARE(err.takeLines(), QStringList {"USB DMX drives one universe: universe 3 goes to the adapter, the "
                                           "others in this show do not."});
    output.write(3, pattern(1), true);
    output.write(7, pattern(2), true); // not driven: dropped
    QElapsedTimer timer;
    timer.start();
    while (peer.stream().size() < 513 * 12 && timer.elapsed() < 30000)
        QThread::msleep(20);
    output.close();

    const QByteArray stream = peer.settledStream(513);
    QVERIFY2(stream.size() >= 513 * 12, qPrintable(QString::number(stream.size())));
    QCOMPARE(stream.size() % 513, 0);
    const QByteArray expected = QByteArray(1, '\0') + pattern(1);
    int written = 0;
    for (qsizetype at = 0; at < stream.size(); at += 513) {
        const QByteArray frame = stream.mid(at, 513);
        QCOMPARE(frame.at(0), '\0');
        // Before the write the buffer is dark; after it, universe 3 whole, never universe 7.
        if (frame == expected)
            ++written;
        else
            QCOMPARE(frame, QByteArray(513, '\0'));
    }
    QVERIFY(written >= 10);
    // The rate: never above 30 frames a second (chunk times on the peer's clock). How near 30
    // it comes is for the machine's load to say: bench_dmxusb has that figure.
    const QList<PeerEvent> events = peer.events();
    const double seconds = events.last().seconds - events.first().seconds;
    const double rate = (stream.size() / 513 - 1) / seconds;
    qInfo("%.1f frames a second", rate);
    QVERIFY2(rate > 2 && rate < 36, qPrintable(QString::number(rate)));
}

void TestDmxUsbPeers::bareChipBusyPortIsReported()
{
    AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("bare"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(kOpenName)});
    // Another program holds the adapter.
    const int holder = ::open(QFile::encodeName(peer.hostPath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    messages->allow(QStringLiteral("cannot open serial driver"));
    StreamCapture out(stdout);
    km::DmxUsbOutput output(0);
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!output.open({1}, &error));
    // Said at once, not waited for until the holder lets go (the holder keeps it until after
    // the answer): how soon is a figure; only an open that waits runs into the bound.
    const qint64 refusedMs = timer.elapsed();
    km::test::figure("a busy adapter refused", double(refusedMs), "ms", "at once, under 3000 ms", refusedMs < 3000);
    QVERIFY2(refusedMs < km::test::kTryPatienceMs, qPrintable(QString::number(refusedMs)));
    ::close(holder);
    QCOMPARE(error, QStringLiteral("Could not open FT232R USB UART (S/N: PEER1). Is another program using it?"));
    QVERIFY(out.takeLines().isEmpty()); // no "sending" while nothing leaves
    QVERIFY(messages->warned(QStringLiteral("cannot open serial driver")));
    // Freed, the same adapter opens.
    QVERIFY2(output.open({1}, &error), qPrintable(error));
    output.close();
}

void TestDmxUsbPeers::dmx4allCommands_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("acknowledged") << "good" << QStringList {};
    QTest::newRow("silent adapter") << "silent"
                                    << QStringList {"Initialization failed", "Channels initialization failed"};
    QTest::newRow("wrong acknowledgement") << "wrong"
                                           << QStringList {"Initialization failed", "Channels initialization failed"};
}

void TestDmxUsbPeers::dmx4allCommands()
{
    QFETCH(QString, behaviour);
    QFETCH(QStringList, warnings);
    AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("dmx4all"), behaviour);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    for (const QString &warning : warnings)
        messages->allow(warning);
    // The scripted adapter may answer late on a loaded machine, a wrong answer too (read after
    // a short wait, it lands as the answer to the next command); a silent one must not.
    if (behaviour != QLatin1String("silent"))
        QtSerialInterface::setReplyWaitForTesting(1000);
    PortListScope ports({peer.port(kDmx4allName, 0x0403, 0xC850)});
    DMXUSB plugin;
    plugin.init();
    QCOMPARE(plugin.outputs(), QStringList {kDmx4allName});
    QVERIFY(plugin.openOutput(0, 0)); // silence does not keep the line shut
    QByteArray frame(512, '\0');
    frame[256] = 10; // channel 257, index 256
    plugin.writeUniverse(0, 0, frame, true);
    QVERIFY(peer.waitFor(QStringLiteral("command"), 3));
    // Unchanged frames for several frame periods send nothing more.
    for (int i = 0; i < 8; ++i) {
        plugin.writeUniverse(0, 0, frame, true);
        QThread::msleep(25);
    }
    plugin.closeOutput(0, 0);
    QCOMPARE(peer.received(QStringLiteral("command")),
             (QList<QByteArray> {"C?", "N511", QByteArray::fromHex("e3000a")}));
    QCOMPARE(peer.received(QStringLiteral("junk")), QList<QByteArray> {});
    for (const QString &warning : warnings)
        QVERIFY2(messages->warned(warning), qPrintable(warning));
}

void TestDmxUsbPeers::framedMessages_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("alsoAllowed");
    QTest::newRow("empty replies") << "good" << QString() << QStringList {};
    QTest::newRow("silent adapter") << "silent" << QString() << QStringList {};
    QTest::newRow("reply with a payload") << "payload" << "Invalid response" << QStringList {};
    // Nothing resynchronises on a misframed reply: its rest is read as the next reply's start.
    QTest::newRow("bad fourth byte") << "badstart" << "Unable to find start of next message"
                                     << QStringList {"Incorrect end of message received:", "Invalid response"};
}

void TestDmxUsbPeers::framedMessages()
{
    QFETCH(QString, behaviour);
    QFETCH(QString, warning);
    QFETCH(QStringList, alsoAllowed);
    AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("vince"), behaviour);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (!warning.isEmpty())
        messages->allow(warning);
    for (const QString &other : alsoAllowed)
        messages->allow(other);
    if (behaviour == QLatin1String("good"))
        QtSerialInterface::setReplyWaitForTesting(1000);
    PortListScope ports({peer.port(kVinceName)});
    DMXUSB plugin;
    plugin.init();
    QVERIFY(plugin.openOutput(0, 0));
    plugin.writeUniverse(0, 0, pattern(3), true);
    QVERIFY(peer.waitFor(QStringLiteral("message"), 6));
    plugin.closeOutput(0, 0);
    // More frames than six may have gone before the close: wait for the close's own message.
    const QByteArray stop = QByteArray::fromHex("0f0f02000004");
    QTRY_VERIFY_WITH_TIMEOUT(peer.received(QStringLiteral("message")).endsWith(stop), 30000);

    const QList<QByteArray> sent = peer.received(QStringLiteral("message"));
    QCOMPARE(sent.first(), QByteArray::fromHex("0f0f01000004")); // START
    QCOMPARE(sent.last(), QByteArray::fromHex("0f0f02000004"));  // STOP
    const QByteArray dmx = QByteArray::fromHex("0f0f1102020000") + pattern(3) + QByteArray::fromHex("04");
    for (qsizetype i = 1; i + 1 < sent.size(); ++i) {
        QCOMPARE(sent.at(i).size(), 520);
        QCOMPARE(sent.at(i), dmx);
    }
    // The two zero bytes that wake the adapter come before START.
    QCOMPARE(peer.received(QStringLiteral("junk")), QList<QByteArray> {QByteArray(2, '\0')});
    if (!warning.isEmpty())
        QVERIFY(messages->warned(warning));
}

void TestDmxUsbPeers::lifecycleNeverHangs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("productId");
    QTest::addColumn<int>("step"); // 0 open then close at once, 1 destroy while open, 2 close twice
    const struct {
        const char *kind;
        QString name;
        int productId;
    } drivers[] = {{"bare", kOpenName, 0x6001},
                   {"dmx4all", kDmx4allName, 0xC850},
                   {"vince", kVinceName, 0x6001},
                   {"pro", QStringLiteral("DMX USB PRO"), 0x6001}};
    for (const auto &driver : drivers) {
        QTest::addRow("%s: open, close at once", driver.kind) << driver.kind << driver.name << driver.productId << 0;
        QTest::addRow("%s: destroyed while open", driver.kind) << driver.kind << driver.name << driver.productId << 1;
        QTest::addRow("%s: open and close again", driver.kind) << driver.kind << driver.name << driver.productId << 2;
    }
}

void TestDmxUsbPeers::lifecycleNeverHangs()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(int, productId);
    QFETCH(int, step);
    AdapterPeer peer;
    const QString why = peer.start(kind, QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QtSerialInterface::setReplyWaitForTesting(1000);
    PortListScope ports({peer.port(name, 0x0403, quint16(productId))});
    QElapsedTimer timer;
    timer.start();
    {
        DMXUSB plugin;
        plugin.init();
        QCOMPARE(plugin.widgetList().size(), 1);
        auto *thread = dynamic_cast<QThread *>(plugin.widgetList().first());
        QVERIFY(thread);
        QVERIFY(plugin.openOutput(0, 0));
        QByteArray frame(512, '\0');
        frame[0] = 1;
        frame[300] = 2;
        plugin.writeUniverse(0, 0, frame, true);
        if (step == 0) {
            // Most likely before the thread has run a line of its own.
            plugin.closeOutput(0, 0);
            QVERIFY(!thread->isRunning());
        } else if (step == 2) {
            QThread::msleep(60);
            plugin.closeOutput(0, 0);
            QVERIFY(plugin.openOutput(0, 0));
            plugin.closeOutput(0, 0);
            // Closing a closed line: harmless, though the framed adapter's STOP cannot go.
            messages->allow(QStringLiteral("STOP command failed"));
            plugin.closeOutput(0, 0);
            QVERIFY(!thread->isRunning());
        }
        // step 1: the plugin goes with the line open; the widget stops its thread.
    }
    // Seconds, not a reply wait per frame for ever: how many seconds is a figure; a wait per
    // frame runs past the generous bound.
    const qint64 tookMs = timer.elapsed();
    km::test::figure("the plugin's start, writes and end against this adapter", double(tookMs), "ms",
                     "seconds, under 10000 ms", tookMs < 10000);
    QVERIFY2(tookMs < 2 * km::test::kTryPatienceMs, qPrintable(QString::number(tookMs)));
}

KM_TEST(TestDmxUsbPeers, "tst_dmxusbpeers")
#include "tst_dmxusbpeers.moc"
