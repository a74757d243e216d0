/*
 * Scripted adapter replies drive the Pro widget, the receiver and the legacy adapter, and the
 * bytes they write are compared with literal frames. A test queues replies in a ScriptLog, hands a
 * ScriptedInterface over that log to the driver, calls the driver, then reads back what it wrote
 * or signalled. Some tests call the reading functions directly, while others open a line and let
 * the driver's own thread work, polling for the outcome. A fresh StrictMessages stands guard over
 * each test: a message that was not allowed beforehand fails it in cleanup().
 */
#include "kmtest.h"
#include "dmxusbfakes.h"
#include "strictmessages.h"

#include "dmx/plugins/dmxusb/dmxusbopenrx.h"
#include "dmx/plugins/dmxusb/enttecdmxusbpro.h"
#include "dmx/plugins/dmxusb/enttecprotocol.h"
#include "dmx/plugins/dmxusb/usbdmxlegacy.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace km::test;
namespace enttec = km::enttec;

namespace {

// The bytes run from the least significant pair up, so 78 56 34 12 reads as serial number
// 12345678.
const QByteArray kSerialReply = enttec::frame(enttec::SerialNumber, QByteArray::fromHex("78563412"));

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A Pro over a scripted interface whose first answer is the serial number.
struct ProFixture {
    // The test keeps its own share of the log, so the script and the recorded writes can be used
    // while the widget holds the interface.
    std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
    std::unique_ptr<EnttecDMXUSBPro> widget;
    explicit ProFixture(const QString &name = QStringLiteral("DMX USB PRO"))
    {
        // The reply must be queued before the widget is built, because the constructor itself asks
        // for the serial number and reads the answer.
        log->feed(kSerialReply);
        widget = std::make_unique<EnttecDMXUSBPro>(new ScriptedInterface(log, name), 0, 0);
        QMutexLocker locker(&log->lock);
        // Drops the serial number request the constructor wrote, so a test sees only the writes it
        // causes itself. The lock is the one that guards the log against a driver's thread.
        log->writes.clear();
    }
};

} // namespace

// The Pro protocol, the DMXKing identification, the receiver and the legacy adapter over
// scripted interfaces: exact bytes, no timing.
class TestDmxUsbPro : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase() once, then init() and cleanup() around each test function, and
    // around each row where there is a table. A slot ending in _data fills the table for the slot
    // of the same name, so the two names must change together.
    void initTestCase();
    void init();
    void cleanup();

    void serialNumber_data();
    void serialNumber();
    void readData_data();
    void readData();
    void widgetsKeepTheirOwnBytes();
    void bufferedFrameComesAtOnce();
    void writeUniverseBounded();
    void rdmWithoutParametersRefused();
    void destructorStopsTheThread();
    void openReportsFailure();
    void readResponse_data();
    void readResponse();
    void portDirection_data();
    void portDirection();
    void detectNeverAnswering();
    void receiverCalibrates();
    void receiverTakesNoLongFrame_data();
    void receiverTakesNoLongFrame();
    void receiverIdlesAndTunes();
    void receiverRefusesOutput();
    void receiverOpenFailure();
    void legacyCommands();
    void legacyChannels_data();
    void legacyChannels();

private:
    // The temporary directory goes when the test object does, so it is there for the whole run.
    QTemporaryDir config;
    std::unique_ptr<StrictMessages> messages;
};

void TestDmxUsbPro::initTestCase()
{
    QVERIFY(config.isValid());
    // This must come before the first QSettings is made. init() clears the settings ahead of each
    // test, and without the redirection that would touch the configuration of whoever runs the
    // tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_dmxusbpro"));
}

void TestDmxUsbPro::init()
{
    QSettings().clear();
    messages = std::make_unique<StrictMessages>();
    // A loaded machine may make any cycle late.
    messages->allow(QStringLiteral("DMX output is running late!"));
}

void TestDmxUsbPro::cleanup()
{
    EnttecDMXUSBPro::setRdmPauseForTesting(0);
    const QString unexpected = messages->unexpected();
    // The text is fetched before the collector goes, and the collector goes before the check,
    // because a failing QVERIFY2 returns from the function at once.
    messages.reset();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

void TestDmxUsbPro::serialNumber_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("serial");
    QTest::newRow("BCD, least significant first") << kSerialReply << "12345678";
    // The top byte is 02, so the digits are 02345678 and the zero in front is not shown.
    QTest::newRow("leading digit dropped") << enttec::frame(enttec::SerialNumber, hex("78563402")) << "2345678";
    // Four bytes are needed. With three, the widget falls back to S1, the serial number the
    // scripted port reports for itself.
    QTest::newRow("three bytes: the port's own") << enttec::frame(enttec::SerialNumber, hex("785634")) << "S1";
    QTest::newRow("no answer: the port's own") << QByteArray() << "S1";
    QByteArray live;
    // Each round adds 519 bytes of frame (514 of payload and 5 of framing) and one stray byte, so
    // the serial reply sits behind 12 * 520 = 6240 bytes.
    for (int i = 0; i < 12; ++i)
        live += enttec::frame(enttec::ReceivedDmx, QByteArray(514, '\x11')) + hex("55");
    QTest::newRow("behind unasked DMX frames and stray bytes") << live + kSerialReply << "12345678";
}

void TestDmxUsbPro::serialNumber()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, serial);
    // Allowed for all rows, but the last check of the test demands the warning exactly where the
    // fallback S1 is expected, so a good reply that warns still fails.
    messages->allow(QStringLiteral("gave malformed serial reply - length:"));
    auto log = std::make_shared<ScriptLog>();
    if (!reply.isEmpty())
        log->feed(reply);
    EnttecDMXUSBPro widget(new ScriptedInterface(log), 0, 0);
    QCOMPARE(widget.serial(), serial);
    // The request is 7E, label 0A, a zero length in two bytes and E7. It goes out once: a missing
    // or malformed reply does not bring a second request.
    QCOMPARE(log->written(), QList<QByteArray> {hex("7e0a0000e7")});
    QCOMPARE(widget.outputNames(), QStringList {"Scripted - DMX Output 1 - (S/N: " + serial + ")"});
    QCOMPARE(widget.inputNames(), QStringList {"Scripted - DMX Input - (S/N: " + serial + ")"});
    QCOMPARE(messages->warned(QStringLiteral("malformed serial reply")), serial == QLatin1String("S1"));
}

void TestDmxUsbPro::readData_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("rdm");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("midi");
    QTest::addColumn<QStringList>("warnings");
    // The payload is a status byte, the DMX start code and then the channels, so 00 00 01 02
    // yields the two channels 01 02. The whole frame is nine bytes long.
    const QByteArray dmx = enttec::frame(enttec::ReceivedDmx, hex("00000102"));
    QTest::newRow("DMX") << QList<QByteArray> {dmx} << 0 << hex("0102") << false << QStringList {};
    QTest::newRow("bytes before the start byte") << QList<QByteArray> {hex("aabb") + dmx} << 0 << hex("0102") << false
                                                 << QStringList {};
    QTest::newRow("split over two reads") << QList<QByteArray> {dmx.left(5), dmx.mid(5)} << 0 << hex("0102") << false
                                          << QStringList {};
    // The bad frame announces two bytes of payload but ends in FF where E7 belongs. It is dropped
    // with a warning, and the same call goes on to return the good frame after it.
    QTest::newRow("missing end byte") << QList<QByteArray> {hex("7e0502000000ff") + dmx} << 0 << hex("0102") << false
                                      << QStringList {"Malformed packet (missing END byte)"};
    QTest::newRow("unknown label") << QList<QByteArray> {enttec::frame(0x55, hex("01")) + dmx} << 0 << hex("0102")
                                   << false << QStringList {"Unknown label: 85"};
    QTest::newRow("labels 0C and 8E, silently") << QList<QByteArray> {enttec::frame(0x0C) + enttec::frame(0x8E) + dmx}
                                                << 0 << hex("0102") << false << QStringList {};
    // Status 03 has both low bits set, and each bit has its own warning. The channel data is still
    // delivered.
    QTest::newRow("status bits") << QList<QByteArray> {enttec::frame(enttec::ReceivedDmx, hex("030007"))} << 0
                                 << hex("07") << false
                                 << QStringList {"Widget receive queue overflowed", "Widget receive overrun occurred"};
    // Start code 0x17 is 23 in decimal. It is warned about, yet channel 07 is handed on and the
    // start code itself is stripped.
    QTest::newRow("non-zero start code") << QList<QByteArray> {enttec::frame(enttec::ReceivedDmx, hex("001707"))} << 0
                                         << hex("07") << false << QStringList {"Non-standard DMX startcode received: 23"};
    // With a non-zero rdm argument only the status byte is removed: 00 CC 01 gives CC 01, because
    // the caller needs the start code to recognise an RDM reply.
    QTest::newRow("RDM reply keeps the start code") << QList<QByteArray> {enttec::frame(enttec::ReceivedDmx, hex("00cc01"))}
                                                    << 2 << hex("cc01") << false << QStringList {};
    // One byte is the status alone, with no start code behind it, so there is nothing to deliver
    // and reading moves on to the next frame.
    QTest::newRow("DMX frame of one byte dropped")
        << QList<QByteArray> {enttec::frame(enttec::ReceivedDmx, hex("00")) + dmx} << 0 << hex("0102") << false
        << QStringList {"too short to read"};
    QTest::newRow("empty frame while waiting for RDM dropped")
        << QList<QByteArray> {enttec::frame(enttec::ReceivedDmx) + enttec::frame(enttec::ReceivedDmx, hex("00cc"))} << 1
        << hex("cc") << false << QStringList {"too short to read"};
    // The payloads 92 and 3C 7F are joined into one result. The DMX frame behind them ends the
    // gathering and does not mix into the MIDI bytes.
    QTest::newRow("MIDI frames gathered")
        << QList<QByteArray> {enttec::frame(enttec::ReceivedMidi, hex("92")) + enttec::frame(enttec::ReceivedMidi, hex("3c7f"))
                              + dmx}
        << 0 << hex("923c7f") << true << QStringList {};
    // The middle frame has 00 in place of E7. Its F8 is left out while the good frames on either
    // side still join, giving F8 FA.
    QTest::newRow("broken MIDI frame skipped")
        << QList<QByteArray> {enttec::frame(enttec::ReceivedMidi, hex("f8")) + hex("7ee80100f800")
                              + enttec::frame(enttec::ReceivedMidi, hex("fa"))}
        << 0 << hex("f8fa") << true << QStringList {"Malformed MIDI packet (missing END)"};
    QTest::newRow("only junk") << QList<QByteArray> {hex("0102030405060708")} << 0 << QByteArray() << false
                               << QStringList {};
}

void TestDmxUsbPro::readData()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, rdm);
    QFETCH(QByteArray, payload);
    QFETCH(bool, midi);
    QFETCH(QStringList, warnings);
    // allow() takes a pattern, so the parentheses in texts such as "(missing END byte)" have to be
    // escaped. warned() further down gets the plain text.
    for (const QString &warning : warnings)
        messages->allow(QRegularExpression::escape(warning));
    ProFixture pro;
    // Each chunk is a read of its own, but readData() is called once. In the split row that single
    // call has to join five bytes and four into the nine-byte frame.
    for (const QByteArray &chunk : chunks)
        pro.log->feed(chunk);
    QByteArray got;
    bool isMidi = false;
    QCOMPARE(pro.widget->readData(got, isMidi, rdm), int(payload.size()));
    QCOMPARE(got, payload);
    QCOMPARE(isMidi, midi);
    for (const QString &warning : warnings)
        QVERIFY2(messages->warned(warning), qPrintable(warning));
    if (payload.isEmpty())
        QCOMPARE(pro.widget->pendingBytesForTesting(), 0); // junk does not pile up
}

void TestDmxUsbPro::widgetsKeepTheirOwnBytes()
{
    ProFixture first;
    ProFixture second;
    const QByteArray dmx = enttec::frame(enttec::ReceivedDmx, hex("00000102"));
    // The cut after six bytes leaves 7E 05 04 00 00 00 with the first adapter and 01 02 E7 with
    // the second. If the two widgets shared a receive buffer, the second one's read would complete
    // the frame.
    first.log->feed(dmx.left(6));
    second.log->feed(dmx.mid(6));
    QByteArray payload;
    bool isMidi = false;
    QCOMPARE(first.widget->readData(payload, isMidi, 0), 0);
    // The second adapter's tail must not complete the first adapter's frame.
    QCOMPARE(second.widget->readData(payload, isMidi, 0), 0);
    first.log->feed(dmx.mid(6));
    QCOMPARE(first.widget->readData(payload, isMidi, 0), 2);
    QCOMPARE(payload, hex("0102"));
}

void TestDmxUsbPro::bufferedFrameComesAtOnce()
{
    ProFixture pro;
    // Both frames are fed as one chunk, so a single read of the interface takes them in together.
    pro.log->feed(enttec::frame(enttec::ReceivedDmx, hex("000001")) + enttec::frame(enttec::ReceivedDmx, hex("000002")));
    QByteArray payload;
    bool isMidi = false;
    QCOMPARE(pro.widget->readData(payload, isMidi, 0), 1);
    QCOMPARE(payload, hex("01"));
    // The second frame came with the first read: it does not wait for the adapter's next bytes.
    QCOMPARE(pro.widget->readData(payload, isMidi, 0), 1);
    QCOMPARE(payload, hex("02"));
    // With both frames used up and nothing more scripted, the result is 0 and not a repeat of the
    // last frame.
    QCOMPARE(pro.widget->readData(payload, isMidi, 0), 0);
}

void TestDmxUsbPro::writeUniverseBounded()
{
    ProFixture pro;
    QVERIFY(!pro.widget->writeUniverse(0, 0, QByteArray(512, '\1'), true)); // not open
    QVERIFY(messages->logged(QStringLiteral("[DMXUSB] writeUniverse: device is not open!")));
    QVERIFY(pro.widget->open(0, false));
    // A short frame is valid: ten channels are set and channels 10 to 511 stay at 0.
    QVERIFY(pro.widget->writeUniverse(0, 0, QByteArray(10, '\5'), true));
    QCOMPARE(pro.widget->frameForTesting(0), QByteArray(10, '\5') + QByteArray(502, '\0'));
    // A long frame is cut to the 512 channels of a universe, so the 88 extra bytes never reach the
    // buffer.
    QVERIFY(pro.widget->writeUniverse(0, 0, QByteArray(600, '\7'), true));
    QCOMPARE(pro.widget->frameForTesting(0), QByteArray(512, '\7'));
    QVERIFY(!pro.widget->writeUniverse(0, 1, QByteArray(512, '\1'), true)); // not an output of this widget
    // The I/O thread sends whole frames: 0x7E 0x06 0x01 0x02 0x00, 512 channels, 0xE7.
    const QByteArray expected = hex("7e06010200") + QByteArray(512, '\7') + hex("e7");
    // The length bytes 01 02 mean 0x0201 = 513, which is the start code and 512 channels. The
    // check polls because the I/O thread sends in its own time.
    QTRY_VERIFY(pro.log->written().contains(expected));
    pro.widget->close(0, false);
    QVERIFY(!pro.widget->isRunning());
}

void TestDmxUsbPro::rdmWithoutParametersRefused()
{
    ProFixture pro;
    QSignalSpy answers(pro.widget.get(), &EnttecDMXUSBPro::rdmValueChanged);
    QVERIFY(pro.widget->open(0, false));
    // True means only that the command was accepted. The refusal comes later, so the test waits
    // for its message before closing the line.
    QVERIFY(pro.widget->sendRdmCommand(3, 0, 0x20, {QStringLiteral("0001:00000002")}));
    QTRY_VERIFY(messages->logged(QStringLiteral("parameters refused")));
    pro.widget->close(0, false);
    // The line is closed by now, so the list is complete. Byte 1 of a frame is its label, and none
    // may be the label for sending RDM.
    for (const QByteArray &frame : pro.log->written())
        QVERIFY2(frame.at(1) != char(enttec::SendRdm), frame.toHex().constData());
    QCOMPARE(answers.size(), 0);
}

void TestDmxUsbPro::destructorStopsTheThread()
{
    auto log = std::make_shared<ScriptLog>();
    {
        // The test holds the log itself, so the writes can still be read after the widget has been
        // destroyed at the end of this block.
        log->feed(kSerialReply);
        EnttecDMXUSBPro widget(new ScriptedInterface(log, QStringLiteral("DMX USB PRO MK2")), 0, 0);
        widget.setPortFlags({13, 9, 6, 10});
        QCOMPARE(widget.type(), int(DMXUSBWidget::EnttecProMk2));
        // Only the second output is open: the destructor's base lines are not it.
        QVERIFY(widget.open(1, false));
        widget.writeUniverse(0, 1, QByteArray(512, '\3'), true);
        // More than three writes show that the thread is up and sending, so the destructor that
        // follows meets a running thread.
        QTRY_VERIFY(log->written().size() > 3);
    }
    const qsizetype after = log->written().size();
    // A thread still alive would add frames during these 100 ms and change the count.
    QTest::qWait(100);
    QCOMPARE(log->written().size(), after); // nothing writes once the widget is gone
    // Frames for the second output carry label A9 where the first output uses 06. The length is
    // again 0x0201 = 513.
    QVERIFY(log->written().contains(hex("7ea9010200") + QByteArray(512, '\3') + hex("e7")));
}

void TestDmxUsbPro::openReportsFailure()
{
    // No serial reply is scripted here, so the constructor warns and falls back to the port's own
    // number.
    messages->allow(QStringLiteral("malformed serial reply"));
    auto log = std::make_shared<ScriptLog>();
    // The bare pointer lets the test change the script later. The widget is given the interface,
    // and the test does not delete it.
    auto *iface = new ScriptedInterface(log);
    iface->failAt = QStringLiteral("baudRate");
    EnttecDMXUSBPro widget(iface, 0, 0);
    QVERIFY(!widget.open(0, false));
    QTRY_VERIFY(!widget.isRunning());
    // A failed open must not leave the line counted as open, or the later open would start from a
    // wrong count.
    QCOMPARE(widget.openPortCount(), 0);
    iface->failAt.clear();
    QVERIFY(widget.open(0, false)); // a later open tries again
    widget.close(0, false);
}

void TestDmxUsbPro::readResponse_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("payload");
    const QByteArray reply = enttec::frame(0x4D, hex("6b6a41"));
    QTest::newRow("the reply") << QList<QByteArray> {reply} << true << hex("6b6a41");
    QTest::newRow("two stray frames first") << QList<QByteArray> {enttec::frame(0x0C) + enttec::frame(0x4E, hex("01"))
                                                                  + reply}
                                            << true << hex("6b6a41");
    QTest::newRow("split") << QList<QByteArray> {reply.left(4), reply.mid(4)} << true << hex("6b6a41");
    // The length is low byte first, so 80 00 is 128. Read as a signed char, 0x80 would come out as
    // -128, which is why this value is tried.
    QTest::newRow("length 0x80 waits for 128 bytes")
        << QList<QByteArray> {hex("7e4d8000"), QByteArray(128, 'x') + hex("e7")} << true << QByteArray(128, 'x');
    // 00 80 is 0x8000 = 32768 bytes, of which only 20 arrive. The call has to give up and leave
    // the caller's array as it was.
    QTest::newRow("length 0x8000 never completes") << QList<QByteArray> {hex("7e4d0080") + QByteArray(20, 'x')} << false
                                                   << QByteArray("kept");
    // A widget receiving DMX sends its frames unasked, more of them than any count of tries.
    QByteArray live;
    for (int i = 0; i < 12; ++i)
        live += enttec::frame(enttec::ReceivedDmx, QByteArray(514, char(i))) + hex("55");
    QTest::newRow("stray byte first: read past") << QList<QByteArray> {hex("00") + reply} << true << hex("6b6a41");
    QTest::newRow("twelve unasked DMX frames and stray bytes first")
        << QList<QByteArray> {live.left(700), live.mid(700), reply} << true << hex("6b6a41");
    // The stray 7E looks like a header with label 01 and length 02 03, that is 0x0302 = 770 bytes.
    // Waiting for those would swallow the eight-byte reply, so the search has to resume behind the
    // false start.
    QTest::newRow("a stray start byte inside garbage")
        << QList<QByteArray> {hex("7e01020304") + reply} << true << hex("6b6a41");
    QTest::newRow("short") << QList<QByteArray> {hex("7e4d")} << false << QByteArray("kept");
    QTest::newRow("nothing") << QList<QByteArray> {} << false << QByteArray("kept");
}

void TestDmxUsbPro::readResponse()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, found);
    QFETCH(QByteArray, payload);
    auto log = std::make_shared<ScriptLog>();
    for (const QByteArray &chunk : chunks)
        log->feed(chunk);
    ScriptedInterface iface(log);
    // The starting text shows whether the output was touched: rows that find no reply expect it
    // unchanged.
    QByteArray got("kept");
    QCOMPARE(EnttecDMXUSBPro::readResponse(&iface, char(0x4D), got), found);
    QCOMPARE(got, payload);
}

void TestDmxUsbPro::portDirection_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("directions");
    // Each port has one bit in a byte. In the first byte 02, port 0 is clear and gives 1, port 1
    // is set and gives 2. In the third byte 03 both bits are set and add 8 each, making 09 and 0A.
    // A third port has neither bit, so it gives 01.
    QTest::newRow("two ports") << hex("02000300") << 2 << hex("090a");
    QTest::newRow("a third port has no bits") << hex("02000300") << 3 << hex("090a01");
    QTest::newRow("out, in, out") << hex("02000000") << 3 << hex("010201");
    QTest::newRow("short reply keeps zeros") << hex("0200") << 2 << hex("0000");
}

void TestDmxUsbPro::portDirection()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, ports);
    QFETCH(QByteArray, directions);
    messages->allow(QStringLiteral("Malformed port configuration detected"));
    // The array's size tells the parser how many ports to fill. Its zeros stay in place when the
    // reply is shorter than four bytes.
    QByteArray got(ports, '\0');
    EnttecDMXUSBPro::parsePortDirection(reply, got);
    QCOMPARE(got, directions);
    QCOMPARE(messages->warned(QStringLiteral("Malformed port configuration detected")), reply.size() < 4);
}

void TestDmxUsbPro::detectNeverAnswering()
{
    auto log = std::make_shared<ScriptLog>();
    ScriptedInterface iface(log);
    QString manufacturer, name;
    int esta = 0, device = 0;
    QByteArray directions;
    QVERIFY(!EnttecDMXUSBPro::detectDMXKingDevice(&iface, manufacturer, name, esta, device, directions));
    QCOMPARE(esta, 0);
    QVERIFY(!iface.isOpen());
    // The second request is sent even though the first got no answer, and neither is repeated.
    QCOMPARE(log->written(), (QList<QByteArray> {hex("7e4d0000e7"), hex("7e4e0000e7")}));
}

namespace {

// A console's frame as the chip hands it over: the start code and 512 channels.
QByteArray consoleFrame()
{
    // Channel c sits at index c + 1, behind the start code. Neighbouring channels differ by 3, so
    // a frame read one byte out of place shows as wrong values. Channel 85 is 85 * 3 + 1 = 256,
    // which wraps to 0.
    QByteArray frame(1, '\0');
    for (int c = 0; c < 512; ++c)
        frame.append(char((c * 3 + 1) & 0xFF));
    return frame;
}

// The reads of n frames that each come whole after their break, read alone.
QList<QByteArray> wholeFrames(int n)
{
    QList<QByteArray> reads;
    // One frame takes two reads, and so two calls of receivePass(): the lone zero of the break,
    // then the 513 bytes.
    for (int i = 0; i < n; ++i)
        reads << QByteArray(1, '\0') << consoleFrame();
    return reads;
}

} // namespace

void TestDmxUsbPro::receiverCalibrates()
{
    auto log = std::make_shared<ScriptLog>();
    DMXUSBOpenRx rx(new ScriptedInterface(log), 4);
    QSignalSpy values(&rx, &DMXUSBOpenRx::valueChanged);
    QByteArray frame = consoleFrame();
    for (const QByteArray &read : wholeFrames(7))
        log->feed(read);
    for (int i = 0; i < 14; ++i)
        rx.receivePass();
    // Five frames of the same length are discarded while the receiver learns that length, and the
    // sixth is the first one believed.
    QCOMPARE(messages->debug().filter(QStringLiteral("Bogus frame")).size(), 5);
    QCOMPARE(values.size(), 512); // the sixth frame: every channel once; the seventh: nothing
    // The signal's arguments used here are the input line at 1, the channel at 2 and the value at
    // 3. The 4 is the line given to the constructor.
    QCOMPARE(values.at(0).at(1).toUInt(), 4u);
    QCOMPARE(values.at(511).at(2).toUInt(), 511u);
    // 511 * 3 + 1 = 1534, which is 254 in one byte.
    QCOMPARE(values.at(511).at(3).value<uchar>(), uchar((511 * 3 + 1) & 0xFF));
    QCOMPARE(rx.state(), DMXUSBOpenRx::Receiving);
    // A change reports that channel alone; a frame two bytes shorter, after five bogus
    // ones, reports the two missing channels as 0.
    frame[1 + 7] = char(200);
    log->feed(QByteArray(1, '\0'));
    log->feed(frame);
    rx.receivePass();
    rx.receivePass();
    // Only channel 7, at index 8 of the frame, has changed, so 512 signals become 513.
    QCOMPARE(values.size(), 513);
    QCOMPARE(values.last().at(2).toUInt(), 7u);
    for (int i = 0; i < 6; ++i) {
        log->feed(QByteArray(1, '\0'));
        // 511 bytes carry the start code and channels 0 to 509. After five discarded frames the
        // sixth is accepted at the new length, and channels 510 and 511 go to 0: two more signals,
        // 515 in total.
        log->feed(frame.left(frame.size() - 2));
    }
    for (int i = 0; i < 12; ++i)
        rx.receivePass();
    QCOMPARE(values.size(), 515);
    QCOMPARE(values.at(513).at(2).toUInt(), 510u);
    QCOMPARE(values.at(513).at(3).value<uchar>(), uchar(0));
    QVERIFY(messages->logged(QStringLiteral("changed to \"0\"")));
}

void TestDmxUsbPro::receiverTakesNoLongFrame_data()
{
    // A loaded machine, or an adapter's own latency, reads the next frame's break (a 0) on the
    // end of a frame, and sometimes the start of that frame too; then the frames run whole.
    const QByteArray b(1, '\0');
    const QByteArray f = consoleFrame();
    QTest::addColumn<QList<QByteArray>>("reads");
    // The break read earlier counts too: 1 + 513 + 1 = 515 bytes. The frame after it comes without
    // a break of its own, since that byte has already been read.
    QTest::newRow("calibration's sixth frame with the next break: 515 bytes")
        << wholeFrames(5) + QList<QByteArray> {b, f + b, f} + wholeFrames(8);
    QList<QByteArray> withBreak;
    QList<QByteArray> overrun;
    // Six in a row, because receiverCalibrates() shows that the sixth frame of a new length is the
    // one accepted. Taken as a longer universe, these would report channels past 511.
    for (int i = 0; i < 6; ++i) {
        withBreak << b << f + b;
        overrun << b << f + b + f.left(85);
    }
    QTest::newRow("six frames with the next break after calibration")
        << wholeFrames(6) + withBreak + QList<QByteArray> {f} + wholeFrames(8);
    // 1 + 513 + 1 + 85 = 600 bytes, the longest read below the 601 that receiverIdlesAndTunes()
    // sees called erroneous. The rest of the cut frame follows, and then eight whole frames, more
    // than the six needed to settle again.
    QTest::newRow("six frames with the next break and 85 bytes of its frame: 600 bytes")
        << wholeFrames(6) + overrun + QList<QByteArray> {f.mid(85)} + wholeFrames(8);
}

void TestDmxUsbPro::receiverTakesNoLongFrame()
{
    QFETCH(QList<QByteArray>, reads);
    auto log = std::make_shared<ScriptLog>();
    DMXUSBOpenRx rx(new ScriptedInterface(log), 0);
    QSignalSpy values(&rx, &DMXUSBOpenRx::valueChanged);
    for (const QByteArray &read : reads)
        log->feed(read);
    // One pass takes one scripted read, so this uses up the script exactly.
    for (qsizetype i = 0; i < reads.size(); ++i)
        rx.receivePass();
    // Every channel reported is one of the universe's, and the latest word on each, once the
    // frames run whole, is the console's.
    QList<int> heard(512, -1);
    QStringList outside;
    for (const QList<QVariant> &v : values) {
        const uint channel = v.at(2).toUInt();
        if (channel >= 512)
            outside << QStringLiteral("%1 = %2").arg(channel).arg(v.at(3).value<uchar>());
        else
            heard[int(channel)] = v.at(3).value<uchar>();
    }
    QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("channels past the universe: ") + outside.join(u", ")));
    const QByteArray frame = consoleFrame();
    for (int c = 0; c < 512; ++c)
        QVERIFY2(heard.at(c) == quint8(frame.at(c + 1)), qPrintable(QStringLiteral("channel %1 heard as %2").arg(c).arg(heard.at(c))));
    QCOMPARE(rx.state(), DMXUSBOpenRx::Receiving);
}

void TestDmxUsbPro::receiverIdlesAndTunes()
{
    auto log = std::make_shared<ScriptLog>();
    DMXUSBOpenRx rx(new ScriptedInterface(log), 0);
    // Without any data the receiver keeps calibrating for 299 passes and turns idle on the 300th.
    for (int i = 0; i < 299; ++i)
        rx.receivePass();
    QCOMPARE(rx.state(), DMXUSBOpenRx::Calibrating);
    rx.receivePass();
    QCOMPARE(rx.state(), DMXUSBOpenRx::Idling);
    for (int i = 0; i < 50; ++i)
        rx.receivePass();
    // Going idle is logged once, on the change of state, and not again in the 50 passes that
    // follow.
    QCOMPARE(messages->debug().filter(QStringLiteral("Idling")).size(), 1);
    // Breaks alone never grow the frame past 600 bytes.
    for (int i = 0; i < 700; ++i)
        log->feed(QByteArray(1, '\0'));
    for (int i = 0; i < 700; ++i)
        rx.receivePass();
    // The 700 single zeros are gathered into one frame until it reaches 601 bytes, where it is
    // given up with this message.
    QVERIFY(messages->logged(QStringLiteral("Erroneous read 601 bytes")));
    // Eleven reads over 600 bytes switch line tuning on; ten do not.
    for (int i = 0; i < 10; ++i)
        log->feed(QByteArray(601, '\1'));
    for (int i = 0; i < 10; ++i)
        rx.receivePass();
    QVERIFY(!log->tuning);
    log->feed(QByteArray(601, '\1'));
    rx.receivePass();
    QVERIFY(log->tuning);
}

void TestDmxUsbPro::receiverRefusesOutput()
{
    messages->allow(QStringLiteral("DMX USB Open RX opened for output, giving up."));
    auto log = std::make_shared<ScriptLog>();
    DMXUSBOpenRx rx(new ScriptedInterface(log), 0);
    QVERIFY(!rx.open(0, false));
    QVERIFY(!rx.isRunning());
    QVERIFY(messages->warned(QStringLiteral("DMX USB Open RX opened for output, giving up.")));
    // The receiver accepts the write and reports success even though it has no output to send it
    // to.
    QVERIFY(rx.writeUniverse(0, 0, QByteArray(512, '\1'), true));
    QVERIFY(rx.extraInfo().contains(QStringLiteral("<FONT COLOR=\"#000000\">Stopped</FONT>")));
    QVERIFY(rx.open(0, true));
    QVERIFY(rx.isRunning());
    QVERIFY(rx.close(0, true));
    QVERIFY(!rx.isRunning());
    QVERIFY(rx.extraInfo().contains(QStringLiteral("Stopped")));
}

void TestDmxUsbPro::receiverOpenFailure()
{
    auto log = std::make_shared<ScriptLog>();
    auto *iface = new ScriptedInterface(log);
    iface->failAt = QStringLiteral("open");
    DMXUSBOpenRx rx(iface, 0);
    // The open fails inside the interface, on the receiver's thread, and the result has to find
    // its way back to this call.
    QVERIFY(!rx.open(0, true)); // the thread's answer, not a hopeful true
    QTRY_VERIFY(!rx.isRunning());
    QCOMPARE(rx.openPortCount(), 0);
    iface->failAt.clear();
    QVERIFY(rx.open(0, true));
    QVERIFY(rx.close(0, true));
}

void TestDmxUsbPro::legacyCommands()
{
    auto log = std::make_shared<ScriptLog>();
    {
        UsbdmxLegacy legacy(new ScriptedInterface(log), 0);
        QCOMPARE(legacy.type(), int(DMXUSBWidget::LegacyUsbDmx));
        QVERIFY(!legacy.writeUniverse(0, 0, QByteArray(512, '\1'), true)); // closed
        QVERIFY(legacy.open(0, false));
        // Opening sends F, the channel count and D. 4F FF is the count 511: the first byte carries
        // the ninth bit, 4E for clear and 4F for set, and the second the low eight bits.
        QCOMPARE(log->written(), (QList<QByteArray> {"F", hex("4fff"), "D"}));
        QByteArray frame(512, '\0');
        frame[0] = 5;
        frame[300] = 9;
        QVERIFY(legacy.writeUniverse(0, 0, frame, true));
        // Skips the three writes made by open(). The count and D go out again, then only the
        // channels that differ from 0: channel 0 as 48 00 05, and channel 300 = 0x12C as 49 2C 09.
        QCOMPARE(log->written().mid(3), (QList<QByteArray> {hex("4fff"), "D", hex("480005"), hex("492c09")}));
        // The flag says the data is unchanged, so nothing is sent. The next call claims a change,
        // but comparing the channels finds none, and the total stays at 3 + 4 = 7 writes.
        QVERIFY(legacy.writeUniverse(0, 0, frame, false));
        QVERIFY(legacy.writeUniverse(0, 0, frame, true)); // unchanged: nothing
        QCOMPARE(log->written().size(), 7);
        QVERIFY(legacy.close(0, false));
        QCOMPARE(log->written().last(), QByteArray("F"));
    }
}

void TestDmxUsbPro::legacyChannels_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("countBytes");
    QTest::addColumn<uint>("channel");
    QTest::addColumn<QByteArray>("channelBytes");
    // Counts are held to 0 to 511: 600 becomes 511 (4F FF) and -3 becomes 0 (4E 00). Channels 255
    // and 256 lie on either side of the step from 48 to 49.
    QTest::newRow("255") << 600 << hex("4fff") << 255u << hex("48ff07");
    QTest::newRow("256") << -3 << hex("4e00") << 256u << hex("490007");
    QTest::newRow("511") << 255 << hex("4eff") << 511u << hex("49ff07");
    // Channel 512 is past the universe: sendChannel() returns false and writes nothing, so only
    // the count is expected.
    QTest::newRow("512 sends nothing") << 256 << hex("4f00") << 512u << QByteArray();
}

void TestDmxUsbPro::legacyChannels()
{
    QFETCH(int, count);
    QFETCH(QByteArray, countBytes);
    QFETCH(uint, channel);
    QFETCH(QByteArray, channelBytes);
    auto log = std::make_shared<ScriptLog>();
    UsbdmxLegacy legacy(new ScriptedInterface(log), 0);
    QVERIFY(legacy.sendChannelCount(count));
    QCOMPARE(legacy.sendChannel(channel, 7), !channelBytes.isEmpty());
    QList<QByteArray> expected {countBytes};
    if (!channelBytes.isEmpty())
        expected << channelBytes;
    QCOMPARE(log->written().mid(0, expected.size()), expected);
    // The comparison before this covers just the expected writes. The size shows that nothing
    // followed them.
    QCOMPARE(log->written().size(), expected.size());
}

// The .moc include after this has to stay, because the Q_OBJECT class is defined in a .cpp file
// and its generated code is compiled in from there.
KM_TEST(TestDmxUsbPro, "tst_dmxusbpro")
#include "tst_dmxusbpro.moc"
