#include "startup.h"

#include "appobject.h"
#include "commandline.h"
#include "consolewords.h"
#include "listings.h"
#include "midiinput.h"
#include "miditriggerdecoder.h"

#include "player.h"
#include "stdinreader.h"

#include "dmx/artnetoutput.h"
#include "dmx/dmxusboutput.h"
#include "dmx/nulloutput.h"
#include "engine/frames.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "show/bandprofiles.h"
#include "show/loadshow.h"
#include "stage/stagehost.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace km {

namespace {

// The screens come with a later build; until then they fail to start with a reason.
bool startScreens(const QString &noDisplay, QString *error)
{
    *error = noDisplay.isEmpty() ? QStringLiteral("the on-stage screens are not part of this build") : noDisplay;
    return false;
}

// The video wall comes with a later build; until then it fails to start with a reason.
bool startVideoWall(const QString &noDisplay, QString *error)
{
    *error = noDisplay.isEmpty() ? QStringLiteral("the video wall is not part of this build") : noDisplay;
    return false;
}

// Screens mode without a show: the Shows screen alone.
int runShowsScreenOnly(const QString &noDisplay)
{
    QString error;
    if (!startScreens(noDisplay, &error)) {
        errLine("%s", local8(error).constData());
        return 3;
    }
    outLine("no show loaded; the Shows screen is up");
    return QCoreApplication::exec();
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

} // namespace

int runPlayer(int &argc, char **argv)
{
    // 1. The console.
    attachParentConsole();

    // 2. The application object, chosen on the raw arguments.
    const bool noArguments = argc <= 1;
    QString noDisplay;
    std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, &noDisplay);

    // 3. The names fix every per-user folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
    QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));

    // 4. The command line.
    CommandLine commandLine;
    commandLine.process(*app);
    if (commandLine.isSet(QStringLiteral("version"))) {
        for (const QString &line : versionLines())
            outLine("%s", local8(line).constData());
        return 0;
    }
    outLine("%s", local8(bannerLine()).constData());
    if (commandLine.isSet(QStringLiteral("midi-list"))) {
        printMidiLines();
        return 0;
    }

    // 5, 6. The show path and the mode.
    const QStringList positional = commandLine.positionalArguments();
    const QString showPath = positional.size() == 1 ? positional.first() : QString();
    const bool screensMode = commandLine.isSet(QStringLiteral("ui")) || noArguments;

    // 8. Band profiles: none are read yet, so no band plays tonight.
    const BandProfiles bands;
    for (const QString &warning : bands.warnings)
        errLine("band profiles: %s", safeText(warning).constData());

    // 10. The show.
    if (showPath.isEmpty()) {
        if (screensMode && positional.isEmpty())
            return runShowsScreenOnly(noDisplay);
        errLine("%s", local8(usageMessage()).constData());
        return 1;
    }
    const LoadedShow loaded = loadShow(showPath);
    if (!loaded.ok) {
        for (const QString &message : loaded.messages)
            errLine("%s", safeText(message).constData());
        errLine("This show could not be loaded.");
        return 2;
    }
    for (const QString &warning : loaded.messages)
        errLine("show warning: %s", safeText(warning).constData());

    // 11. The listing comes before any device is touched.
    if (commandLine.isSet(QStringLiteral("list"))) {
        printSongsAndLines(loaded.show, bands);
        return 0;
    }

    // 12. The player works on its own copy; the loaded show stays as read.
    if (loaded.show.songs.isEmpty()) {
        errLine("This show has no songs.");
        return 2;
    }
    const Show show = loaded.show;

    // 14. Output settings.
    const QString outputKind = commandLine.value(QStringLiteral("output")).toLower();
    const int outputLine = commandLine.isSet(QStringLiteral("line")) ? readInteger(commandLine.value(QStringLiteral("line"))) : -1;
    const QString outputTarget = commandLine.value(QStringLiteral("output-ip"));
    const int fps = readFps(commandLine.value(QStringLiteral("fps")));
    const bool midiByLine = commandLine.isSet(QStringLiteral("midi-line"));
    const bool midiWanted = midiByLine || commandLine.isSet(QStringLiteral("midi-port"));
    const int midiLine = readInteger(commandLine.value(QStringLiteral("midi-line")));
    const QString midiPort = commandLine.value(QStringLiteral("midi-port"));

    // 15. The output.
    std::unique_ptr<DmxOutput> output = makeOutput(outputKind, outputLine, outputTarget);
    if (!output) {
        errLine("Unknown output \"%s\". Use artnet, dmxusb, or null.", local8(outputKind).constData());
        return 1;
    }

    // 16. The universes of every rig, and the output opened for them.
    const std::vector<int> universes = showUniverses(show);
    if (universes.empty())
        errLine("The rig in this show has no fixtures; nothing will reach the wire.");
    QString error;
    if (!output->open(universes, &error)) {
        errLine("%s", local8(error).constData());
        output.reset();
        if (!screensMode)
            return 3;
        output = std::make_unique<NullOutput>();
        output->open(universes, nullptr);
        errLine("The screens are up: pick another way to the lights on Tonight, then start again.");
    }
    // From here an early exit closes the opened output (without the player's dark frames).
    const auto closeOutput = [&output] {
        output->close();
        output.reset();
    };

    // 18. The player; its first tick runs when the event loop does.
    Player player(&show, output.get(), fps);

    // 20. The video wall, when asked for; the lights run without it.
    if (commandLine.isSet(QStringLiteral("video"))) {
        QString videoError;
        if (!startVideoWall(noDisplay, &videoError))
            errLine("video unavailable: %s; running lights only", local8(videoError).constData());
    }

    // 21. The stage hosts.
    StageHost stageHost;

    // 23. Arm the chosen song.
    const bool armed = commandLine.isSet(QStringLiteral("song"))
        ? player.armSelect(readInteger(commandLine.value(QStringLiteral("song"))))
        : player.armSong(0);
    if (!armed) {
        closeOutput();
        return 2;
    }

    // 25. The trigger decoder, following the armed song.
    MidiTriggerDecoder decoder(&player);
    decoder.setModeLookup(songModeLookup(show));
    decoder.setChannel(show.triggerChannel);
    decoder.noteSongSelect(commandLine.isSet(QStringLiteral("song"))
                               ? readInteger(commandLine.value(QStringLiteral("song")))
                               : show.songs.first().songSelect);

    // 26. The MIDI input; declared after the decoder so that it goes first.
    auto midiInput = std::make_unique<MidiInput>(&decoder);
    if (midiWanted) {
        QString midiError;
        const bool midiOpened = midiByLine ? midiInput->open(midiLine, &midiError)
                                           : midiInput->openByName(midiPort, &midiError);
        if (!midiOpened) {
            errLine("%s", local8(midiError).constData());
            if (!screensMode) {
                midiInput.reset();
                closeOutput();
                return 3;
            }
            errLine("The screens are up: pick the socket again on Tonight, or fire the cues by hand.");
        } else {
            const QString channelText = decoder.channel() != 0 ? QStringLiteral("channel %1").arg(decoder.channel())
                                                               : QStringLiteral("any channel");
            outLine("MIDI triggers on \"%s\" (%s)", local8(midiInput->lineName()).constData(),
                    local8(channelText).constData());
        }
    }

    // 28. MIDI bytes from the command line, as if they came on the cable.
    if (commandLine.isSet(QStringLiteral("midi-bytes"))) {
        const MidiBytes midiBytes = readMidiBytes(commandLine.value(QStringLiteral("midi-bytes")));
        if (!midiBytes.ok) {
            errLine("--midi-bytes: \"%s\" is not a hex byte", local8(midiBytes.badPart).constData());
            midiInput.reset();
            closeOutput();
            return 4;
        }
        outLine("feeding %d MIDI byte(s) from the command line", static_cast<int>(midiBytes.bytes.size()));
        decoder.feed(midiBytes.bytes.constData(), midiBytes.bytes.size());
    }

    // 29. Autoplay.
    if (commandLine.isSet(QStringLiteral("autoplay")))
        player.play();

    // 31. The screens; the show goes on without them.
    if (screensMode) {
        QString screensError;
        if (!startScreens(noDisplay, &screensError))
            errLine("%s; running without the screens", local8(screensError).constData());
    }

    // 33. The console: a detached reader thread, drained every 50 ms on the main thread.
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
            QCoreApplication::quit();
        }
        for (const QString &line : stdinReader->takeLines()) {
            if (stageHost.consoleLine(line))
                continue;
            player.consoleCommand(line);
            const ConsoleWords words = splitConsoleLine(line);
            if (words.hasNumber && words.word == QLatin1String("song"))
                decoder.noteSongSelect(words.number);
        }
    });
    consoleTimer.start();

    // 34. Exit after a while.
    const int exitAfterMs = readInteger(commandLine.value(QStringLiteral("exit-after")));
    if (exitAfterMs > 0)
        QTimer::singleShot(exitAfterMs, app.get(), &QCoreApplication::quit);

    // 35. The event loop; Ctrl-C ends it like "quit".
    quitOnInterrupt();
    const int exitCode = QCoreApplication::exec();

    // Shutdown, in order.
    consoleTimer.stop();
    midiInput->close();
    stageHost.stop();
    player.finalStop();
    closeOutput();
    return exitCode;
}

} // namespace km
