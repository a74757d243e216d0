// The discovery's side of the wire: the ArtPoll it sends and what it reads of an ArtPollReply.

#include "artnetdiscovery.h"

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <algorithm>

namespace km {

namespace {

namespace PollReply = artnet::PollReply;

// QByteArray::at returns char, which is signed on many platforms. Without the cast, 192 would read
// as -64 and spoil the shifts, the dotted address and the hex table index.
inline int byteAt(const QByteArray &packet, int offset)
{
    return quint8(packet.at(offset));
}

QString macText(const QByteArray &packet)
{
    static constexpr char hex[] = "0123456789abcdef";
    bool allZero = true;
    for (int i = 0; i < PollReply::MacSize; ++i)
        allZero = allZero && byteAt(packet, PollReply::Mac + i) == 0;
    // An empty text, not a row of zeros, is what makes nodeKey fall back to the address.
    if (allZero)
        return {};
    QString text;
    text.reserve(17);
    for (int i = 0; i < PollReply::MacSize; ++i) {
        const int value = byteAt(packet, PollReply::Mac + i);
        if (i > 0)
            text.append(QLatin1Char(':'));
        text.append(QLatin1Char(hex[value >> 4]));
        text.append(QLatin1Char(hex[value & 0x0F]));
    }
    return text;
}

} // namespace

QByteArray ArtNetDiscovery::pollPacket()
{
    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    return poll;
}

// Units that share one MAC stay separate entries through their bind index: MAC 02:00:00:00:00:01
// with index 2 gives "02:00:00:00:00:01#2".
QString ArtNetDiscovery::nodeKey(const ArtNetNode &node)
{
    return (node.mac.isEmpty() ? node.address : node.mac) + QLatin1Char('#') + QString::number(node.bindIndex);
}

QString ArtNetDiscovery::replyText(const QByteArray &packet, int offset, int length)
{
    QByteArray raw = packet.mid(offset, length);
    // The text ends at the first zero byte and whatever follows in the field is dropped; a field
    // without one is used whole.
    const qsizetype end = raw.indexOf('\0');
    if (end >= 0)
        raw.truncate(end);
    QString text = QString::fromLatin1(raw);
    // Control characters become spaces, which simplified() then trims or collapses, so a name made
    // only of them ends up empty.
    for (QChar &c : text) {
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    }
    return text.simplified();
}

bool ArtNetDiscovery::parseReply(const QByteArray &packet, ArtNetNode *out, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // byteAt does no bounds check of its own, so the size has to be tested before any field is
    // read.
    if (packet.size() < PollReply::DiscoveryMinSize)
        return refuse(QStringLiteral("a %1 byte reply, too short to be an Art-Net node announcing itself")
                          .arg(packet.size()));
    quint16 opCode = 0;
    if (!ArtNetPacketCodec::checkHeader(packet, opCode))
        return refuse(QStringLiteral("not an Art-Net packet"));
    if (opCode != artnet::OpPollReply)
        return refuse(QStringLiteral("an Art-Net packet, but not a node announcing itself (opcode 0x%1)")
                          .arg(opCode, 4, 16, QLatin1Char('0')));
    // A null out asks only for the verdict; the checks above have already given it.
    if (!out)
        return true;

    // Success replaces the whole of *out, so replyFrom, typedIn and both times return to their
    // defaults and the caller must set them afterwards. A refusal leaves *out untouched.
    ArtNetNode node;
    node.address = QStringLiteral("%1.%2.%3.%4")
                       .arg(byteAt(packet, PollReply::IpAddress))
                       .arg(byteAt(packet, PollReply::IpAddress + 1))
                       .arg(byteAt(packet, PollReply::IpAddress + 2))
                       .arg(byteAt(packet, PollReply::IpAddress + 3));
    node.shortName = replyText(packet, PollReply::ShortName, PollReply::ShortNameSize);
    node.longName = replyText(packet, PollReply::LongName, PollReply::LongNameSize);
    node.mac = macText(packet);
    // A reply may end before this field, in which case the index counts as 0.
    node.bindIndex = packet.size() >= PollReply::WithBindIndexSize ? byteAt(packet, PollReply::BindIndex) : 0;

    // High byte first. Capping the count keeps the per-port reads below within their arrays; a
    // count of zero still yields one port when the first port's type says it can output.
    const int numPorts = byteAt(packet, PollReply::NumPorts) << 8 | byteAt(packet, PollReply::NumPorts + 1);
    if (numPorts >= PollReply::Ports)
        node.ports = PollReply::Ports;
    else if (numPorts > 0)
        node.ports = numPorts;
    else
        node.ports = (byteAt(packet, PollReply::PortTypes) & PollReply::CanOutput) ? 1 : 0;

    // Net gives bits 8-14, sub-net bits 4-7 and the port's own switch bits 0-3: net 1, sub-net 2,
    // port 3 is 256 + 32 + 3 = 291.
    const int net = (byteAt(packet, PollReply::NetSwitch) & 0x7F) << 8;
    const int subNet = (byteAt(packet, PollReply::SubSwitch) & 0x0F) << 4;
    for (int i = 0; i < node.ports; ++i) {
        if (!(byteAt(packet, PollReply::PortTypes + i) & PollReply::CanOutput))
            continue;
        node.outputs = true;
        const int portAddress = net | subNet | (byteAt(packet, PollReply::SwOut + i) & 0x0F);
        // Two ports may carry the same universe, which is listed once. universesText needs the
        // list unique and sorted to find its ranges.
        if (std::find(node.universes.begin(), node.universes.end(), portAddress) == node.universes.end())
            node.universes.push_back(portAddress);
    }
    std::sort(node.universes.begin(), node.universes.end());
    *out = std::move(node);
    return true;
}

} // namespace km
