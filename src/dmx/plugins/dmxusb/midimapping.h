#pragma once
// MIDI onto numbered 8-bit channels and back, for adapters with MIDI ports. With the filter
// 16 (every MIDI channel) bits 12-15 of a channel number carry the MIDI channel and the low
// 12 bits say what the channel is: 0-127 controllers, 128-255 notes, 256-383 polyphonic
// pressure, 384-511 program changes, 512 channel pressure, 513 pitch bend, 529-531 the
// real-time start/continue, clock and stop. Seven-bit values become 8-bit by doubling, with
// 127 made 255; on the way out the 8-bit value is halved. No state, no device.

#include <QtGlobal>

// midiChannel: 0-15 keeps one MIDI channel, 16 takes every one. False (outputs untouched)
// for a data byte, a system message other than the real-time ones, or a filtered channel.
bool midiMessageToChannel(uchar status, uchar data1, uchar data2, uchar midiChannel, uint &channel, uchar &value);

// False for channels that carry no message (514 and above). Two-byte messages leave data2
// as it was: callers preset all three bytes to 0.
bool channelToMidiMessage(uint channel, uchar value, uchar midiChannel, bool sendNoteOff, uchar &status, uchar &data1,
                          uchar &data2);

// The real-time messages alone: 0xF8 clock, 0xFA/0xFB start and continue, 0xFC stop.
bool midiRealTimeToChannel(uchar status, uint &channel, uchar &value);
