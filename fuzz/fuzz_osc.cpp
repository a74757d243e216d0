// Feeds arbitrary datagrams to the OSC decoder, messages and bundles alike, and checks what its
// callers rely on: a refused packet leaves no messages and says so, an accepted one holds at
// least one message whose address starts with a slash, and the messages written out again
// (one bundle of them, and each alone) decode to the same addresses, tags and values.

#include "fuzzsupport.h"

#include "stage/oscdecode.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

using km::fuzz::require;

namespace {

void appendPadded(QByteArray &out, const QByteArray &text)
{
    out += text;
    out.append('\0');
    while (out.size() % 4)
        out.append('\0');
}

void appendBig32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void appendBig64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    out.append(bytes, 8);
}

// One message written from what was decoded: a blob comes back empty, which decodes to the
// same argument (a blob carries no value the decoder keeps).
QByteArray encode(const km::OscMessage &message)
{
    QByteArray out;
    appendPadded(out, message.address.toUtf8());
    QByteArray tags(",");
    for (const km::OscArgument &argument : message.arguments)
        tags.append(argument.tag);
    appendPadded(out, tags);
    for (const km::OscArgument &argument : message.arguments) {
        switch (argument.tag) {
        case 'i':
            appendBig32(out, quint32(qint32(argument.number)));
            break;
        case 'h': {
            // 2^63 is what the largest 64-bit value reads as; it has no 64-bit form itself.
            const double n = argument.number;
            const qint64 whole = n >= 9223372036854775807.0 ? std::numeric_limits<qint64>::max() : qint64(n);
            appendBig64(out, quint64(whole));
            break;
        }
        case 'f': {
            const float value = float(argument.number);
            quint32 raw;
            std::memcpy(&raw, &value, sizeof raw);
            appendBig32(out, raw);
            break;
        }
        case 'd': {
            quint64 raw;
            std::memcpy(&raw, &argument.number, sizeof raw);
            appendBig64(out, raw);
            break;
        }
        case 's':
        case 'S':
            appendPadded(out, argument.text.toUtf8());
            break;
        case 'b':
            appendBig32(out, 0);
            break;
        default:
            break;
        }
    }
    return out;
}

bool sameNumber(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameMessages(const QList<km::OscMessage> &a, const QList<km::OscMessage> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).address != b.at(i).address || a.at(i).arguments.size() != b.at(i).arguments.size())
            return false;
        for (qsizetype j = 0; j < a.at(i).arguments.size(); ++j) {
            const km::OscArgument &x = a.at(i).arguments.at(j);
            const km::OscArgument &y = b.at(i).arguments.at(j);
            if (x.tag != y.tag || !sameNumber(x.number, y.number) || x.text != y.text)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    // A view on libFuzzer's own buffer, exactly size bytes: any read past it is caught.
    const QByteArrayView datagram(reinterpret_cast<const char *>(data), qsizetype(size));

    QList<km::OscMessage> messages {km::OscMessage {QStringLiteral("/left over"), {}}};
    QString error;
    const bool ok = km::decodeOscPacket(datagram, &messages, &error);
    if (!ok) {
        require(messages.isEmpty() && error == QStringLiteral("that packet is not OSC"));
    } else {
        require(!messages.isEmpty() && error.isEmpty());
        QByteArray bundle("#bundle");
        bundle.append('\0');
        appendBig64(bundle, 1);
        for (const km::OscMessage &message : messages) {
            require(message.address.startsWith(QLatin1Char('/')));
            const QByteArray one = encode(message);
            QList<km::OscMessage> again;
            require(km::decodeOscPacket(one, &again, nullptr));
            require(sameMessages(again, {message}));
            appendBig32(bundle, quint32(one.size()));
            bundle += one;
            for (const km::OscArgument &argument : message.arguments) {
                double number = 0;
                if (argument.toNumber(&number))
                    require(std::isfinite(number));
            }
        }
        QList<km::OscMessage> again;
        require(km::decodeOscPacket(bundle, &again, nullptr));
        require(sameMessages(again, messages));
    }

    // The string reader at a few positions: it moves to a four-byte boundary inside the
    // packet, or leaves the position alone.
    for (const int start : {0, 4, int(size / 2), int(size)}) {
        int position = start;
        QString text = QStringLiteral("untouched");
        if (km::readOscString(datagram, &position, &text))
            require(position > start && position % 4 == start % 4 && qsizetype(position) <= datagram.size());
        else
            require(position == start && text == QStringLiteral("untouched"));
    }
    return 0;
}
