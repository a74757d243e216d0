#pragma once
// What start-up tells the stage bus about the show's stage app: the show, the app block, what
// the app's manifest declares, where its state lives and what was resumed from there. A plain
// value, filled on the main thread and copied whole into the bus.

#include "show/stageappinfo.h"
#include "stage/stagejson.h"

#include <QString>
#include <QStringList>

namespace km {

struct StageBusSetup {
    QString showName;
    QString showFolder;
    QString playerVersion;
    StageAppInfo app;       // app.usable: the show carries a stage app that can run
    QStringList pageNames;  // manifest order; empty: any page name is taken
    QStringList controlIds; // empty: any control id is taken
    StageJson pages;        // the manifest's descriptions, unchanged
    StageJson controls;
    StageJson rounds;
    QString stateFolder;    // empty: the state is not kept on disk
    bool resumed = false;
    StageJson resumedState;
};

} // namespace km
