#pragma once

namespace km {

// The one way into the show: MIDI, the console, the screens and the stage app all drive the
// player through this.
class TriggerSink {
public:
    virtual ~TriggerSink() = default;
    // Arm the song with this select number.
    virtual void selectSong(int selectNumber) = 0;
    // Fire or roll to cue `index` of the armed song; codes from 16256 up are stage-app triggers.
    virtual void cue(int index) = 0;
    // Start the armed song from the top.
    virtual void play() = 0;
    // Stop, stage to black.
    virtual void stop() = 0;
    // Start the armed song at `ms` of song time.
    virtual void playFrom(double ms) { (void)ms; }
};

} // namespace km
