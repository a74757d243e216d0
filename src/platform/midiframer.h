#pragma once
// Cuts a raw MIDI byte stream into whole short messages, the way a MIDI driver hands them
// over: running status written out in full, real-time bytes passed on alone wherever they
// fall, and system-exclusive runs dropped.

#include <cstdint>

namespace km {

// The number of data bytes that follow a status byte; 0 for system-exclusive, the
// one-byte system messages and real-time bytes.
int midiDataLength(std::uint8_t status);

class MidiFramer {
public:
    // Takes one byte. When it completes a message, writes the message into out and returns its
    // length (1 to 3); otherwise returns 0.
    int push(std::uint8_t byte, std::uint8_t out[3]);

private:
    std::uint8_t status = 0; // 0: no status, so data bytes are dropped
    std::uint8_t data[2] = {0, 0};
    int count = 0;
    int expected = 0;
    bool inSysEx = false;
};

} // namespace km
