#pragma once
// Where every field of every Art-Net packet we build or read lies: byte offsets from the start
// of the datagram, and the sizes of the fields longer than one byte. The packet codec, the
// controller and node discovery all read and write through these names and no others.
//
// Byte order: OpCode and the ArtPollReply Port are low byte first; ArtDmx Length and
// ArtPollReply NumPorts are high byte first; everything else is single bytes.

#include <QtGlobal>

namespace km::artnet {

constexpr quint16 Port = 6454;

enum OpCode : quint16 {
    OpPoll = 0x2000,
    OpPollReply = 0x2100,
    OpDmx = 0x5000,
    OpTodRequest = 0x8000,
    OpTodData = 0x8100,
    OpRdm = 0x8300,
};

// The first twelve bytes of every packet but ArtPollReply, which has no ProtVer.
namespace Header {
constexpr int Id = 0; // "Art-Net" and its zero byte
constexpr int IdSize = 8;
constexpr int OpCode = 8; // low byte first
constexpr int ProtVerHi = 10;
constexpr int ProtVerLo = 11;
constexpr int Size = 12;
constexpr quint8 ProtocolVersion = 14;
} // namespace Header

namespace Poll {
constexpr int TalkToMe = 12;
constexpr int Priority = 13;
constexpr int Size = 14;
} // namespace Poll

namespace PollReply {
constexpr int IpAddress = 10; // right after the OpCode: no ProtVer here
constexpr int IpAddressSize = 4;
constexpr int Port = 14; // low byte first
constexpr int VersInfoH = 16;
constexpr int VersInfoL = 17;
constexpr int NetSwitch = 18;
constexpr int SubSwitch = 19;
constexpr int OemHi = 20;
constexpr int Oem = 21;
constexpr int UbeaVersion = 22;
constexpr int Status1 = 23;
constexpr int EstaMan = 24; // two bytes
constexpr int ShortName = 26;
constexpr int ShortNameSize = 18;
constexpr int LongName = 44;
constexpr int LongNameSize = 64;
constexpr int NodeReport = 108;
constexpr int NodeReportSize = 64;
constexpr int NumPorts = 172; // high byte first
constexpr int PortTypes = 174; // one byte per port, as are the four below
constexpr int GoodInput = 178;
constexpr int GoodOutput = 182;
constexpr int SwIn = 186;
constexpr int SwOut = 190;
constexpr int Ports = 4;
constexpr int Mac = 201;
constexpr int MacSize = 6;
constexpr int BindIndex = 211;
constexpr int Size = 239; // as we build it

// The two readers need different amounts of a reply, on purpose. The controller keeps names,
// port count, GoodInput and the first SwIn, so a reply that ends after SwIn[0] will do.
// Discovery keys each node by its MAC and needs a reply that reaches past it; it takes the
// BindIndex only from a reply long enough to hold it, older nodes stop short of it.
constexpr int ControllerMinSize = SwIn + 1;
constexpr int DiscoveryMinSize = Mac + MacSize;
constexpr int WithBindIndexSize = BindIndex + 1;

constexpr quint8 CanInput = 0x40;  // PortTypes: can input onto the network
constexpr quint8 CanOutput = 0x80; // PortTypes: can output from the network
constexpr quint8 DataReceived = 0x80;    // GoodInput
constexpr quint8 InputErrors = 0x04;     // GoodInput
constexpr quint8 DataTransmitted = 0x80; // GoodOutput
} // namespace PollReply

namespace Dmx {
constexpr int Sequence = 12;
constexpr int Physical = 13;
constexpr int SubUni = 14;
constexpr int Net = 15;
constexpr int Length = 16; // high byte first
constexpr int Data = 18;
constexpr int MinSize = Data;
} // namespace Dmx

namespace TodRequest {
constexpr int Filler1 = 12;
constexpr int Filler2 = 13;
constexpr int Spare = 14; // seven bytes
constexpr int Net = 21;
constexpr int Command = 22;
constexpr int AddCount = 23;
constexpr int Address = 24; // we send one entry, so the packet ends here
constexpr int Size = 25;
} // namespace TodRequest

namespace TodData {
constexpr int Net = 21;
constexpr int Address = 23;
constexpr int UidCount = 27;
constexpr int Uids = 28; // six bytes each
constexpr int UidSize = 6;
constexpr int MinSize = Uids;
} // namespace TodData

namespace Rdm {
constexpr int RdmVer = 12;
constexpr int Filler2 = 13;
constexpr int Spare = 14; // seven bytes
constexpr int Net = 21;
constexpr int Command = 22;
constexpr int Address = 23;
constexpr int RdmPacket = 24; // the RDM message without its START code, to the end
constexpr int MinSize = RdmPacket;
} // namespace Rdm

} // namespace km::artnet
