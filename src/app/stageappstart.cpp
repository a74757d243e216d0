/*
 * Starts the stage bus for a show that has a usable app. The app's folder is read into a bus
 * setup, the saved state is added or archived, and the host is started with the result. The player
 * is wired to the host only once that has worked, and the stage input's setup is filled last from
 * the same folder reading.
 */
#include "stageappstart.h"

#include "commandline.h"
#include "player.h"
#include "stageinputstart.h"
#include "stagestatefolders.h"

#include "platform/playerversion.h"

#include "platform/console.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "show/stageappfolder.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputsetup.h"
#include "stage/stagepersistence.h"

#include <QFileInfo>

namespace km {

namespace {

StageBusSetup fillBusSetup(const LoadedShow &loaded, const Show &show, const StageAppFolder &found)
{
    StageBusSetup setup;
    // The show's name is the last part of its folder's path: "/gigs/tour" gives "tour".
    setup.showName = QFileInfo(loaded.folder).fileName();
    setup.showFolder = loaded.folder;
    setup.playerVersion = QString::fromLatin1(kPlayerVersion);
    setup.app = show.stageApp;
    // The default goes into the setup alone; the show is const and keeps its empty mode.
    if (setup.app.serverMode.isEmpty())
        setup.app.serverMode = QStringLiteral("off");
    setup.pageNames = found.pageNames;
    setup.controlIds = found.controlIds;
    setup.pages = StageJson::fromJsonValue(found.pages);
    setup.controls = StageJson::fromJsonValue(found.controls);
    setup.rounds = StageJson::fromJsonValue(found.rounds);
    return setup;
}

// Tonight's saved state, unless a fresh start was asked for (then it is archived).
void resumeOrStartFresh(const CommandLine &commandLine, StageBusSetup *setup)
{
    if (setup->stateFolder.isEmpty())
        return;
    // The state is read before the fresh-start option is looked at, so its messages are printed
    // even when it is then archived.
    const StageResume resume = StagePersistence::resume(setup->stateFolder);
    for (const QString &message : resume.messages)
        errLine("stage app: %s", safeText(message).constData());
    if (commandLine.isSet(QStringLiteral("stage-fresh"))) {
        StagePersistence::archive(setup->stateFolder);
        return;
    }
    if (!resume.resumed)
        return;
    // These two fields go together, and both stay at their defaults after a fresh start or when
    // nothing could be resumed.
    setup->resumed = true;
    setup->resumedState = resume.document;
    outLine("stage app: resuming tonight's state at rev %d (%d change%s replayed from the journal)", resume.rev,
            resume.replayed, resume.replayed == 1 ? "" : "s");
}

void wirePlayer(StageHost &host, Player &player)
{
    player.setStageApp(true);
    host.connectShowControl(&player, &player);
    QObject::connect(&player, &Player::stageAppCue, &host, &StageHost::noteAppCue);
    // The signal carries an int and the host takes a bool, hence the lambda. It holds the host by
    // reference, which is sound because the host is also the receiver and the connection ends with
    // it.
    QObject::connect(&player, &Player::stageAfter, &host, [&host](int fromBackstop) { host.noteAfter(fromBackstop != 0); });
    QObject::connect(&player, &Player::stageSongPhase, &host, &StageHost::noteSongPhase);
}

} // namespace

bool startStageApp(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, Player &player,
                   StageHost &host, StageInputSetup *inputSetup)
{
    if (!show.stageApp.usable)
        return false;
    const StageAppFolder found = readStageAppFolder(show.stageApp, loaded.folder);
    StageBusSetup setup = fillBusSetup(loaded, show, found);
    // The folder must be set before the resume step, which does nothing when it is empty.
    setup.stateFolder = stageStateFolders(commandLine, loaded).state;
    resumeOrStartFresh(commandLine, &setup);
    // Nothing has been connected to the player yet, so a failed start leaves it untouched.
    if (!host.start(setup, &show))
        return false;
    wirePlayer(host, player);
    const QString name = setup.app.name.isEmpty() ? setup.app.id : setup.app.name;
    const int pages = int(setup.pageNames.size());
    outLine("stage app \"%s\" %s loaded, %d page%s", safeText(name).constData(), safeText(setup.app.version).constData(),
            pages, pages == 1 ? "" : "s");
    if (inputSetup)
        *inputSetup = fillStageInputSetup(commandLine, show, found.pageNames, found.controlIds, setup.stateFolder);
    return true;
}

} // namespace km
