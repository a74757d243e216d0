#include "startup.h"

#include "appobject.h"
#include "cameracheck.h"
#include "commandline.h"
#include "platform/consolewords.h"
#include "exitcode.h"
#include "listings.h"
#include "midiinput.h"
#include "miditriggerdecoder.h"

#include "player.h"
#include "restart.h"
#include "runoptions.h"
#include "screensstart.h"
#include "setupoverlay.h"
#include "stageappstart.h"
#include "stageinputstart.h"
#include "stageremotestart.h"
#include "stagewebhost.h"
#include "stagewebstart.h"
#include "stagerelaystart.h"
#include "wallsetup.h"
#include "stdinreader.h"
#include "stopinorder.h"
#include "unplannedend.h"

#include "dmx/artnetoutput.h"
#include "dmx/dmxusboutput.h"
#include "dmx/nulloutput.h"
#include "dmx/wiretest.h"
#include "engine/frames.h"
#include "platform/console.h"
#include "platform/ending/endloop.h"
#include "platform/ending/interrupt.h"
#include "platform/ending/displaylosscrash.h"
#include "platform/ending/lastresortdark.h"
#include "platform/ending/tlsexit.h"
#include "platform/ending/unplannedexit.h"
#include "platform/midibackend.h"
#include "show/bandprofiles.h"
#include "show/loadshow.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "stage/stagerelayhost.h"
#include "ui/uicore/demoshow.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/miditap.h"
#include "show/fixturelibrary.h"
#include "ui/uicore/showsfolder.h"
#include "ui/uicore/stagetap.h"
#include "ui/uicore/triggertap.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venuesetup.h"
#include "ui/uicore/venuestage.h"
#include "ui/uihost.h"
#include "ui/stagecontroller.h"
#include "video/camerasource.h"
#include "video/cameratest.h"
#include "video/videolayer.h"
#include "video/walltest.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace km {

namespace {

// The video wall with tonight's settings and the show's band variants, started; null with the
// "video unavailable" line when it will not come up, and the lights run on without it.
std::unique_ptr<VideoLayer> startVideoWall(const QString &noDisplay, const WallSettings &wall, const Show &show,
                                           const QString &showFolder)
{
    QString error = noDisplay;
    std::unique_ptr<VideoLayer> layer;
    if (error.isEmpty()) {
        layer = std::make_unique<VideoLayer>(QFileInfo(showFolder).absoluteFilePath(), wall.setup);
        layer->setVariants(show.variants);
        if (!layer->start(&error))
            layer.reset();
    }
    if (!layer) {
        errLine("video unavailable: %s; running lights only", local8(error).constData());
        return nullptr;
    }
    const VideoLayerSetup &setup = wall.setup;
    outLine("video output on (%s, %s), splash from %s, %.0f ms fades",
            setup.windowed ? "windowed" : "fullscreen", local8(layer->compositor.glVersionText()).constData(),
            local8(wall.splashSource).constData(), setup.fadeMs);
    const BandOverlay &overlay = setup.overlay;
    if (!overlay.file.isEmpty()) {
        QString key = BandOverlay::keyModeName(overlay.key.mode);
        if (overlay.key.mode == KeyMatte)
            key += QLatin1Char(' ') + BandOverlay::keyColourText(overlay.key.colour);
        outLine("overlay over the wall: %s, %s, %s, %.0f%%", safeText(QFileInfo(overlay.file).fileName()).constData(),
                local8(key).constData(), local8(BandOverlay::placementName(overlay.placement.corner)).constData(),
                overlay.opacity * 100);
    }
    return layer;
}

// Puts the shipped demo show into the shows folder, remembering it in the setup file.
void placeTheDemoShow(const QString &setupOption)
{
    const std::unique_ptr<QSettings> settings = loadSetupFile(setupOption);
    const ui::VenueSetup setup = settings ? ui::loadVenueSetup(*settings) : ui::VenueSetup();
    QString showsFolder = setup.showsFolder.trimmed();
    if (showsFolder.isEmpty())
        showsFolder = ui::defaultShowsFolder();
    const QString report = ui::placeDemoShow(ui::findDemoShow(), showsFolder, settings.get());
    if (!report.isEmpty())
        outLine("%s", local8(report).constData());
}

// Screens mode: tonight's setup as saved and as running (the options over it). The show the
// run opens is the one named on the command line, else the setup's when it is a show; the
// running setup names it absolutely, and the line printed is what a restart would run.
void readTonight(const CommandLine &commandLine, QString *showPath,
                 ui::VenueSetup *saved, ui::VenueSetup *running)
{
    const QString setupOption = commandLine.value(QStringLiteral("setup")).trimmed();
    placeTheDemoShow(setupOption);
    *saved = loadSetup(setupOption);
    *running = setupFromOptions(commandLine, setupOption, *showPath);
    if (showPath->isEmpty() && ui::isShowPath(running->showFolder))
        *showPath = running->showFolder;
    if (!showPath->isEmpty()) {
        *showPath = QFileInfo(*showPath).absoluteFilePath();
        running->showFolder = *showPath;
    } else {
        running->showFolder.clear();
    }
    outLine("tonight: %s",
            local8(ui::restartLine(QCoreApplication::applicationFilePath(),
                                   ui::restartArguments(*running, setupOption)))
                .constData());
}

// Screens mode: tonight's venue from the machine's book laid over the player's show, before the
// output opens, so the output opens for the universes the room really uses.
std::unique_ptr<ui::VenueStage> stageTonightsVenue(Show *show, const Show &written, VenueBook *book,
                                                   FixtureLibrary *library)
{
    QStringList warnings;
    *book = loadVenueBook(QString(), &warnings);
    for (const QString &warning : std::as_const(warnings))
        errLine("venues: %s", safeText(warning).constData());
    ui::VenueStageSetup setup;
    setup.tonightShow = show;
    setup.writtenShow = &written;
    setup.book = book;
    setup.library = library;
    setup.libraryPath = shippedFixtureLibraryPath();
    auto stage = std::make_unique<ui::VenueStage>(setup);
    for (const QString &line : stage->notes())
        errLine("tonight: %s", safeText(line).constData());
    return stage;
}

// What the venue stage needs once the player exists: after each re-apply the player takes
// the new rig from its next cue, and the lamp check lights the lamps the room now has.
void connectVenueStage(ui::VenueStage &stage, Player &player, ui::LampCheckOutput *lampCheck,
                       const std::vector<int> &universes)
{
    stage.setOutput(
        lampCheck,
        [&player, lampCheck] {
            player.reloadRig();
            if (lampCheck)
                lampCheck->setShow();
        },
        QList<qint32>(universes.cbegin(), universes.cend()));
}

std::unique_ptr<DmxOutput> makeOutput(const QString &kind, int line, const QString &target)
{
    if (kind == QLatin1String("artnet"))
        return std::make_unique<ArtNetOutput>(line, target);
    if (kind == QLatin1String("dmxusb"))
        return std::make_unique<DmxUsbOutput>(line);
    if (kind == QLatin1String("null"))
        return std::make_unique<NullOutput>();
    return nullptr;
}

// --version and --midi-list end the run as soon as they have printed; every other run prints
// the banner first.
std::optional<ExitCode> printAndExitEarly(const CommandLine &commandLine)
{
    if (commandLine.isSet(QStringLiteral("version"))) {
        for (const QString &line : versionLines())
            outLine("%s", local8(line).constData());
        return ExitCode::Ok;
    }
    outLine("%s", local8(bannerLine()).constData());
    if (commandLine.isSet(QStringLiteral("midi-list"))) {
        printMidiLines();
        return ExitCode::Ok;
    }
    return std::nullopt;
}

// --bands, --cameras and --camera-test end the run once the band profiles are read, before
// any show is.
std::optional<ExitCode> printAndExitWithBands(const CommandLine &commandLine, const BandProfiles &bands)
{
    if (commandLine.isSet(QStringLiteral("bands"))) {
        printBandProfiles(bands);
        return ExitCode::Ok;
    }
    if (commandLine.isSet(QStringLiteral("cameras"))) {
        printCameras(bands);
        return ExitCode::Ok;
    }
    if (commandLine.isSet(QStringLiteral("camera-test"))) {
        CameraTestSetup setup;
        setup.windowed = commandLine.isSet(QStringLiteral("video-windowed"));
        setup.screen = commandLine.isSet(QStringLiteral("video-screen"))
            ? readScreen(commandLine.value(QStringLiteral("video-screen")))
            : -1;
        setup.stopAfterMs = readCloseAfterMs(commandLine.value(QStringLiteral("camera-seconds")));
        return runCameraCheck(commandLine.value(QStringLiteral("camera-test")), bands, CameraSource::listCameras(),
                              setup);
    }
    return std::nullopt;
}

// Opens the output for the rig's universes. Headless, a device that will not open ends the
// run; with the screens up the null output stands in so the technician can pick another.
std::unique_ptr<DmxOutput> openOutputOrFallBack(const RunOptions &options, const std::vector<int> &universes,
                                                std::optional<ExitCode> *failure, OpenReport *report)
{
    std::unique_ptr<DmxOutput> output = makeOutput(options.outputKind, options.outputLine, options.outputTarget);
    if (!output) {
        errLine("Unknown output \"%s\". Use artnet, dmxusb, or null.", local8(options.outputKind).constData());
        *failure = ExitCode::Usage;
        return nullptr;
    }
    if (universes.empty())
        errLine("The rig in this show has no fixtures; nothing will reach the wire.");
    QString error;
    report->opened = output->open(universes, &error);
    report->error = error;
    if (report->opened)
        return output;
    errLine("%s", local8(error).constData());
    if (!options.screensMode) {
        *failure = ExitCode::DeviceNotOpened;
        return nullptr;
    }
    output = std::make_unique<NullOutput>();
    output->open(universes, nullptr);
    errLine("The screens are up: pick another way to the lights on Tonight, then start again.");
    return output;
}

// Opens the MIDI line asked for. False only when the run must end (headless); with the
// screens up a line that will not open is said and the show runs on without it.
bool openMidiInput(const RunOptions &options, MidiInput &input, const MidiTriggerDecoder &decoder,
                   OpenReport *report)
{
    if (!options.midiWanted)
        return true;
    QString error;
    const bool opened = options.midiByLine ? input.open(options.midiLine, &error)
                                           : input.openByName(options.midiPort, &error);
    report->opened = opened;
    report->error = error;
    if (!opened) {
        errLine("%s", local8(error).constData());
        if (!options.screensMode)
            return false;
        errLine("The screens are up: pick the socket again on Tonight, or fire the cues by hand.");
        return true;
    }
    const QString channelText = decoder.channel() != 0 ? QStringLiteral("channel %1").arg(decoder.channel())
                                                       : QStringLiteral("any channel");
    outLine("MIDI triggers on \"%s\" (%s)", local8(input.lineName()).constData(), local8(channelText).constData());
    return true;
}

// Feeds the --midi-bytes bytes to the decoder, then to the stage input, as if they came on
// the cable.
bool feedMidiBytes(const RunOptions &options, MidiTriggerDecoder &decoder, StageInputHost &stageInput)
{
    if (!options.midiBytesGiven)
        return true;
    const MidiBytes midiBytes = readMidiBytes(options.midiBytes);
    if (!midiBytes.ok) {
        errLine("--midi-bytes: \"%s\" is not a hex byte", local8(midiBytes.badPart).constData());
        return false;
    }
    outLine("feeding %d MIDI byte(s) from the command line", static_cast<int>(midiBytes.bytes.size()));
    decoder.feed(midiBytes.bytes.constData(), midiBytes.bytes.size());
    stageInput.feedMidi(midiBytes.bytes);
    return true;
}

} // namespace

int runPlayer(int &argc, char **argv, const std::function<void()> &beforeEventLoop)
{
    // Before any thread can start: no end of the process may race a thread's end in OpenSSL.
    skipTlsCleanupAtExit();
    // The console, then the application object chosen on the raw arguments; its names fix
    // every per-user folder.
    attachParentConsole();
    sendLogMessagesToStandardError();
    const bool noArguments = argc <= 1;
    QString noDisplay;
    std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, &noDisplay);
    // The screens work out the room and paint the stage drawing on pool threads, and post what
    // they made back through the application object. Whatever way this function ends, those
    // jobs are done before that object starts to go, so none posts to one half destroyed.
    const auto poolJobsDone = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
    QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
    QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));

    // The command line and the modes that only print.
    CommandLine commandLine;
    commandLine.process(*app);
    if (const std::optional<ExitCode> printed = printAndExitEarly(commandLine))
        return exitStatus(*printed);
    RunOptions options = readRunOptions(commandLine, noArguments);
    const QStringList positional = commandLine.positionalArguments();
    QString showPath = positional.size() == 1 ? positional.first() : QString();

    // Screens mode: tonight's setup file, with the command line over it. The saved copy is
    // what the screens will edit.
    ui::VenueSetup savedSetup;
    ui::VenueSetup runningSetup;
    if (options.screensMode) {
        readTonight(commandLine, &showPath, &savedSetup, &runningSetup);
        takeRunningSetup(runningSetup, &options);
    }

    // Band profiles and tonight's band; nothing in them stops the run.
    BandProfiles bands = readBandProfiles(commandLine.value(QStringLiteral("band-config")), showPath);
    bands.pickBand(options.screensMode ? runningSetup.band.trimmed()
                                       : commandLine.value(QStringLiteral("band")).trimmed());
    for (const QString &warning : std::as_const(bands.warnings))
        errLine("band profiles: %s", safeText(warning).constData());
    if (const std::optional<ExitCode> printed = printAndExitWithBands(commandLine, bands))
        return exitStatus(*printed);

    // The show.
    if (showPath.isEmpty() || positional.size() > 1) {
        if (options.screensMode && positional.isEmpty())
            return runShowsScreenOnly(bands, savedSetup, runningSetup,
                                      commandLine.value(QStringLiteral("setup")).trimmed(),
                                      commandLine.value(QStringLiteral("ui-page")), noDisplay, options.exitAfterMs,
                                      beforeEventLoop);
        errLine("%s", local8(usageMessage()).constData());
        return exitStatus(ExitCode::Usage);
    }
    const LoadedShow loaded = loadShow(showPath);
    if (!loaded.ok) {
        for (const QString &message : loaded.messages)
            errLine("%s", safeText(message).constData());
        errLine("This show could not be loaded.");
        return exitStatus(ExitCode::ShowNotPlayable);
    }
    for (const QString &warning : loaded.messages)
        errLine("show warning: %s", safeText(warning).constData());

    // The listing comes before any device is touched.
    if (commandLine.isSet(QStringLiteral("list"))) {
        printSongsAndLines(loaded.show, bands);
        return exitStatus(ExitCode::Ok);
    }
    if (loaded.show.songs.isEmpty()) {
        errLine("This show has no songs.");
        return exitStatus(ExitCode::ShowNotPlayable);
    }
    // The player works on its own copy; the loaded show stays as read.
    Show show = loaded.show;

    // Screens mode: tonight's venue over the player's copy. Headless runs play the show as written.
    VenueBook venueBook;
    FixtureLibrary fixtureLibrary;
    std::unique_ptr<ui::VenueStage> venueStage;
    if (options.screensMode)
        venueStage = stageTonightsVenue(&show, loaded.show, &venueBook, &fixtureLibrary);

    // The output, opened for the universes of every rig. From here every way out closes it;
    // only the ordered shutdown at the end sends the player's dark frames first.
    // Declared first so that they outlive the output they wrap: it is closed and deleted first.
    std::unique_ptr<ui::StageTap> stageTap;
    std::unique_ptr<ui::LampCheckOutput> lampCheck;
    std::optional<ExitCode> outputFailure;
    const std::vector<int> universes = showUniverses(show);
    OpenReport outputReport;
    std::unique_ptr<DmxOutput> output = openOutputOrFallBack(options, universes, &outputFailure, &outputReport);
    if (!output)
        return exitStatus(*outputFailure);
    auto closeOutput = qScopeGuard([&output] { output->close(); });
    // A crash that is the display's going (the system's GL library meeting an X server that
    // went while a window was made) ends as an end that could not wait does, the lines dark
    // first, rather than as a crash of the player's own.
    if (qobject_cast<QGuiApplication *>(app.get()) && qgetenv("QT_QPA_PLATFORM").startsWith("xcb"))
        endCrashesOfLostDisplay(unansweredEndLine(output->name() == QLatin1String("artnet")),
                                exitStatus(ExitCode::DisplayLost));
    // A crash or an abort from here on sends the Art-Net lines dark before the process goes.
    darkenOnFatalSignals();

    // Screens mode: the player writes to the lamp check, which writes to the stage tap, which
    // keeps what the screens draw and passes every frame on to the output.
    DmxOutput *outputHead = output.get();
    if (options.screensMode) {
        stageTap = std::make_unique<ui::StageTap>(output.get());
        lampCheck = std::make_unique<ui::LampCheckOutput>(stageTap.get(), &show);
        outputHead = lampCheck.get();
    }

    // The player; its first tick runs when the event loop does.
    Player player(&show, outputHead, options.fps);
    if (venueStage)
        connectVenueStage(*venueStage, player, lampCheck.get(), universes);
    // The venue stage lets go of the lamp check output when it goes, so it must go first, on
    // every way out.
    auto dropVenueStage = qScopeGuard([&venueStage] { venueStage.reset(); });

    // The video wall, when asked for; the lights run without it.
    // Declared after the player, so an early way out deletes it first, and before the output
    // closes.
    std::unique_ptr<VideoLayer> videoLayer;
    if (options.video) {
        const WallSettings wall = fillWallSettings(commandLine, options, options.screensMode ? &runningSetup : nullptr,
                                                   bands, show, loaded.folder);
        videoLayer = startVideoWall(noDisplay, wall, show, loaded.folder);
        if (videoLayer)
            player.setVideo(videoLayer.get(), commandLine.isSet(QStringLiteral("video-stats")));
    }

    removeWebEngineLeftovers();

    // The stage app on its own thread, resumed or fresh, with the player wired to it both ways.
    StageHost stageHost;
    StageWebHost webHost;
    StageControlHost remoteHost;
    StageRelayHost relayHost;
    StageInputHost stageInputHost;
    StageInputSetup stageInputSetup;
    const bool stageAppRuns = startStageApp(commandLine, loaded, show, player, stageHost, &stageInputSetup);
    if (stageAppRuns) {
        startStageWeb(commandLine, loaded, show, stageHost, videoLayer.get(), webHost);
        startStageRemote(commandLine, loaded, show, stageHost, remoteHost);
        startStageRelay(commandLine, loaded, show, stageHost, relayHost);
    }

    // The chosen song armed.
    const bool armed = options.songGiven ? player.armSelect(options.songSelect) : player.armSong(0);
    if (!armed)
        return exitStatus(ExitCode::ShowNotPlayable);

    // Screens mode: the screens see every trigger through the tap. Made after arming, so the
    // arming above is not one of them.
    std::unique_ptr<ui::TriggerTap> triggerTap;
    if (options.screensMode)
        triggerTap = std::make_unique<ui::TriggerTap>(&player);

    // The trigger decoder follows the armed song; the MIDI input, declared after it, goes first.
    MidiTriggerDecoder decoder(triggerTap ? static_cast<TriggerSink *>(triggerTap.get()) : &player);
    decoder.setModeLookup(songModeLookup(show));
    decoder.setChannel(show.triggerChannel);
    if (stageAppRuns)
        decoder.setIgnoredChannel(stageInputSetup.controlChannel); // the stage app's MIDI control map takes it
    // constFirst: the stage thread reads this show from its start on, and first() would detach
    // the song list (shared with the loaded show) under it.
    decoder.noteSongSelect(options.songGiven ? options.songSelect : show.songs.constFirst().songSelect);
    // Screens mode: the MIDI tap counts what arrives; the input owns it, the screens read it.
    std::unique_ptr<MidiBackend> midiBackend = makePlatformMidiBackend();
    ui::MidiTap *midiTap = nullptr;
    if (options.screensMode) {
        auto tap = std::make_unique<ui::MidiTap>(std::move(midiBackend));
        midiTap = tap.get();
        midiBackend = std::move(tap);
    }
    MidiInput midiInput(&decoder, std::move(midiBackend));
    midiInput.setTap([&stageInputHost](const QByteArray &bytes) { stageInputHost.feedMidi(bytes); });
    const auto closeMidi = qScopeGuard([&midiInput] { midiInput.close(); });
    OpenReport midiReport;
    if (!openMidiInput(options, midiInput, decoder, &midiReport))
        return exitStatus(ExitCode::DeviceNotOpened);
    if (stageAppRuns)
        startStageInput(stageInputHost, stageInputSetup, midiInput.isOpen(), stageHost);
    if (!feedMidiBytes(options, decoder, stageInputHost))
        return exitStatus(ExitCode::BadMidiBytes);

    // The stop in order, a step at a time, each run once however the run ends: the stage dark,
    // then nothing more comes in, the engine and the remotes go, and the stage host last, so
    // every vote that came in is saved; the dark frames again once nothing can drive the player,
    // and the output shut. An end that breaks into it goes on from the next step.
    StopInOrder stop;
    const auto darken = [&] {
        if (lampCheck)
            lampCheck->handBack(); // a lamp check or a held look must not stand in for the dark frames
        player.finalStop();
    };
    stop.add(darken);
    stop.add([&] { midiInput.close(); });
    stop.add([&] { stageInputHost.stop(); });
    stop.add([&] { webHost.shutdown(); });
    stop.add([&] { remoteHost.stop(); });
    stop.add([&] { relayHost.stop(); });
    stop.add([&] { stageHost.stop(); });
    stop.add(darken);
    stop.add([&] {
        closeOutput.dismiss();
        output->close();
    });

    // A library that ends the process under the show (Qt does when the display goes away)
    // gets the dark stage and the saved state of a quit, without the screens and the wall,
    // which went with the display. Once the stop in order has begun, an end finishes it; once
    // it has settled, an end only says what happened, from whichever thread it came.
    const auto endWords = [](int status) {
        const bool displayLost = displayConnectionBroken();
        errLine("%s", unplannedEndLine(displayLost, status).constData());
        return displayLost ? exitStatus(ExitCode::DisplayLost) : status;
    };
    UnplannedExitGuard unplannedExit(
        [&](int status) {
            if (!stop.begun()) {
                player.setVideo(nullptr, false);
                stop.runNext(); // the stage dark first
            }
            stop.runRest();
            return endWords(status);
        },
        unansweredEndLine(output->name() == QLatin1String("artnet")), exitStatus(ExitCode::DisplayLost));

    // From the moment the show may play, Ctrl-C, SIGTERM and SIGHUP end the run like "quit",
    // dark: one that comes before the event loop runs waits in the pipe until it does.
    quitOnInterrupt();
    if (options.autoplay)
        player.play();

    // The developer tests, idle until the screens ask for one.
    WireTest wireTest;
    WallTest wallTest;

    // Lights first: the stage gets its first frame now, before the screens take their time
    // to build; the ticks that follow run with the event loop.
    if (options.screensMode)
        player.tick();

    // The screens; the show goes on without them, its decorators still in the chain.
    std::unique_ptr<ui::UiHost> uiHost;
    if (options.screensMode) {
        ui::StageWiring wiring = wiringWithShow(
            loaded, showPath, bands, options.outputKind, outputReport, output->sendingFlag(), int(universes.size()),
            midiReport, midiInput.isOpen() ? midiInput.lineName() : QString(), player.armedIndex(), savedSetup,
            commandLine.value(QStringLiteral("setup")).trimmed());
        wiring.show = &show;
        wiring.triggerTap = triggerTap.get();
        wiring.midiTap = midiTap;
        wiring.lampCheckOutput = lampCheck.get();
        wiring.venueStage = venueStage.get();
        wiring.stageTap = stageTap.get();
        wiring.wall = videoLayer.get();
        wiring.app = stageAppWiring(commandLine, loaded, show, &stageHost, &remoteHost, &stageInputHost,
                                    wiring.engineFound);
        wiring.app.midiOpen = midiInput.isOpen();
        QString screensError;
        uiHost = startScreens(wiring, runningSetup, commandLine.value(QStringLiteral("ui-page")), noDisplay,
                              &wireTest, &wallTest, [&videoLayer] { return videoLayer != nullptr; }, &screensError);
        if (!uiHost)
            errLine("%s; running without the screens", local8(screensError).constData());
    }
    if (commandLine.isSet(QStringLiteral("preview")))
        errLine("preview: Ostrabell is driving this player over its own pipe. Close the window to end the preview.");

    // The console: a detached reader thread, drained every 50 ms on the main thread.
    auto *stdinReader = new StdinReader; // never deleted: its thread may still be in a read
    stdinReader->start();
    QTimer consoleTimer;
    consoleTimer.setInterval(50);
    bool outputGone = false;
    QObject::connect(&consoleTimer, &QTimer::timeout, &player, [&] {
        // Whoever read our output has gone (`| head`): end the run as "quit" would, dark.
        if (!outputGone && standardOutputClosed()) {
            outputGone = true;
            errLine("Standard output was closed; stopping the show and darkening the stage.");
            endEventLoop();
        }
        for (const QString &line : stdinReader->takeLines()) {
            if (stageHost.consoleLine(line))
                continue;
            player.consoleCommand(line);
            const ConsoleWords words = splitConsoleLine(line);
            if (words.hasNumber && words.word == QLatin1String("song"))
                decoder.noteSongSelect(words.number);
            if (uiHost)
                uiHost->controller()->noteConsoleLine(line);
        }
    });
    consoleTimer.start();

    if (options.exitAfterMs > 0)
        QTimer::singleShot(options.exitAfterMs, app.get(), &endEventLoop);

    // The event loop.
    if (beforeEventLoop)
        beforeEventLoop();
    const int exitCode = QCoreApplication::exec();

    // The stage goes dark before anything that may take its time to stop (an app engine deaf
    // to "quit" is given 2 s, a silent relay 1.5 s), and everything that must be done is done
    // before the screens and the wall go: their drawing threads may be the ones the display's
    // end is meeting. A restart the screens asked for starts only once the stage is dark and
    // the output shut. On Wayland the windows do not go at all: the process ends with them.
    unplannedExit.stopping();
    consoleTimer.stop();
    stop.runRest();
    unplannedExit.settled(endWords);
    if (windowsStayUpToTheEnd())
        endWithTheWindowsUp(uiHost.get(), &wallTest, exitCode);
    uiHost.reset();
    venueStage.reset();
    player.setVideo(nullptr, false);
    videoLayer.reset();
    output.reset();
    lampCheck.reset();
    stageTap.reset();
    restartSelf();
    return exitCode;
}

} // namespace km
