#pragma once
// OSC 1.0 packets built byte by byte for the tests, written from the format itself and not from
// the decoder: padded strings, big-endian numbers, messages, bundles and nesting.

#include <QByteArray>
#include <QList>

#include <cstring>

namespace km::test::osc {

// Packet builders, written from OSC 1.0 independently of the decoder.
inline QByteArray str(const QByteArray &text)
{
    QByteArray out = text;
    out.append('\0');
    while (out.size() % 4)
        out.append('\0');
    return out;
}

inline QByteArray be32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (24 - 8 * i));
    return out;
}

inline QByteArray be64(quint64 value)
{
    return be32(quint32(value >> 32)) + be32(quint32(value));
}

inline QByteArray msg(const QByteArray &address, const QByteArray &tags = {}, const QByteArray &payload = {})
{
    return str(address) + (tags.isNull() ? QByteArray() : str(tags)) + payload;
}

inline QByteArray element(const QByteArray &bytes)
{
    return be32(quint32(bytes.size())) + bytes;
}

inline QByteArray bundle(const QList<QByteArray> &elements)
{
    QByteArray out = str("#bundle") + be64(1); // time tag "immediately"
    for (const QByteArray &e : elements)
        out += element(e);
    return out;
}

// A message wrapped in `levels` bundles, so that it stands at depth `levels`.
inline QByteArray nested(const QByteArray &message, int levels)
{
    QByteArray out = message;
    for (int i = 0; i < levels; ++i)
        out = bundle({out});
    return out;
}

inline QByteArray int32(qint32 value)
{
    return be32(quint32(value));
}

inline QByteArray float32(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return be32(bits);
}

inline QByteArray float64(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return be64(bits);
}

} // namespace km::test::osc
