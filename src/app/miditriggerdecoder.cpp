/*
 * Assembles raw MIDI bytes into messages and turns the ones the show reacts to into calls on the
 * sink. push keeps the parser state: it collects data bytes under the current status and, once a
 * message is complete, gives it to dispatch. There the channel filters are applied, bank selects
 * are remembered, and song selects and program changes reach the sink. Bank and mode decide what a
 * later program change means, so the order of messages matters.
 */
#include "miditriggerdecoder.h"

#include "platform/triggersink.h"

#include "platform/midiframer.h"
#include "show/show.h"

#include <utility>

namespace km {

MidiTriggerDecoder::MidiTriggerDecoder(TriggerSink *sink) : sink(sink) {}

void MidiTriggerDecoder::setModeLookup(ModeLookup lookup) { modeLookup = std::move(lookup); }

void MidiTriggerDecoder::setMode(Mode mode) { currentMode = mode; }

void MidiTriggerDecoder::setChannel(int channel) { triggerChannel = channel >= 1 && channel <= 16 ? channel : 0; }

void MidiTriggerDecoder::setIgnoredChannel(int channel)
{
    droppedChannel = channel >= 1 && channel <= 16 ? channel : 0;
}

void MidiTriggerDecoder::followSong(int selectNumber)
{
    // The bank is reset even when the lookup is unset or finds no song, so a program change after
    // a song select counts from bank 0 until a new bank select arrives.
    currentBank = 0;
    if (!modeLookup)
        return;
    // The lookup writes to a copy, so one that returns false cannot change the current mode.
    Mode mode = currentMode;
    if (modeLookup(selectNumber, &mode))
        currentMode = mode;
}

void MidiTriggerDecoder::noteSongSelect(int selectNumber) { followSong(selectNumber); }

void MidiTriggerDecoder::feed(const char *bytes, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i)
        push(static_cast<std::uint8_t>(bytes[i]));
}

int MidiTriggerDecoder::dataLength(std::uint8_t status) { return midiDataLength(status); }

void MidiTriggerDecoder::push(std::uint8_t byte)
{
    if (byte >= 0xF8)
        return; // real-time: a clock inside a message leaves it whole
    if (byte >= 0x80) {
        inSysEx = false;
        if (byte == 0xF0) {
            inSysEx = true;
            runningStatus = 0;
        } else if (byte == 0xF7) {
            runningStatus = 0;
        } else {
            runningStatus = byte;
            count = 0;
            expected = dataLength(byte);
            // A status without data completes nothing here. Left set, it would be dispatched with
            // the next stray data byte.
            if (expected == 0)
                runningStatus = 0;
        }
        return;
    }
    if (inSysEx || runningStatus == 0)
        return;
    data[count++] = byte;
    if (count < expected)
        return;
    const std::uint8_t status = runningStatus;
    // Only the count is reset, so a channel status carries on for the data that follows: C0 05 06
    // gives program 5, then program 6. System messages end that running status.
    count = 0;
    if (status >= 0xF0)
        runningStatus = 0;
    // A one-byte message passes 0, because data[1] may still hold a byte of an earlier message.
    dispatch(status, data[0], expected == 2 ? data[1] : 0);
}

void MidiTriggerDecoder::dispatch(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (status >= 0xF0) {
        // System messages carry no channel; only song select acts.
        if (status == 0xF3) {
            followSong(data1);
            if (sink)
                sink->selectSong(data1);
        }
        return;
    }
    const int messageChannel = (status & 0x0F) + 1;
    if (triggerChannel != 0 && messageChannel != triggerChannel)
        return;
    // That channel belongs to the stage app's learned controls.
    if (droppedChannel != 0 && messageChannel == droppedChannel)
        return;
    const std::uint8_t kind = status & 0xF0;
    if (kind == 0xB0) {
        // Controller 0 alone sets the bank; other control changes are dropped.
        if (data1 == 0)
            currentBank = data2;
        return;
    }
    if (kind == 0xC0) {
        // Bank 2 with program 5 gives 2 * 128 + 5 = 261. Bank 1 with program 0 gives 128, which is
        // a cue even in a timeline song.
        const int code = currentBank * 128 + data1;
        if (!sink)
            return;
        if (code == 0 && currentMode == Timeline)
            sink->play();
        else
            sink->cue(code);
    }
}

MidiTriggerDecoder::ModeLookup songModeLookup(const Show &show)
{
    const Show *songs = &show;
    return [songs](int selectNumber, MidiTriggerDecoder::Mode *mode) {
        for (const Song &song : songs->songs) {
            if (song.songSelect != selectNumber)
                continue;
            if (mode)
                *mode = song.isPerCue() ? MidiTriggerDecoder::PerCue
                                                              : MidiTriggerDecoder::Timeline;
            return true;
        }
        return false;
    };
}

} // namespace km
