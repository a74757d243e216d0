#include "platform/display/waylandglobals.h"

#include <cstring>

namespace km {

namespace {

// Every message: the object's id, then one word with the size in bytes (the header's eight
// included) in its upper half and the opcode in its lower half; host byte order throughout.
constexpr qsizetype kHeaderSize = 8;

// Requests on the display.
constexpr quint16 kSync = 0;
constexpr quint16 kGetRegistry = 1;
// Events.
constexpr quint16 kDisplayError = 0;
constexpr quint16 kDisplayDeleteId = 1;
constexpr quint16 kRegistryGlobal = 0;
constexpr quint16 kRegistryGlobalRemove = 1;
constexpr quint16 kCallbackDone = 0;

void putWord(QByteArray *out, quint32 word) { out->append(reinterpret_cast<const char *>(&word), sizeof word); }

quint32 wordAt(const char *data)
{
    quint32 word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

// The arguments of one message, read in order; any read past the end, or a string that does
// not end in its NUL, spoils the whole message.
class Arguments {
public:
    Arguments(const char *data, qsizetype size) : m_data(data), m_left(size) {}

    quint32 word()
    {
        if (m_left < 4) {
            m_bad = true;
            return 0;
        }
        const quint32 value = wordAt(m_data);
        skip(4);
        return value;
    }

    // A length that counts the NUL, the bytes, then padding to a whole word. Length 0 is the
    // null string, which only some arguments may be.
    QByteArray string(bool mayBeNull)
    {
        const quint32 length = word();
        if (m_bad || (length == 0 && mayBeNull))
            return {};
        const qsizetype padded = (qsizetype(length) + 3) & ~qsizetype(3);
        if (length == 0 || padded > m_left || m_data[length - 1] != '\0'
            || std::memchr(m_data, '\0', length - 1) != nullptr) {
            m_bad = true;
            return {};
        }
        QByteArray text(m_data, qsizetype(length) - 1);
        skip(padded);
        return text;
    }

    // Every argument read and nothing left over.
    bool whole() const { return !m_bad && m_left == 0; }

private:
    void skip(qsizetype count)
    {
        m_data += count;
        m_left -= count;
    }

    const char *m_data;
    qsizetype m_left;
    bool m_bad = false;
};

} // namespace

bool WaylandGlobals::offers(const QByteArray &interface) const
{
    for (const WaylandGlobal &global : globals)
        if (global.interface == interface)
            return true;
    return false;
}

QByteArray waylandGlobalsRequest()
{
    QByteArray out;
    putWord(&out, kWaylandDisplayId);
    putWord(&out, (12u << 16) | kGetRegistry);
    putWord(&out, kWaylandRegistryId);
    putWord(&out, kWaylandDisplayId);
    putWord(&out, (12u << 16) | kSync);
    putWord(&out, kWaylandCallbackId);
    return out;
}

WaylandGlobalsVerdict decodeWaylandGlobals(QByteArrayView bytes, WaylandGlobals *globals, qsizetype *consumed)
{
    *consumed = 0;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left >= kHeaderSize) {
        const quint32 object = wordAt(data);
        const quint32 sizeAndOpcode = wordAt(data + 4);
        const qsizetype size = sizeAndOpcode >> 16;
        const quint16 opcode = sizeAndOpcode & 0xffff;
        if (size < kHeaderSize || size % 4 != 0)
            return WaylandGlobalsVerdict::Malformed;
        if (size > left)
            return WaylandGlobalsVerdict::NeedMore; // the rest is on its way
        Arguments arguments(data + kHeaderSize, size - kHeaderSize);
        WaylandGlobalsVerdict verdict = WaylandGlobalsVerdict::NeedMore;
        if (object == kWaylandDisplayId && opcode == kDisplayError) {
            globals->errorObject = arguments.word();
            globals->errorCode = arguments.word();
            globals->errorMessage = arguments.string(true);
            verdict = WaylandGlobalsVerdict::DisplayError;
        } else if (object == kWaylandDisplayId && opcode == kDisplayDeleteId) {
            arguments.word(); // an id the compositor is done with; none is reused here
        } else if (object == kWaylandRegistryId && opcode == kRegistryGlobal) {
            WaylandGlobal global;
            global.name = arguments.word();
            global.interface = arguments.string(false);
            global.version = arguments.word();
            if (arguments.whole()) {
                if (globals->globals.size() >= kWaylandGlobalsLimit)
                    return WaylandGlobalsVerdict::TooManyGlobals;
                globals->globals.append(global);
            }
        } else if (object == kWaylandRegistryId && opcode == kRegistryGlobalRemove) {
            const quint32 name = arguments.word();
            globals->globals.removeIf([name](const WaylandGlobal &global) { return global.name == name; });
        } else if (object == kWaylandCallbackId && opcode == kCallbackDone) {
            arguments.word(); // the compositor's serial, of no use here
            verdict = WaylandGlobalsVerdict::Done;
        } else {
            return WaylandGlobalsVerdict::Malformed;
        }
        if (!arguments.whole())
            return WaylandGlobalsVerdict::Malformed;
        data += size;
        left -= size;
        *consumed += size;
        if (verdict != WaylandGlobalsVerdict::NeedMore)
            return verdict;
    }
    return WaylandGlobalsVerdict::NeedMore;
}

} // namespace km
