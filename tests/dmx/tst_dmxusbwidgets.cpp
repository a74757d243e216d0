/*
 * Runs the USB-DMX classes against made-up port lists and a call-recording serial interface, so no
 * adapter is needed. Port entries built by a helper go in through a replaceable port source; the
 * factory or the plugin scans them, and the tests compare the resulting widgets, line numbers,
 * texts and signals. Other tests build a single widget directly and look at its frame buffer or at
 * the serial calls it made. The tests share the settings store, the port source and a message
 * recorder. Setup empties the settings and makes a new recorder; teardown removes the port source
 * and fails the test if a message was logged that it had not allowed.
 */
#include "kmtest.h"
#include "adapterpeer.h"
#include "dmxusbfakes.h"
#include "strictmessages.h"

#include "dmx/dmxusboutput.h"
#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/enttecdmxusbopen.h"
#include "dmx/plugins/dmxusb/qtserialinterface.h"
#include "dmx/plugins/dmxusb/serialportwatch.h"
#include "dmx/plugins/dmxusb/stageprofi.h"
#include "dmx/plugins/dmxusb/vinceusbdmx512.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace km::test;

Q_DECLARE_METATYPE(QList<int>)

namespace {

// The default serial S1 is also the key under which the frequency and type tests store their map
// entries. A test that passes another serial therefore gets an adapter those entries do not touch.
SerialPortEntry fakePort(const QString &description, quint16 vendorId, quint16 productId,
                         const QString &serial = QStringLiteral("S1"))
{
    SerialPortEntry entry;
    // The path leads nowhere, so an attempt to open such a port fails. Tests whose adapters are
    // queried while they are being discovered have to allow the messages that follow from that.
    entry.path = QStringLiteral("/nonexistent/tty-") + serial;
    entry.vendorId = vendorId;
    entry.productId = productId;
    entry.serial = serial;
    entry.description = description;
    entry.manufacturer = QStringLiteral("Fakes");
    entry.hasModemLines = false;
    return entry;
}

// Settings are read when a widget is constructed, so this has to be called before the widget under
// test is made. The sync pushes the value to the file at once instead of leaving it for later.
void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

} // namespace

// The USB-DMX layer without a port: USB ids, enumeration, settings maps, the widget base's
// line bookkeeping, the factory's rules over fake ports, the plugin's lines and texts.
class TestDmxUsbWidgets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each test function, once
    // more for each data row. Rows of the same test therefore start without each other's settings
    // and messages.
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the test of the same name and calls it to fill the
    // table; it is not run as a test. Renaming one of the two without the other leaves the test
    // without its rows.
    void knownDevice_data();
    void knownDevice();
    void enumerationSkipsAndNumbers();
    void settingsMaps();
    void framePeriod_data();
    void framePeriod();
    void timerResolutionOutOfRange();
    void portIndex_data();
    void portIndex();
    void oneSerialOpenForTwoLines();
    void failedConfigurationClosesTheLine();
    void factoryRules_data();
    void factoryRules();
    void factoryNumbersLines();
    void pluginLinesAndTexts();
    void pluginRescanSignalsOnce();
    void hotPlug();
    void portWatchSeesAdaptersComeAndGo();
    void openChannelCount_data();
    void openChannelCount();
    void openWriteUniverse_data();
    void openWriteUniverse();
    void framedWriteUniverseBounded();
    void outputWithoutAdapters();

private:
    // Holds the settings file for the whole run and is deleted with the test object, so nothing
    // stays behind on the machine.
    QTemporaryDir config;
    // Exists only between init() and cleanup(); it is null outside a test, so code in
    // initTestCase() cannot use it.
    std::unique_ptr<StrictMessages> messages;
};

// The order matters: the folder is redirected, then the organization and application names are
// set, and only then is a settings object made, because its file name is built from all three.
void TestDmxUsbWidgets::initTestCase()
{
    QVERIFY(config.isValid());
    // Before the first settings object: Qt reads the folder once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_dmxusbwidgets"));
    // Stops the run if the redirection did not take effect. init() empties the store before each
    // test, and that must not reach a file outside the temporary folder.
    QVERIFY(QSettings().fileName().startsWith(config.path()));
}

void TestDmxUsbWidgets::init()
{
    // Type and frequency maps stored by an earlier test or row would otherwise change which widget
    // is made or how fast it sends.
    QSettings().clear();
    messages = std::make_unique<StrictMessages>();
}

// The check comes last because a failing QVERIFY2 returns from the function at once; placed
// earlier, it would skip the resets and let one failure spill into the next test.
void TestDmxUsbWidgets::cleanup()
{
    // Some tests install a lambda that refers to a list on their own stack. That list is gone by
    // now, so the source has to be replaced before anything scans again.
    QtSerialInterface::setPortSourceForTesting({});
    // The text is copied out first, since the next line destroys the recorder that holds it.
    const QString unexpected = messages->unexpected();
    messages.reset();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

// The ids are int columns because Qt Test requires the streamed type to match the column exactly
// and a hex literal such as 0x0403 is an int. The test narrows them to 16 bits.
void TestDmxUsbWidgets::knownDevice_data()
{
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("known");
    QTest::newRow("FTDI, product 0") << 0x0403 << 0x0000 << true;
    QTest::newRow("FTDI FT232R") << 0x0403 << 0x6001 << true;
    QTest::newRow("DMX4ALL") << 0x0403 << 0xC850 << true;
    QTest::newRow("NXP with an FTDI product: sets are tested apart") << 0x1FC9 << 0x6001 << true;
    QTest::newRow("Atmel") << 0x03EB << 0x2018 << true;
    QTest::newRow("Microchip") << 0x04D8 << 0xFA63 << true;
    // The product id is one that counts as known with another vendor, so this row shows that a
    // matching product is not enough by itself. The last row does the same for 0x0094.
    QTest::newRow("built-in port without USB ids") << 0x0000 << 0x6001 << false;
    QTest::newRow("unknown product") << 0x0403 << 0x1234 << false;
    QTest::newRow("unknown vendor") << 0x10C4 << 0x0094 << false;
}

void TestDmxUsbWidgets::knownDevice()
{
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(bool, known);
    QCOMPARE(DMXInterface::isKnownDevice(quint16(vendorId), quint16(productId)), known);
}

// Five ports go in and three interfaces come out: the entry without ids and the one with product
// 0x9999 are dropped. The two Twin entries are identical in every field and both are kept, so a
// scan does not merge duplicates within its own list.
void TestDmxUsbWidgets::enumerationSkipsAndNumbers()
{
    PortListScope ports({fakePort(QStringLiteral("Serial"), 0x0000, 0x0000, QStringLiteral("A")),
                         fakePort(QStringLiteral("Twin"), 0x0403, 0x6001, QStringLiteral("T")),
                         fakePort(QStringLiteral("Other"), 0x0403, 0x9999, QStringLiteral("B")),
                         fakePort(QStringLiteral("Twin"), 0x0403, 0x6001, QStringLiteral("T")),
                         fakePort(QStringLiteral("Mixed"), 0x1FC9, 0x6001, QStringLiteral("C"))});
    QList<DMXInterface *> found = QtSerialInterface::interfaces({});
    QCOMPARE(found.size(), 3);
    QStringList names;
    QList<quint32> ids;
    for (DMXInterface *iface : found) {
        names << iface->name();
        ids << iface->id();
        QCOMPARE(iface->type(), 2);
        QCOMPARE(iface->typeName(), QStringLiteral("QtSerialPort"));
    }
    QCOMPARE(names, (QStringList {"Twin", "Twin", "Mixed"}));
    // Ids count the interfaces kept, not the ports looked at: Mixed is the fifth port but gets id
    // 2.
    QCOMPARE(ids, (QList<quint32> {0, 1, 2}));

    // Ports that an already discovered interface matches are left out.
    QList<DMXInterface *> again = QtSerialInterface::interfaces({found.at(0)});
    // Only the first Twin was passed in, yet both are left out, because the second matches it just
    // as well. Mixed is then the only one left and numbering starts again at 0.
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.at(0)->name(), QStringLiteral("Mixed"));
    QCOMPARE(again.at(0)->id(), 0U);
    // The caller deletes the interfaces a scan returns; each scan makes its own objects, so both
    // lists have to be deleted.
    qDeleteAll(again);
    qDeleteAll(found);
}

void TestDmxUsbWidgets::settingsMaps()
{
    QVERIFY(DMXInterface::typeMap().isEmpty());
    QVERIFY(DMXInterface::frequencyMap().isEmpty());
    const QVariantMap types {{QStringLiteral("A1"), 5}, {QString(), 6}};
    DMXInterface::storeTypeMap(types);
    DMXInterface::storeFrequencyMap({{QStringLiteral("A1"), 25}});
    QCOMPARE(DMXInterface::typeMap(), types);
    QCOMPARE(DMXInterface::frequencyMap().value(QStringLiteral("A1")).toInt(), 25);
    // The stored maps must have reached the disk, and the next check makes sure the file is the
    // one in the temporary folder.
    QVERIFY(QFile::exists(QSettings().fileName()));
    QVERIFY(QSettings().fileName().startsWith(config.path()));
    // A value that is not a map reads as none.
    setSetting(QStringLiteral("ldxftdi/typemap"), QStringLiteral("five"));
    // The map held two entries just before, so an empty result also proves that the key
    // overwritten here is the one typeMap() reads.
    QVERIFY(DMXInterface::typeMap().isEmpty());
}

// The period is 1000 / frequency rounded to a whole millisecond, given in microseconds. 44 Hz is
// 22.7 ms and becomes 23000; 30 Hz is 33.3 ms and becomes 33000.
void TestDmxUsbWidgets::framePeriod_data()
{
    QTest::addColumn<QVariant>("mapValue"); // invalid: no entry
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("periodUs");
    QTest::addColumn<bool>("unusable");
    QTest::newRow("no entry: the driver's 44 Hz") << QVariant() << 44 << 23000 << false;
    QTest::newRow("30 Hz") << QVariant(30) << 30 << 33000 << false;
    QTest::newRow("40 Hz") << QVariant(40) << 40 << 25000 << false;
    QTest::newRow("25 Hz") << QVariant(25) << 25 << 40000 << false;
    QTest::newRow("as text") << QVariant(QStringLiteral("30")) << 30 << 33000 << false;
    // 1000 / 2000 is 0.5 ms, which rounds up to 1 ms. Anything faster would round to 0.
    QTest::newRow("fastest with a whole millisecond") << QVariant(2000) << 2000 << 1000 << false;
    QTest::newRow("zero keeps the default") << QVariant(0) << 44 << 23000 << true;
    QTest::newRow("negative keeps the default") << QVariant(-5) << 44 << 23000 << true;
    // 1000 / 1000000 is 0.001 ms and rounds to 0. A period of zero cannot pace anything, so the
    // value is refused like a zero or negative frequency.
    QTest::newRow("huge keeps the default") << QVariant(1000000) << 44 << 23000 << true;
    QTest::newRow("not a number keeps the default") << QVariant(QStringLiteral("fast")) << 44 << 23000 << true;
}

void TestDmxUsbWidgets::framePeriod()
{
    QFETCH(QVariant, mapValue);
    QFETCH(int, frequency);
    QFETCH(int, periodUs);
    QFETCH(bool, unusable);
    // The second entry, 10 Hz for another serial, must not be picked up; it would show as a period
    // of 100000. The map is stored before the widget exists because the rate is looked up during
    // construction.
    if (mapValue.isValid())
        DMXInterface::storeFrequencyMap({{QStringLiteral("S1"), mapValue}, {QStringLiteral("other"), 10}});
    // Allowed only in the rows that expect it. In the others the same warning would fail the test
    // in cleanup().
    if (unusable)
        messages->allow(QStringLiteral("is unusable; using 44 Hz"));
    PlainWidget widget(new CountingInterface, 0);
    QCOMPARE(widget.outputFrequency(), frequency);
    QCOMPARE(widget.framePeriodUs(), periodUs);
    // Compares in both directions: an unusable entry must be warned about, and a usable or absent
    // one must not.
    QCOMPARE(messages->warned(QStringLiteral("unusable")), unusable);
    // Setting a rate by hand follows the same rule.
    widget.setOutputFrequency(0);
    // A refused 0 leaves the rate in force and does not go back to the default: in the 30 Hz row
    // the period stays 33000 rather than becoming 23000.
    QCOMPARE(widget.framePeriodUs(), periodUs);
    widget.setOutputFrequency(30);
    QCOMPARE(widget.framePeriodUs(), 33000);
}

// The setting is read anew by each widget, so the second one, made after the value is changed to
// 1, logs 1 ms although the first was given 0.
void TestDmxUsbWidgets::timerResolutionOutOfRange()
{
    setSetting(QStringLiteral("dmxusb/windowstimerresolution"), 0);
    messages->allow(QStringLiteral("Period of 0 ms out of range"));
    {
        // The inner scope destroys the widget before the checks below, so the message about ending
        // the timer period has already been logged when it is looked for.
        PlainWidget widget(new CountingInterface, 0);
    }
    QVERIFY(messages->warned(QStringLiteral("Period of 0 ms out of range")));
    QVERIFY(messages->logged(QStringLiteral("timeEndPeriod() of 0 ms")));
    setSetting(QStringLiteral("dmxusb/windowstimerresolution"), 1);
    PlainWidget widget(new CountingInterface, 0);
    QVERIFY(messages->logged(QStringLiteral("timeBeginPeriod() of 1 ms")));
}

// Direction is a single bit, 8 for outputs and 4 for inputs, tested against each port's flags. 13
// is 8+4+1 and has both, 9 is 8+1, 6 is 4+2, 10 is 8+2. The outputs are therefore ports 0, 1 and
// 3, and the inputs ports 0 and 2.
void TestDmxUsbWidgets::portIndex_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("index");
    // Ports 13, 9, 6, 10 with output base 3 and input base 1.
    QTest::newRow("first output") << 3 << 8 << 0;
    QTest::newRow("second output") << 4 << 8 << 1;
    QTest::newRow("third output skips the MIDI input") << 5 << 8 << 3;
    QTest::newRow("past the outputs") << 6 << 8 << -1;
    QTest::newRow("below the output base") << 2 << 8 << -1;
    QTest::newRow("first input") << 1 << 4 << 0;
    QTest::newRow("second input") << 2 << 4 << 2;
    QTest::newRow("below the input base") << 0 << 4 << -1;
}

void TestDmxUsbWidgets::portIndex()
{
    QFETCH(int, line);
    QFETCH(int, direction);
    QFETCH(int, index);
    PlainWidget widget(new CountingInterface, 3);
    widget.setPortFlags({13, 9, 6, 10});
    widget.setInputBase(1);
    QCOMPARE(widget.portIndex(quint32(line), direction), index);
    // Port 0 carries both direction bits and is counted twice, which is why four ports give three
    // outputs and two inputs.
    QCOMPARE(widget.outputCount(), 3);
    QCOMPARE(widget.inputCount(), 2);
}

// Several lines share one serial port: the first open configures it, further opens only add to the
// count, and the port is closed when the last line goes.
void TestDmxUsbWidgets::oneSerialOpenForTwoLines()
{
    auto *iface = new CountingInterface;
    PlainWidget widget(iface, 0);
    widget.setPortFlags({9, 9});
    QVERIFY(widget.open(0, false));
    // The whole list is compared, so both the set of calls and their order are fixed. A step added
    // to the opening sequence has to be added here and in the failure test below.
    QCOMPARE(iface->calls, (QStringList {"open", "reset", "lineProperties", "flowControl", "baudRate", "purge"}));
    // Emptied so that the next comparisons see only what the later calls cause.
    iface->calls.clear();
    QVERIFY(widget.open(1, false));
    QVERIFY(iface->calls.isEmpty());
    QCOMPARE(widget.openPortCount(), 2);
    QVERIFY(widget.close(0, false));
    // One line is still in use, so closing the other must not take the port away from it.
    QVERIFY(widget.isOpen());
    QVERIFY(!messages->logged(QStringLiteral("Close FTDI too")));
    QVERIFY(widget.close(1, false));
    QVERIFY(!widget.isOpen());
    QCOMPARE(iface->calls, (QStringList {"close"}));
    QVERIFY(messages->logged(QStringLiteral("All inputs/outputs have been closed. Close FTDI too.")));

    // A line this widget does not have.
    messages->allow(QStringLiteral("Trying to open an out of bounds line!"));
    QVERIFY(!widget.open(2, false));
    // Closing a line that does not exist has to be refused too; lowering the count for it would
    // take it below zero.
    QVERIFY(!widget.close(2, false));
    QCOMPARE(widget.openPortCount(), 0);
}

// The port is already open when the baud rate is refused, so it has to be closed again and the
// line taken back out of the count. The purge that would come next is never reached.
void TestDmxUsbWidgets::failedConfigurationClosesTheLine()
{
    auto *iface = new CountingInterface;
    iface->failAt = QStringLiteral("baudRate");
    PlainWidget widget(iface, 0);
    QVERIFY(!widget.open(0, false));
    QCOMPARE(iface->calls,
             (QStringList {"open", "reset", "lineProperties", "flowControl", "baudRate", "close"}));
    QCOMPARE(widget.openPortCount(), 0);
    QVERIFY(!widget.isOpen());
}

// An invalid forced value means that no type is stored for the adapter. The rows settle which rule
// wins: a stored type beats both name and ids, and a matching name beats the ids.
void TestDmxUsbWidgets::factoryRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QVariant>("forced");
    QTest::addColumn<int>("type"); // -1: no widget
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("inputs");
    const QVariant none;
    QTest::newRow("plain FTDI chip") << "FT232R USB UART" << 0x0403 << 0x6001 << none << 1 << 1 << 0;
    // The single word is not enough to be taken for a Pro; this adapter is treated like the plain
    // chip above.
    QTest::newRow("only the word pro") << "Pro cable" << 0x0403 << 0x6001 << none << 1 << 1 << 0;
    QTest::newRow("DMX4ALL ids") << "DMX-USB" << 0x0403 << 0xC850 << none << 5 << 1 << 0;
    QTest::newRow("Vince by name") << "USB-DMX512 CONVERTER" << 0x0403 << 0x6001 << none << 6 << 1 << 0;
    QTest::newRow("Vince, lower case") << "usb-dmx512 converter" << 0x0403 << 0x6001 << none << 6 << 1 << 0;
    QTest::newRow("Vince name wins over DMX4ALL ids") << "USB-DMX512 Converter" << 0x0403 << 0xC850 << none << 6 << 1
                                                      << 0;
    // No adapter answers here: a Pro by name is a plain Pro; DMXKing ids without an answer, nothing.
    QTest::newRow("a Pro") << "DMX USB PRO" << 0x0403 << 0x6001 << none << 0 << 1 << 1;
    QTest::newRow("a Pro in lower case") << "dmx usb pro" << 0x0403 << 0x6001 << none << 0 << 1 << 1;
    QTest::newRow("Pro MK2") << "DMX USB PRO MK2" << 0x0403 << 0x6001 << none << 3 << 3 << 2;
    QTest::newRow("Pro mk2, mixed case") << "dmx usb Pro Mk2" << 0x0403 << 0x6001 << none << 3 << 3 << 2;
    QTest::newRow("MK2 name wins over DMXKing ids") << "PRO MK2" << 0x1FC9 << 0x0094 << none << 3 << 3 << 2;
    QTest::newRow("ultraDMX") << "ultraDMX Micro" << 0x0403 << 0x6001 << none << 0 << 1 << 1;
    QTest::newRow("DMXIS") << "DMXIS" << 0x0403 << 0x6001 << none << 0 << 1 << 0;
    QTest::newRow("DMXKing ids, no answer") << "Widget" << 0x1FC9 << 0x0094 << none << -1 << 0 << 0;
    QTest::newRow("forced 0") << "FT232R" << 0x0403 << 0x6001 << QVariant(0) << 0 << 1 << 1;
    QTest::newRow("forced 1 over DMX4ALL ids") << "DMX-USB" << 0x0403 << 0xC850 << QVariant(1) << 1 << 1 << 0;
    QTest::newRow("forced receiver over a Pro name") << "DMX USB PRO" << 0x0403 << 0x6001 << QVariant(2) << 2 << 0 << 1;
    // The type follows the name: the MK2's ports on a port not named so.
    QTest::newRow("forced 3: MK2 ports") << "FT232R" << 0x0403 << 0x6001 << QVariant(3) << 0 << 3 << 2;
    QTest::newRow("forced 4: ultraDMX Pro") << "FT232R" << 0x0403 << 0x6001 << QVariant(4) << 4 << 2 << 1;
    QTest::newRow("forced 5 over a Pro name") << "DMX USB PRO" << 0x0403 << 0x6001 << QVariant(5) << 5 << 1 << 0;
    QTest::newRow("forced 6") << "FT232R" << 0x0403 << 0x6001 << QVariant(6) << 6 << 1 << 0;
    QTest::newRow("forced 7: a plain Pro") << "FT232R" << 0x0403 << 0x6001 << QVariant(7) << 0 << 1 << 1;
    QTest::newRow("forced 8: legacy") << "FT232R" << 0x0403 << 0x6001 << QVariant(8) << 8 << 1 << 0;
    // Stored numbers without a meaning of their own, here 42 and below -1, do not fail. They give
    // the same widget as 7: type 0 with one output and one input.
    QTest::newRow("forced 42: a plain Pro") << "FT232R" << 0x0403 << 0x6001 << QVariant(42) << 0 << 1 << 1;
    QTest::newRow("forced -1: a plain Pro") << "FT232R" << 0x0403 << 0x6001 << QVariant(-1) << 0 << 1 << 1;
}

void TestDmxUsbWidgets::factoryRules()
{
    QFETCH(QString, name);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QVariant, forced);
    QFETCH(int, type);
    QFETCH(int, outputs);
    QFETCH(int, inputs);
    // The fake ports do not open: the Pro's serial request cannot go out.
    messages->allow(QStringLiteral("cannot open serial driver"));
    messages->allow(QStringLiteral("will not accept serial request"));
    // Has to come before the scan, since the factory consults the stored types while it builds the
    // widgets. The key is the default serial of fakePort().
    if (forced.isValid())
        DMXInterface::storeTypeMap({{QStringLiteral("S1"), forced}});
    PortListScope ports({fakePort(name, quint16(vendorId), quint16(productId))});
    const QList<DMXUSBWidget *> widgets = DMXUSBWidget::widgets();
    // QCOMPARE returns on a mismatch, so first() below is never reached with an empty list. Rows
    // of type -1 end here, and their line counts are not looked at.
    QCOMPARE(widgets.size(), type < 0 ? 0 : 1);
    if (type >= 0) {
        QCOMPARE(widgets.first()->type(), type);
        QCOMPARE(widgets.first()->outputCount(), outputs);
        QCOMPARE(widgets.first()->inputCount(), inputs);
    }
    // The widgets belong to the caller.
    qDeleteAll(widgets);
}

// Outputs and inputs are numbered separately across all adapters, in the order of the ports. Each
// widget starts where the previous ones stopped, so adding an adapter in the middle shifts the
// lines of those after it.
void TestDmxUsbWidgets::factoryNumbersLines()
{
    messages->allow(QStringLiteral("cannot open serial driver"));
    messages->allow(QStringLiteral("will not accept serial request"));
    PortListScope ports({fakePort(QStringLiteral("Open A"), 0x0403, 0x6001, QStringLiteral("A")),
                         fakePort(QStringLiteral("DMX USB PRO MK2"), 0x0403, 0x6001, QStringLiteral("M")),
                         fakePort(QStringLiteral("Open B"), 0x0403, 0x6001, QStringLiteral("B")),
                         fakePort(QStringLiteral("DMX USB PRO"), 0x0403, 0x6001, QStringLiteral("P")),
                         fakePort(QStringLiteral("DMX-USB"), 0x0403, 0xC850, QStringLiteral("D"))});
    const QList<DMXUSBWidget *> widgets = DMXUSBWidget::widgets();
    QCOMPARE(widgets.size(), 5);
    QList<quint32> outputBases, inputBases;
    for (DMXUSBWidget *widget : widgets) {
        outputBases << widget->outputBase();
        inputBases << widget->inputBase();
    }
    // The MK2 takes outputs 1-3 and inputs 0-1; the Pro output 5 and input 2.
    QCOMPARE(outputBases, (QList<quint32> {0, 1, 4, 5, 6}));
    // Widgets without inputs report base 0, which is also the first real input line. The base
    // alone does not tell whether a widget has inputs; inputCount() does.
    QCOMPARE(inputBases, (QList<quint32> {0, 0, 0, 2, 0}));
    QCOMPARE(widgets.at(1)->portIndex(2, 8), 1);
    QCOMPARE(widgets.at(1)->portIndex(3, 8), 3);
    QCOMPARE(widgets.at(1)->portIndex(1, 4), 2);
    QCOMPARE(widgets.at(2)->portIndex(4, 8), 0);
    QCOMPARE(widgets.at(2)->portIndex(0, 8), -1);
    qDeleteAll(widgets);
}

// The texts are compared in full, so a change of wording, spacing or markup in the plugin has to
// be repeated here.
void TestDmxUsbWidgets::pluginLinesAndTexts()
{
    {
        PortListScope ports({});
        DMXUSB plugin;
        plugin.init();
        QVERIFY(plugin.outputs().isEmpty());
        QCOMPARE(plugin.outputInfo(LDXIOPlugin::NoLine),
                 QStringLiteral("<BR><B>No output support available.</B><P>Make sure that you have your hardware "
                                "firmly plugged in. NOTE: FTDI VCP interface is not supported by this "
                                "plugin.</P></BODY></HTML>"));
        QCOMPARE(plugin.inputInfo(LDXIOPlugin::NoLine),
                 QStringLiteral("<BR><B>No input support available.</B></BODY></HTML>"));
    }
    PortListScope ports({fakePort(QStringLiteral("Open A"), 0x0403, 0x6001, QStringLiteral("A1")),
                         fakePort(QStringLiteral("DMX-USB"), 0x0403, 0xC850, QStringLiteral("D1")),
                         fakePort(QStringLiteral("USB-DMX512 CONVERTER"), 0x0403, 0x6001, QStringLiteral("V1"))});
    DMXUSB plugin;
    QCOMPARE(plugin.name(), QStringLiteral("DMX USB"));
    QCOMPARE(plugin.capabilities(), 19);
    QVERIFY(plugin.outputs().isEmpty()); // nothing before init
    plugin.init();
    // The second adapter's line has no serial number although its port has one. The number still
    // appears in its info text below.
    QCOMPARE(plugin.outputs(),
             (QStringList {"Open A (S/N: A1)", "DMX-USB", "USB-DMX512 CONVERTER (S/N: V1)"}));
    QVERIFY(plugin.inputs().isEmpty());
    // With outputs present, asking about no line gives just the closing tags; the help about
    // plugging in hardware is for an empty list only.
    QCOMPARE(plugin.outputInfo(LDXIOPlugin::NoLine), QStringLiteral("</BODY></HTML>"));
    QCOMPARE(plugin.outputInfo(3), QStringLiteral("</BODY></HTML>"));
    QCOMPARE(plugin.outputInfo(0),
             QStringLiteral("<H3>Open A (S/N: A1)</H3><P>Device is operating correctly.<BR>Driver in use: "
                            "QtSerialPort</P><P><B>Protocol:</B> Open DMX USB<BR><B>Manufacturer:</B> Fakes<BR>"
                            "<B>DMX Channels:</B> 512<BR><B>DMX Frame Frequency:</B> 30Hz<BR><B>System Timer "
                            "Accuracy:</B> Patch this widget to a universe to find out.</P></BODY></HTML>"));
    QCOMPARE(plugin.outputInfo(1),
             QStringLiteral("<H3>DMX-USB</H3><P>Device is operating correctly.<BR>Driver in use: QtSerialPort</P>"
                            "<P><B>Protocol:</B> DMX4ALL DMX-USB (Output)<BR><B>Manufacturer:</B> Fakes<BR>"
                            "<B>Serial number:</B> D1</P></BODY></HTML>"));
    QCOMPARE(plugin.outputInfo(2),
             QStringLiteral("<H3>USB-DMX512 CONVERTER (S/N: V1)</H3><P>Device is operating correctly.<BR>Driver in "
                            "use: QtSerialPort</P><P><B>Protocol:</B> Vince USB-DMX512 (Output)<BR><B>Serial "
                            "number:</B> V1</P></BODY></HTML>"));
    QVERIFY(plugin.pluginInfo().startsWith(
        QStringLiteral("<HTML><HEAD><TITLE>DMX USB</TITLE></HEAD><BODY><P><H3>DMX USB</H3>This plugin provides DMX "
                       "output support for ")));
    QVERIFY(plugin.pluginInfo().endsWith(QStringLiteral("and compatible devices.</P>")));

    // Lines past the end: refused, nothing recorded, no widget asked.
    QVERIFY(!plugin.openOutput(5, 0));
    // openOutput() must refuse the line before it stores anything for it, or parameters would be
    // left behind for a line that does not exist.
    QVERIFY(plugin.parameters(0, 5, LDXIOPlugin::Output).isEmpty());
    plugin.closeOutput(5, 0);
    plugin.writeUniverse(0, 5, QByteArray(512, '\1'), true);
    QVERIFY(!plugin.openInput(0, 0));
    QVERIFY(!plugin.sendRDMCommand(0, 0, 0x10, {}));
}

// The signal follows a change in the number of lines, not in the adapters behind them. From none
// to one signals; a repeated scan and a one-for-one swap do not.
void TestDmxUsbWidgets::pluginRescanSignalsOnce()
{
    QList<SerialPortEntry> list {fakePort(QStringLiteral("Open A"), 0x0403, 0x6001, QStringLiteral("A"))};
    // The list is captured by reference, so assigning to it later changes what the next scan
    // finds.
    QtSerialInterface::setPortSourceForTesting([&list] { return list; });
    DMXUSB plugin;
    QSignalSpy changed(&plugin, &LDXIOPlugin::configurationChanged);
    plugin.init();
    plugin.init();
    QCOMPARE(changed.size(), 1);
    // Another adapter with as many lines: new names, no signal.
    list = {fakePort(QStringLiteral("DMX-USB"), 0x0403, 0xC850, QStringLiteral("D"))};
    plugin.init();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(plugin.outputs(), QStringList {"DMX-USB"});
}

void TestDmxUsbWidgets::hotPlug()
{
    QList<SerialPortEntry> list;
    QtSerialInterface::setPortSourceForTesting([&list] { return list; });
    DMXUSB plugin;
    plugin.init();
    list = {fakePort(QStringLiteral("Open A"), 0x0403, 0x6001, QStringLiteral("A"))};
    // The adapter is already in the port list, so the empty result shows that the ids given are
    // checked first and an unknown vendor causes no rescan.
    plugin.slotDeviceAdded(0x1234, 0x6001);
    QVERIFY(plugin.outputs().isEmpty());
    QVERIFY(messages->logged(QStringLiteral("Invalid DMX USB device, nothing to do")));
    plugin.slotDeviceAdded(0x0403, 0x6001);
    QCOMPARE(plugin.outputs().size(), 1);
    list.clear();
    // Removal rescans as well. The ids only decide whether to look; which lines remain comes from
    // the port list, which is empty by now.
    plugin.slotDeviceRemoved(0x0403, 0x6001);
    QVERIFY(plugin.outputs().isEmpty());
}

// The folder decides what is present: the port source lists both ports throughout, whether or not
// their links exist, and serves to give a device name its ids.
void TestDmxUsbWidgets::portWatchSeesAdaptersComeAndGo()
{
    // Device nodes stand in as links to files, as a pseudo-terminal's link points at its node.
    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    const QString node = devices.filePath(QStringLiteral("ttyUSB0"));
    const QString first = devices.filePath(QStringLiteral("node-a"));
    const QString second = devices.filePath(QStringLiteral("node-b"));
    for (const QString &target : {first, second}) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SerialPortEntry adapter = fakePort(QStringLiteral("Open A"), 0x0403, 0x6001, QStringLiteral("A"));
    adapter.path = node;
    SerialPortEntry other = fakePort(QStringLiteral("Not DMX"), 0x1234, 0x5678, QStringLiteral("B"));
    other.path = devices.filePath(QStringLiteral("ttyS0"));
    QtSerialInterface::setPortSourceForTesting([adapter, other] { return QList<SerialPortEntry> {adapter, other}; });
    // The watch takes the folder when it is constructed, so the override can be dropped again
    // right after and does not reach later watches.
    SerialPortWatch::setFolderForTesting(devices.path());
    SerialPortWatch watch;
    SerialPortWatch::setFolderForTesting({});
    QVERIFY(watch.isWatching());
    QSignalSpy added(&watch, &SerialPortWatch::deviceAdded);
    QSignalSpy removed(&watch, &SerialPortWatch::deviceRemoved);
    const QList<QVariant> ids {0x0403u, 0x6001u};

    QVERIFY(QFile::link(first, node));
    QVERIFY(QFile::link(first, other.path)); // a port of no DMX adapter: not said
    QTRY_COMPARE(added.size(), 1);
    QCOMPARE(added.at(0), ids);
    // Re-plugged faster than the watch looks: the node behind the name is another.
    QVERIFY(QFile::remove(node));
    // The name exists before and after, so comparing names alone would miss the swap. It has to be
    // reported as one removal followed by one arrival.
    QVERIFY(QFile::link(second, node));
    QTRY_COMPARE(removed.size(), 1);
    QTRY_COMPARE(added.size(), 2);
    QCOMPARE(removed.at(0), ids);
    // The system gives the node its owner and permissions a moment after making it: said as
    // come again (a line that could not open it tries once more), not as gone.
    QTest::qWait(700);
    // The permissions are set on the file the link points to. The node stays the same one, so only
    // an arrival may be added while the removals stay at 1.
    QVERIFY(QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
    QTRY_COMPARE(added.size(), 3);
    QCOMPARE(removed.size(), 1);
    QVERIFY(QFile::remove(node));
    QTRY_COMPARE(removed.size(), 2);
    // The second look, a little later, finds nothing new to say.
    QTest::qWait(700);
    // The three arrivals are the first link, the swap and the change of permissions; the two
    // removals are the swap and the final unlinking.
    QCOMPARE(added.size(), 3);
    QCOMPARE(removed.size(), 2);
}

// A frame is one start code byte plus the channels, so 24 channels make 25 bytes. Values outside 1
// to 512 fall back to 512 channels: for a setting of 513 the result is 513 bytes, not 514.
void TestDmxUsbWidgets::openChannelCount_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("frameBytes");
    QTest::newRow("absent") << QVariant() << 513;
    QTest::newRow("24") << QVariant(24) << 25;
    QTest::newRow("1") << QVariant(1) << 2;
    QTest::newRow("0") << QVariant(0) << 513;
    QTest::newRow("513") << QVariant(513) << 513;
    QTest::newRow("negative") << QVariant(-3) << 513;
    QTest::newRow("not a number") << QVariant(QStringLiteral("many")) << 513;
}

void TestDmxUsbWidgets::openChannelCount()
{
    QFETCH(QVariant, setting);
    QFETCH(int, frameBytes);
    if (setting.isValid())
        setSetting(QStringLiteral("enttecdmxusbopen/channels"), setting);
    EnttecDMXUSBOpen widget(new CountingInterface, 0);
    // The buffer has its full size, all zero, as soon as the widget exists, before any universe
    // has been written.
    QCOMPARE(widget.frameForTesting(), QByteArray(frameBytes, '\0'));
}

void TestDmxUsbWidgets::openWriteUniverse_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QByteArray>("frame");
    // Channel values start at 1 and wrap to 0 after 255. Neighbouring values differ, so a frame
    // shifted by one byte would not compare equal.
    QByteArray counting(512, '\0');
    for (int i = 0; i < 512; ++i)
        counting[i] = char(i + 1);
    QTest::newRow("a universe on 24 channels") << 24 << counting << true << QByteArray(1, '\0') + counting.left(24);
    // Data shorter than the channel count sets only what it covers: 1 start byte, 10 written
    // channels and 14 untouched ones make 25.
    QTest::newRow("ten bytes change ten channels")
        << 24 << QByteArray(10, '\7') << true << QByteArray(1, '\0') + QByteArray(10, '\7') + QByteArray(14, '\0');
    // With the changed flag false the data is ignored even though it differs from the buffer,
    // which keeps its zeros.
    QTest::newRow("unchanged, even the first time") << 24 << counting << false << QByteArray(25, '\0');
    QTest::newRow("start code stays 0") << 512 << QByteArray(512, '\xFF') << true
                                        << QByteArray(1, '\0') + QByteArray(512, '\xFF');
}

void TestDmxUsbWidgets::openWriteUniverse()
{
    QFETCH(int, channels);
    QFETCH(QByteArray, data);
    QFETCH(bool, changed);
    QFETCH(QByteArray, frame);
    setSetting(QStringLiteral("enttecdmxusbopen/channels"), channels);
    EnttecDMXUSBOpen widget(new CountingInterface, 0);
    // Returns true in the unchanged row as well; skipping a copy is not a failure.
    QVERIFY(widget.writeUniverse(0, 0, data, changed));
    QCOMPARE(widget.frameForTesting(), frame);
}

void TestDmxUsbWidgets::framedWriteUniverseBounded()
{
    // Closed: refused, buffer untouched.
    auto *iface = new CountingInterface;
    Stageprofi widget(iface, 0);
    QVERIFY(!widget.writeUniverse(0, 0, QByteArray(512, '\1'), true));
    QVERIFY(widget.frameForTesting().isEmpty());
    // Sets the state in the fake directly, bypassing the widget's open(), so writing becomes
    // possible without the configuration calls.
    iface->opened = true;
    // A short first frame is padded; a later short frame overwrites only its own length; a
    // long frame gives its first 512 bytes and cannot run past the buffer.
    QVERIFY(widget.writeUniverse(0, 0, QByteArray(4, '\2'), false));
    // Unlike the open widget above, this one takes the first frame although the changed flag is
    // false, because its buffer is still empty.
    QCOMPARE(widget.frameForTesting(), QByteArray(4, '\2') + QByteArray(508, '\0'));
    QVERIFY(widget.writeUniverse(0, 0, QByteArray(2, '\3'), true));
    // The two new bytes replace the first two, bytes 3 and 4 keep the previous values, and the
    // total stays at 512.
    QCOMPARE(widget.frameForTesting(), QByteArray(2, '\3') + QByteArray(2, '\2') + QByteArray(508, '\0'));
    QVERIFY(widget.writeUniverse(0, 0, QByteArray(600, '\4'), true));
    QCOMPARE(widget.frameForTesting(), QByteArray(512, '\4'));
    iface->opened = false;

    // A message without data shows the frame around it: two 0f bytes, the command, a two-byte
    // length of zero and the end byte 04.
    QCOMPARE(VinceUSBDMX512::message(0x01, {}), QByteArray::fromHex("0f0f0100000" "4"));
    const QByteArray dmx = VinceUSBDMX512::message(0x11, QByteArray(2, '\0') + QByteArray(512, '\5'));
    // The payload is 2 + 512 = 514 bytes, which is 0x0202 in the length field. With 2 start bytes,
    // 1 command, 2 length and 1 end byte that makes 520.
    QCOMPARE(dmx.size(), 520);
    QCOMPARE(dmx.left(7), QByteArray::fromHex("0f0f1102020000"));
    QCOMPARE(dmx.right(1), QByteArray::fromHex("04"));
}

// Two ways for open() to fail, no adapter at all and a line number that is too high, each with its
// own text for the user.
void TestDmxUsbWidgets::outputWithoutAdapters()
{
    PortListScope none({});
    QVERIFY(km::DmxUsbOutput::lines().isEmpty());
    km::DmxUsbOutput output(-1);
    QString error;
    QVERIFY(!output.open({1}, &error));
    QCOMPARE(error,
             QStringLiteral("No USB DMX interface found. Plug the adapter into a USB port and start the player again."));
    // A failed open leaves no trace: no universe is assigned and there is no sending flag, so
    // callers must check that pointer for null.
    QCOMPARE(output.universe(), -1);
    QVERIFY(output.sendingFlag() == nullptr);
    output.write(1, QByteArray(512, '\1'), true); // closed: nothing happens

    PortListScope one({fakePort(QStringLiteral("Open A"), 0x0403, 0x6001, QStringLiteral("A"))});
    QCOMPARE(km::DmxUsbOutput::lines(), QStringList {"Open A (S/N: A)"});
    km::DmxUsbOutput third(3);
    QVERIFY(!third.open({1}, &error));
    // A single adapter gives the range 0-0, because the message names the first and last valid
    // line rather than a count.
    QCOMPARE(error, QStringLiteral("There is no USB DMX line 3. This machine has lines 0-0 (see --list)."));
}

// The class is declared in a source file, so its generated moc code has to be included at the end
// of the same file; without it the test would not link.
KM_TEST(TestDmxUsbWidgets, "tst_dmxusbwidgets")
#include "tst_dmxusbwidgets.moc"
