/*
 * Packs payloads behind a length prefix and takes them back out of a byte stream. Bytes go in
 * through append(), then next() is called until it answers something other than Message; both
 * share m_offset, which separates taken bytes from waiting ones.
 */
#include "engineframing.h"

namespace km {

namespace engineframe {

QByteArray frame(const QByteArray &payload)
{
    const auto n = std::uint32_t(payload.size());
    QByteArray out;
    out.reserve(payload.size() + 4);
    // Shifts fix the byte order on every machine: a 300-byte payload starts with 2c 01 00 00.
    out.append(char(n & 0xff)).append(char((n >> 8) & 0xff)).append(char((n >> 16) & 0xff)).append(char(n >> 24));
    out.append(payload);
    return out;
}

} // namespace engineframe

void EngineFrameReader::append(const QByteArray &bytes)
{
    // Taken bytes are dropped before the buffer grows, so it never holds more than one
    // unfinished message and the bytes of the latest read.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

EngineFrameReader::Step EngineFrameReader::next(QByteArray *payload, std::uint32_t *length)
{
    if (pending() < 4)
        return Step::NeedMore;
    const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.constData() + m_offset);
    const std::uint32_t n = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
    if (length)
        *length = n;
    // Nothing is taken here, so later calls answer TooLong again until clear().
    if (n > engineframe::maxPayload)
        return Step::TooLong;
    if (pending() < qsizetype(n) + 4)
        return Step::NeedMore;
    if (payload)
        *payload = m_buffer.mid(m_offset + 4, n);
    m_offset += qsizetype(n) + 4;
    // A fully read buffer is emptied at once, which spares append() the move.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Step::Message;
}

void EngineFrameReader::clear()
{
    m_buffer.clear();
    m_offset = 0;
}

} // namespace km
