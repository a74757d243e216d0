/*
 * Tests ArtNetPlugin from listing its lines to dispatching datagrams, for the most part on
 * addresses the test chooses. FakePlugin overrides the interface scan and the pause, so a test
 * fills entries, calls init() to turn them into lines, opens inputs or outputs, and then looks at
 * the line's controller, the shared socket, the signals or the logged text. Some tests send real
 * datagrams over loopback; two need the port to themselves and are skipped when no separate
 * network could be entered. One test runs the real scan and compares it with what Qt reports.
 */
#include "kmtest.h"
#include "loopbacknet.h"
#include "messagelog.h"

#include "dmx/plugins/artnet/artnetcontroller.h"
#include "dmx/plugins/artnet/artnetplugin.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QTest>

using namespace km::test;

namespace {

// Broadcasts of the made-up lines go to loopback, so that opening them sends nothing out.
QNetworkAddressEntry entry(const char *ip, int prefix, const char *broadcast = "127.0.0.1")
{
    // The address comes first because the prefix length is read against the protocol of the
    // address already held.
    QNetworkAddressEntry made;
    made.setIp(QHostAddress(QLatin1String(ip)));
    made.setPrefixLength(prefix);
    made.setBroadcast(QHostAddress(QLatin1String(broadcast)));
    return made;
}

// A plugin over addresses the test chooses, whose pauses take no time.
class FakePlugin : public ArtNetPlugin {
public:
    QList<QNetworkAddressEntry> entries;
    int pauses = 0;
    mutable int scans = 0;
    // Appended to entries at the first pause, as an adapter that comes up late.
    QList<QNetworkAddressEntry> lateEntries;

protected:
    // Hands back the entries as they stand, duplicates and IPv6 included: sorting and filtering
    // are left to the plugin, since that is what the tests look at. A null controller means the
    // line is not open.
    QList<Line> scanInterfaces() const override
    {
        ++scans;
        QList<Line> found;
        for (const QNetworkAddressEntry &e : entries)
            found.append(Line {QNetworkInterface(), e, nullptr});
        return found;
    }
    void pause(int ms) override
    {
        // QCOMPARE returns from the function on a mismatch, so a pause of another length also goes
        // uncounted. lateEntries is cleared below so that later pauses do not add the same
        // addresses again.
        QCOMPARE(ms, 1000);
        ++pauses;
        entries += lateEntries;
        lateEntries.clear();
    }
};

// The native settings store, moved into a temporary folder for the life of the object.
class TemporarySettings {
public:
    TemporarySettings()
    {
        // The old names are saved before they are replaced, as the destructor puts them back. The
        // new names and the path together decide which store a default-constructed QSettings
        // opens, so the object has to exist before the plugin reads a setting.
        organisation = QCoreApplication::organizationName();
        application = QCoreApplication::applicationName();
        QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_artnetplugin"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }
    ~TemporarySettings()
    {
        QCoreApplication::setOrganizationName(organisation);
        QCoreApplication::setApplicationName(application);
    }
    void set(const QString &key, const QVariant &value)
    {
        QSettings settings;
        settings.setValue(key, value);
        settings.sync();
    }

private:
    QTemporaryDir dir;
    QString organisation;
    QString application;
};

QByteArray artDmx(int portAddress, const QByteArray &data)
{
    ArtNetPacketCodec codec;
    QByteArray packet;
    codec.buildDmx(packet, portAddress, data);
    return packet;
}

QStringList names(const QList<ArtNetPlugin::Line> &lines)
{
    QStringList made;
    for (const ArtNetPlugin::Line &line : lines)
        made.append(line.addressEntry.ip().toString());
    return made;
}

} // namespace

// Qt Test runs the functions in the order declared here, and each test makes a plugin of its own.
// parameters and checkLineWaits run once per row of the _data function that shares their name.
class TestArtNetPlugin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void identity();
    void linesInTextOrder();
    void rescanAddsAndKeepsControllers();
    void machineLines();
    void controllerAndSocketLifetime();
    void inputAndOutputShareALine();
    void refusesUniversesArtNetCannotCarry();
    void writesReachTheLine();
    void parameters_data();
    void parameters();
    void parameterWithoutController();
    void debugLinesFollowTheArtNetRules();
    void dispatchBySubnet();
    void readsABoundedBatchEachTurn();
    void infoTexts();
    void checkLineWaits_data();
    void checkLineWaits();
    void bindFailure();
    void rdmWithoutController();

private:
    bool ownNetwork = false;
};

void TestArtNetPlugin::initTestCase()
{
    QString why;
    ownNetwork = enterOwnNetwork(&why);
    if (!ownNetwork)
        qInfo("no network namespace (%s): using the machine's loopback", qPrintable(why));
}

void TestArtNetPlugin::identity()
{
    FakePlugin plugin;
    QCOMPARE(plugin.name(), QStringLiteral("ArtNet"));
    QCOMPARE(plugin.capabilities(), 27);
    QCOMPARE(plugin.pluginInfo(),
             QStringLiteral("<HTML><HEAD><TITLE>ArtNet</TITLE></HEAD><BODY><P><H3>ArtNet</H3>This plugin provides "
                            "DMX output for devices supporting the ArtNet communication protocol.</P>"));
}

void TestArtNetPlugin::linesInTextOrder()
{
    FakePlugin plugin;
    plugin.entries = {entry("192.168.1.9", 24), entry("10.0.0.7", 24), entry("::1", 128),
                      entry("192.168.1.10", 24), entry("127.0.0.1", 8), entry("fe80::1", 64)};
    plugin.init();
    const QStringList expected {"10.0.0.7", "127.0.0.1", "192.168.1.10", "192.168.1.9"};
    QCOMPARE(names(plugin.lineList()), expected);
    QCOMPARE(plugin.outputs(), expected);
    QCOMPARE(plugin.inputs(), expected);

    // The same address with another netmask is another line; an equal entry is not.
    plugin.entries += {entry("10.0.0.7", 16), entry("10.0.0.7", 24)};
    plugin.init();
    QCOMPARE(plugin.outputs(),
             QStringList({"10.0.0.7", "10.0.0.7", "127.0.0.1", "192.168.1.10", "192.168.1.9"}));
}

void TestArtNetPlugin::rescanAddsAndKeepsControllers()
{
    MessageLog quiet;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(plugin.openOutput(0, 3));
    ArtNetController *controller = plugin.lineList().at(0).controller;
    QVERIFY(controller);

    // Listing and the status texts read the lines found last; only init looks again.
    plugin.entries = {entry("10.0.0.7", 24)};
    QCOMPARE(plugin.outputs(), QStringList({"127.0.0.1"}));
    QCOMPARE(plugin.inputs(), QStringList({"127.0.0.1"}));
    QVERIFY(plugin.outputInfo(0).startsWith(QStringLiteral("<H3>Output 127.0.0.1</H3>")));
    QVERIFY(plugin.inputInfo(0).startsWith(QStringLiteral("<H3>Input 127.0.0.1</H3>")));
    QCOMPARE(plugin.scans, 1);

    // An address that sorts first moves the open line to 1; a vanished one stays listed.
    plugin.init();
    QCOMPARE(plugin.scans, 2);
    QCOMPARE(plugin.outputs(), QStringList({"10.0.0.7", "127.0.0.1"}));
    QCOMPARE(plugin.lineList().at(0).controller, nullptr);
    QCOMPARE(plugin.lineList().at(1).controller, controller);
    QCOMPARE(controller->universes(), QList<quint32>({3}));
}

// Builds the expected list straight from Qt: IPv4 addresses without repeats, sorted as text.
// Repeats are also taken out of the plugin's list, because one address with two netmasks makes two
// lines there.
void TestArtNetPlugin::machineLines()
{
    QStringList expected;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &e : entries) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !expected.contains(e.ip().toString()))
                expected.append(e.ip().toString());
        }
    }
    std::sort(expected.begin(), expected.end());

    ArtNetPlugin plugin;
    plugin.init();
    QStringList listed = plugin.outputs();
    listed.removeDuplicates();
    QCOMPARE(listed, expected);
    QVERIFY(listed.contains(QStringLiteral("127.0.0.1")));
}

// A line's controller exists from the first universe opened on it to the last one closed, and the
// socket from the first open line to the last. Mind the argument order: openOutput and closeOutput
// take the line and then the universe, while parameters takes the universe and then the line.
void TestArtNetPlugin::controllerAndSocketLifetime()
{
    MessageLog log;
    FakePlugin plugin;
    plugin.entries = {entry("10.0.0.7", 24), entry("127.0.0.1", 8), entry("192.168.1.10", 24)};
    plugin.init();

    QVERIFY(plugin.openOutput(1, 0));
    QVERIFY(log.debug.contains(QStringLiteral("[ArtNet] Open output on address : 127.0.0.1")));
    QVERIFY(plugin.openOutput(1, 1));
    ArtNetController *controller = plugin.lineList().at(1).controller;
    QVERIFY(controller);
    QCOMPARE(controller->parent(), &plugin);
    QCOMPARE(controller->universes(), QList<quint32>({0, 1}));
    QCOMPARE(plugin.parameters(0, 1, LDXIOPlugin::Output), QVariantMap());
    // Just a weak reference is kept, because a QSharedPointer held by the test would keep the
    // socket alive and the isNull() check after the last close would fail.
    QWeakPointer<QUdpSocket> socket = plugin.udpSocket().toWeakRef();
    QVERIFY(!socket.isNull());
    QCOMPARE(socket.toStrongRef()->state(), QAbstractSocket::BoundState);

    // A second line shares the socket.
    QVERIFY(plugin.openOutput(0, 4));
    QCOMPARE(plugin.udpSocket(), socket.toStrongRef());
    plugin.closeOutput(0, 4);
    QCOMPARE(plugin.lineList().at(0).controller, nullptr);

    plugin.closeOutput(1, 0);
    QCOMPARE(plugin.lineList().at(1).controller, controller);
    QCOMPARE(controller->universes(), QList<quint32>({1}));
    plugin.closeOutput(1, 1);
    QCOMPARE(plugin.lineList().at(1).controller, nullptr);
    // No event loop has run since the close, so the last reference to the socket must go during
    // closeOutput itself.
    QVERIFY(socket.isNull());

    QVERIFY(plugin.openOutput(1, 1));
    QVERIFY(plugin.lineList().at(1).controller);
    QCOMPARE(plugin.lineList().at(1).controller->universes(), QList<quint32>({1}));

    // Closing what is not open, or on lines that do not exist, changes nothing.
    plugin.closeOutput(1, 9);
    plugin.closeOutput(7, 1);
    plugin.closeOutput(0, 1);
    QCOMPARE(plugin.lineList().at(1).controller->universes(), QList<quint32>({1}));
}

// One controller serves both directions of a line. combinedType() is a bit mask over them, so
// closing the output clears one bit, and the controller lives on until the input is closed too.
void TestArtNetPlugin::inputAndOutputShareALine()
{
    MessageLog quiet;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(plugin.openInput(0, 2));
    // Has to be checked before openOutput, which logs this very text.
    QVERIFY(!quiet.debug.contains(QStringLiteral("[ArtNet] Open output on address : 127.0.0.1")));
    QVERIFY(plugin.openOutput(0, 2));
    ArtNetController *controller = plugin.lineList().at(0).controller;
    QCOMPARE(controller->combinedType(), ArtNetController::Input | ArtNetController::Output);
    plugin.closeOutput(0, 2);
    QCOMPARE(plugin.lineList().at(0).controller, controller);
    QCOMPARE(controller->combinedType(), int(ArtNetController::Input));
    plugin.closeInput(0, 2);
    QCOMPARE(plugin.lineList().at(0).controller, nullptr);
}

// A Port-Address has 15 bits, so 32767 (0x7FFF) is the highest that fits and 32768 the first to be
// refused. 65536 covers another slip: cut to 16 bits it would be 0 and look valid.
void TestArtNetPlugin::refusesUniversesArtNetCannotCarry()
{
    MessageLog log;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(plugin.openOutput(0, 32767));
    QVERIFY(!plugin.openOutput(0, 32768));
    QVERIFY(!plugin.openOutput(0, 65536));
    QVERIFY(!plugin.openInput(0, 65536));
    QCOMPARE(plugin.lineList().at(0).controller->universes(), QList<quint32>({32767}));
    QVERIFY(!log.warnings.filter(QStringLiteral("65536")).isEmpty());
}

void TestArtNetPlugin::writesReachTheLine()
{
    MessageLog quiet;
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress(QStringLiteral("127.0.0.2")), ArtNetPacketCodec::Port,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(plugin.openOutput(0, 6));
    plugin.setParameter(6, 0, LDXIOPlugin::Output, QStringLiteral("outputIP"), QStringLiteral("127.0.0.2"));

    const QByteArray frame(512, char(0x5a));
    plugin.writeUniverse(6, 0, frame, true);
    plugin.writeUniverse(6, 3, frame, true); // no such line: nothing
    QTRY_VERIFY(node.hasPendingDatagrams());
    const QNetworkDatagram got = node.receiveDatagram();
    int portAddress = -1;
    QByteArray data;
    QVERIFY(ArtNetPacketCodec::parseDmx(got.data(), portAddress, data));
    QCOMPARE(portAddress, 6);
    QCOMPARE(data, frame);
    QTest::qWait(50);
    QVERIFY(!node.hasPendingDatagrams());
}

void TestArtNetPlugin::parameters_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("warning");

    const int out = LDXIOPlugin::Output;
    const int in = LDXIOPlugin::Input;
    const QString badOut = QStringLiteral("is not a valid ArtNet output parameter");
    const QString badIn = QStringLiteral("is not a valid ArtNet input parameter");
    QTest::newRow("outputIP at the broadcast address") << out << "outputIP" << QVariant("127.0.0.1") << false << "";
    QTest::newRow("outputIP unicast") << out << "outputIP" << QVariant("127.0.0.2") << true << "";
    QTest::newRow("outputIP empty") << out << "outputIP" << QVariant("") << false << "";
    QTest::newRow("outputUni own number") << out << "outputUni" << QVariant(5) << false << "";
    QTest::newRow("outputUni moved") << out << "outputUni" << QVariant(9) << true << "";
    QTest::newRow("transmitMode Partial") << out << "transmitMode" << QVariant("Partial") << true << "";
    QTest::newRow("transmitMode Full") << out << "transmitMode" << QVariant("Full") << true << "";
    QTest::newRow("transmitMode Standard") << out << "transmitMode" << QVariant("Standard") << false << "";
    QTest::newRow("UniverseChannels") << out << "UniverseChannels" << QVariant(512) << true << "";
    QTest::newRow("unknown output name") << out << "outputip" << QVariant("127.0.0.2") << false << badOut;
    QTest::newRow("inputUni own number") << in << "inputUni" << QVariant(5) << false << "";
    QTest::newRow("inputUni moved") << in << "inputUni" << QVariant(8) << true << "";
    QTest::newRow("outputIP as input") << in << "outputIP" << QVariant("127.0.0.2") << false << badIn;
}

void TestArtNetPlugin::parameters()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(bool, stored);
    QFETCH(QString, warning);

    MessageLog log;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(plugin.openOutput(0, 5));
    QVERIFY(plugin.openInput(0, 5));
    const auto capability = LDXIOPlugin::Capability(type);

    // A value stored before is removed again by a default one.
    if (!stored && warning.isEmpty()) {
        // Without this first value the row would pass even if the later call did nothing, as the
        // name would be missing from the map either way.
        const QVariant other = name == QLatin1String("outputIP") ? QVariant("127.0.0.3")
                               : name == QLatin1String("transmitMode") ? QVariant("Full")
                                                                        : QVariant(11);
        plugin.setParameter(5, 0, capability, name, other);
        QVERIFY(plugin.parameters(5, 0, capability).contains(name));
    }
    // The check below wants exactly one warning, so none from the steps above may count.
    log.warnings.clear();
    plugin.setParameter(5, 0, capability, name, value);
    const QVariantMap parameters = plugin.parameters(5, 0, capability);
    QCOMPARE(parameters.contains(name), stored);
    if (stored)
        QCOMPARE(parameters.value(name), value);
    if (warning.isEmpty()) {
        QVERIFY2(log.warnings.filter(QStringLiteral("setParameter")).isEmpty(), qPrintable(log.warnings.join('\n')));
    } else {
        QCOMPARE(log.warnings.size(), 1);
        // The message begins with the full signature as GCC-style compilers spell it, so a change
        // to the parameter types of setParameter changes this text too.
        QCOMPARE(log.warnings.first(),
                 QStringLiteral("virtual void ArtNetPlugin::setParameter(quint32, quint32, LDXIOPlugin::Capability, "
                                "QString, QVariant) %1 %2")
                     .arg(name, warning));
    }

    // The map shows what is remembered, this shows what the controller uses. The lookup stays at 5
    // even when the Art-Net side has moved: after outputUni 9, universeInfo(5) has outputUniverse
    // 9. An empty outputIP falls back to 127.0.0.1.
    const auto info = plugin.lineList().at(0).controller->universeInfo(5);
    QVERIFY(info);
    if (name == QLatin1String("outputIP") && warning.isEmpty())
        QCOMPARE(info->outputAddress, QHostAddress(value.toString().isEmpty() ? "127.0.0.1" : value.toString()));
    if (name == QLatin1String("outputUni"))
        QCOMPARE(info->outputUniverse, quint16(value.toUInt()));
    if (name == QLatin1String("inputUni"))
        QCOMPARE(info->inputUniverse, quint16(value.toUInt()));
    if (name == QLatin1String("transmitMode"))
        QCOMPARE(info->transmissionMode, ArtNetController::transmissionModeFromName(value.toString()));
}

void TestArtNetPlugin::parameterWithoutController()
{
    MessageLog quiet;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8), entry("127.0.0.2", 8)};
    plugin.init();
    QVERIFY(plugin.openOutput(0, 5));
    plugin.setParameter(5, 1, LDXIOPlugin::Output, QStringLiteral("UniverseChannels"), 512);
    plugin.setParameter(5, 4, LDXIOPlugin::Output, QStringLiteral("UniverseChannels"), 512);
    QCOMPARE(plugin.parameters(5, 1, LDXIOPlugin::Output), QVariantMap());
    QCOMPARE(plugin.parameters(5, 0, LDXIOPlugin::Output), QVariantMap());
}

void TestArtNetPlugin::debugLinesFollowTheArtNetRules()
{
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    {
        // On by default, and printed as they always read: no category name in front.
        MessageLog log;
        QVERIFY(plugin.openOutput(0, 1));
        QVERIFY2(log.printed.contains(QStringLiteral("[ArtNet] Open output on address : 127.0.0.1")),
                 qPrintable(log.printed.join('\n')));
        QVERIFY2(log.printed.contains(QStringLiteral("[LDXIOPlugin] setting lines: 1 4294967295 0")),
                 qPrintable(log.printed.join('\n')));
    }

    // What a technician sets to silence them; the warnings still come.
    QLoggingCategory::setFilterRules(QStringLiteral("kelmarra.artnet.debug=false"));
    // Filter rules are global to the process. The guard resets them on the early return of a
    // failed check as well, so that later tests see debug output again.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    MessageLog log;
    QVERIFY(plugin.openOutput(0, 2));
    plugin.setParameter(2, 0, LDXIOPlugin::Output, QStringLiteral("outputUni"), 7);
    plugin.closeOutput(0, 1);
    plugin.closeOutput(0, 2);
    plugin.setParameter(1, 0, LDXIOPlugin::Output, QStringLiteral("outputUni"), 7);
    QVERIFY2(log.debug.isEmpty(), qPrintable(log.debug.join('\n')));
    QVERIFY(plugin.openOutput(0, 3));
    plugin.setParameter(3, 0, LDXIOPlugin::Output, QStringLiteral("colour"), 7);
    // This log has run since the rules changed, so a count of one also shows that none of the
    // earlier calls warned.
    QCOMPARE(log.warnings.size(), 1);
    QVERIFY(log.warnings.first().endsWith(QStringLiteral("colour is not a valid ArtNet output parameter")));
}

void TestArtNetPlugin::dispatchBySubnet()
{
    MessageLog quiet;
    FakePlugin plugin;
    plugin.entries = {entry("10.0.0.7", 24), entry("192.168.1.10", 24)};
    plugin.init();
    // Line 0 listens on universe 5 only, line 1 on 5 and 7.
    QVERIFY(plugin.openInput(0, 5));
    QVERIFY(plugin.openInput(1, 5));
    QVERIFY(plugin.openInput(1, 7));
    QSignalSpy values(&plugin, qOverload<quint32, quint32, quint32, uchar>(&LDXIOPlugin::valueChanged));

    QByteArray data(4, '\0');
    data[2] = char(200);
    plugin.handlePacket(artDmx(5, data), QHostAddress(QStringLiteral("10.0.0.99")));
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0), QVariantList({5u, 0u, 2u, QVariant::fromValue(uchar(200))}));

    // Line 0's subnet holds the sender, so line 1 is never asked, though it listens on 7.
    values.clear();
    plugin.handlePacket(artDmx(7, data), QHostAddress(QStringLiteral("10.0.0.99")));
    QCOMPARE(values.size(), 0);

    // From no line's subnet: offered in line order until a controller takes it.
    plugin.handlePacket(artDmx(7, data), QHostAddress(QStringLiteral("172.20.0.1")));
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(1), QVariant(1u));

    // A subnet line without a controller swallows the datagram.
    values.clear();
    plugin.closeInput(0, 5);
    plugin.handlePacket(artDmx(5, QByteArray(4, char(1))), QHostAddress(QStringLiteral("10.0.0.99")));
    QCOMPARE(values.size(), 0);
}

void TestArtNetPlugin::readsABoundedBatchEachTurn()
{
    if (!ownNetwork)
        QSKIP("a burst on the Art-Net port needs a network of our own");
    MessageLog quiet;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(plugin.openInput(0, 5));
    const ArtNetController *controller = plugin.lineList().at(0).controller;
    const QSharedPointer<QUdpSocket> socket = plugin.udpSocket();

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    constexpr int burst = ArtNetPlugin::MaxDatagramsPerRead + 36; // well inside the receive buffer
    for (int i = 0; i < burst; ++i) {
        const QByteArray packet = artDmx(5, QByteArray(2, char(i)));
        QCOMPARE(sender.writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), ArtNetPacketCodec::Port),
                 qint64(packet.size()));
    }
    // No event loop has run since the first send, so the burst is still queued and the plugin has
    // read none of it.
    QVERIFY(socket->hasPendingDatagrams());

    // One batch now; the socket says readyRead again for the rest on the next turns.
    QCOMPARE(plugin.readPending(socket.data()), ArtNetPlugin::MaxDatagramsPerRead);
    QCOMPARE(controller->packetsReceived(), quint64(ArtNetPlugin::MaxDatagramsPerRead));
    // QTRY_COMPARE runs the event loop, so the remaining 36 packets must come in through
    // readyRead, without a direct call to readPending.
    QTRY_COMPARE(controller->packetsReceived(), quint64(burst));
    QVERIFY(!socket->hasPendingDatagrams());

    // And it still hears the next one.
    const QByteArray last = artDmx(5, QByteArray(2, char(7)));
    QCOMPARE(sender.writeDatagram(last, QHostAddress(QHostAddress::LocalHost), ArtNetPacketCodec::Port), qint64(last.size()));
    QTRY_COMPARE(controller->packetsReceived(), quint64(burst + 1));
}

void TestArtNetPlugin::infoTexts()
{
    MessageLog quiet;
    FakePlugin plugin;
    plugin.entries = {entry("10.0.0.7", 24), entry("127.0.0.1", 8)};
    plugin.init();
    const QString closedTail = QStringLiteral("<P>Status: Not open</P></BODY></HTML>");
    QCOMPARE(plugin.outputInfo(0), QStringLiteral("<H3>Output 10.0.0.7</H3>") + closedTail);
    QCOMPARE(plugin.inputInfo(0), QStringLiteral("<H3>Input 10.0.0.7</H3>") + closedTail);
    QCOMPARE(plugin.outputInfo(2), QString());
    QCOMPARE(plugin.inputInfo(2), QString());

    QVERIFY(plugin.openOutput(1, 0));
    // Read from the controller and not written as a number, because opening an output may itself
    // send a packet.
    const quint64 sent = plugin.lineList().at(1).controller->packetsSent();
    QCOMPARE(plugin.outputInfo(1),
             QStringLiteral("<H3>Output 127.0.0.1</H3><P>Status: Open<BR><B>Can receive nodes information:</B> "
                            "<FONT COLOR=\"#00aa00\">Yes</FONT><BR>Nodes discovered: 0<BR>Packets sent: %1</P>"
                            "</BODY></HTML>")
                 .arg(sent));
    // An output-only line is not open for input.
    QCOMPARE(plugin.inputInfo(1), QStringLiteral("<H3>Input 127.0.0.1</H3>") + closedTail);

    QVERIFY(plugin.openInput(1, 3));
    QCOMPARE(plugin.inputInfo(1),
             QStringLiteral("<H3>Input 127.0.0.1</H3><P><B>Status:</B> <FONT COLOR=\"#00aa00\">Open</FONT><BR>"
                            "Packets received: %1</P></BODY></HTML>")
                 .arg(plugin.lineList().at(1).controller->packetsReceived()));
}

// messages and pauses count what the failed tries leave behind. A wait of 2 gives three tries,
// each with one message and one pause. With no setting, or one that is not a number, there is a
// single try and no pause. In the last row the lines arrive during the first pause, so the second
// try succeeds and adds no message.
void TestArtNetPlugin::checkLineWaits_data()
{
    QTest::addColumn<QVariant>("wait");
    QTest::addColumn<bool>("lateLine");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("pauses");

    QTest::newRow("no setting") << QVariant() << false << false << 1 << 0;
    QTest::newRow("not a number") << QVariant("soon") << false << false << 1 << 0;
    QTest::newRow("two waits") << QVariant(2) << false << false << 3 << 3;
    QTest::newRow("line comes up") << QVariant(2) << true << true << 1 << 1;
}

void TestArtNetPlugin::checkLineWaits()
{
    QFETCH(QVariant, wait);
    QFETCH(bool, lateLine);
    QFETCH(bool, found);
    QFETCH(int, messages);
    QFETCH(int, pauses);

    TemporarySettings settings;
    if (wait.isValid())
        settings.set(QStringLiteral("ArtNetPlugin/ifacewait"), wait);
    MessageLog log;
    FakePlugin plugin;
    plugin.entries = {entry("10.0.0.7", 24), entry("127.0.0.1", 8), entry("192.168.1.10", 24)};
    if (lateLine) {
        plugin.lateEntries = {entry("127.0.0.3", 8), entry("127.0.0.4", 8), entry("127.0.0.5", 8)};
    }
    plugin.init();
    QCOMPARE(plugin.checkLine(5), found);
    QCOMPARE(log.debug.filter(QStringLiteral("[ArtNet] cannot open line 5 (available: 3 )")).size(), messages);
    QCOMPARE(plugin.pauses, pauses);
    QCOMPARE(plugin.checkLine(0), true);
}

void TestArtNetPlugin::bindFailure()
{
    if (!ownNetwork)
        QSKIP("holding the Art-Net port needs a network of our own");
    QUdpSocket holder;
    // DontShareAddress is what makes the plugin's own bind to this port fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, ArtNetPacketCodec::Port, QUdpSocket::DontShareAddress));

    MessageLog log;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    // Opening succeeds even without the port. The second call reuses the socket of the first,
    // which is why two opens leave one warning.
    QVERIFY(plugin.openOutput(0, 0));
    QVERIFY(plugin.openInput(0, 1));
    QCOMPARE(log.warnings.filter(QStringLiteral("could not bind")),
             QStringList({"ArtNet: could not bind socket to address 0:6454"}));

    // Sending still works through the unbound socket, and the status still says it failed.
    plugin.writeUniverse(0, 0, QByteArray(512, char(7)), true);
    QTRY_VERIFY(holder.hasPendingDatagrams());
    QVERIFY2(plugin.inputInfo(0).contains(QStringLiteral("Bind failed")), qPrintable(plugin.inputInfo(0)));
    QVERIFY(!plugin.inputInfo(0).contains(QStringLiteral("Open")));
}

void TestArtNetPlugin::rdmWithoutController()
{
    MessageLog log;
    FakePlugin plugin;
    plugin.entries = {entry("127.0.0.1", 8)};
    plugin.init();
    QVERIFY(!plugin.sendRDMCommand(0, 0, 0x20, {}));
    QVERIFY(!plugin.sendRDMCommand(0, 4, 0x20, {}));
    QVERIFY(log.debug.contains(QStringLiteral("Sending RDM command on universe 0 and line 4")));
}

KM_TEST(TestArtNetPlugin, "tst_artnetplugin")
#include "tst_artnetplugin.moc"
