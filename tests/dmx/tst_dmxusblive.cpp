#include "kmtest.h"
#include "adapterpeer.h"
#include "capture.h"
#include "strictmessages.h"

#include "dmx/dmxusboutput.h"
#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"
#include "dmx/plugins/dmxusb/enttecprotocol.h"
#include "dmx/plugins/dmxusb/serialportwatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace km::test;
namespace enttec = km::enttec;

namespace {

struct Driver {
    const char *kind;
    QString name;
    quint16 productId;
    int forcedType; // -1: the factory's own rules
};

const Driver kDrivers[] = {{"pro", QStringLiteral("DMX USB PRO"), 0x6001, -1},
                           {"bare", QStringLiteral("FT232R USB UART"), 0x6001, -1},
                           {"dmx4all", QStringLiteral("DMX-USB"), 0xC850, -1},
                           {"vince", QStringLiteral("USB-DMX512 CONVERTER"), 0x6001, -1},
                           {"legacy", QStringLiteral("FT232R USB UART"), 0x6001, 8}};

// A few lit channels, in both halves of the universe (the drivers address them differently).
QByteArray litFrame(char level)
{
    QByteArray frame(512, '\0');
    frame[0] = level;
    frame[100] = char(128);
    frame[300] = 7;
    frame[511] = 1;
    return frame;
}

const QByteArray kDark(512, '\0');

// Applies three-byte channel commands (first byte: the command for channels 0-255, then the
// one for 256-511) to a universe.
QByteArray applyCommands(const QList<QByteArray> &commands, char low, char high)
{
    QByteArray universe(512, '\0');
    for (const QByteArray &command : commands) {
        if (command.size() != 3 || (command.at(0) != low && command.at(0) != high))
            continue;
        universe[quint8(command.at(1)) + (command.at(0) == high ? 256 : 0)] = command.at(2);
    }
    return universe;
}

// The universe the adapter was sent last, read back from its own protocol; empty before any.
QByteArray heldUniverse(const AdapterPeer &peer, const QString &kind)
{
    if (kind == QLatin1String("pro")) {
        QByteArray last;
        for (const QByteArray &frame : peer.received(QStringLiteral("frame"))) {
            if (quint8(frame.at(enttec::LabelOffset)) == enttec::SendDmx)
                last = frame.mid(enttec::DataOffset + 1, 512);
        }
        return last;
    }
    if (kind == QLatin1String("bare")) {
        const QByteArray stream = peer.stream();
        const qsizetype whole = stream.size() / 513 * 513;
        return whole == 0 ? QByteArray() : stream.mid(whole - 512, 512);
    }
    if (kind == QLatin1String("vince")) {
        QByteArray last;
        for (const QByteArray &message : peer.received(QStringLiteral("message"))) {
            if (message.size() == 520 && message.at(2) == 0x11)
                last = message.mid(7, 512);
        }
        return last;
    }
    if (kind == QLatin1String("dmx4all"))
        return applyCommands(peer.received(QStringLiteral("command")), char(0xE2), char(0xE3));
    return applyCommands(peer.received(QStringLiteral("command")), 'H', 'I');
}

// The time of the first event that carries DMX data, in ms on the monotonic clock.
qint64 firstDataMs(const AdapterPeer &peer, const QString &kind)
{
    for (const PeerEvent &event : peer.events()) {
        const bool data = (kind == QLatin1String("pro") && event.word == QLatin1String("frame")
                           && quint8(event.bytes.at(enttec::LabelOffset)) == enttec::SendDmx)
            || (kind == QLatin1String("bare") && event.word == QLatin1String("chunk"))
            || (kind == QLatin1String("vince") && event.word == QLatin1String("message") && event.bytes.at(2) == 0x11)
            || (kind == QLatin1String("dmx4all") && event.word == QLatin1String("command")
                && quint8(event.bytes.at(0)) >= 0xE2);
        if (data)
            return qint64(event.seconds * 1000);
    }
    return -1;
}

// How long a frame already written may take to be held by the adapter script: the script reads
// the line in Python beside a loaded machine's other work; the wait ends as soon as it holds it.
constexpr int kHeldMs = 10000;

bool waitForHeld(const AdapterPeer &peer, const QString &kind, const QByteArray &universe, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (heldUniverse(peer, kind) == universe)
            return true;
        QThread::msleep(10);
    }
    return false;
}

// Milliseconds on the monotonic clock, the one the adapter script stamps its events with.
qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

int countWarnings(const StrictMessages &messages, const QString &part)
{
    return int(messages.warnings().filter(part).size());
}

} // namespace

// The USB-DMX line as a show needs it: dark when the show closes, a pulled cable that comes
// back by itself, an adapter that stops reading, and identification on a live DMX line; each
// against a scripted adapter on a pseudo-terminal pair.
class TestDmxUsbLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void darkFrameAtEveryClose_data();
    void darkFrameAtEveryClose();
    void pulledCableComesBack_data();
    void pulledCableComesBack();
    void aLineWaitsForItsAdapter();
    void deafAdapterDoesNotSlowTheLine();
    void unacknowledgedPassGivesWayToClose();
    void identificationOnALiveLine();

private:
    QString start(AdapterPeer &peer, const Driver &driver, const QString &behaviour);

    QTemporaryDir config;
    std::unique_ptr<StrictMessages> messages;
};

void TestDmxUsbLive::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_dmxusblive"));
}

void TestDmxUsbLive::init()
{
    QSettings().clear();
    messages = std::make_unique<StrictMessages>();
    messages->allow(QStringLiteral("DMX output is running late ?!"));
    // A loaded machine may make the scripted adapters answer late.
    QtSerialInterface::setReplyWaitForTesting(1000);
}

void TestDmxUsbLive::cleanup()
{
    QtSerialInterface::setPortSourceForTesting({});
    QtSerialInterface::setReplyWaitForTesting(0);
    SerialPortWatch::setFolderForTesting({});
    const QString unexpected = messages->unexpected();
    messages.reset();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

QString TestDmxUsbLive::start(AdapterPeer &peer, const Driver &driver, const QString &behaviour)
{
    if (driver.forcedType >= 0)
        DMXInterface::storeTypeMap({{QStringLiteral("PEER1"), driver.forcedType}});
    return peer.start(QString::fromLatin1(driver.kind), behaviour);
}

void TestDmxUsbLive::darkFrameAtEveryClose_data()
{
    QTest::addColumn<int>("driver");
    for (int i = 0; i < int(std::size(kDrivers)); ++i)
        QTest::newRow(kDrivers[i].kind) << i;
}

void TestDmxUsbLive::darkFrameAtEveryClose()
{
    QFETCH(int, driver);
    const Driver &d = kDrivers[driver];
    const QString kind = QString::fromLatin1(d.kind);
    AdapterPeer peer;
    const QString why = start(peer, d, QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(d.name, 0x0403, d.productId)});
    DMXUSB plugin;
    plugin.init();
    QCOMPARE(plugin.outputs().size(), 1);
    // The show's last lit frame has reached the adapter; the dark frame is written and the
    // line closed at once, as the player's shutdown does.
    int darkSeen = 0;
    for (int round = 0; round < 20; ++round) {
        QVERIFY(plugin.openOutput(0, 0));
        const QByteArray lit = litFrame(char(10 + round));
        plugin.writeUniverse(0, 0, lit, true);
        QVERIFY2(waitForHeld(peer, kind, lit, 5000), qPrintable(QStringLiteral("round %1: lit").arg(round)));
        plugin.writeUniverse(0, 0, kDark, true);
        plugin.closeOutput(0, 0);
        darkSeen += waitForHeld(peer, kind, kDark, kHeldMs) ? 1 : 0;
    }
    km::test::figure(qPrintable(kind + QStringLiteral(": dark frames seen after 20 quick closes")), darkSeen,
                     "", "20", darkSeen == 20);
    QCOMPARE(darkSeen, 20);
}

void TestDmxUsbLive::pulledCableComesBack_data()
{
    QTest::addColumn<int>("driver");
    for (int i = 0; i < 4; ++i) // the drivers with a thread of their own
        QTest::newRow(kDrivers[i].kind) << i;
}

void TestDmxUsbLive::pulledCableComesBack()
{
    QFETCH(int, driver);
    const Driver &d = kDrivers[driver];
    const QString kind = QString::fromLatin1(d.kind);
    AdapterPeer peer;
    const QString why = start(peer, d, QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    for (const char *expected : {"Error in writing data !!", "[wW]ill not accept DMX data", "is gone", "is back",
                                 "failed writes in a row", "Error in setting break control", "Error in flushing buffers",
                                 "STOP command failed", "[iI]nitialization failed", "Invalid response",
                                 "Unable to find start of next message", "Incorrect end of message received"})
        messages->allow(QString::fromLatin1(expected));
    // The enumeration lists the adapter only while its node exists, as the system's does.
    const SerialPortEntry entry = peer.port(d.name, 0x0403, d.productId);
    QtSerialInterface::setPortSourceForTesting([entry] {
        return QFile::exists(entry.path) ? QList<SerialPortEntry> {entry} : QList<SerialPortEntry> {};
    });
    SerialPortWatch::setFolderForTesting(peer.folder());
    km::DmxUsbOutput output(0);
    StreamCapture out(stdout);
    QString error;
    QVERIFY2(output.open({1}, &error), qPrintable(error));
    output.write(1, litFrame(50), true);
    QVERIFY(waitForHeld(peer, kind, litFrame(50), 5000));

    // Pulled: the show goes on writing frames, a new look among them, for a second and a half.
    const auto purgeLines = [this] { return int(messages->debug().filter(QStringLiteral("purgeBuffers")).size()); };
    const int purgesBefore = purgeLines();
    const qint64 pulledAt = monotonicMs();
    peer.unplug();
    qint64 saidAt = -1;
    const QStringList pullSentences {QStringLiteral("is gone"), QStringLiteral("Error in writing data")};
    for (int tick = 0; tick < 60; ++tick) {
        output.write(1, litFrame(60), tick == 0);
        QTest::qWait(25);
        if (saidAt < 0) {
            for (const QString &sentence : pullSentences) {
                if (countWarnings(*messages, sentence) > 0)
                    saidAt = monotonicMs();
            }
        }
    }
    QVERIFY(saidAt >= 0);
    QCOMPARE(countWarnings(*messages, QStringLiteral("is gone")), 1);
    QVERIFY(countWarnings(*messages, QStringLiteral("Error in writing data")) <= 1);
    QVERIFY(countWarnings(*messages, QStringLiteral("ill not accept DMX data")) <= 1);
    const int linesWhileGone = int(messages->warnings().size());
    QVERIFY2(linesWhileGone <= 6, qPrintable(messages->warnings().join(QLatin1Char('\n'))));
    // A driver that purges its buffers after each failed write says so once, not every frame.
    QVERIFY2(purgeLines() - purgesBefore <= 1, qPrintable(QString::number(purgeLines() - purgesBefore)));

    // Plugged in again: the line reopens by itself and the look written while it was gone
    // reaches the adapter.
    // Timed from the moment the adapter is there and answering: the script's own start-up
    // (seconds on a loaded machine) is no time of the line's.
    QCOMPARE(start(peer, d, QStringLiteral("good")), QString());
    const qint64 pluggedAt = monotonicMs();
    QElapsedTimer waited;
    waited.start();
    while (heldUniverse(peer, kind) != litFrame(60) && waited.elapsed() < 5000) {
        output.write(1, litFrame(60), false);
        QTest::qWait(25);
    }
    QCOMPARE(heldUniverse(peer, kind), litFrame(60));
    const qint64 firstFrame = firstDataMs(peer, kind) - pluggedAt;
    km::test::figure(qPrintable(kind + QStringLiteral(": unplug to sentence")), saidAt - pulledAt, "ms",
                     "within the 1.5 s of frames", saidAt - pulledAt < 1500);
    km::test::figure(qPrintable(kind + QStringLiteral(": re-plug to first frame")), firstFrame, "ms",
                     "under 1000 ms", firstFrame < 1000);
    km::test::figure(qPrintable(kind + QStringLiteral(": warning lines while gone")), linesWhileGone, "",
                     "at most 6", linesWhileGone <= 6);
    QVERIFY2(firstFrame < 1000, qPrintable(QString::number(firstFrame)));
    QCOMPARE(countWarnings(*messages, QStringLiteral("is back")), 1);
    QVERIFY(messages->warned(QStringLiteral("the USB-DMX adapter %1 (S/N: ").arg(d.name)));
    output.write(1, kDark, true);
    output.close();
    QVERIFY(waitForHeld(peer, kind, kDark, kHeldMs));
}

// The adapter comes back on a node that will not open as a serial line (here a plain file in
// its place): the line waits, keeping the looks written meanwhile, and opens with the latest
// when the adapter is there for real, however many device events came between.
void TestDmxUsbLive::aLineWaitsForItsAdapter()
{
    const Driver &d = kDrivers[0];
    const QString kind = QString::fromLatin1(d.kind);
    AdapterPeer peer;
    const QString why = start(peer, d, QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    for (const char *expected : {"Error in writing data !!", "[wW]ill not accept DMX data", "is gone", "is back",
                                 "does not open", "failed writes in a row", "Error in", "cannot open serial driver",
                                 "[iI]nitialization failed"})
        messages->allow(QString::fromLatin1(expected));
    const SerialPortEntry entry = peer.port(d.name, 0x0403, d.productId);
    QtSerialInterface::setPortSourceForTesting([entry] {
        return QFile::exists(entry.path) ? QList<SerialPortEntry> {entry} : QList<SerialPortEntry> {};
    });
    SerialPortWatch::setFolderForTesting(peer.folder());
    km::DmxUsbOutput output(0);
    StreamCapture out(stdout);
    QString error;
    QVERIFY2(output.open({1}, &error), qPrintable(error));
    output.write(1, litFrame(50), true);
    QVERIFY(waitForHeld(peer, kind, litFrame(50), 5000));

    peer.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(messages->warned(QStringLiteral("is gone")), 30000);
    QFile stray(peer.hostPath());
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();
    QTRY_VERIFY_WITH_TIMEOUT(messages->warned(QStringLiteral("does not open")), 30000);
    // The show goes on while the line waits; the node goes and comes once more meanwhile.
    for (int tick = 0; tick < 20; ++tick) {
        output.write(1, litFrame(char(60 + tick)), true);
        QTest::qWait(25);
    }
    QVERIFY(QFile::remove(peer.hostPath()));
    QTest::qWait(200);
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();
    QTest::qWait(200);
    output.write(1, litFrame(90), true);
    QVERIFY(QFile::remove(peer.hostPath()));
    QCOMPARE(start(peer, d, QStringLiteral("good")), QString());
    // The port watch runs on this thread: the wait turns the event loop.
    QTRY_VERIFY2_WITH_TIMEOUT(heldUniverse(peer, kind) == litFrame(90),
                              qPrintable(messages->warnings().join(QLatin1Char('\n'))), 30000);
    QCOMPARE(countWarnings(*messages, QStringLiteral("does not open")), 1);
    QCOMPARE(countWarnings(*messages, QStringLiteral("is back")), 1);
    output.write(1, kDark, true);
    output.close();
    QVERIFY(waitForHeld(peer, kind, kDark, kHeldMs));
}

void TestDmxUsbLive::deafAdapterDoesNotSlowTheLine()
{
    AdapterPeer peer;
    const QString why = start(peer, kDrivers[0], QStringLiteral("deaf"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QtSerialInterface::setReplyWaitForTesting(0);
    messages->allow(QStringLiteral("gave malformed serial reply - length:"));
    messages->allow(QStringLiteral("Error in writing data !!"));
    messages->allow(QStringLiteral("will not accept DMX data"));
    messages->allow(QStringLiteral("failed writes in a row"));
    PortListScope ports({peer.port(kDrivers[0].name)});
    km::DmxUsbOutput output(0);
    StreamCapture out(stdout);
    QString error;
    QVERIFY2(output.open({1}, &error), qPrintable(error));
    // The terminals' buffers take a few seconds of frames before the first write finds no room.
    QElapsedTimer timer;
    timer.start();
    int frame = 0;
    while (!messages->warned(QStringLiteral("Error in writing data")) && timer.elapsed() < 20000) {
        output.write(1, litFrame(char(frame++)), true);
        QTest::qWait(25);
    }
    QVERIFY(messages->warned(QStringLiteral("Error in writing data")));
    const int lateBefore = countWarnings(*messages, QStringLiteral("running late"));
    QElapsedTimer window;
    window.start();
    for (int i = 0; i < 40; ++i) { // a second of the show against the stalled line
        output.write(1, litFrame(char(frame++)), true);
        QTest::qWait(25);
    }
    // Each stalled write gives up at once, so the thread keeps its rate. A thread that waited
    // out the 100 ms write limit on every cycle would be late on every cycle: a warning per
    // 100 ms of the window at the least. One that gives up at once is late only when the
    // machine holds it up; on a quiet machine once at most, a figure.
    const int late = countWarnings(*messages, QStringLiteral("running late")) - lateBefore;
    const qint64 windowMs = window.elapsed();
    km::test::figure("\"running late\" warnings in a second against a stalled line", late, "", "at most 1", late <= 1);
    QVERIFY2(late < windowMs / 200, qPrintable(QStringLiteral("%1 late in %2 ms:\n").arg(late).arg(windowMs)
                                               + messages->warnings().join(QLatin1Char('\n'))));
    QCOMPARE(countWarnings(*messages, QStringLiteral("Error in writing data")), 1);
    QCOMPARE(countWarnings(*messages, QStringLiteral("will not accept DMX data")), 1);
    timer.restart();
    output.close();
    const qint64 closeMs = timer.elapsed();
    km::test::figure("close on a stalled line", closeMs, "ms", "under 1000 ms", closeMs < 1000);
    // One frame period (23 ms) and one write limit (100 ms) on a quiet machine; the bound only
    // tells that from waiting out the stalled line.
    QVERIFY2(closeMs < 1000, qPrintable(QString::number(closeMs)));
    QVERIFY(messages->warned(QStringLiteral("failed writes in a row")));
}

void TestDmxUsbLive::unacknowledgedPassGivesWayToClose()
{
    AdapterPeer peer;
    const QString why = start(peer, kDrivers[2], QStringLiteral("silent"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // A missing acknowledgement purges both directions, and on a pseudo-terminal the purge
    // also drops a command the relay has not taken yet, which a loaded machine may leave
    // there for more than the real 10 ms: the wait gives it time, and makes a pass longer.
    QtSerialInterface::setReplyWaitForTesting(250);
    messages->allow(QStringLiteral("[iI]nitialization failed"));
    PortListScope ports({peer.port(kDrivers[2].name, 0x0403, 0xC850)});
    DMXUSB plugin;
    plugin.init();
    QVERIFY(plugin.openOutput(0, 0));
    // Every channel lit: a pass of 512 commands, each waiting for an acknowledgement that never comes.
    QByteArray full(512, '\0');
    for (int i = 0; i < 512; ++i)
        full[i] = char(1 + i % 250);
    plugin.writeUniverse(0, 0, full, true);
    QVERIFY(peer.waitFor(QStringLiteral("command"), 2 + 4));
    QElapsedTimer timer;
    timer.start();
    plugin.closeOutput(0, 0);
    const qint64 closeMs = timer.elapsed();
    km::test::figure("close during an unacknowledged pass", closeMs, "ms", "under 2500 ms", closeMs < 2500);
    // The whole pass would take two minutes; a busy machine takes longer than the quiet figure.
    QVERIFY2(closeMs < 2500, qPrintable(QString::number(closeMs)));
    // The closing pass still sent the rest of the frame.
    QVERIFY(waitForHeld(peer, QStringLiteral("dmx4all"), full, kHeldMs));
}

void TestDmxUsbLive::identificationOnALiveLine()
{
    AdapterPeer peer;
    const QString why = start(peer, kDrivers[0], QStringLiteral("live"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(kDrivers[0].name)});
    DMXUSB plugin;
    plugin.init();
    // The widget's own serial number, found behind a dozen unasked DMX frames and stray bytes.
    QCOMPARE(plugin.outputs(), QStringList {"DMX USB PRO - DMX Output 1 - (S/N: 12345678)"});
    QVERIFY(!messages->warned(QStringLiteral("malformed serial reply")));
}

KM_TEST(TestDmxUsbLive, "tst_dmxusblive")
#include "tst_dmxusblive.moc"
