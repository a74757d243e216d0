#pragma once
// Start-up's part for the stage input (OSC and the stage app's MIDI control map): the setup
// filled from the show, the app folder and the command line while the stage app starts, and,
// once the MIDI line is open, the start with its activity lines and its start-up lines.
// Main thread only.

#include <QStringList>

namespace km {

class CommandLine;
class StageHost;
class StageInputHost;
struct Show;
struct StageInputSetup;

// Everything but whether the MIDI line is open.
StageInputSetup fillStageInputSetup(const CommandLine &commandLine, const Show &show, const QStringList &pageNames,
                                    const QStringList &controlIds, const QString &stateFolder);

// Connects the host's activity to the "stage input" sink and starts it with the stage host;
// says on stdout which surfaces came up, or on stderr why OSC did not. False when it did not
// start (no bus, or neither a control channel nor OSC), without a word.
bool startStageInput(StageInputHost &input, StageInputSetup setup, bool midiOpen, StageHost &stage);

} // namespace km
