#pragma once
// The process's exit codes, as the README's table gives them to technicians and scripts.

namespace km {

enum class ExitCode : int {
    // A print-and-exit mode finished, or the run ended normally ("quit", Ctrl-C, a signal).
    Ok = 0,
    // A usage error, an unknown option, or an output kind other than artnet, dmxusb or null.
    Usage = 1,
    // The show could not be loaded, has no songs, or the song could not be armed.
    ShowNotPlayable = 2,
    // The output, the MIDI line, the camera test or the screens could not open where nothing
    // else can run.
    DeviceNotOpened = 3,
    // A --midi-bytes part that is not a hex byte.
    BadMidiBytes = 4,
    // The display went away under the screens or the video wall; the stage was sent dark
    // first.
    DisplayLost = 5,
};

constexpr int exitStatus(ExitCode code) { return static_cast<int>(code); }

} // namespace km
