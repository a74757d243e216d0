#pragma once
// The framing of the web engine's command channel, the same in both directions: a 4-byte
// little-endian payload length, then that many bytes of one compact JSON object. A payload may
// be 262144 bytes long, not one more. The reader takes whole payloads off the front of what
// has arrived, however the bytes were split or merged by the socket; what the payload means is
// the caller's business.
//
// One reader per connection, used on one thread.

#include <QByteArray>

#include <cstdint>

namespace km {

namespace engineframe {

inline constexpr std::uint32_t maxPayload = 262144;

// The length prefix followed by payload. The caller has checked the length.
QByteArray frame(const QByteArray &payload);

} // namespace engineframe

class EngineFrameReader {
public:
    enum class Step {
        NeedMore, // no whole message yet
        Message,  // *payload holds the next payload (it may be empty)
        TooLong   // the next length is above the limit (*length); nothing more can be read
    };

    void append(const QByteArray &bytes);
    // The next message off the front. A too-long length is reported as soon as its 4 bytes
    // are in, before its payload is awaited.
    Step next(QByteArray *payload, std::uint32_t *length = nullptr);
    void clear();
    // Bytes held that are not taken yet.
    qsizetype pending() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0; // bytes at the front already taken
};

} // namespace km
