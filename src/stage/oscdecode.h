#pragma once
// Turns the bytes of one OSC 1.0 datagram into the ordered list of messages it carries. Messages
// and "#bundle" packets, big-endian numbers, every item padded to four bytes. A packet is
// accepted whole or refused whole, with the one text "that packet is not OSC"; bundle time
// tags are ignored, so every message is due at once.
//
// Pure functions without state: any thread may call them. Every size and position is checked
// before the bytes behind it are read, so a hostile datagram can never make the decoder read
// outside it.

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace km {

struct OscArgument {
    char tag = 0;    // the type tag letter as sent
    double number = 0; // i, h, f, d as a double; 1 for T; 0 for every other tag
    QString text;    // s and S only

    // True, with *out set, for i, h, f, d, T and F, as long as the number is finite: a NaN or
    // an infinity from f or d counts as no number. False for s, S, b, I and N. out may be null.
    bool toNumber(double *out) const;
    bool isText() const { return tag == 's' || tag == 'S'; }
};

struct OscMessage {
    QString address; // invalid UTF-8 becomes replacement characters
    QList<OscArgument> arguments;
};

// Nested bundles deeper than this refuse the packet: the packet is depth 0, a bundle's elements
// are one deeper than the bundle.
constexpr int OscMaxDepth = 4;

// Empties *messages, then decodes bytes into it. False, with *error set (when given) and
// *messages empty, for a packet that is malformed or holds no message at all. False, touching
// nothing, when messages is null.
bool decodeOscPacket(QByteArrayView bytes, QList<OscMessage> *messages, QString *error);

// Decodes one packet or bundle element at the given depth and appends its messages; on failure
// the messages appended so far stay, so callers clear the list (decodeOscPacket does).
bool decodeOscMessage(QByteArrayView bytes, QList<OscMessage> *messages, int depth);

// Reads the OSC string at *position and moves *position past its zero byte and padding. False,
// leaving *position and *text alone, when the string or its padding runs past the end.
bool readOscString(QByteArrayView bytes, int *position, QString *text);

} // namespace km
