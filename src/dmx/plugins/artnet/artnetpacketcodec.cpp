#include "artnetpacketcodec.h"

#include "dmx/plugins/rdmcodec.h"

#include <QDebug>
#include <QHostAddress>
#include <QStringList>

#include <cstring>

namespace {

constexpr int HeaderSize = 12;
constexpr int PollSize = 14;
constexpr int PollReplySize = 239;
constexpr int DmxHeaderSize = 18;
constexpr int TodRequestSize = 25;
constexpr int RdmHeaderSize = 24;
constexpr int PollReplyMinSize = 187;
constexpr int TodDataMinSize = 28;
constexpr int UidSize = 6;

inline quint8 at(const QByteArray &bytes, int pos)
{
    return quint8(bytes.at(pos));
}

inline void put(QByteArray &out, int pos, int value)
{
    out[pos] = char(value & 0xFF);
}

void putText(QByteArray &out, int pos, const char *text)
{
    std::memcpy(out.data() + pos, text, std::strlen(text));
}

// Zero bytes become spaces so that a name padded or split by zeros reads as words.
QString nameField(const QByteArray &datagram, int pos, int size)
{
    QByteArray raw = datagram.mid(pos, size);
    raw.replace('\0', ' ');
    return QString::fromUtf8(raw).simplified();
}

} // namespace

ArtNetPacketCodec::ArtNetPacketCodec()
{
    commonHeader = QByteArray("Art-Net", 7);
    commonHeader.append(char(0x00)); // end of the ID
    commonHeader.append(char(0x00)); // OpCode, low byte
    commonHeader.append(char(0x00)); // OpCode, high byte: set by each builder
    commonHeader.append(char(0x00)); // ProtVerHi
    commonHeader.append(char(0x0E)); // ProtVerLo
    for (int portAddress = 0; portAddress < 4; ++portAddress)
        sequence.insert(portAddress, 1);
}

void ArtNetPacketCodec::writeHeader(QByteArray &out, quint16 opCode) const
{
    std::memcpy(out.data(), commonHeader.constData(), HeaderSize);
    put(out, 9, opCode >> 8);
}

void ArtNetPacketCodec::buildPoll(QByteArray &out) const
{
    out.fill('\0', PollSize);
    writeHeader(out, OpPoll);
    put(out, 12, 0x02); // TalkToMe: reply when conditions change
    put(out, 13, 0x00); // Priority
}

void ArtNetPacketCodec::buildPollReply(QByteArray &out, const QHostAddress &address,
                                       const QString &macAddress, int universe, bool isInput) const
{
    out.fill('\0', PollReplySize);
    writeHeader(out, OpPollReply);
    // An ArtPollReply carries no ProtVer: the address follows the OpCode.
    const quint32 ip = address.toIPv4Address();
    put(out, 10, int(ip >> 24));
    put(out, 11, int(ip >> 16));
    put(out, 12, int(ip >> 8));
    put(out, 13, int(ip));
    put(out, 14, Port & 0xFF);
    put(out, 15, Port >> 8);
    put(out, 16, 4);  // VersInfoH
    put(out, 17, 32); // VersInfoL
    put(out, 18, universe >> 8);
    put(out, 19, (universe >> 4) & 0x0F);
    put(out, 20, 0xFF); // OemHi
    put(out, 21, 0xFF); // Oem
    put(out, 23, 0xF0); // Status1
    put(out, 24, 0xFF); // EstaMan
    put(out, 25, 0xFF);
    putText(out, 26, "LDX+");
    putText(out, 44, "Lumadex - ArtNet interface");
    put(out, 173, 1); // NumPorts, big-endian
    put(out, 174, isInput ? 0x40 : 0x80);
    put(out, 178, isInput ? 0x80 : 0x00);
    put(out, 182, isInput ? 0x00 : 0x80);
    // SwIn and SwOut carry the whole low byte, Sub-Net nibble included, so that a node on
    // another Sub-Net still finds the port.
    put(out, 186, isInput ? universe : 0);
    put(out, 190, isInput ? 0 : universe);
    // Always six MAC bytes: a missing or unreadable part is zero, so the layout never shifts.
    const QStringList parts = macAddress.split(QLatin1Char(':'));
    for (int i = 0; i < 6 && i < parts.size(); ++i) {
        bool ok = false;
        const uint value = parts.at(i).toUInt(&ok, 16);
        put(out, 201 + i, ok && value <= 0xFF ? int(value) : 0);
    }
}

void ArtNetPacketCodec::buildDmx(QByteArray &out, int portAddress, const QByteArray &data)
{
    const int n = int(data.size());
    const int padded = n == 0 ? 2 : n + (n & 1);
    out.resize(DmxHeaderSize + padded);
    writeHeader(out, OpDmx);

    auto seq = sequence.find(portAddress);
    if (seq == sequence.end())
        seq = sequence.insert(portAddress, 0);
    put(out, 12, *seq);
    put(out, 13, 0); // Physical
    put(out, 14, portAddress);
    put(out, 15, portAddress >> 8);
    put(out, 16, padded >> 8);
    put(out, 17, padded);
    if (n > 0)
        std::memcpy(out.data() + DmxHeaderSize, data.constData(), size_t(n));
    std::memset(out.data() + DmxHeaderSize + n, 0, size_t(padded - n));
    // Zero tells receivers the sender does not number its packets: skip it after the first.
    *seq = *seq == 255 ? 1 : quint8(*seq + 1);
}

void ArtNetPacketCodec::buildTodRequest(QByteArray &out, int portAddress) const
{
    out.fill('\0', TodRequestSize);
    writeHeader(out, OpTodRequest);
    put(out, 21, portAddress >> 8);
    put(out, 22, 0x00); // TodFull
    put(out, 23, 1);    // one Address entry
    put(out, 24, portAddress);
}

bool ArtNetPacketCodec::buildRdm(QByteArray &out, int portAddress, quint8 commandClass,
                                 const QVariantList &params, QString *error) const
{
    out.fill('\0', RdmHeaderSize);
    writeHeader(out, OpRdm);
    put(out, 12, 0x01); // RdmVer
    put(out, 21, portAddress >> 8);
    put(out, 22, 0x00); // ArProcess
    put(out, 23, portAddress);
    QByteArray rdm;
    const bool packed = RDMCodec().packRequest(commandClass, params, false, rdm, error);
    out.append(rdm);
    return packed;
}

bool ArtNetPacketCodec::checkHeader(const QByteArray &datagram, quint16 &opCode)
{
    if (datagram.size() < HeaderSize || std::memcmp(datagram.constData(), "Art-Net", 8) != 0)
        return false;
    opCode = quint16(at(datagram, 8) | at(datagram, 9) << 8);
    return true;
}

bool ArtNetPacketCodec::parseDmx(const QByteArray &datagram, int &portAddress, QByteArray &data)
{
    if (datagram.size() < DmxHeaderSize)
        return false;
    portAddress = at(datagram, 14) + at(datagram, 15) * 256;
    const int length = at(datagram, 16) << 8 | at(datagram, 17);
    // A Length beyond the datagram gives only the bytes that arrived.
    const qsizetype n = std::min<qsizetype>(length, datagram.size() - DmxHeaderSize);
    data.resize(n);
    if (n > 0)
        std::memcpy(data.data(), datagram.constData() + DmxHeaderSize, size_t(n));
    return true;
}

bool ArtNetPacketCodec::parsePollReply(const QByteArray &datagram, ArtNetNodeInfo &info)
{
    if (datagram.size() < PollReplyMinSize)
        return false;
    info.shortName = nameField(datagram, 26, 18);
    info.longName = nameField(datagram, 44, 64);
    info.numberOfPorts = at(datagram, 172) << 8 | at(datagram, 173);
    info.inputErrors = (at(datagram, 178) & 0x04) != 0;
    info.inputClean = !info.inputErrors;
    info.portAddress = quint16(at(datagram, 18) * 256 + at(datagram, 19) * 16 + at(datagram, 186));
    return true;
}

bool ArtNetPacketCodec::parseTodData(const QByteArray &datagram, int &portAddress, QVariantMap &values)
{
    if (datagram.size() < TodDataMinSize)
        return false;
    const int count = at(datagram, 27);
    // A count that runs past the datagram marks a broken packet: take none of it.
    if (TodDataMinSize + count * UidSize > datagram.size())
        return false;
    portAddress = at(datagram, 23) + at(datagram, 21) * 256;
    qDebug() << "UID count:" << count;
    for (int k = 0; k < count; ++k) {
        quint16 manufacturer = 0;
        quint32 device = 0;
        const QString uid = RDMCodec::uidText(datagram.mid(TodDataMinSize + k * UidSize, UidSize),
                                              manufacturer, device);
        qDebug().noquote() << "UID:" << uid;
        values.insert(QStringLiteral("UID-%1").arg(k), uid);
    }
    values.insert(QStringLiteral("DISCOVERY_COUNT"), count);
    return true;
}

bool ArtNetPacketCodec::parseRdm(const QByteArray &datagram, int &portAddress, QVariantMap &values)
{
    if (datagram.size() < RdmHeaderSize)
        return false;
    portAddress = at(datagram, 23) + at(datagram, 21) * 256;
    return RDMCodec().parseResponse(datagram.mid(RdmHeaderSize), values);
}
