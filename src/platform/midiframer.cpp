#include "midiframer.h"

namespace km {

int midiDataLength(std::uint8_t status)
{
    if (status >= 0x80 && status <= 0xBF)
        return 2;
    if (status >= 0xC0 && status <= 0xDF)
        return 1;
    if (status >= 0xE0 && status <= 0xEF)
        return 2;
    if (status == 0xF2)
        return 2;
    if (status == 0xF1 || status == 0xF3)
        return 1;
    return 0;
}

int MidiFramer::push(std::uint8_t byte, std::uint8_t out[3])
{
    if (byte >= 0xF8) {
        // Real-time bytes may fall anywhere, even inside a message; that message goes on.
        out[0] = byte;
        return 1;
    }
    if (byte >= 0x80) {
        // Any other status byte ends an unfinished message and a system-exclusive run.
        inSysEx = false;
        count = 0;
        if (byte == 0xF0) {
            inSysEx = true;
            status = 0;
            return 0;
        }
        if (byte == 0xF7) {
            status = 0;
            return 0;
        }
        expected = midiDataLength(byte);
        if (expected == 0) {
            // Tune request and the undefined system common bytes stand alone and end running
            // status.
            status = 0;
            out[0] = byte;
            return 1;
        }
        status = byte;
        return 0;
    }
    if (inSysEx || status == 0)
        return 0;
    data[count++] = byte;
    if (count < expected)
        return 0;
    out[0] = status;
    out[1] = data[0];
    if (expected == 2)
        out[2] = data[1];
    count = 0;
    const int length = 1 + expected;
    if (status >= 0xF0)
        status = 0; // system common messages carry no running status
    return length;
}

} // namespace km
