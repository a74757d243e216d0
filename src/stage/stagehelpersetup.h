#pragma once
// What the web engine helper begins with: the stage app, the player, where to look for the
// engine pack, where to make the per-start session folders, and the picture size the wall
// wants. Filled by start-up on the main thread; crosses to the "stage" thread inside the
// queued "begin" call as the registered type "km::StageHelperSetup".

#include "stage/stagejson.h"

#include <QMetaType>
#include <QString>

namespace km {

struct StageHelperSetup {
    QString appId;
    QString appName;       // the app's id when the show gives no name
    QString appVersion;
    StageJson settings;    // undefined when the show has none
    int apiVersion = 1;
    QString playerVersion;
    QString appFolder;     // absolute
    QString sessionRoot;   // "session" in the show's stage state folder; empty without one
    QString engineDir;     // the engine-dir option; empty when not given
    QString programFolder; // the folder of the player program
    QString dataFolder;    // the per-user application data folder
    QString sessionBase;   // where per-start session folders are made; empty: the temporary folder
    int width = 1920;
    int height = 1080;
    double scale = 1.0;
    bool devTools = false;
};

// Registers "km::StageHelperSetup" once; safe to call again.
void registerStageHelperSetup();

} // namespace km

Q_DECLARE_METATYPE(km::StageHelperSetup)
