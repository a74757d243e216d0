/*
 * Builds the wiring record the screens are made with, brings the screen host up and runs the
 * program when no show is given. A run with a show gets its record from wiringWithShow, while
 * runShowsScreenOnly fills a smaller one itself; both take the machine's lines from
 * fillMachineLists. startScreens turns the record into a started host and connects its
 * controller's signals to the wire and wall tests, whose lines come back to the controller through
 * devTestSink. The way out has a fixed order: the wire test stops, the exit guard settles, and
 * only then do the screens go or the process end with them up.
 */
#include "screensstart.h"

#include "commandline.h"
#include "appobject.h"
#include "exitcode.h"
#include "midiinput.h"
#include "restart.h"
#include "stagestatefolders.h"
#include "unplannedend.h"

#include "dmx/artnetoutput.h"
#include "dmx/dmxusboutput.h"
#include "dmx/wiretest.h"
#include "platform/console.h"
#include "platform/ending/endloop.h"
#include "platform/ending/unplannedexit.h"
#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "ui/stagecontroller.h"
#include "ui/uihost.h"
#include "video/walltest.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

namespace km {

namespace {

QStringList systemScreenNames()
{
    QStringList names;
    // The screen list needs a QGuiApplication. With a plain QCoreApplication the names stay empty,
    // which startWallTest treats like a single screen.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return names;
    for (const QScreen *screen : QGuiApplication::screens())
        names.append(screen->name());
    return names;
}

// Where the wall test's film is written.
QString wallTestFolder()
{
    // Qt returns an empty string when it cannot determine the location, so QDir's temporary path
    // stands in.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

// Goes fullscreen only when the show's wall is down and there are at least two screens. With "A"
// and "B" and no wall up, the text reads "fullscreen on B"; with "A" alone, or with the wall up,
// the test gets a window.
void startWallTest(WallTest *wallTest, ui::StageController *controller, const std::function<bool()> &wallIsUp,
                   const ScreenNames &screens)
{
    WallTestPlace place;
    place.folder = wallTestFolder();
    place.screen = -1;
    const QStringList names = screens ? screens() : systemScreenNames();
    if ((wallIsUp && wallIsUp()) || names.size() <= 1) {
        place.windowed = true;
        place.where = QStringLiteral("in a window on this screen");
    } else {
        place.windowed = false;
        // constLast() needs a list that is not empty; the size check above guarantees two names or
        // more here.
        place.where = QStringLiteral("fullscreen on %1").arg(names.constLast());
    }
    WallTestFilm film;
    film.suffix = QStringLiteral("mjpeg");
    film.description = QStringLiteral("Motion JPEG");
    film.writer = writeWallTestFilm;
    // The test may outlive the screens on the way out; the flag then has nobody to tell.
    const QPointer<ui::StageController> guarded(controller);
    const bool started = wallTest->start(place, film, devTestSink(controller), [guarded] {
        if (guarded)
            guarded->setWallTestRunning(false);
    });
    // The running flag is set only after a successful start, so a refused one leaves the
    // controller's flag as it was.
    if (started)
        controller->setWallTestRunning(true);
}

} // namespace

std::function<void(const QString &)> devTestSink(ui::StageController *controller)
{
    // The sink may be kept longer than the controller lives: the guarded pointer turns null with
    // it, and from then on lines are only printed. A null controller passed in works the same way.
    const QPointer<ui::StageController> guarded(controller);
    return [guarded](const QString &line) {
        outLine("%s", local8(line).constData());
        std::fflush(stdout);
        if (guarded)
            guarded->report(line);
    };
}

void connectDeveloperTests(ui::StageController *controller, WireTest *wireTest, WallTest *wallTest,
                           const ui::VenueSetup &setup, std::function<bool()> wallIsUp, ScreenNames screens)
{
    if (!controller)
        return;
    // The setup as it is now: later edits on the screens only count after a restart.
    const int line = setup.lightsLine;
    const QString address = setup.artnetAddress;
    // The test is the receiver, so Qt drops the connection when either the test or the controller
    // is destroyed, and the raw pointers in the lambda are not used after that. Line and address
    // are captured by value and outlive the setup reference.
    QObject::connect(controller, &ui::StageController::artNetWireTestRequested, wireTest,
                     [wireTest, controller, line, address] { wireTest->start(line, address, devTestSink(controller)); });
    // wallIsUp and screens are stored as functions and asked again at each request, so a wall that
    // came up since start-up still sends the test to a window.
    QObject::connect(controller, &ui::StageController::wallTestRequested, wallTest,
                     [wallTest, controller, wallIsUp, screens] { startWallTest(wallTest, controller, wallIsUp, screens); });
    QObject::connect(controller, &ui::StageController::wallTestStopRequested, wallTest, [wallTest] { wallTest->stop(); });
}

std::unique_ptr<ui::UiHost> startScreens(const ui::StageWiring &wiring, const ui::VenueSetup &running,
                                         const QString &page, const QString &noDisplay, WireTest *wireTest,
                                         WallTest *wallTest, std::function<bool()> wallIsUp, QString *error)
{
    // A missing display is reported before a host is made. The error pointer is written without a
    // check, so callers must pass one.
    if (!noDisplay.isEmpty()) {
        *error = noDisplay;
        return nullptr;
    }
    auto host = std::make_unique<ui::UiHost>(wiring, running);
    ui::UiStartOptions options;
    options.page = page;
    // The controller is used only after a successful start. On failure the unique_ptr destroys the
    // half-started host on return.
    if (!host->start(options, error))
        return nullptr;
    QObject::connect(host->controller(), &ui::StageController::restartRequested, QCoreApplication::instance(),
                     &onRestartRequested);
    // No screen source is passed, so the wall test falls back to systemScreenNames.
    connectDeveloperTests(host->controller(), wireTest, wallTest, running, std::move(wallIsUp));
    return host;
}

void fillMachineLists(ui::StageWiring *wiring)
{
    // The lists are read at the moment of the call and stored as they were then.
    wiring->midiLines = MidiInput::lineNames();
    wiring->artNetLines = ArtNetOutput::lines();
    wiring->usbLines = DmxUsbOutput::lines();
    wiring->screens = WallTest::screensText();
}

ui::StageAppWiring stageAppWiring(const CommandLine &commandLine, const LoadedShow &loaded, const Show &show,
                                  StageHost *stageHost, StageControlHost *remoteHost, StageInputHost *inputHost,
                                  bool engineFound)
{
    // The show check reads the show's own files whether or not it carries a stage app.
    ui::StageAppWiring app;
    // Only the address is kept, so the show must outlive the use of this record.
    app.show = &show;
    app.showFolder = loaded.folder;
    app.appFolderFacts = readStageAppFolder(show.stageApp, loaded.folder);
    app.enginePackFound = engineFound;
    // Empty: the pairing picture goes to the per-user cache folder.
    app.pairingFolder = QString();
    // A relative app folder is resolved against the show's: "app" in "/gigs/tour" becomes
    // "/gigs/tour/app". An absolute one is kept as it is.
    if (show.stageApp.present)
        app.appFolder = QDir(loaded.folder).absoluteFilePath(show.stageApp.folder);
    // Without a started stage host the record still carries the show and folder facts for the show
    // check, but no hosts and no state folder.
    if (!stageHost || !stageHost->isStarted())
        return app;
    app.stageHost = stageHost;
    // A host that exists but is not running is passed on as null, so a pointer in the record means
    // it was running when the record was made.
    app.controlHost = remoteHost && remoteHost->isRunning() ? remoteHost : nullptr;
    app.inputHost = inputHost && inputHost->running() ? inputHost : nullptr;
    app.stateFolder = stageStateFolders(commandLine, loaded).state;
    return app;
}

ui::StageWiring wiringWithShow(const LoadedShow &loaded, const QString &showPath, const BandProfiles &bands,
                               const QString &outputKind, const OpenReport &output, const SendWatch *sendHealth,
                               int universes, const OpenReport &midi, const QString &midiLineName, int armedIndex,
                               const ui::VenueSetup &saved, const QString &setupFile)
{
    ui::StageWiring wiring;
    // The band profiles and the send watch are held by pointer and must stay alive as long as the
    // wiring is used.
    wiring.bands = &bands;
    // When the loaded show has no folder, the path that was asked for is used instead.
    wiring.showFolder = loaded.folder.isEmpty() ? showPath : loaded.folder;
    wiring.outputKind = outputKind;
    wiring.outputOpen = output.opened;
    wiring.outputError = output.error;
    wiring.sendHealth = sendHealth;
    wiring.universeCount = universes;
    wiring.midiOpen = midi.opened;
    wiring.midiError = midi.error;
    wiring.midiLineName = midiLineName;
    fillMachineLists(&wiring);
    wiring.armedIndex = armedIndex;
    wiring.setup = saved;
    wiring.setupFile = setupFile;
    return wiring;
}

bool windowsStayUpToTheEnd()
{
    // The prefix match also takes platform names such as "wayland-egl".
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void endWithTheWindowsUp(ui::UiHost *screens, WallTest *wallTest, int code)
{
    // The final call does not return, so destructors of the caller's objects never run. What they
    // would clean up on disk must be removed here, and the restart started, before it.
    if (screens)
        screens->removeTraces();
    if (wallTest)
        wallTest->removeFilm();
    restartSelf();
    endWithWindowsUp(code);
}

int runShowsScreenOnly(const BandProfiles &bands, const ui::VenueSetup &saved, const ui::VenueSetup &running,
                       const QString &setupFile, const QString &page, const QString &noDisplay, int exitAfterMs,
                       const std::function<void()> &beforeEventLoop)
{
    ui::StageWiring wiring;
    wiring.bands = &bands;
    wiring.outputKind = QStringLiteral("null");
    wiring.armedIndex = -1;
    fillMachineLists(&wiring);
    wiring.setup = saved;
    wiring.setupFile = setupFile;

    // Both tests are declared before the host and the guard, so on any return they are destroyed
    // last, after everything that points at them.
    WireTest wireTest;
    WallTest wallTest;
    QString error;
    // The empty wallIsUp says there is no show wall; the wall test then chooses by the number of
    // screens alone.
    std::unique_ptr<ui::UiHost> host =
        startScreens(wiring, running, page, noDisplay, &wireTest, &wallTest, {}, &error);
    if (!host) {
        errLine("%s", local8(error).constData());
        return exitStatus(ExitCode::DeviceNotOpened);
    }
    // Qt ends the process when the display goes away: a wire test's frames stop first, and the
    // end comes before exit handlers that would race the screens' threads.
    const auto endWords = [](int status) {
        const bool displayLost = displayConnectionBroken();
        errLine("%s", unplannedEndWithoutShowLine(displayLost, status).constData());
        return displayLost ? exitStatus(ExitCode::DisplayLost) : status;
    };
    // If the process ends from outside the event loop's normal return, this stops the wire test
    // and picks the code: DisplayLost when the display connection broke, else the status given.
    UnplannedExitGuard unplannedExit(
        [&](int status) {
            wireTest.stop();
            return endWords(status);
        },
        unansweredEndLine(false), exitStatus(ExitCode::DisplayLost));
    // Zero or a negative value sets no timer, and the run lasts until something else ends the
    // loop.
    if (exitAfterMs > 0)
        QTimer::singleShot(exitAfterMs, QCoreApplication::instance(), &endEventLoop);
    outLine("no show loaded; the Shows screen is up");
    if (beforeEventLoop)
        beforeEventLoop();
    const int exitCode = QCoreApplication::exec();
    // Nothing was lit but a wire test: once that has stopped, an end from a drawing thread
    // that the screens' teardown waits for only says what happened.
    unplannedExit.stopping();
    wireTest.stop();
    unplannedExit.settled(endWords);
    // On Wayland this call ends the process, so the lines below it run only on other platforms.
    if (windowsStayUpToTheEnd())
        endWithTheWindowsUp(host.get(), &wallTest, exitCode);
    // The host is destroyed first, so this run's screens are gone before the restart begins.
    host.reset();
    restartSelf();
    return exitCode;
}

} // namespace km
