#pragma once
// Start-up's part for the stage app's web engine: fills the engine keeper's setup from the
// command line, the show and the wall, makes the session folder in the state folder, and
// starts the web host on the stage bus. Runs right after the stage app has started.

namespace km {

class CommandLine;
class StageHost;
class StageWebHost;
class VideoLayer;
struct LoadedShow;
struct Show;
struct StageHelperSetup;

// Removes what a killed player left of its web engine (frame memory, channel socket, session
// folders of a process that is gone). Called at the start of every show, with a stage app
// or without: the memory of a killed run is megabytes that nothing else would ever free.
void removeWebEngineLeftovers();

// The keeper's setup for this run (the session folder is made on disk here).
StageHelperSetup fillStageHelperSetup(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show,
                                      const VideoLayer *wall);

// True when the web host began; the show runs on either way.
bool startStageWeb(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, StageHost &stage,
                   VideoLayer *wall, StageWebHost &web);

} // namespace km
