#pragma once
// Start-up's part for the on-stage screens: the wiring record they are made with, the screen
// host brought up with its restart request and developer tests connected, the line sink of the
// developer tests, and the run that shows the Shows screen alone when no show was given.
//
// Main thread only.

#include "ui/stagewiring.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace km {

class CommandLine;
class StageControlHost;
class StageHost;
class StageInputHost;
class WallTest;
class WireTest;
struct BandProfiles;
struct LoadedShow;
struct SendWatch;
struct Show;

namespace ui {
class StageController;
class UiHost;
} // namespace ui

// Prints each line on standard output (flushed) and shows it on the screens when there are any.
std::function<void(const QString &)> devTestSink(ui::StageController *controller);

// The machine's screen names, in the system's order; a seam for tests.
using ScreenNames = std::function<QStringList()>;

// Lets the screens start the Art-Net wire test (with the setup's line and address as they are
// now) and start and stop the wall test. wallIsUp, when given, says whether the show's own
// wall is up (the test then runs in a window). Nothing happens without a controller.
void connectDeveloperTests(ui::StageController *controller, WireTest *wireTest, WallTest *wallTest,
                           const ui::VenueSetup &setup, std::function<bool()> wallIsUp,
                           ScreenNames screens = {});

// Makes the screen host and starts it. On success the restart request goes to the restart
// handler and the developer tests are connected; on failure *error says why and nothing is
// left. noDisplay: why there is no display to draw on (empty when there is one).
std::unique_ptr<ui::UiHost> startScreens(const ui::StageWiring &wiring, const ui::VenueSetup &running,
                                         const QString &page, const QString &noDisplay, WireTest *wireTest,
                                         WallTest *wallTest, std::function<bool()> wallIsUp, QString *error);

// Whether the run's windows must stay up until the process ends: on Wayland, tearing one down may
// abort the process (platform/ending/endloop.h).
bool windowsStayUpToTheEnd();

// Once the stop in order has settled, on a display whose windows stay up: removes what the
// screens (when given) and the wall test keep on disk only while they run, starts the restart
// asked for, and ends the process with code.
[[noreturn]] void endWithTheWindowsUp(ui::UiHost *screens, WallTest *wallTest, int code);

// The machine's MIDI, Art-Net and USB-DMX lines and its screens, into the wiring.
void fillMachineLists(ui::StageWiring *wiring);

// What the output and the MIDI line said when they were opened.
struct OpenReport {
    bool opened = false;
    QString error;
};

// The stage app's share of the wiring: the show, its folder, the app's folder and what reading
// it found, and whether the engine pack was found; the hosts only when the stage app runs.
ui::StageAppWiring stageAppWiring(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show,
                                  StageHost *stageHost, StageControlHost *remoteHost, StageInputHost *inputHost,
                                  bool engineFound);

// The wiring of a run with a show, but for the six parts start-up made for the screens (show,
// taps, lamp check, venue stage, video wall), which the caller sets.
ui::StageWiring wiringWithShow(const LoadedShow &loaded, const QString &showPath, const BandProfiles &bands,
                               const QString &outputKind, const OpenReport &output, const SendWatch *sendHealth,
                               int universes, const OpenReport &midi, const QString &midiLineName, int armedIndex,
                               const ui::VenueSetup &saved, const QString &setupFile);

// The run without a show: the Shows screen alone, until the window closes or a restart is
// asked for. Returns the exit code; 3 when the screens would not come up.
int runShowsScreenOnly(const BandProfiles &bands, const ui::VenueSetup &saved, const ui::VenueSetup &running,
                       const QString &setupFile, const QString &page, const QString &noDisplay, int exitAfterMs,
                       const std::function<void()> &beforeEventLoop);

} // namespace km
