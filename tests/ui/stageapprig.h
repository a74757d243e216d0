#pragma once
// The show's stage bus, its stage input and its LAN remote, started for real on their threads
// from a show folder, with every state file in a temporary folder: the other end of the screens'
// stage app controller and of the Remote screen in tests that need a real player in process.

#include "stageappsetups.h"

#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "ui/stagewiring.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

namespace km::test {

// A loopback TCP port nothing listens on at the moment of asking.
inline int freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct StageRig {
    QTemporaryDir dir;
    km::LoadedShow loaded;
    km::StageAppFolder found;
    km::StageHost stage;
    km::StageInputHost input;
    km::StageControlHost control;
    // The LAN remote's port; 0 takes a free one.
    int port = 0;

    bool start(const QString &showFolder)
    {
        loaded = km::loadShow(showFolder);
        if (!loaded.ok || !dir.isValid())
            return false;
        const km::Show &show = loaded.show;
        found = km::readStageAppFolder(show.stageApp, loaded.folder);
        if (!stage.start(stageBusSetupFor(loaded, found), &loaded.show))
            return false;
        const km::StageInputSetup in = stageInputSetupFor(show, found, learnedFolder());
        if (!input.start(in, &stage))
            return false;
        km::StageControlSetup remote;
        remote.appId = show.stageApp.id;
        remote.stateFolder = dir.filePath(QStringLiteral("remote"));
        remote.sessionFolder = dir.filePath(QStringLiteral("remote/session"));
        remote.port = port > 0 ? port : freeLoopbackPort();
        return control.start(remote, &stage);
    }

    QString learnedFolder() const { return dir.filePath(QStringLiteral("learned")); }

    km::ui::StageAppWiring wiring()
    {
        km::ui::StageAppWiring wiring;
        wiring.show = &loaded.show;
        wiring.stageHost = &stage;
        wiring.controlHost = &control;
        wiring.inputHost = &input;
        wiring.showFolder = loaded.folder;
        wiring.appFolder = QDir(loaded.folder).absoluteFilePath(loaded.show.stageApp.folder);
        wiring.appFolderFacts = found;
        return wiring;
    }
};

} // namespace km::test
