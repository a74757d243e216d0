#pragma once
// Turns raw MIDI bytes into show triggers: a song select arms a song, a program change fires
// the cue whose code is bank * 128 + program, and program 0 of a timeline song starts it.

#include <QtGlobal>

#include <cstdint>
#include <functional>

namespace km {

class TriggerSink;
struct Show;

class MidiTriggerDecoder {
public:
    // How the armed song takes program change 0.
    enum Mode : int { Timeline = 0, PerCue = 1 };
    // The mode of the song with a select number; false when no song has that number.
    using ModeLookup = std::function<bool(int selectNumber, Mode *mode)>;

    explicit MidiTriggerDecoder(TriggerSink *sink);

    void setModeLookup(ModeLookup lookup);
    void setMode(Mode mode);
    // 1 to 16; anything else takes every channel.
    void setChannel(int channel);
    // 1 to 16; anything else drops none.
    void setIgnoredChannel(int channel);

    Mode mode() const { return currentMode; }
    int bank() const { return currentBank; }
    int channel() const { return triggerChannel; }
    int ignoredChannel() const { return droppedChannel; }

    // A song was armed another way (start-up, the console): follow it without telling the
    // sink.
    void noteSongSelect(int selectNumber);

    // The parser keeps its state between calls, so a message may arrive in pieces.
    void feed(const char *bytes, qsizetype length);
    void push(std::uint8_t byte);

    static int dataLength(std::uint8_t status);

private:
    void dispatch(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void followSong(int selectNumber);

    TriggerSink *sink;
    ModeLookup modeLookup;
    Mode currentMode = Timeline;
    int currentBank = 0;
    int triggerChannel = 0;
    int droppedChannel = 0;
    std::uint8_t runningStatus = 0;
    std::uint8_t data[2] = {0, 0};
    int count = 0;
    int expected = 0;
    bool inSysEx = false;
};

// The lookup over a show: the first song with the select number, cue-by-cue when its trigger
// mode is exactly "per_cue". The show must outlive the lookup.
MidiTriggerDecoder::ModeLookup songModeLookup(const Show &show);

} // namespace km
