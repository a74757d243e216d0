/*
 * Starts the remote control host on the stage bus, unless an option switches it off, and offers
 * pairing when asked. The setup is filled from the machine, the show and the command line; the
 * addresses and the pairing links are printed only after a successful start.
 */
#include "stageremotestart.h"

#include "commandline.h"
#include "stagelogsink.h"
#include "stagestatefolders.h"

#include "platform/playerversion.h"

#include "platform/console.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stageinputsetup.h"

#include <QFileInfo>
#include <QSysInfo>

namespace km {

namespace {

// `stage-pair`: opens pairing and prints the offer's links, and where its QR picture went.
void offerPairingAtStart(const CommandLine &commandLine, StageControlHost &remote)
{
    const QString role = commandLine.value(QStringLiteral("stage-pair"));
    if (role.isEmpty())
        return;
    const QString qrPath = commandLine.value(QStringLiteral("stage-pair-qr"));
    // Pairing is opened before the offer is made, so the printed links belong to a host that is
    // already open for pairing.
    remote.setPairingOpen(true);
    const StagePairingOffer offer = remote.offerPairing(role, qrPath);
    for (const QString &url : offer.urls)
        outLine("stage pair: %s", safeText(url).constData());
    // Without a picture path there is nothing to report about the picture, and the links alone are
    // printed.
    if (qrPath.isEmpty())
        return;
    if (offer.qrWritten)
        outLine("stage pair: QR written to %s", safeText(qrPath).constData());
    else
        errLine("stage pair: %s", safeText(offer.error).constData());
}

} // namespace

bool startStageRemote(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show, StageHost &stage,
                      StageControlHost &remote)
{
    if (commandLine.isSet(QStringLiteral("no-stage-remote")))
        return false;
    StageControlSetup setup;
    const QString host = QSysInfo::machineHostName();
    // A machine without a host name leaves the setup's own default name in place.
    if (!host.isEmpty())
        setup.name = host;
    setup.version = QString::fromLatin1(kPlayerVersion);
    setup.show = QFileInfo(loaded.folder).fileName();
    setup.appId = show.stageApp.id;
    const StageStateFolders folders = stageStateFolders(commandLine, loaded);
    setup.stateFolder = folders.state;
    setup.sessionFolder = folders.session;
    const QString root = commandLine.value(QStringLiteral("stage-remote-root"));
    if (!root.isEmpty())
        setup.webRoot = root;
    setup.port = readPort(commandLine.value(QStringLiteral("stage-remote-port")), kStageRemotePort);
    // The OSC port is filled in only when OSC was asked for, and read exactly as
    // fillStageInputSetup reads it, so that the remote names the port the input was given.
    if (commandLine.isSet(QStringLiteral("stage-osc")))
        setup.oscPort = readPort(commandLine.value(QStringLiteral("stage-osc")), kStageOscPort);

    connectStageLogSink(&remote, "stage remote");
    if (!remote.start(setup, &stage)) {
        errLine("stage remote: %s", safeText(remote.lastError()).constData());
        return false;
    }
    // The port is asked from the running host and not taken from the setup.
    outLine("stage remote on port %d: %s", remote.port(), safeText(remote.addresses().join(QStringLiteral(", "))).constData());
    offerPairingAtStart(commandLine, remote);
    return true;
}

} // namespace km
