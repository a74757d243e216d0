#pragma once
// Start-up's part for the cloud relay: when the show's stage app asks for audience votes,
// fills the relay's setup from the command line and the show, connects its activity lines and
// starts it on the stage bus; says why when it does not start. The show goes on either way.

namespace km {

class CommandLine;
class StageHost;
class StageRelayHost;
struct LoadedShow;
struct Show;

// True when the relay runs afterwards; false, printing nothing, when the app asks for no relay.
bool startStageRelay(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, StageHost &stage,
                     StageRelayHost &relay);

} // namespace km
