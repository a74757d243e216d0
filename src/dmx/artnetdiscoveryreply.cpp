// The discovery's side of the wire: the ArtPoll it sends and what it reads of an ArtPollReply.

#include "artnetdiscovery.h"

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <algorithm>

namespace km {

namespace {

constexpr int MinReplySize = 207;
constexpr int BindIndexReplySize = 212;

constexpr int IpOffset = 10;
constexpr int NetSwitchOffset = 18;
constexpr int SubSwitchOffset = 19;
constexpr int ShortNameOffset = 26;
constexpr int ShortNameSize = 18;
constexpr int LongNameOffset = 44;
constexpr int LongNameSize = 64;
constexpr int NumPortsOffset = 172;
constexpr int PortTypesOffset = 174;
constexpr int SwOutOffset = 190;
constexpr int MacOffset = 201;
constexpr int BindIndexOffset = 211;

constexpr quint8 CanOutput = 0x80;

inline int byteAt(const QByteArray &packet, int offset)
{
    return quint8(packet.at(offset));
}

QString macText(const QByteArray &packet)
{
    static constexpr char hex[] = "0123456789abcdef";
    bool allZero = true;
    for (int i = 0; i < 6; ++i)
        allZero = allZero && byteAt(packet, MacOffset + i) == 0;
    if (allZero)
        return {};
    QString text;
    text.reserve(17);
    for (int i = 0; i < 6; ++i) {
        const int value = byteAt(packet, MacOffset + i);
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

QString ArtNetDiscovery::nodeKey(const ArtNetNode &node)
{
    return (node.mac.isEmpty() ? node.address : node.mac) + QLatin1Char('#') + QString::number(node.bindIndex);
}

QString ArtNetDiscovery::replyText(const QByteArray &packet, int offset, int length)
{
    QByteArray raw = packet.mid(offset, length);
    const qsizetype end = raw.indexOf('\0');
    if (end >= 0)
        raw.truncate(end);
    QString text = QString::fromLatin1(raw);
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
    if (packet.size() < MinReplySize)
        return refuse(QStringLiteral("a %1 byte reply, too short to be an Art-Net node announcing itself")
                          .arg(packet.size()));
    if (!packet.startsWith(QByteArrayView("Art-Net\0", 8)))
        return refuse(QStringLiteral("not an Art-Net packet"));
    const int opCode = byteAt(packet, 8) | byteAt(packet, 9) << 8;
    if (opCode != ArtNetPacketCodec::OpPollReply)
        return refuse(QStringLiteral("an Art-Net packet, but not a node announcing itself (opcode 0x%1)")
                          .arg(opCode, 4, 16, QLatin1Char('0')));
    if (!out)
        return true;

    ArtNetNode node;
    node.address = QStringLiteral("%1.%2.%3.%4")
                       .arg(byteAt(packet, IpOffset))
                       .arg(byteAt(packet, IpOffset + 1))
                       .arg(byteAt(packet, IpOffset + 2))
                       .arg(byteAt(packet, IpOffset + 3));
    node.shortName = replyText(packet, ShortNameOffset, ShortNameSize);
    node.longName = replyText(packet, LongNameOffset, LongNameSize);
    node.mac = macText(packet);
    node.bindIndex = packet.size() >= BindIndexReplySize ? byteAt(packet, BindIndexOffset) : 0;

    const int numPorts = byteAt(packet, NumPortsOffset) << 8 | byteAt(packet, NumPortsOffset + 1);
    if (numPorts >= 4)
        node.ports = 4;
    else if (numPorts > 0)
        node.ports = numPorts;
    else
        node.ports = (byteAt(packet, PortTypesOffset) & CanOutput) ? 1 : 0;

    const int net = (byteAt(packet, NetSwitchOffset) & 0x7F) << 8;
    const int subNet = (byteAt(packet, SubSwitchOffset) & 0x0F) << 4;
    for (int i = 0; i < node.ports; ++i) {
        if (!(byteAt(packet, PortTypesOffset + i) & CanOutput))
            continue;
        node.outputs = true;
        const int portAddress = net | subNet | (byteAt(packet, SwOutOffset + i) & 0x0F);
        if (std::find(node.universes.begin(), node.universes.end(), portAddress) == node.universes.end())
            node.universes.push_back(portAddress);
    }
    std::sort(node.universes.begin(), node.universes.end());
    *out = std::move(node);
    return true;
}

} // namespace km
