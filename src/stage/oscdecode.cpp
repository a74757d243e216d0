/*
 * Decodes OSC packets into a flat list of messages. decodeOscPacket calls decodeOscMessage, which
 * picks decodeBundle or decodeSingleMessage by the first bytes; a bundle calls decodeOscMessage
 * again for each element, one level deeper. Strings are cut by stringSpan and arguments by
 * readArgument, both moving a shared position that is checked with fits before numbers are read.
 * Messages are appended as they are decoded, so a failure can leave earlier ones in the list, and
 * decodeOscPacket clears it then.
 */
#include "stage/oscdecode.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace km {

namespace {

constexpr char BundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
constexpr qsizetype BundleHeaderSize = 16; // the tag and an 8-byte time tag

// Positions are qsizetype inside; the public int position caps packets at INT_MAX bytes.
bool fits(QByteArrayView bytes, qsizetype position, qint64 count)
{
    // Compares with what is left instead of adding position and count, so a huge count cannot
    // overflow. A count of 0 at the very end fits.
    return position >= 0 && count >= 0 && position <= bytes.size()
        && count <= qint64(bytes.size()) - position;
}

// Does no bounds check: call fits for 4 bytes first. The address need not be aligned.
quint32 readU32(QByteArrayView bytes, qsizetype position)
{
    return qFromBigEndian<quint32>(bytes.data() + position);
}

quint64 readU64(QByteArrayView bytes, qsizetype position)
{
    return qFromBigEndian<quint64>(bytes.data() + position);
}

// The content of the OSC string at *position, without its zero byte; *position moves past the
// padding.
bool stringSpan(QByteArrayView bytes, qsizetype *position, QByteArrayView *content)
{
    const qsizetype start = *position;
    if (start < 0 || start >= bytes.size())
        return false;
    const auto *begin = bytes.data() + start;
    const auto *zero = static_cast<const char *>(std::memchr(begin, 0, size_t(bytes.size() - start)));
    if (!zero)
        return false;
    const qsizetype length = zero - begin;
    // Rounds up to a multiple of 4 with at least one zero byte: length 3 takes 4 bytes, while
    // length 4 takes 8. A string whose padding is cut off is refused.
    const qint64 occupied = (qint64(length) / 4) * 4 + 4;
    if (!fits(bytes, start, occupied))
        return false;
    *content = bytes.sliced(start, length);
    *position = start + qsizetype(occupied);
    return true;
}

bool readArgument(QByteArrayView bytes, qsizetype *position, char tag, OscArgument *argument)
{
    argument->tag = tag;
    const qsizetype at = *position;
    switch (tag) {
    case 'i':
        if (!fits(bytes, at, 4))
            return false;
        argument->number = qint32(readU32(bytes, at));
        *position = at + 4;
        return true;
    case 'h':
        if (!fits(bytes, at, 8))
            return false;
        // A double holds whole numbers exactly up to 2^53; larger 64-bit values are rounded.
        argument->number = double(qint64(readU64(bytes, at)));
        *position = at + 8;
        return true;
    case 'f': {
        if (!fits(bytes, at, 4))
            return false;
        const quint32 raw = readU32(bytes, at);
        float value;
        // Copies the bits after the byte order is fixed; a cast would convert the integer's value
        // instead.
        std::memcpy(&value, &raw, sizeof value);
        argument->number = value;
        *position = at + 4;
        return true;
    }
    case 'd': {
        if (!fits(bytes, at, 8))
            return false;
        const quint64 raw = readU64(bytes, at);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        argument->number = value;
        *position = at + 8;
        return true;
    }
    case 's':
    case 'S': {
        QByteArrayView content;
        // stringSpan moves *position itself, past the padding.
        if (!stringSpan(bytes, position, &content))
            return false;
        argument->text = QString::fromUtf8(content);
        return true;
    }
    case 'T':
        argument->number = 1;
        return true;
    // These tags, like 'T', have no bytes in the packet, so the position stays where it is.
    case 'F':
    case 'I':
    case 'N':
        return true;
    case 'b': {
        if (!fits(bytes, at, 4))
            return false;
        const qint64 size = qint32(readU32(bytes, at));
        if (size < 0)
            return false;
        // A blob's bytes are skipped and not stored. A size of 5 is padded to 8, so with its
        // 4-byte size field the position moves by 12.
        const qint64 padded = (size + 3) / 4 * 4; // in 64 bits: a size near 2^31 cannot wrap
        if (!fits(bytes, at + 4, padded))
            return false;
        *position = at + 4 + qsizetype(padded);
        return true;
    }
    // An unknown tag has an unknown length, so later arguments could not be located; the whole
    // message is refused.
    default:
        return false;
    }
}

bool decodeBundle(QByteArrayView bytes, QList<OscMessage> *messages, int depth)
{
    // Needed because the caller has only made sure of the 8 tag bytes. A bundle of exactly 16
    // bytes has no elements and succeeds without adding a message.
    if (bytes.size() < BundleHeaderSize)
        return false;
    qsizetype position = BundleHeaderSize;
    while (position < bytes.size()) {
        if (!fits(bytes, position, 4))
            return false;
        const qint64 size = qint32(readU32(bytes, position));
        if (size < 0 || !fits(bytes, position + 4, size))
            return false;
        // An element of size 0, or of a size that is not a multiple of 4, is refused there and
        // fails the whole bundle. With size 12 at position 16, the element is bytes 20 to 31 and
        // the next size is read at 32.
        if (!decodeOscMessage(bytes.sliced(position + 4, qsizetype(size)), messages, depth + 1))
            return false;
        position += 4 + qsizetype(size);
    }
    return true;
}

bool decodeSingleMessage(QByteArrayView bytes, QList<OscMessage> *messages)
{
    qsizetype position = 0;
    QByteArrayView address;
    if (!stringSpan(bytes, &position, &address))
        return false;
    OscMessage message;
    message.address = QString::fromUtf8(address);
    // An address with nothing after it is accepted as a message without arguments.
    if (position < bytes.size()) {
        QByteArrayView tags;
        if (!stringSpan(bytes, &position, &tags) || !tags.startsWith(','))
            return false;
        message.arguments.reserve(tags.size() - 1);
        // Starts at 1 to skip the comma. Each argument begins where the previous one ended, so the
        // tags must be read in order.
        for (qsizetype i = 1; i < tags.size(); ++i) {
            OscArgument argument;
            if (!readArgument(bytes, &position, tags[i], &argument))
                return false;
            message.arguments.append(std::move(argument));
        }
    }
    messages->append(std::move(message));
    return true;
}

} // namespace

// True and false count as numbers, while strings, blobs and the tags 'I' and 'N' do not. NaN and
// infinity are refused, and out is written only on success.
bool OscArgument::toNumber(double *out) const
{
    switch (tag) {
    case 'i':
    case 'h':
    case 'f':
    case 'd':
    case 'T':
    case 'F':
        break;
    default:
        return false;
    }
    if (!std::isfinite(number))
        return false;
    if (out)
        *out = number;
    return true;
}

bool decodeOscMessage(QByteArrayView bytes, QList<OscMessage> *messages, int depth)
{
    // The depth limit bounds the recursion through decodeBundle, which a packet of nested bundles
    // would otherwise control.
    if (!messages || depth < 0 || depth > OscMaxDepth)
        return false;
    if (bytes.isEmpty() || bytes.size() % 4 != 0 || bytes.size() > std::numeric_limits<int>::max())
        return false;
    // The comparison covers all 8 bytes with the closing zero, so the size must be tested first.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), BundleTag, sizeof BundleTag) == 0)
        return decodeBundle(bytes, messages, depth);
    if (bytes[0] == '/')
        return decodeSingleMessage(bytes, messages);
    return false;
}

bool decodeOscPacket(QByteArrayView bytes, QList<OscMessage> *messages, QString *error)
{
    if (!messages)
        return false;
    messages->clear();
    // A well-formed bundle without any message is reported as a failure too.
    if (decodeOscMessage(bytes, messages, 0) && !messages->isEmpty())
        return true;
    messages->clear();
    if (error)
        *error = QStringLiteral("that packet is not OSC");
    return false;
}

bool readOscString(QByteArrayView bytes, int *position, QString *text)
{
    if (!position || bytes.size() > std::numeric_limits<int>::max())
        return false;
    // Works on a copy, so the caller's position moves only on success. The size limit above makes
    // the cast back to int exact.
    qsizetype at = *position;
    QByteArrayView content;
    if (!stringSpan(bytes, &at, &content))
        return false;
    if (text)
        *text = QString::fromUtf8(content);
    *position = int(at);
    return true;
}

} // namespace km
