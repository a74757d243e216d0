/*
 * Builds the Art-Net datagrams that go out and takes apart those that come in, working only on
 * byte arrays handed over by the caller. Each builder first gives the buffer its size, then lets
 * writeHeader copy the shared twelve-byte start into it, and then fills the fields by offset. Each
 * parser checks that the datagram reaches the fields it needs before reading them. The parsers
 * look at neither the identifier nor the OpCode, so checkHeader has to run first to choose among
 * them. After construction only the sequence numbers change, and only buildDmx moves them on.
 */
#include "artnetpacketcodec.h"

#include "dmx/plugins/rdmcodec.h"

#include <QHostAddress>
#include <QStringList>

#include <cstring>

namespace {

namespace Header = km::artnet::Header;
namespace Poll = km::artnet::Poll;
namespace PollReply = km::artnet::PollReply;
namespace Dmx = km::artnet::Dmx;
namespace TodRequest = km::artnet::TodRequest;
namespace TodData = km::artnet::TodData;
namespace Rdm = km::artnet::Rdm;

// Going through quint8 keeps bytes from 0x80 up positive where char is signed; otherwise shifting
// and joining two bytes would give negative numbers. The position must lie inside the array, which
// the parsers' size checks ensure.
inline quint8 at(const QByteArray &bytes, int pos)
{
    return quint8(bytes.at(pos));
}

// Keeps only the low byte, so callers may pass a whole value: Port-Address 0x123 written at SubUni
// stores 0x23.
inline void put(QByteArray &out, int pos, int value)
{
    out[pos] = char(value & 0xFF);
}

// Copies no closing zero and checks no field size: the rest of the field stays zero from the
// builder's fill, and the text must be shorter than the field.
void putText(QByteArray &out, int pos, const char *text)
{
    std::memcpy(out.data() + pos, text, std::strlen(text));
}

// Zero bytes become spaces so that a name padded or split by zeros reads as words.
QString nameField(const QByteArray &datagram, int pos, int size)
{
    QByteArray raw = datagram.mid(pos, size);
    raw.replace('\0', ' ');
    // simplified() trims the ends and folds runs of spaces, so the zero padding disappears and
    // "A", two zeros, "B" reads as "A B".
    return QString::fromUtf8(raw).simplified();
}

} // namespace

ArtNetPacketCodec::ArtNetPacketCodec()
{
    commonHeader = QByteArray("Art-Net", Header::IdSize); // with its zero byte
    commonHeader.append(char(0x00)); // OpCode, low byte
    commonHeader.append(char(0x00)); // OpCode, high byte: set by each builder
    commonHeader.append(char(0x00)); // ProtVerHi
    commonHeader.append(char(Header::ProtocolVersion));
    // Port-Addresses 0 to 3 start at sequence 1. Others get their entry in buildDmx on first use
    // and start at 0.
    for (int portAddress = 0; portAddress < 4; ++portAddress)
        sequence.insert(portAddress, 1);
}

// Writes straight into memory, so out must already hold at least Header::Size bytes. Only the high
// byte of the OpCode is set, which is enough while every OpCode has a zero low byte: OpDmx,
// 0x5000, becomes 0x00 0x50.
void ArtNetPacketCodec::writeHeader(QByteArray &out, quint16 opCode) const
{
    std::memcpy(out.data(), commonHeader.constData(), Header::Size);
    put(out, Header::OpCode + 1, opCode >> 8);
}

void ArtNetPacketCodec::buildPoll(QByteArray &out) const
{
    // fill also resizes, so a reused buffer keeps nothing of the packet it held before.
    out.fill('\0', Poll::Size);
    writeHeader(out, OpPoll);
    put(out, Poll::TalkToMe, 0x02); // reply when conditions change
    put(out, Poll::Priority, 0x00);
}

void ArtNetPacketCodec::buildPollReply(QByteArray &out, const QHostAddress &address,
                                       const QString &macAddress, int universe, bool isInput) const
{
    out.fill('\0', PollReply::Size);
    // The header's ProtVer bytes are written too, then overwritten by the address.
    writeHeader(out, OpPollReply);
    // The address goes out highest byte first: i = 0 shifts by 24, i = 3 by 0. An address with no
    // IPv4 form gives four zero bytes.
    const quint32 ip = address.toIPv4Address();
    for (int i = 0; i < PollReply::IpAddressSize; ++i)
        put(out, PollReply::IpAddress + i, int(ip >> (24 - 8 * i)));
    // 6454 is 0x1936, so 0x36 goes first and 0x19 second.
    put(out, PollReply::Port, Port & 0xFF);
    put(out, PollReply::Port + 1, Port >> 8);
    put(out, PollReply::VersInfoH, 4);
    put(out, PollReply::VersInfoL, 32);
    // For universe 0x123, NetSwitch gets 1 and SubSwitch gets 2.
    put(out, PollReply::NetSwitch, universe >> 8);
    put(out, PollReply::SubSwitch, (universe >> 4) & 0x0F);
    put(out, PollReply::OemHi, 0xFF);
    put(out, PollReply::Oem, 0xFF);
    put(out, PollReply::Status1, 0xF0);
    put(out, PollReply::EstaMan, 0xFF);
    put(out, PollReply::EstaMan + 1, 0xFF);
    putText(out, PollReply::ShortName, "LDX+");
    putText(out, PollReply::LongName, "Lumadex - ArtNet interface");
    put(out, PollReply::NumPorts + 1, 1); // one port
    put(out, PollReply::PortTypes, isInput ? PollReply::CanInput : PollReply::CanOutput);
    put(out, PollReply::GoodInput, isInput ? PollReply::DataReceived : 0);
    put(out, PollReply::GoodOutput, isInput ? 0 : PollReply::DataTransmitted);
    // SwIn and SwOut carry the whole low byte, Sub-Net nibble included, so that a node on
    // another Sub-Net still finds the port.
    put(out, PollReply::SwIn, isInput ? universe : 0);
    put(out, PollReply::SwOut, isInput ? 0 : universe);
    // Always six MAC bytes: a missing or unreadable part is zero, so the layout never shifts.
    const QStringList parts = macAddress.split(QLatin1Char(':'));
    for (int i = 0; i < PollReply::MacSize && i < parts.size(); ++i) {
        bool ok = false;
        const uint value = parts.at(i).toUInt(&ok, 16);
        // The range check matters because put would cut a part such as "1FF" down to 0xFF; here it
        // becomes 0.
        put(out, PollReply::Mac + i, ok && value <= 0xFF ? int(value) : 0);
    }
}

void ArtNetPacketCodec::buildDmx(QByteArray &out, int portAddress, const QByteArray &data)
{
    const int n = int(data.size());
    // The data length sent is even and at least 2: 0 becomes 2, 3 becomes 4, 512 stays 512. The
    // Length field carries this padded count, not the caller's size.
    const int padded = n == 0 ? 2 : n + (n & 1);
    // Unlike fill, resize leaves new bytes undefined, so everything from the header to the last
    // padding byte has to be written below.
    out.resize(Dmx::Data + padded);
    writeHeader(out, OpDmx);

    auto seq = sequence.find(portAddress);
    if (seq == sequence.end())
        seq = sequence.insert(portAddress, 0);
    put(out, Dmx::Sequence, *seq);
    put(out, Dmx::Physical, 0);
    put(out, Dmx::SubUni, portAddress);
    put(out, Dmx::Net, portAddress >> 8);
    // High byte first: 512 is sent as 2, then 0.
    put(out, Dmx::Length, padded >> 8);
    put(out, Dmx::Length + 1, padded);
    if (n > 0)
        std::memcpy(out.data() + Dmx::Data, data.constData(), size_t(n));
    std::memset(out.data() + Dmx::Data + n, 0, size_t(padded - n));
    // Zero tells receivers the sender does not number its packets: skip it after the first.
    *seq = *seq == 255 ? 1 : quint8(*seq + 1);
}

void ArtNetPacketCodec::buildTodRequest(QByteArray &out, int portAddress) const
{
    out.fill('\0', TodRequest::Size);
    writeHeader(out, OpTodRequest);
    put(out, TodRequest::Net, portAddress >> 8);
    put(out, TodRequest::Command, 0x00); // TodFull
    put(out, TodRequest::AddCount, 1);
    put(out, TodRequest::Address, portAddress);
}

bool ArtNetPacketCodec::buildRdm(QByteArray &out, int portAddress, quint8 commandClass,
                                 const QVariantList &params, QString *error) const
{
    // The fixed part ends exactly where the RDM message begins, so the packed request can simply
    // be appended. The filler and spare bytes keep the zeros from fill.
    out.fill('\0', Rdm::RdmPacket);
    writeHeader(out, OpRdm);
    put(out, Rdm::RdmVer, 0x01);
    put(out, Rdm::Net, portAddress >> 8);
    put(out, Rdm::Command, 0x00); // ArProcess
    put(out, Rdm::Address, portAddress);
    QByteArray rdm;
    const bool packed = RDMCodec().packRequest(commandClass, params, false, rdm, error);
    out.append(rdm);
    return packed;
}

bool ArtNetPacketCodec::checkHeader(const QByteArray &datagram, quint16 &opCode)
{
    // Comparing eight bytes includes the zero after "Art-Net", so a longer word with the same
    // beginning is refused. On false, opCode is left untouched.
    if (datagram.size() < Header::Size
        || std::memcmp(datagram.constData() + Header::Id, "Art-Net", Header::IdSize) != 0)
        return false;
    opCode = quint16(at(datagram, Header::OpCode) | at(datagram, Header::OpCode + 1) << 8);
    return true;
}

bool ArtNetPacketCodec::parseDmx(const QByteArray &datagram, int &portAddress, QByteArray &data)
{
    if (datagram.size() < Dmx::MinSize)
        return false;
    // SubUni 0x23 with Net 1 gives 256 + 35 = 291.
    portAddress = at(datagram, Dmx::SubUni) + at(datagram, Dmx::Net) * 256;
    const int length = at(datagram, Dmx::Length) << 8 | at(datagram, Dmx::Length + 1);
    // A Length beyond the datagram gives only the bytes that arrived.
    const qsizetype n = std::min<qsizetype>(length, datagram.size() - Dmx::Data);
    // n cannot be negative, because MinSize equals the Data offset. Resizing also drops the tail
    // of an earlier, longer frame.
    data.resize(n);
    if (n > 0)
        std::memcpy(data.data(), datagram.constData() + Dmx::Data, size_t(n));
    return true;
}

bool ArtNetPacketCodec::parsePollReply(const QByteArray &datagram, ArtNetNodeInfo &info)
{
    if (datagram.size() < PollReply::ControllerMinSize)
        return false;
    info.shortName = nameField(datagram, PollReply::ShortName, PollReply::ShortNameSize);
    info.longName = nameField(datagram, PollReply::LongName, PollReply::LongNameSize);
    info.numberOfPorts = at(datagram, PollReply::NumPorts) << 8 | at(datagram, PollReply::NumPorts + 1);
    info.inputErrors = (at(datagram, PollReply::GoodInput) & PollReply::InputErrors) != 0;
    // Both flags are false in a fresh ArtNetNodeInfo; after a successful parse exactly one of them
    // is true.
    info.inputClean = !info.inputErrors;
    info.portAddress = quint16(at(datagram, PollReply::NetSwitch) * 256 + at(datagram, PollReply::SubSwitch) * 16
                               + at(datagram, PollReply::SwIn));
    return true;
}

bool ArtNetPacketCodec::parseTodData(const QByteArray &datagram, int &portAddress, QVariantMap &values)
{
    if (datagram.size() < TodData::MinSize)
        return false;
    // Two UIDs, for example, need 28 + 2 * 6 = 40 bytes. Nothing is written to portAddress or
    // values until the count has passed this check.
    const int count = at(datagram, TodData::UidCount);
    // A count that runs past the datagram marks a broken packet: take none of it.
    if (TodData::Uids + count * TodData::UidSize > datagram.size())
        return false;
    portAddress = at(datagram, TodData::Address) + at(datagram, TodData::Net) * 256;
    // The map is added to, not cleared, so entries already in it under other keys stay.
    for (int k = 0; k < count; ++k) {
        quint16 manufacturer = 0;
        quint32 device = 0;
        const QString uid = RDMCodec::uidText(
            datagram.mid(TodData::Uids + k * TodData::UidSize, TodData::UidSize), manufacturer, device);
        values.insert(QStringLiteral("UID-%1").arg(k), uid);
    }
    values.insert(QStringLiteral("DISCOVERY_COUNT"), count);
    return true;
}

bool ArtNetPacketCodec::parseRdm(const QByteArray &datagram, int &portAddress, QVariantMap &values)
{
    if (datagram.size() < Rdm::MinSize)
        return false;
    // Set before the RDM part is parsed, so portAddress is filled in even when parseResponse
    // answers false. A datagram of just MinSize bytes hands parseResponse an empty array.
    portAddress = at(datagram, Rdm::Address) + at(datagram, Rdm::Net) * 256;
    return RDMCodec().parseResponse(datagram.mid(Rdm::RdmPacket), values);
}
