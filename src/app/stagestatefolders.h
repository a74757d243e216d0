#pragma once
// Where the stage app keeps its state for this run, for every stage start: the folder the
// "stage-state" option names, else the per-user one for this show, and its "session"
// sub-folder.

#include <QString>

namespace km {

class CommandLine;
struct LoadedShow;

struct StageStateFolders {
    QString state;   // empty when neither the option nor a per-user folder gives one
    QString session; // "session" inside state; empty with it
};

// Pure of the disk: nothing is made here.
StageStateFolders stageStateFolders(const CommandLine &commandLine, const LoadedShow &loaded);

} // namespace km
