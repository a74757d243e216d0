/*
 * Gathers the settings of a run into one RunOptions. readRunOptions fills it from the command
 * line, and takeRunningSetup then overwrites the output, wall and MIDI fields from a venue setup,
 * leaving song, autoplay and exit time as they were.
 */
#include "runoptions.h"

#include "commandline.h"

#include "ui/uicore/venuesetup.h"

namespace km {

RunOptions readRunOptions(const CommandLine &commandLine, bool noArguments)
{
    const auto isSet = [&](const char *name) { return commandLine.isSet(QLatin1String(name)); };
    const auto value = [&](const char *name) { return commandLine.value(QLatin1String(name)); };
    RunOptions options;
    options.screensMode = isSet("ui") || noArguments;
    options.outputKind = value("output").toLower();
    options.outputLine = isSet("line") ? readInteger(value("line")) : -1;
    options.outputTarget = value("output-ip");
    options.fps = readFps(value("fps"));
    options.midiByLine = isSet("midi-line");
    options.midiWanted = options.midiByLine || isSet("midi-port");
    options.midiLine = readInteger(value("midi-line"));
    options.midiPort = value("midi-port");
    options.songGiven = isSet("song");
    options.songSelect = readInteger(value("song"));
    options.midiBytesGiven = isSet("midi-bytes");
    options.midiBytes = value("midi-bytes");
    options.video = isSet("video");
    options.videoWindowed = isSet("video-windowed");
    options.videoScreen = isSet("video-screen") ? readScreen(value("video-screen")) : -1;
    options.autoplay = isSet("autoplay");
    options.exitAfterMs = readInteger(value("exit-after"));
    return options;
}

void takeRunningSetup(const ui::VenueSetup &running, RunOptions *options)
{
    options->outputKind = ui::lightsPathName(running.lights);
    options->outputLine = running.lightsLine;
    options->outputTarget = running.artnetAddress.trimmed();
    // The same 1 to 250 range that Player applies to its tick rate.
    options->fps = qBound(1, int(running.fps), 250);
    options->videoScreen = running.wallScreen < 0 ? -1 : int(running.wallScreen);
    options->video = running.wall;
    options->videoWindowed = running.wallWindowed;
    options->midiPort = running.midiPort.trimmed();
    options->midiLine = running.midiLine;
    options->midiByLine = options->midiPort.isEmpty() && running.midiLine >= 0;
    options->midiWanted = !options->midiPort.isEmpty() || options->midiByLine;
}

} // namespace km
