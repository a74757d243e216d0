#pragma once
// What a show run takes from the command line, each value read once; in screens mode the
// output, MIDI and wall values come from the running setup instead.

#include <QString>

namespace km {

class CommandLine;

namespace ui {
struct VenueSetup;
}

struct RunOptions {
    bool screensMode = false;
    QString outputKind;
    int outputLine = -1;
    QString outputTarget;
    int fps = 40;
    bool midiWanted = false;
    bool midiByLine = false;
    int midiLine = 0;
    QString midiPort;
    bool songGiven = false;
    int songSelect = 0;
    bool midiBytesGiven = false;
    QString midiBytes;
    bool video = false;
    bool videoWindowed = false;
    int videoScreen = -1;
    bool autoplay = false;
    int exitAfterMs = 0;
};

// noArguments: the program was started with no arguments at all, which means screens mode.
RunOptions readRunOptions(const CommandLine &commandLine, bool noArguments);

// Screens mode: the output, fps, wall and MIDI of the running setup replace the options'.
// MIDI is opened by name when a port is named, else by line when the line is 0 or more.
void takeRunningSetup(const ui::VenueSetup &running, RunOptions *options);

} // namespace km
