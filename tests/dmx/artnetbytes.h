#pragma once
// Art-Net and RDM datagrams as nodes and devices send them, written byte by byte from the
// packet layouts, for the tests to feed to the parsers.

#include "dmx/plugins/rdmcodec.h"

#include <QByteArray>

namespace km::test {

inline QByteArray artHeader(quint8 opHigh)
{
    QByteArray h("Art-Net", 8); // with its zero byte
    h.append(char(0x00));
    h.append(char(opHigh));
    h.append(char(0x00));
    h.append(char(0x0E));
    return h;
}

// An ArtPollReply of node 192.168.1.20 as this system builds it: (offset, bytes) over 239 zeros.
inline QByteArray replyBytes(quint8 net, quint8 sub, bool input, quint8 swIn, quint8 swOut, const QByteArray &mac)
{
    QByteArray p(239, '\0');
    const auto set = [&p](int offset, const QByteArray &bytes) { p.replace(offset, bytes.size(), bytes); };
    set(0, QByteArray("Art-Net", 8) + QByteArray::fromHex("0021"));
    set(10, QByteArray::fromHex("c0a80114")); // 192.168.1.20
    set(14, QByteArray::fromHex("3619"));
    set(16, QByteArray::fromHex("0420"));
    set(18, QByteArray(1, char(net)) + QByteArray(1, char(sub)));
    set(20, QByteArray::fromHex("ffff00f0ffff"));
    set(26, "LDX+");
    set(44, "Lumadex - ArtNet interface");
    set(172, QByteArray::fromHex("0001"));
    set(174, QByteArray(1, char(input ? 0x40 : 0x80)));
    set(178, QByteArray(1, char(input ? 0x80 : 0x00)));
    set(182, QByteArray(1, char(input ? 0x00 : 0x80)));
    set(186, QByteArray(1, char(swIn)));
    set(190, QByteArray(1, char(swOut)));
    set(201, mac);
    return p;
}

inline QByteArray todData(int net, int address, int count, const QByteArray &uids)
{
    QByteArray p = artHeader(0x81);
    p.append(QByteArray::fromHex("01")); // RdmVer
    p.append(QByteArray(8, '\0'));       // filler and spares
    p.append(char(net));
    p.append(char(0x00)); // TodFull
    p.append(char(address));
    p.append(QByteArray::fromHex("0000")); // UidTotal
    p.append(char(0));                     // BlockCount
    p.append(char(count));
    p.append(uids);
    return p;
}

inline QByteArray rdmResponse(quint16 pid, const QByteArray &data)
{
    QByteArray m = QByteArray::fromHex("0100" "7ff801090709" "123456789abc" "01" "00" "00" "0000" "21");
    m[1] = char(23 + data.size() + 1);
    m.append(char(pid >> 8));
    m.append(char(pid & 0xFF));
    m.append(char(data.size()));
    m.append(data);
    m.append(RDMCodec::uint16Bytes(RDMCodec::checksum(false, m, m.size())));
    return m;
}

inline QByteArray artRdm(int net, int address, const QByteArray &rdm)
{
    QByteArray p = artHeader(0x83);
    p.append(char(0x01));
    p.append(QByteArray(8, '\0'));
    p.append(char(net));
    p.append(char(0x00));
    p.append(char(address));
    p.append(rdm);
    return p;
}

// An ArtDmx whose Length field says length, whatever the data.
inline QByteArray dmxBytes(int length, const QByteArray &data, int portAddress = 0)
{
    QByteArray p = artHeader(0x50);
    p.append(QByteArray::fromHex("0100")); // Sequence, Physical
    p.append(char(portAddress & 0xFF));
    p.append(char(portAddress >> 8));
    p.append(char(length >> 8));
    p.append(char(length & 0xFF));
    p.append(data);
    return p;
}

} // namespace km::test
