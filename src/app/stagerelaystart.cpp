/*
 * Starts the relay for audience votes when the show's app asks for one, filling its setup from the
 * show and the command line.
 */
#include "stagerelaystart.h"

#include "commandline.h"
#include "stagelogsink.h"
#include "stagestatefolders.h"

#include "platform/console.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "stage/relayprotocol.h"
#include "stage/stagerelayhost.h"

#include <QDir>
#include <QFileInfo>

namespace km {

bool startStageRelay(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, StageHost &stage,
                     StageRelayHost &relay)
{
    StageRelaySetup setup;
    setup.mode = show.stageApp.serverMode;
    // The mode must be set before this question, which decides whether anything else is done.
    if (!setup.asksForRelay())
        return false;
    const QString server = commandLine.value(QStringLiteral("stage-relay"));
    setup.server = server.isEmpty() ? QString::fromLatin1(kDefaultRelayServer) : server;
    setup.token = commandLine.value(QStringLiteral("stage-relay-token"));
    setup.title = QFileInfo(loaded.folder).fileName();
    setup.appId = show.stageApp.id;
    setup.remotePin = commandLine.value(QStringLiteral("stage-relay-pin"));
    setup.sessionFolder = stageStateFolders(commandLine, loaded).session;
    // The session folder is created before the relay starts; an empty path means there is none to
    // make.
    if (!setup.sessionFolder.isEmpty())
        QDir().mkpath(setup.sessionFolder);

    // Connecting before the start lets lines from a failing start be printed as well.
    connectStageLogSink(&relay, "stage relay");
    if (!relay.start(setup, &stage)) {
        errLine("stage relay: %s", safeText(relay.message()).constData());
        return false;
    }
    return true;
}

} // namespace km
