#pragma once
// What start-up hands to the screens: plain value records, filled field by field before the
// screens are built and copied by them. Every pointer here is borrowed: start-up owns the
// objects and deletes them only after the screens are gone.
//
// Plain data; no threading of its own (filled and read on the main thread).

#include "show/stageappfolder.h"
#include "ui/uicore/venuesetup.h"

#include <QString>
#include <QStringList>

namespace km {
struct BandProfiles;
class StageControlHost;
class StageHost;
class StageInputHost;
class VideoLayer;
struct SendWatch;
struct Show;
} // namespace km

namespace km::ui {

class LampCheckOutput;
class MidiTap;
class StageTap;
class TriggerTap;
class VenueStage;

// The stage app's share of the wiring: carried through the stage controller to the stage app
// controller, which alone reads it.
struct StageAppWiring {
    const km::Show *show = nullptr;
    km::StageHost *stageHost = nullptr;           // null unless the stage bus runs
    km::StageControlHost *controlHost = nullptr;  // null unless the LAN remote runs
    km::StageInputHost *inputHost = nullptr;      // null unless the stage input runs
    QString showFolder;
    QString appFolder;     // absolute
    QString pairingFolder; // where the pairing picture goes; empty: the per-user cache folder
    km::StageAppFolder appFolderFacts; // what reading the app's folder found
    bool enginePackFound = false;      // the web engine helper had found a usable engine pack
    // The MIDI input line was open when the stage input started: a control channel with no
    // line behind it hears nothing, however well the map is written.
    bool midiOpen = false;
    QString stateFolder;
};

struct StageWiring {
    const km::Show *show = nullptr; // null on the run without a show
    TriggerTap *triggerTap = nullptr;
    MidiTap *midiTap = nullptr;
    LampCheckOutput *lampCheckOutput = nullptr;
    VenueStage *venueStage = nullptr;
    StageTap *stageTap = nullptr;
    km::VideoLayer *wall = nullptr; // null when the wall is off or did not start
    const km::BandProfiles *bands = nullptr;
    QString showFolder;
    QString outputKind = QStringLiteral("null"); // "artnet", "dmxusb" or "null"
    bool outputOpen = false;
    QString outputError;
    const km::SendWatch *sendHealth = nullptr; // the Art-Net output's send health; null for others
    int universeCount = 0;
    bool midiOpen = false;
    QString midiError;
    QString midiLineName;
    QStringList midiLines;
    QStringList artNetLines;
    QStringList usbLines;
    QStringList screens;
    QString wallNote; // start-up leaves it empty
    int armedIndex = -1;
    VenueSetup setup;  // tonight's setup as written in the setup file
    QString setupFile; // empty: the default setup file
    StageAppWiring app;
    // Whether the web engine helper had found its engine when the record was filled. The helper
    // looks on its own thread, so start-up fills this as not found and lets the helper's later
    // reports tell the screens otherwise.
    bool engineFound = false;
};

// What the screens open with.
struct UiStartOptions {
    QString page;   // "shows", "tonight", "lights", "running", "remote" or "settings"; empty: choose
    int width = 0;  // 0: the window's own size
    int height = 0;
};

} // namespace km::ui
