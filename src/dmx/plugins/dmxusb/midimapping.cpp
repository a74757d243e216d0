/*
 * Translates between MIDI messages and flat channel numbers by giving each kind of message its own
 * block of the low 12 bits. Incoming status bytes are sorted first: data bytes are refused, system
 * messages go to the real-time table, and the rest pass the channel filter before they are mapped.
 * The way back picks the message from the block the number falls in. Nothing is kept between
 * calls.
 */
#include "midimapping.h"

namespace {

constexpr uint kControllers = 0;
constexpr uint kNotes = 128;
constexpr uint kPressures = 256;
constexpr uint kPrograms = 384;
constexpr uint kChannelPressure = 512;
constexpr uint kPitchBend = 513;
constexpr uint kStartContinue = 529;
constexpr uint kClock = 530;
constexpr uint kStop = 531;
constexpr uchar kEveryChannel = 16;

uchar scaled(uchar sevenBit)
{
    // Doubling alone would stop at 254, so 127 goes to 255: 100 gives 200, 126 gives 252.
    return sevenBit >= 127 ? 255 : uchar(sevenBit * 2);
}

} // namespace

bool midiRealTimeToChannel(uchar status, uint &channel, uchar &value)
{
    switch (status) {
    case 0xF8:
        channel = kClock;
        break;
    case 0xFA:
    case 0xFB:
        channel = kStartContinue;
        break;
    case 0xFC:
        channel = kStop;
        break;
    default:
        return false;
    }
    value = 127;
    return true;
}

bool midiMessageToChannel(uchar status, uchar data1, uchar data2, uchar midiChannel, uint &channel, uchar &value)
{
    if (status < 0x80)
        return false;
    // Real-time messages carry no MIDI channel, so they skip the filter and get no channel offset.
    if (status >= 0xF0)
        return midiRealTimeToChannel(status, channel, value);
    if (midiChannel < kEveryChannel && midiChannel != (status & 0x0F))
        return false;
    uint c = 0;
    uchar v = 0;
    switch (status & 0xF0) {
    case 0x80:
        // Note off leaves v at 0; its release velocity is dropped.
        c = kNotes + data1;
        break;
    case 0x90:
        c = kNotes + data1;
        v = scaled(data2);
        break;
    case 0xA0:
        c = kPressures + data1;
        v = scaled(data2);
        break;
    case 0xB0:
        c = kControllers + data1;
        v = scaled(data2);
        break;
    case 0xC0:
        c = kPrograms + data1;
        v = scaled(data2);
        break;
    case 0xD0:
        c = kChannelPressure;
        v = scaled(data1);
        break;
    default: // 0xE0, pitch bend: the top 8 bits of the 14-bit value
        c = kPitchBend;
        // Bit 6 of data1 becomes the lowest bit: data2 64 with data1 0, the centre, gives 128.
        v = uchar(data2 * 2 + ((data1 >> 6) & 1));
        break;
    }
    // Status 0x92 with note 60 gives 128 + 60 + 2 * 4096 = 8380.
    if (midiChannel == kEveryChannel)
        c += uint(status & 0x0F) * 4096;
    channel = c;
    value = v;
    return true;
}

bool channelToMidiMessage(uint channel, uchar value, uchar midiChannel, bool sendNoteOff, uchar &status, uchar &data1,
                          uchar &data2)
{
    const uchar m = midiChannel == kEveryChannel ? uchar((channel >> 12) & 0x0F) : uchar(midiChannel & 0x0F);
    const uint c = channel & 0x0FFF;
    const uchar half = uchar(value >> 1);
    if (c < kNotes) {
        status = 0xB0 | m;
        data1 = uchar(c);
        data2 = half;
    } else if (c < kPressures) {
        // Without sendNoteOff, value 0 goes out as a note on with velocity 0, which MIDI also
        // reads as note off.
        status = (value == 0 && sendNoteOff) ? (0x80 | m) : (0x90 | m);
        data1 = uchar(c - kNotes);
        data2 = half;
    } else if (c < kPrograms) {
        status = 0xA0 | m;
        data1 = uchar(c - kPressures);
        data2 = half;
    } else if (c < kChannelPressure) {
        status = 0xC0 | m;
        data1 = half;
    } else if (c == kChannelPressure) {
        status = 0xD0 | m;
        data1 = half;
    } else if (c == kPitchBend) {
        status = 0xE0 | m;
        data1 = uchar((value & 1) * 64);
        data2 = half;
    } else {
        return false;
    }
    return true;
}
