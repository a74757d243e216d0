/*
 * Reads the saved venue setup and lays the command line over it. Each step builds on the one
 * before: loadSetupFile opens the settings, loadSetup turns them into a record, and
 * setupFromOptions changes only the fields whose options are set, in the returned record alone.
 */
#include "setupoverlay.h"

#include "commandline.h"

#include "platform/console.h"
#include "ui/uicore/venuesetup.h"

#include <QFileInfo>
#include <QSettings>

namespace km {

std::unique_ptr<QSettings> loadSetupFile(const QString &setupOption)
{
    // Trimming makes a value of spaces alone count as no option, so the default file is used.
    QString path = setupOption.trimmed();
    if (path.isEmpty())
        path = ui::defaultSetupFile();
    QString keptAside;
    std::unique_ptr<QSettings> settings = ui::openSetupFile(path, &keptAside);
    if (!keptAside.isEmpty())
        errLine("tonight's setup file %s could not be read; it is kept as %s and tonight starts from the defaults",
                local8(path).constData(), local8(keptAside).constData());
    return settings;
}

ui::VenueSetup loadSetup(const QString &setupOption)
{
    const std::unique_ptr<QSettings> settings = loadSetupFile(setupOption);
    return settings ? ui::loadVenueSetup(*settings) : ui::VenueSetup();
}

ui::VenueSetup setupFromOptions(const CommandLine &commandLine, const QString &setupOption, const QString &showPath)
{
    ui::VenueSetup setup = loadSetup(setupOption);
    if (!showPath.isEmpty())
        setup.showFolder = QFileInfo(showPath).absoluteFilePath();

    const auto isSet = [&](const char *name) { return commandLine.isSet(QLatin1String(name)); };
    const auto value = [&](const char *name) { return commandLine.value(QLatin1String(name)); };
    if (isSet("output"))
        ui::parseLightsPath(value("output"), &setup.lights);
    if (isSet("line"))
        setup.lightsLine = readInteger(value("line"));
    if (isSet("output-ip"))
        setup.artnetAddress = value("output-ip");
    // A saved port is cleared when a line is given, and this must come before midi-port is read:
    // with both options the line is set and the port from the command line survives.
    if (isSet("midi-line")) {
        setup.midiLine = readInteger(value("midi-line"));
        setup.midiPort.clear();
    }
    if (isSet("midi-port"))
        setup.midiPort = value("midi-port");
    if (isSet("band"))
        setup.band = value("band").trimmed();
    if (isSet("video"))
        setup.wall = true;
    if (isSet("video-screen"))
        setup.wallScreen = readInteger(value("video-screen"));
    if (isSet("video-windowed"))
        setup.wallWindowed = true;
    // "--fade 250" gives 250, while "--fade abc" gives 0 and not the saved fade.
    if (isSet("fade")) {
        double ms = 0;
        setup.fadeMs = readNumber(value("fade"), &ms) ? ms : 0.0;
    }
    if (isSet("fps"))
        setup.fps = readInteger(value("fps"));
    return setup;
}

} // namespace km
