#include "kmtest.h"
#include "adapterpeer.h"
#include "capture.h"
#include "strictmessages.h"

#include "dmx/dmxusboutput.h"
#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/dmxusbopenrx.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"
#include "dmx/plugins/dmxusb/enttecdmxusbpro.h"
#include "dmx/plugins/dmxusb/enttecprotocol.h"
#include "dmx/plugins/rdmcodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace km::test;
namespace enttec = km::enttec;

namespace {

const QString kPeerSerial = QStringLiteral("12345678");
const QByteArray kTestKey = QByteArray::fromHex("11223344");

QByteArray pattern(int seed)
{
    QByteArray frame(512, '\0');
    for (int i = 0; i < 512; ++i)
        frame[i] = char((i * 7 + seed) & 0xFF);
    return frame;
}

QList<QByteArray> framesWithLabel(const AdapterPeer &peer, quint8 label)
{
    QList<QByteArray> result;
    for (const QByteArray &frame : peer.received(QStringLiteral("frame"))) {
        if (quint8(frame.at(enttec::LabelOffset)) == label)
            result.append(frame);
    }
    return result;
}

bool waitForLabel(const AdapterPeer &peer, quint8 label, int count, int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (framesWithLabel(peer, label).size() >= count)
            return true;
        QThread::msleep(20);
    }
    return false;
}

using ValueChanged = void (LDXIOPlugin::*)(quint32, quint32, quint32, uchar);
constexpr ValueChanged kValueChanged = &LDXIOPlugin::valueChanged;

} // namespace

// The Pro-protocol adapters, the receiver and the legacy adapter against scripted adapters on
// pseudo-terminals, through the plugin and the output as the player uses them.
class TestDmxUsbProPeers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void proSendsWholeFrames();
    void mk2MidiAndInput();
    void rdmRequests();
    void dmxKingPorts_data();
    void dmxKingPorts();
    void receiverFollowsAConsole();
    void legacyLetterCommands();

private:
    QString startPeer(AdapterPeer &peer, const QString &kind, const QString &behaviour);

    QTemporaryDir config;
    std::unique_ptr<StrictMessages> messages;
};

void TestDmxUsbProPeers::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_dmxusbpropeers"));
}

void TestDmxUsbProPeers::init()
{
    QSettings().clear();
    messages = std::make_unique<StrictMessages>();
    messages->allow(QStringLiteral("DMX output is running late!"));
    QtSerialInterface::setReplyWaitForTesting(1000);
    EnttecDMXUSBPro::setConfigurationKeyForTesting(kTestKey);
}

void TestDmxUsbProPeers::cleanup()
{
    QtSerialInterface::setPortSourceForTesting({});
    QtSerialInterface::setReplyWaitForTesting(0);
    EnttecDMXUSBPro::setRdmPauseForTesting(0);
    EnttecDMXUSBPro::setConfigurationKeyForTesting(QByteArray(4, '\0'));
    const QString unexpected = messages->unexpected();
    messages.reset();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

QString TestDmxUsbProPeers::startPeer(AdapterPeer &peer, const QString &kind, const QString &behaviour)
{
    return peer.start(kind, behaviour);
}

void TestDmxUsbProPeers::proSendsWholeFrames()
{
    AdapterPeer peer;
    const QString why = startPeer(peer, QStringLiteral("pro"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(QStringLiteral("DMX USB PRO"))});
    QCOMPARE(km::DmxUsbOutput::lines(), QStringList {"DMX USB PRO - DMX Output 1 - (S/N: 12345678)"});
    StreamCapture out(stdout);
    km::DmxUsbOutput output(0);
    QString error;
    QVERIFY2(output.open({1}, &error), qPrintable(error));
    QCOMPARE(out.takeLines(), QStringList {"USB DMX: sending universe 1 through DMX USB PRO - DMX Output 1 - (S/N: "
                                           "12345678)"});
    QElapsedTimer open; // every frame is sent from here until the output is closed
    open.start();
    const QByteArray first = QByteArray::fromHex("7e06010200") + pattern(1) + QByteArray::fromHex("e7");
    const QByteArray second = QByteArray::fromHex("7e06010200") + pattern(2) + QByteArray::fromHex("e7");
    output.write(1, pattern(1), true);
    QVERIFY(waitForLabel(peer, enttec::SendDmx, 30));
    output.write(1, pattern(2), true);
    // Closed once the adapter has the new render: a busy machine may hold the relay and the
    // scripted adapter longer than any fixed pause.
    QVERIFY(QTest::qWaitFor([&] { return framesWithLabel(peer, enttec::SendDmx).contains(second); }, 10000));
    output.close();
    const double openSeconds = open.nsecsElapsed() / 1e9;

    const QList<QByteArray> frames = framesWithLabel(peer, enttec::SendDmx);
    QCOMPARE(frames.first().size(), 518);
    QCOMPARE(frames.first(), first);
    QCOMPARE(frames.last(), second);
    for (const QByteArray &frame : frames)
        QVERIFY(frame == first || frame == second); // the render, resent every cycle
    QCOMPARE(peer.received(QStringLiteral("junk")), QList<QByteArray> {});
    QList<QByteArray> others;
    for (const QByteArray &frame : peer.received(QStringLiteral("frame"))) {
        if (quint8(frame.at(enttec::LabelOffset)) != enttec::SendDmx)
            others.append(frame);
    }
    // Each scan asks whether it is a DMXKing adapter (no), then for the serial number.
    const QList<QByteArray> scan {QByteArray::fromHex("7e4d0000e7"), QByteArray::fromHex("7e4e0000e7"),
                                  QByteArray::fromHex("7e0a0000e7")};
    QCOMPARE(others, scan + scan);
    // Never above 44 frames a second. The peer's clock cannot judge that: a busy peer reads
    // frames late and together. The frames' count against the time the output was open can:
    // load only makes that time longer. How near the pace comes is bench_dmxusb's figure.
    double firstAt = -1, lastAt = 0;
    int counted = 0;
    for (const PeerEvent &event : peer.events()) {
        if (event.word == QLatin1String("frame") && quint8(event.bytes.at(1)) == enttec::SendDmx) {
            if (firstAt < 0)
                firstAt = event.seconds;
            lastAt = event.seconds;
            ++counted;
        }
    }
    qInfo("%d frames in %.2f s open; %.1f a second on the peer's clock", counted, openSeconds,
          (counted - 1) / (lastAt - firstAt));
    QVERIFY2(counted <= 44 * openSeconds + 1,
             qPrintable(QStringLiteral("%1 frames in %2 s").arg(counted).arg(openSeconds)));
}

void TestDmxUsbProPeers::mk2MidiAndInput()
{
    AdapterPeer peer;
    const QString why = startPeer(peer, QStringLiteral("pro"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(QStringLiteral("DMX USB PRO MK2"))});
    DMXUSB plugin;
    plugin.init();
    const QString tail = QStringLiteral(" - (S/N: 12345678)");
    QCOMPARE(plugin.outputs(), (QStringList {"DMX USB PRO MK2 - DMX Output 1" + tail,
                                             "DMX USB PRO MK2 - DMX Output 2" + tail, "DMX USB PRO MK2 - MIDI Output" + tail}));
    QCOMPARE(plugin.inputs(), (QStringList {"DMX USB PRO MK2 - DMX Input" + tail, "DMX USB PRO MK2 - MIDI Input" + tail}));
    QCOMPARE(plugin.widgetList().first()->type(), int(DMXUSBWidget::EnttecProMk2));

    // The first DMX output needs no configuration; the MIDI output sends the key, then MIDI.
    QVERIFY(plugin.openOutput(0, 0));
    QVERIFY(plugin.openOutput(2, 0));
    QVERIFY(peer.waitFor(QStringLiteral("frame"), 3));
    QCOMPARE(peer.received(QStringLiteral("frame")).mid(1, 2),
             (QList<QByteArray> {QByteArray::fromHex("7e0d040011223344e7"), QByteArray::fromHex("7ecb02000102e7")}));
    QByteArray midi(512, '\0');
    midi[5] = char(200);
    plugin.writeUniverse(0, 2, midi, true);
    QVERIFY(waitForLabel(peer, enttec::SendMidi, 1));
    QThread::msleep(100);
    QCOMPARE(framesWithLabel(peer, enttec::SendMidi), QList<QByteArray> {QByteArray::fromHex("7ebe0300b00564e7")});

    // MIDI in: a note on and a clock pulse; a message cut off by the payload's end is dropped.
    QSignalSpy values(&plugin, kValueChanged);
    QVERIFY(plugin.openInput(1, 0));
    peer.inject(enttec::frame(enttec::ReceivedMidi, QByteArray::fromHex("923c7f")));
    QTRY_COMPARE(values.size(), 1);
    QCOMPARE(values.at(0), (QList<QVariant> {4294967295U, 1U, 8380U, QVariant::fromValue(uchar(255))}));
    peer.inject(enttec::frame(enttec::ReceivedMidi, QByteArray::fromHex("f8")));
    QTRY_COMPARE(values.size(), 3);
    QCOMPARE(values.at(1), (QList<QVariant> {4294967295U, 1U, 530U, QVariant::fromValue(uchar(127))}));
    QCOMPARE(values.at(2), (QList<QVariant> {4294967295U, 1U, 530U, QVariant::fromValue(uchar(0))}));
    peer.inject(enttec::frame(enttec::ReceivedMidi, QByteArray::fromHex("b00740b007")));
    QTRY_COMPARE(values.size(), 4);
    QCOMPARE(values.at(3).at(2).toUInt(), 7u);

    // Received DMX on the first input: each changed channel once.
    QVERIFY(plugin.openInput(0, 0));
    peer.inject(enttec::frame(enttec::ReceivedDmx, QByteArray::fromHex("00000a14")));
    QTRY_COMPARE(values.size(), 6);
    QCOMPARE(values.at(4), (QList<QVariant> {4294967295U, 0U, 0U, QVariant::fromValue(uchar(10))}));
    QCOMPARE(values.at(5), (QList<QVariant> {4294967295U, 0U, 1U, QVariant::fromValue(uchar(20))}));
    peer.inject(enttec::frame(enttec::ReceivedDmx, QByteArray::fromHex("00000a14")));
    peer.inject(enttec::frame(enttec::ReceivedDmx, QByteArray::fromHex("00000a15")));
    QTRY_COMPARE(values.size(), 7);
    QCOMPARE(values.at(6), (QList<QVariant> {4294967295U, 0U, 1U, QVariant::fromValue(uchar(21))}));
    QTest::qWait(100);
    QCOMPARE(values.size(), 7);
    plugin.closeInput(0, 0);
    plugin.closeInput(1, 0);
    plugin.closeOutput(2, 0);
    plugin.closeOutput(0, 0);
    QVERIFY(!dynamic_cast<QThread *>(plugin.widgetList().first())->isRunning());
}

void TestDmxUsbProPeers::rdmRequests()
{
    AdapterPeer peer;
    const QString why = startPeer(peer, QStringLiteral("pro"), QStringLiteral("rdm"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(QStringLiteral("DMX USB PRO MK2"))});
    EnttecDMXUSBPro::setRdmPauseForTesting(5);
    DMXUSB plugin;
    plugin.init();
    QSignalSpy answers(&plugin, &LDXIOPlugin::rdmValueChanged);
    QVERIFY(plugin.openOutput(0, 0));
    QVERIFY(plugin.openOutput(1, 0));
    const QString fixture = QStringLiteral("0001:00000002");

    // A GET DEVICE_INFO on the first port: label 0x07, start code, a right checksum, and the
    // answer decoded.
    QVERIFY(plugin.sendRDMCommand(7, 0, 0x20, {fixture, 0x60}));
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toUInt(), 7u);
    QCOMPARE(answers.at(0).at(1).toUInt(), 0u);
    const QVariantMap info = answers.at(0).at(2).toMap();
    QCOMPARE(info.value(QStringLiteral("PID")).toInt(), 0x60);
    QCOMPARE(info.value(QStringLiteral("DMX_START_ADDRESS")).toInt(), 33);
    QCOMPARE(info.value(QStringLiteral("Number of sensors")).toInt(), 4);
    const QList<QByteArray> gets = framesWithLabel(peer, enttec::SendRdm);
    QCOMPARE(gets.size(), 1);
    const QByteArray message = gets.first().mid(enttec::DataOffset, gets.first().size() - enttec::FrameOverhead);
    QCOMPARE(quint8(message.at(0)), quint8(0xCC));
    quint16 sum = 0;
    for (qsizetype i = 0; i + 2 < message.size(); ++i)
        sum = quint16(sum + quint8(message.at(i)));
    QCOMPARE(quint16((quint8(message.at(message.size() - 2)) << 8) | quint8(message.at(message.size() - 1))), sum);
    // The source: ENTTEC's code and the serial number read as hexadecimal (305419896).
    QCOMPARE(message.mid(9, 6), QByteArray::fromHex("454e12345678"));

    // Unanswered, from a silent adapter on the second port: five writes, nothing emitted;
    // its device id is one more (305419897). A discovery gives up after one try.
    QtSerialInterface::setReplyWaitForTesting(0);
    QVERIFY(plugin.sendRDMCommand(8, 1, 0x20, {QStringLiteral("0001:00000099"), 0x60}));
    QVERIFY(plugin.sendRDMCommand(8, 0, 0x10, {RDMCodec::broadcastUidText(), 0x0001, Q_UINT64_C(0),
                                              Q_UINT64_C(0xFFFFFFFFFFFF)}));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 30000);
    QCOMPARE(answers.at(1).at(2).toMap(), (QVariantMap {{QStringLiteral("DISCOVERY_NO_REPLY"), 1}}));
    // The adapter logs what it reads in its own time, which a loaded machine puts behind the
    // plugin's answers: its log is read once it holds the writes.
    QVERIFY(waitForLabel(peer, enttec::SendRdmSecond, 5, 30000));
    QVERIFY(waitForLabel(peer, enttec::RdmDiscovery, 1, 30000));
    const QList<QByteArray> unanswered = framesWithLabel(peer, enttec::SendRdmSecond);
    QCOMPARE(unanswered.size(), 5);
    for (const QByteArray &frame : unanswered)
        QCOMPARE(frame.mid(enttec::DataOffset + 9, 6), QByteArray::fromHex("454e12345679"));
    QCOMPARE(framesWithLabel(peer, enttec::RdmDiscovery).size(), 1);
    QVERIFY(messages->logged(QStringLiteral("No RDM reply received")));
    plugin.closeOutput(1, 0);
    plugin.closeOutput(0, 0);
}

void TestDmxUsbProPeers::dmxKingPorts_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("widgets");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("inputs");
    QTest::newRow("out, in, out") << "dmxking" << 1 << 2 << 1;
    QTest::newRow("replies behind other labels") << "stray" << 1 << 2 << 1;
    QTest::newRow("manufacturer reply too short: not DMXKing") << "short" << 0 << 0 << 0;
    QTest::newRow("direction reply of 0x8000 bytes: no ports") << "huge" << 1 << 0 << 0;
}

void TestDmxUsbProPeers::dmxKingPorts()
{
    QFETCH(QString, behaviour);
    QFETCH(int, widgets);
    QFETCH(int, outputs);
    QFETCH(int, inputs);
    AdapterPeer peer;
    const QString why = startPeer(peer, QStringLiteral("pro"), behaviour);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (behaviour == QLatin1String("huge"))
        QtSerialInterface::setReplyWaitForTesting(60);
    PortListScope ports({peer.port(QStringLiteral("Widget"), 0x1FC9, 0x0094)});
    DMXUSB plugin;
    plugin.init();
    QCOMPARE(plugin.widgetList().size(), widgets);
    QCOMPARE(plugin.outputs().size(), outputs);
    QCOMPARE(plugin.inputs().size(), inputs);
    if (outputs == 0)
        return;
    QCOMPARE(plugin.widgetList().first()->type(), int(DMXUSBWidget::UltraDmxPro));
    const QString tail = QStringLiteral(" - (S/N: 12345678)");
    QCOMPARE(plugin.outputs(), (QStringList {"ultraDMX Pro Test - DMX Output 1" + tail,
                                             "ultraDMX Pro Test - DMX Output 3" + tail}));
    QCOMPARE(plugin.inputs(), QStringList {"ultraDMX Pro Test - DMX Input" + tail});
    // The second output line is port 2: label 0x64 + 2.
    QVERIFY(plugin.openOutput(1, 0));
    plugin.writeUniverse(0, 1, pattern(4), true);
    QVERIFY(waitForLabel(peer, 0x66, 2));
    plugin.closeOutput(1, 0);
    QCOMPARE(framesWithLabel(peer, 0x66).first(), QByteArray::fromHex("7e66010200") + pattern(4) + QByteArray::fromHex("e7"));
    QCOMPARE(framesWithLabel(peer, 0x64).size(), 0);
}

void TestDmxUsbProPeers::receiverFollowsAConsole()
{
    QtSerialInterface::setReplyWaitForTesting(0);
    AdapterPeer peer;
    const QString why = startPeer(peer, QStringLiteral("console"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    DMXInterface::storeTypeMap({{QStringLiteral("PEER1"), 2}});
    PortListScope ports({peer.port(QStringLiteral("FT232R USB UART"))});
    DMXUSB plugin;
    plugin.init();
    QCOMPARE(plugin.outputs(), QStringList {});
    QCOMPARE(plugin.inputs(), QStringList {"FT232R USB UART (S/N: PEER1)"});
    QVERIFY(!plugin.openOutput(0, 0));
    QSignalSpy values(&plugin, kValueChanged);
    QVERIFY(plugin.openInput(0, 0));
    // What the receiver says of each channel, the latest word winning. A pseudo-terminal on
    // a loaded machine may hand over part of a frame; once calibrated the receiver takes it
    // as a shorter frame and the next whole one as a longer, so the words may come in more
    // than one go, but they must add up to the console's frame.
    QList<int> heard(512, -1);
    qsizetype folded = 0;
    const auto heardTheConsole = [&] {
        for (; folded < values.size(); ++folded) {
            const QList<QVariant> &v = values.at(folded);
            if (v.at(0).toUInt() != 4294967295U || v.at(1).toUInt() != 0U || v.at(2).toUInt() >= 512U)
                return false;
            heard[v.at(2).toInt()] = v.at(3).value<uchar>();
        }
        if (heard.at(0) != 99)
            return false;
        for (int c = 1; c < 512; ++c)
            if (heard.at(c) != ((c * 3 + 1) & 0xFF))
                return false;
        return true;
    };
    // What stood in the way when the console was not heard: the word the fold stopped at, the
    // channels heard wrong, and the receiver's last words on the frames it threw away.
    const auto whatWasHeard = [&] {
        QStringList told;
        told << QStringLiteral("%1 words, %2 folded").arg(values.size()).arg(folded);
        if (folded < values.size()) {
            const QList<QVariant> &v = values.at(folded);
            told << QStringLiteral("stopped at universe %1 input %2 channel %3 value %4")
                        .arg(v.at(0).toUInt())
                        .arg(v.at(1).toUInt())
                        .arg(v.at(2).toUInt())
                        .arg(v.at(3).value<uchar>());
        }
        QStringList wrong;
        for (int c = 0; c < 512 && wrong.size() < 8; ++c) {
            const int want = c == 0 ? 99 : ((c * 3 + 1) & 0xFF);
            if (heard.at(c) != want)
                wrong << QStringLiteral("%1: %2 not %3").arg(c).arg(heard.at(c)).arg(want);
        }
        told << QStringLiteral("heard wrong: ") + wrong.join(QStringLiteral(", "));
        const QStringList thrown = messages->debug().filter(QRegularExpression(QStringLiteral("Bogus|Erroneous")));
        told << QStringLiteral("%1 frames thrown away, the last: ").arg(thrown.size())
                    + thrown.mid(qMax(0, int(thrown.size()) - 8)).join(QStringLiteral("; "));
        told << QStringLiteral("%1 frames sent").arg(peer.received(QStringLiteral("frame")).size());
        return told.join(QLatin1Char('\n'));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(heardTheConsole(), qPrintable(whatWasHeard()), 30000);
    QVERIFY(plugin.inputInfo(0).contains(QStringLiteral("Receiving")));
    plugin.closeInput(0, 0);
    // Calibration: five bogus frames before the first accepted one. A loaded machine may hand
    // over the next break on the end of the sixth; longer than any frame, it is bogus too.
    const QStringList lines = messages->debug();
    const QRegularExpression bogusFrame(QStringLiteral("Bogus frame (\\d+) bytes"));
    QList<int> bogus;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Channel")))
            break;
        const QRegularExpressionMatch match = bogusFrame.match(line);
        if (match.hasMatch())
            bogus.append(match.captured(1).toInt());
    }
    QVERIFY2(bogus.size() >= 5, qPrintable(QStringLiteral("%1 bogus frames").arg(bogus.size())));
    for (int length : bogus.mid(5))
        QVERIFY2(length > DMXUSBOpenRx::MaxFrameBytes,
                 qPrintable(QStringLiteral("a bogus frame of %1 bytes after the fifth").arg(length)));
    QVERIFY(plugin.inputInfo(0).contains(QStringLiteral("Stopped")));
}

void TestDmxUsbProPeers::legacyLetterCommands()
{
    AdapterPeer peer;
    const QString why = startPeer(peer, QStringLiteral("legacy"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    DMXInterface::storeTypeMap({{QStringLiteral("PEER1"), 8}});
    PortListScope ports({peer.port(QStringLiteral("FT232R USB UART"))});
    km::DmxUsbOutput output(0);
    QString error;
    StreamCapture out(stdout);
    QVERIFY2(output.open({1}, &error), qPrintable(error));
    QByteArray frame(512, '\0');
    frame[0] = 5;
    frame[300] = 9;
    output.write(1, frame, true);
    output.write(1, frame, true);
    QVERIFY(peer.waitFor(QStringLiteral("command"), 7));
    output.close();
    QVERIFY(peer.waitFor(QStringLiteral("command"), 8));
    QCOMPARE(peer.received(QStringLiteral("command")),
             (QList<QByteArray> {"F", QByteArray::fromHex("4fff"), "D", QByteArray::fromHex("4fff"), "D",
                                 QByteArray::fromHex("480005"), QByteArray::fromHex("492c09"), "F"}));
    QCOMPARE(peer.received(QStringLiteral("junk")), QList<QByteArray> {});
}

KM_TEST(TestDmxUsbProPeers, "tst_dmxusbpropeers")
#include "tst_dmxusbpropeers.moc"
