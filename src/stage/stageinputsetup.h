#pragma once
// What start-up hands the stage input: the show's MIDI control map, the light trigger channel,
// the app's pages and controls, where the learned controls are kept, the OSC listener's
// settings and whether the MIDI line was open. Plain values, filled completely on the main
// thread and copied onto the "stage-input" thread when the stage input begins.

#include "show/stageappinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace km {

// The stage input's OSC port when none is given.
inline constexpr int kStageOscPort = 7782;

// The OSC listener's settings.
struct StageOscSetup {
    bool enabled = false;
    int port = kStageOscPort;    // a value below 1 means kStageOscPort
    QString interfaceAddress;    // empty: none given
    QStringList allowedSenders;  // addresses or CIDR blocks; empty: whoever reaches the interface
};

struct StageInputSetup {
    // A copy of the show's control map.
    bool controlMapPresent = false;
    int controlChannel = 0; // 1..16, else no control channel
    bool controlChannelGiven = false;
    QList<AppControl> controls;

    int lightTriggerChannel = 0; // 1..16, or 0: the light trigger decoder hears every channel
    QStringList pageNames;       // in the app's order
    QStringList controlIds;      // in the app's order
    QString appId;
    QString learnedFolder;       // where "stage-controls.json" lives; empty: nothing is kept
    StageOscSetup osc;
    bool midiOpen = false;       // the MIDI line was open when the stage input started
};

} // namespace km
