#pragma once
// One layout for the frames of the ENTTEC DMX USB Pro protocol, read and written by the
// widget, the DMXKing identification, tests and the fuzz target:
//   offset 0 start byte 0x7E, 1 label, 2-3 data length n (low byte first), 4.. data,
//   4+n end byte 0xE7.

#include <QByteArray>

namespace km::enttec {

constexpr char StartByte = char(0x7E);
constexpr char EndByte = char(0xE7);
constexpr int LabelOffset = 1;
constexpr int LengthOffset = 2;
constexpr int DataOffset = 4;
constexpr int FrameOverhead = 5; // start, label, two length bytes, end

enum Label : quint8 {
    ReceivedDmx = 0x05,
    SendDmx = 0x06,
    SendRdm = 0x07,
    SerialNumber = 0x0A,
    RdmDiscovery = 0x0B,
    Ignored0C = 0x0C,
    ConfigurationKey = 0x0D,
    Ignored8E = 0x8E,
    SendRdmSecond = 0x9D,
    SendDmxSecond = 0xA9,
    RdmDiscoverySecond = 0xB6,
    SendMidi = 0xBE,
    PortConfiguration = 0xCB,
    ReceivedMidi = 0xE8,
    DmxKingManufacturer = 0x4D,
    DmxKingDevice = 0x4E,
    DmxKingPortCount = 0x63,
    DmxKingFirstOutput = 0x64,
    DmxKingPortDirection = 0x71,
};

inline QByteArray frame(quint8 label, const QByteArray &data = {})
{
    QByteArray out;
    out.reserve(data.size() + FrameOverhead);
    out.append(StartByte);
    out.append(char(label));
    out.append(char(data.size() & 0xFF));
    out.append(char((data.size() >> 8) & 0xFF));
    out.append(data);
    out.append(EndByte);
    return out;
}

// The data length of the frame that starts at p; the caller checks p + 4 <= size.
inline int dataLength(const QByteArray &bytes, qsizetype p)
{
    return quint8(bytes.at(p + LengthOffset)) | (quint8(bytes.at(p + LengthOffset + 1)) << 8);
}

// What bytes hold at their start once scanFrame has dropped what cannot begin a frame.
enum class FrameScan { NeedMore, BadEnd, Whole };

// Drops the bytes in front of the first start byte (all of them when there is none), then
// says whether a whole frame begins there, with its data length in n. BadEnd: the byte where
// its end byte belongs is another, so the start byte was none.
inline FrameScan scanFrame(QByteArray &bytes, int &n)
{
    const qsizetype p = bytes.indexOf(StartByte);
    if (p < 0) {
        bytes.clear();
        return FrameScan::NeedMore;
    }
    bytes.remove(0, p);
    if (bytes.size() < FrameOverhead)
        return FrameScan::NeedMore;
    n = dataLength(bytes, 0);
    if (bytes.size() < n + FrameOverhead)
        return FrameScan::NeedMore;
    return bytes.at(n + DataOffset) == EndByte ? FrameScan::Whole : FrameScan::BadEnd;
}

} // namespace km::enttec
