#pragma once
// Start-up's part for the LAN remote: fills its setup from the command line and the show,
// connects its activity lines, starts it on the stage bus and prints where it listens (or why
// it does not). Runs after the stage app has started; the show goes on either way.

namespace km {

class CommandLine;
class StageControlHost;
class StageHost;
struct LoadedShow;
struct Show;

// True when the LAN remote runs afterwards; false (printing nothing) with `no-stage-remote`.
bool startStageRemote(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, StageHost &stage,
                      StageControlHost &remote);

} // namespace km
