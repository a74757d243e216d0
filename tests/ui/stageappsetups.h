#pragma once
// The stage bus's and the stage input's setups as start-up fills them from a show folder with a
// stage app, for the tests and benchmarks that start the real hosts without a command line
// (no OSC, no state folder: the caller adds what it needs).

#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/stagebussetup.h"
#include "stage/stageinputsetup.h"

#include <QFileInfo>
#include <QString>

namespace km::test {

inline StageBusSetup stageBusSetupFor(const LoadedShow &loaded, const StageAppFolder &found)
{
    StageBusSetup bus;
    bus.showName = QFileInfo(loaded.folder).fileName();
    bus.showFolder = loaded.folder;
    bus.app = loaded.show.stageApp;
    bus.pageNames = found.pageNames;
    bus.controlIds = found.controlIds;
    bus.pages = StageJson::fromJsonValue(found.pages);
    bus.controls = StageJson::fromJsonValue(found.controls);
    bus.rounds = StageJson::fromJsonValue(found.rounds);
    return bus;
}

inline StageInputSetup stageInputSetupFor(const Show &show, const StageAppFolder &found, const QString &learnedFolder)
{
    const AppControlMap &map = show.stageApp.controlMap;
    StageInputSetup in;
    in.controlMapPresent = map.present;
    in.controlChannel = map.controlChannel;
    in.controlChannelGiven = map.controlChannelGiven;
    in.controls = map.entries;
    in.lightTriggerChannel = show.triggerChannel;
    in.pageNames = found.pageNames;
    in.controlIds = found.controlIds;
    in.appId = show.stageApp.id;
    in.learnedFolder = learnedFolder;
    return in;
}

} // namespace km::test
