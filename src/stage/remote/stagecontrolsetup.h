#pragma once
// What start-up hands the LAN remote: who the player is, which show and app it serves, where
// the paired devices are kept, where the remote web app's files are and which TCP port to try
// first. A plain value; the server copies it when it starts.

#include <QString>

namespace km {

// The first TCP port the LAN remote tries, and the UDP port discovery answers on.
inline constexpr int kStageRemotePort = 7781;

struct StageControlSetup {
    QString name = QStringLiteral("Kelmarra");
    QString version;
    QString show;
    QString appId;
    QString stateFolder;   // "stage-devices.json" lives here
    QString sessionFolder; // the "session" sub-folder of stateFolder
    QString webRoot = QStringLiteral(":/remote");
    int port = kStageRemotePort; // this and the nine above it are tried
    int oscPort = 0;   // never taken; 0 when OSC is off
};

} // namespace km
