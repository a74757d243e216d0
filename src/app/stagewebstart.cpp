/*
 * Gathers what the keeper must know before it begins and hands it to the web host in one go. The
 * values come from the show's app entry, the command line, the state folders and the wall's
 * window, so the show must be loaded and the wall, if wanted, already up. Only the session folder
 * touches the disk.
 */
#include "stagewebstart.h"

#include "commandline.h"
#include "stagestatefolders.h"
#include "stagewebhost.h"
#include "platform/playerversion.h"

#include "platform/console.h"
#include "platform/engineleftovers.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "stage/stagehelpersetup.h"
#include "video/videolayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QWindow>

namespace km {

void removeWebEngineLeftovers()
{
    removeEngineLeftovers({QStringLiteral("/dev/shm"), QDir::tempPath()}, QCoreApplication::applicationPid());
}

StageHelperSetup fillStageHelperSetup(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show,
                                      const VideoLayer *wall)
{
    const StageAppInfo &app = show.stageApp;
    StageHelperSetup setup;
    setup.appId = app.id;
    setup.appName = app.name.isEmpty() ? app.id : app.name;
    setup.appVersion = app.version;
    if (app.hasSettings)
        setup.settings = StageJson::fromJsonValue(app.settings);
    setup.apiVersion = app.apiVersion;
    setup.playerVersion = QString::fromLatin1(kPlayerVersion);
    // An app folder "app" in the show folder "/shows/a" becomes "/shows/a/app"; an absolute one
    // stays as it is, and "." or ".." parts are folded away.
    setup.appFolder = QDir::cleanPath(QDir(loaded.folder).absoluteFilePath(app.folder));
    setup.sessionRoot = stageStateFolders(commandLine, loaded).session;
    if (!setup.sessionRoot.isEmpty())
        QDir().mkpath(setup.sessionRoot);
    setup.engineDir = commandLine.value(QStringLiteral("engine-dir"));
    setup.programFolder = QCoreApplication::applicationDirPath();
    setup.dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    setup.sessionBase = QDir::tempPath();
    if (wall && wall->window()) {
        const QWindow *window = wall->window();
        // Qt gives window sizes in logical pixels, so they are scaled to device pixels: a width of
        // 1280 at a ratio of 1.5 gives 1920.
        const int width = qRound(window->width() * window->devicePixelRatio());
        const int height = qRound(window->height() * window->devicePixelRatio());
        // Without a wall window, or with one that has no size yet, the setup keeps its own default
        // size.
        if (width > 0 && height > 0) {
            setup.width = width;
            setup.height = height;
        }
    }
    setup.scale = 1.0;
    if (commandLine.isSet(QStringLiteral("web-devtools"))) {
        if (commandLine.isSet(QStringLiteral("dev")))
            setup.devTools = true;
        else
            errLine("stage app: --web-devtools needs --dev; the developer tools stay shut");
    }
    return setup;
}

bool startStageWeb(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, StageHost &stage,
                   VideoLayer *wall, StageWebHost &web)
{
    // The stage host always exists here, so false means its bus has not started; a null wall is no
    // reason to refuse.
    return web.start(&stage, wall, fillStageHelperSetup(commandLine, loaded, show, wall));
}

} // namespace km
