/*
 * Offers the machine's IPv4 addresses as numbered DMX lines and ties each open line to an Art-Net
 * controller. init fills the list of lines, openLine creates a line's controller on first use, and
 * closeLine deletes it once no universe is left on it. The controllers share one UDP socket, which
 * the plugin itself holds only weakly, so it lives as long as something else keeps it. Incoming
 * datagrams run from slotReadyRead through readPending to handlePacket, which picks a line by the
 * sender's subnet. Outgoing DMX and RDM go directly to the controller of the line named by the
 * caller.
 */
#include "artnetplugin.h"

#include "dmx/dmxlogging.h"
#include "dmx/plugins/artnet/artnetcontroller.h"
#include "platform/datagramreader.h"
#include "show/rig.h"

#include <QHostAddress>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

namespace {

// Compares addresses only, not the interface they belong to, so init treats the same address seen
// again as a line it already has.
bool sameEntry(const QNetworkAddressEntry &a, const QNetworkAddressEntry &b)
{
    return a.ip() == b.ip() && a.netmask() == b.netmask() && a.broadcast() == b.broadcast();
}

QString green(const QString &text)
{
    return QStringLiteral("<FONT COLOR=\"#00aa00\">%1</FONT>").arg(text);
}

QString red(const QString &text)
{
    return QStringLiteral("<FONT COLOR=\"#aa0000\">%1</FONT>").arg(text);
}

} // namespace

ArtNetPlugin::ArtNetPlugin(QObject *parent) : LDXIOPlugin(km::lcArtNet(), parent) {}

ArtNetPlugin::~ArtNetPlugin()
{
    // The controllers hold the socket; delete them before QObject would, so the socket goes too.
    for (Line &line : lines) {
        delete line.controller;
        line.controller = nullptr;
    }
}

// Can run repeatedly, since checkLine calls it while waiting for an interface. It therefore only
// adds lines; those already listed keep their controllers, and addresses that have vanished are
// not removed.
void ArtNetPlugin::init()
{
    QSettings settings;
    const QVariant wait = settings.value(QStringLiteral("ArtNetPlugin/ifacewait"));
    // Without the setting the wait is 0, and checkLine then gives up at the first missing line.
    interfaceWait = wait.isValid() ? wait.toInt() : 0;

    const QList<Line> found = scanInterfaces();
    for (const Line &candidate : found) {
        if (candidate.addressEntry.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        // Searches the list that this loop is extending, so a duplicate within one scan is dropped
        // as well.
        const bool known = std::any_of(lines.cbegin(), lines.cend(), [&](const Line &line) {
            return sameEntry(line.addressEntry, candidate.addressEntry);
        });
        if (!known)
            lines.append(Line {candidate.interface, candidate.addressEntry, nullptr});
    }
    // The order is that of the address as text, not as a number: an address ending in 10 comes
    // before one ending in 2 on the same network.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
        return a.addressEntry.ip().toString() < b.addressEntry.ip().toString();
    });
}

QList<ArtNetPlugin::Line> ArtNetPlugin::scanInterfaces() const
{
    QList<Line> found;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // One interface can carry several addresses, and each becomes an entry of its own. Nothing is
    // filtered here; init drops what is not IPv4.
    for (const QNetworkInterface &interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            found.append(Line {interface, entry, nullptr});
    }
    return found;
}

// Blocks the calling thread, so its event loop handles nothing until the time is up.
void ArtNetPlugin::pause(int ms)
{
    QThread::msleep(ulong(ms));
}

QString ArtNetPlugin::name() const
{
    return QStringLiteral("ArtNet");
}

int ArtNetPlugin::capabilities() const
{
    return Output | Input | Network | RDM;
}

QString ArtNetPlugin::pluginInfo() const
{
    QString text = pluginInfoHead();
    text += tr("This plugin provides DMX output for devices supporting the ArtNet communication protocol.");
    text += QStringLiteral("</P>");
    return text;
}

// Tells whether the line exists and, if ifacewait allows it, waits for a late interface by
// scanning again at one-second intervals. The caller is blocked meanwhile.
bool ArtNetPlugin::checkLine(quint32 line)
{
    int retries = 0;
    while (line >= quint32(lines.size())) {
        kmDebug(km::lcArtNet) << "[ArtNet] cannot open line" << line << "(available:" << lines.size() << ")";
        if (interfaceWait == 0)
            return false;
        pause(1000);
        init();
        if (interfaceWait <= retries)
            return false;
        ++retries;
    }
    return true;
}

QSharedPointer<QUdpSocket> ArtNetPlugin::udpSocket()
{
    // Controllers opened later join the socket already in use, so the port is bound once for all
    // of them.
    if (QSharedPointer<QUdpSocket> living = socketRef.toStrongRef())
        return living;
    QSharedPointer<QUdpSocket> socket(new QUdpSocket);
    // Only a weak reference is stored. The caller must keep the returned pointer, or the socket is
    // destroyed at once.
    socketRef = socket;
    // Sharing the address lets other programs on this machine that also allow it listen on the
    // same port.
    if (socket->bind(QHostAddress::AnyIPv4, ArtNetPacketCodec::Port,
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        connect(socket.data(), &QUdpSocket::readyRead, this, &ArtNetPlugin::slotReadyRead);
    } else {
        kmWarning(km::lcArtNet).noquote() << "ArtNet: could not bind socket to address"
                             << QStringLiteral("0:%2").arg(ArtNetPacketCodec::Port);
    }
    // A socket that failed to bind is returned too, so the line still opens; lineInfo shows the
    // state through isSocketBound.
    return socket;
}

// Both checks come before anything is changed, so a refused call leaves neither a controller nor a
// recorded line behind.
bool ArtNetPlugin::openLine(quint32 line, quint32 universe, Capability type)
{
    if (!checkLine(line))
        return false;
    // Plugin universes count from 0; a higher one would wrap onto a low Port-Address.
    constexpr quint32 lastPortAddress = quint32(km::kLastUniverse - km::kFirstUniverse);
    if (universe > lastPortAddress) {
        kmWarning(km::lcArtNet).noquote() << "[ArtNet] universe" << universe << "is beyond the last Art-Net Port-Address"
                             << lastPortAddress << "and is not opened";
        return false;
    }
    // Take this reference only after checkLine: its rescan can append to lines, which may move the
    // entries in memory.
    Line &entry = lines[line];
    if (type == Output)
        kmDebug(km::lcArtNet).noquote() << "[ArtNet] Open output on address :" << entry.addressEntry.ip().toString();

    if (!entry.controller) {
        // One controller serves both directions of a line. Later calls find it here and only add
        // their universe.
        auto *controller = new ArtNetController(entry.interface, entry.addressEntry, udpSocket(), line, this);
        // qOverload selects the four-argument valueChanged; a plain member pointer would be
        // ambiguous if the signal has overloads.
        connect(controller, &ArtNetController::valueChanged, this,
                qOverload<quint32, quint32, quint32, uchar>(&LDXIOPlugin::valueChanged));
        if (type == Output)
            connect(controller, &ArtNetController::rdmValueChanged, this, &LDXIOPlugin::rdmValueChanged);
        entry.controller = controller;
    }
    entry.controller->addUniverse(universe, type == Output ? ArtNetController::Output : ArtNetController::Input);
    recordLine(universe, line, type);
    return true;
}

void ArtNetPlugin::closeLine(quint32 line, quint32 universe, Capability type)
{
    // A plain range check instead of checkLine, so that closing never waits for an interface to
    // appear.
    if (line >= quint32(lines.size()))
        return;
    // Undoes recordLine from openLine, even for a line that has no controller.
    releaseLine(line, universe, type);
    Line &entry = lines[line];
    if (!entry.controller)
        return;
    entry.controller->removeUniverse(universe, type == Output ? ArtNetController::Output : ArtNetController::Input);
    // Deleting the controller gives up its hold on the shared socket. The pointer must be cleared
    // with it, because a null controller is how the other methods recognise a closed line and how
    // openLine knows to build a new one.
    if (entry.controller->universes().isEmpty()) {
        delete entry.controller;
        entry.controller = nullptr;
    }
}

bool ArtNetPlugin::openOutput(quint32 line, quint32 universe)
{
    return openLine(line, universe, Output);
}

void ArtNetPlugin::closeOutput(quint32 line, quint32 universe)
{
    closeLine(line, universe, Output);
}

bool ArtNetPlugin::openInput(quint32 line, quint32 universe)
{
    return openLine(line, universe, Input);
}

void ArtNetPlugin::closeInput(quint32 line, quint32 universe)
{
    closeLine(line, universe, Input);
}

// The position of a name is the line number to pass to the open and write methods, so the names
// must keep the order of lines.
QStringList ArtNetPlugin::outputs()
{
    QStringList names;
    names.reserve(lines.size());
    for (const Line &line : std::as_const(lines))
        names.append(line.addressEntry.ip().toString());
    return names;
}

QStringList ArtNetPlugin::inputs()
{
    return outputs();
}

QString ArtNetPlugin::lineInfo(quint32 line, bool output)
{
    if (line >= quint32(lines.size()))
        return {};
    QString text;
    text += QStringLiteral("<H3>%1 %2</H3>")
                .arg(output ? tr("Output") : tr("Input"), lines.at(int(line)).addressEntry.ip().toString());
    text += QStringLiteral("<P>");
    const ArtNetController *controller = lines.at(int(line)).controller;
    // The direction that rules this page out: a line used only for input reports "Not open" on the
    // output page, and the reverse. A line used both ways appears as open on both.
    const int excluded = output ? ArtNetController::Input : ArtNetController::Output;
    if (controller && controller->combinedType() != excluded) {
        const bool bound = controller->isSocketBound();
        if (output) {
            text += tr("Status: Open");
            text += QStringLiteral("<BR>");
            text += QStringLiteral("<B>%1:</B> %2")
                        .arg(tr("Can receive nodes information"), bound ? green(tr("Yes")) : red(tr("No")));
            text += QStringLiteral("<BR>");
            text += tr("Nodes discovered: ") + QString::number(controller->nodes().size());
            text += QStringLiteral("<BR>");
            text += tr("Packets sent: ") + QString::number(controller->packetsSent());
        } else {
            text += QStringLiteral("<B>%1:</B> %2").arg(tr("Status"), bound ? green(tr("Open")) : red(tr("Bind failed")));
            text += QStringLiteral("<BR>");
            text += tr("Packets received: ") + QString::number(controller->packetsReceived());
        }
    } else {
        text += tr("Status: Not open");
    }
    text += QStringLiteral("</P>");
    text += QStringLiteral("</BODY>");
    text += QStringLiteral("</HTML>");
    return text;
}

QString ArtNetPlugin::outputInfo(quint32 line)
{
    return lineInfo(line, true);
}

QString ArtNetPlugin::inputInfo(quint32 line)
{
    return lineInfo(line, false);
}

// Data for a line that is unknown or not open is dropped without a message.
void ArtNetPlugin::writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged)
{
    if (line < quint32(lines.size())) {
        if (ArtNetController *controller = lines.at(int(line)).controller)
            controller->sendDmx(universe, data, dataChanged);
    }
}

// Needs an open line: without a controller the value is neither applied nor stored. A valid value
// goes to the controller first, and its answer decides what is stored.
void ArtNetPlugin::setParameter(quint32 universe, quint32 line, Capability type, QString name, QVariant value)
{
    if (line >= quint32(lines.size()))
        return;
    ArtNetController *controller = lines.at(int(line)).controller;
    if (!controller)
        return;

    // The controller's setters answer true when the value equals the default for that universe.
    bool isDefault = false;
    if (type == Input) {
        if (name != QLatin1String("inputUni")) {
            kmWarning(km::lcArtNet).noquote() << Q_FUNC_INFO << name << "is not a valid ArtNet input parameter";
            return;
        }
        isDefault = controller->setInputUniverse(universe, value.toUInt());
    } else if (name == QLatin1String("outputIP")) {
        isDefault = controller->setOutputIPAddress(universe, value.toString());
    } else if (name == QLatin1String("outputUni")) {
        isDefault = controller->setOutputUniverse(universe, value.toUInt());
    } else if (name == QLatin1String("transmitMode")) {
        isDefault = controller->setTransmissionMode(
            universe, ArtNetController::transmissionModeFromName(value.toString()));
    } else if (name == QLatin1String("UniverseChannels")) {
        // Nothing to pass on to the controller; the value is only stored, through the base class
        // below.
        isDefault = false;
    } else {
        kmWarning(km::lcArtNet).noquote() << Q_FUNC_INFO << name << "is not a valid ArtNet output parameter";
        return;
    }

    // Only values that differ from the default stay stored. Setting a parameter back to its
    // default removes the earlier entry.
    if (isDefault)
        unsetParameter(universe, line, type, name);
    else
        LDXIOPlugin::setParameter(universe, line, type, name, value);
}

// False also covers an unknown or closed line, where nothing is sent.
bool ArtNetPlugin::sendRDMCommand(quint32 universe, quint32 line, uchar command, const QVariantList &params)
{
    kmDebug(km::lcArtNet) << "Sending RDM command on universe" << universe << "and line" << line;
    if (line < quint32(lines.size())) {
        if (ArtNetController *controller = lines.at(int(line)).controller)
            return controller->sendRDMCommand(universe, command, params);
    }
    return false;
}

void ArtNetPlugin::slotReadyRead()
{
    // sender() is the socket only while its signal is being delivered; called directly, this slot
    // does nothing.
    if (auto *socket = qobject_cast<QUdpSocket *>(sender()))
        readPending(socket);
}

int ArtNetPlugin::readPending(QUdpSocket *socket)
{
    // A receiver of valueChanged may close the last universe and so the socket; keep it alive
    // until the batch is done.
    const QSharedPointer<QUdpSocket> keep = socketRef.toStrongRef();
    // The two limits are handed to the reader along with the handler, and its result is passed
    // back unchanged. The sender's port is not used.
    return km::readDatagramBatch(socket, MaxDatagramsPerRead, MaxDatagramBytes,
                             [this](const QByteArray &datagram, const QHostAddress &from, quint16) {
                                 handlePacket(datagram, from);
                                 return true;
                             });
}

// Chooses the controller in two passes: first by subnet, then, for a sender outside all our
// subnets, by asking the open controllers in turn.
void ArtNetPlugin::handlePacket(const QByteArray &packet, const QHostAddress &sender)
{
    for (const Line &line : std::as_const(lines)) {
        // The first line whose subnet holds the sender settles it, even if that line is closed:
        // the packet is then dropped and not offered to other lines.
        if (sender.isInSubnet(line.addressEntry.ip(), line.addressEntry.prefixLength())) {
            if (line.controller)
                line.controller->handlePacket(packet, sender);
            return;
        }
    }
    // Here the controller's answer counts: the first one to return true ends the search, and if
    // none does the packet is ignored.
    for (const Line &line : std::as_const(lines)) {
        if (line.controller && line.controller->handlePacket(packet, sender))
            return;
    }
}
