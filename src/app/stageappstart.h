#pragma once
// Start-up's part for a show with a stage app: reads the app's folder, resumes tonight's state
// (or archives it for a fresh start), starts the stage host with the bus setup, and wires the
// player to the bus both ways. Prints the stage app's start-up lines.

namespace km {

class CommandLine;
class Player;
class StageHost;
struct LoadedShow;
struct Show;
struct StageInputSetup;

// True when the stage bus runs afterwards; then *inputSetup (when given) holds the stage
// input's setup but for the MIDI line. Nothing happens for a show whose app block is not
// usable. show is the player's copy and must outlive the host.
bool startStageApp(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, Player &player,
                   StageHost &host, StageInputSetup *inputSetup = nullptr);

} // namespace km
