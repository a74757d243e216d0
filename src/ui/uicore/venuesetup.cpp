/*
 * Carries one setup record between three forms: the record itself, an INI group on disk and the
 * argument list of a player. openSetupFile() yields the settings object that loadVenueSetup() and
 * saveVenueSetup() work on, and both walk the same keys, so a field added to one needs its twin in
 * the other. playerArguments() alone decides which fields matter to a running player.
 * restartArguments() extends its list and sameSetup() compares two of them, so a new argument
 * there also changes when a restart is called for. Nothing is kept between calls.
 */
#include "venuesetup.h"

#include "platform/durablefile.h"
#include "show/configfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <cmath>
#include <limits>

namespace km::ui {

namespace {

const QString kGroup = QStringLiteral("tonight");

// Only a value that is present but unreadable ends as 0: callers hand value() the field's default,
// so a missing key arrives here as that default, such as -1 for a line.
int readWhole(const QVariant &value)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : 0;
}

double readDouble(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : 0.0;
}

// QVariant's text-to-boolean rule: empty, "0" and "false" (any case) are false.
bool readSwitch(const QVariant &value) { return value.toBool(); }

// Halves away from zero, held inside 32 bits so a huge fade never wraps on the restart line.
qint64 roundedFade(double ms)
{
    // 2.5 becomes 3 and 3000000000 becomes 2147483647. The cap is tested on the double, before the
    // cast.
    const double rounded = std::round(ms);
    if (rounded >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<qint64>(rounded);
}

} // namespace

// These words are both the INI value and the argument after "--output", and parseLightsPath()
// matches against them, so changing one changes what saved files and command lines mean.
QString lightsPathName(LightsPath kind)
{
    switch (kind) {
    case LightsPath::ArtNet:
        return QStringLiteral("artnet");
    case LightsPath::DmxUsb:
        return QStringLiteral("dmxusb");
    default:
        return QStringLiteral("null");
    }
}

bool parseLightsPath(const QString &text, LightsPath *kind)
{
    const QString word = text.trimmed().toLower();
    // Comparing with lightsPathName() keeps the spelling in one place. A new kind has to join this
    // list as well as the switch above, or its own saved word would not be recognised.
    for (const LightsPath candidate : {LightsPath::ArtNet, LightsPath::DmxUsb, LightsPath::Null}) {
        if (word == lightsPathName(candidate)) {
            if (kind)
                *kind = candidate;
            return true;
        }
    }
    return false;
}

QString defaultSetupFile()
{
    const QString folder = appConfigFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("venue.ini"));
}

std::unique_ptr<QSettings> openSetupFile(const QString &path, QString *keptAside)
{
    if (keptAside)
        keptAside->clear();
    if (path.isEmpty())
        return nullptr;
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Only text that cannot be parsed leads to the set-aside; with any other status the settings
    // are returned as they are.
    if (settings->status() != QSettings::FormatError)
        return settings;
    settings.reset();
    // The move stands first in the condition so that it also happens when the caller passes no
    // keptAside. If the move fails, keptAside stays empty.
    if (setAsideAsBroken(path) && keptAside)
        *keptAside = QFileInfo(brokenPathFor(path)).absoluteFilePath();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

VenueSetup loadVenueSetup(QSettings &settings)
{
    // The fresh record supplies every default below, so the initialisers in the struct are the
    // only place where defaults are written down.
    VenueSetup setup;
    settings.beginGroup(kGroup);
    setup.showFolder = settings.value(QStringLiteral("show_folder"), setup.showFolder).toString();
    setup.showsFolder = settings.value(QStringLiteral("shows_folder"), setup.showsFolder).toString();
    setup.band = settings.value(QStringLiteral("band"), setup.band).toString();
    // An unknown word stores nothing, so the field keeps the default it already has.
    parseLightsPath(settings.value(QStringLiteral("lights"), lightsPathName(setup.lights)).toString(), &setup.lights);
    setup.lightsLine = readWhole(settings.value(QStringLiteral("lights_line"), setup.lightsLine));
    setup.artnetAddress = settings.value(QStringLiteral("artnet_address"), setup.artnetAddress).toString();
    setup.midiLine = readWhole(settings.value(QStringLiteral("midi_line"), setup.midiLine));
    setup.midiPort = settings.value(QStringLiteral("midi_port"), setup.midiPort).toString();
    setup.wall = readSwitch(settings.value(QStringLiteral("wall"), setup.wall));
    setup.wallScreen = readWhole(settings.value(QStringLiteral("wall_screen"), setup.wallScreen));
    setup.wallWindowed = readSwitch(settings.value(QStringLiteral("wall_windowed"), setup.wallWindowed));
    setup.fadeMs = readDouble(settings.value(QStringLiteral("fade_ms"), setup.fadeMs));
    setup.overlay = readSwitch(settings.value(QStringLiteral("overlay"), setup.overlay));
    setup.fps = readWhole(settings.value(QStringLiteral("fps"), setup.fps));
    // Closes the group opened above; otherwise later keys of the caller's settings object would
    // land under "tonight/".
    settings.endGroup();
    return setup;
}

bool saveVenueSetup(const VenueSetup &setup, QSettings &settings, QString *error)
{
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("show_folder"), setup.showFolder);
    settings.setValue(QStringLiteral("shows_folder"), setup.showsFolder);
    settings.setValue(QStringLiteral("band"), setup.band);
    settings.setValue(QStringLiteral("lights"), lightsPathName(setup.lights));
    settings.setValue(QStringLiteral("lights_line"), setup.lightsLine);
    settings.setValue(QStringLiteral("artnet_address"), setup.artnetAddress);
    settings.setValue(QStringLiteral("midi_line"), setup.midiLine);
    settings.setValue(QStringLiteral("midi_port"), setup.midiPort);
    settings.setValue(QStringLiteral("wall"), setup.wall);
    settings.setValue(QStringLiteral("wall_screen"), setup.wallScreen);
    settings.setValue(QStringLiteral("wall_windowed"), setup.wallWindowed);
    settings.setValue(QStringLiteral("fade_ms"), setup.fadeMs);
    settings.setValue(QStringLiteral("overlay"), setup.overlay);
    settings.setValue(QStringLiteral("fps"), setup.fps);
    settings.endGroup();
    // setValue() only changes the settings in memory. sync() does the writing, so the status tells
    // about the file only after it.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("tonight's setup could not be written to '%1'").arg(settings.fileName());
    return false;
}

// Builds the list from the fields that have an effect in the current combination and leaves out
// those that are unset or overruled. An untouched record gives just "--output null". showsFolder
// is not passed on at all.
QStringList playerArguments(const VenueSetup &setup)
{
    QStringList arguments;
    if (!setup.showFolder.trimmed().isEmpty())
        arguments << setup.showFolder;
    arguments << QStringLiteral("--output") << lightsPathName(setup.lights);
    if (setup.lightsLine >= 0)
        arguments << QStringLiteral("--line") << QString::number(setup.lightsLine);
    const QString address = setup.artnetAddress.trimmed();
    // The address counts only for Art-Net, so editing it while another output is chosen does not
    // make the setup differ in sameSetup().
    if (setup.lights == LightsPath::ArtNet && !address.isEmpty())
        arguments << QStringLiteral("--output-ip") << address;
    const QString port = setup.midiPort.trimmed();
    if (!port.isEmpty())
        arguments << QStringLiteral("--midi-port") << port;
    else if (setup.midiLine >= 0)
        arguments << QStringLiteral("--midi-line") << QString::number(setup.midiLine);
    const QString band = setup.band.trimmed();
    if (!band.isEmpty())
        arguments << QStringLiteral("--band") << band;
    // With the wall off, none of its options are given, so changing the screen or the fade then
    // asks for no restart.
    if (setup.wall) {
        arguments << QStringLiteral("--video");
        if (setup.wallScreen >= 0)
            arguments << QStringLiteral("--video-screen") << QString::number(setup.wallScreen);
        if (setup.wallWindowed)
            arguments << QStringLiteral("--video-windowed");
        // 0 is a real fade time and gives "--fade 0"; the default of -1 leaves the option out.
        if (setup.fadeMs >= 0)
            arguments << QStringLiteral("--fade") << QString::number(roundedFade(setup.fadeMs));
        if (!setup.overlay)
            arguments << QStringLiteral("--overlay-key") << QStringLiteral("none");
    }
    // 40 is the record's own default and must stay equal to it. 0, negative values and 40 all add
    // nothing, so they compare as the same setup.
    if (setup.fps > 0 && setup.fps != 40)
        arguments << QStringLiteral("--fps") << QString::number(setup.fps);
    return arguments;
}

QStringList restartArguments(const VenueSetup &setup, const QString &setupFile)
{
    QStringList arguments {QStringLiteral("--ui")};
    const QString file = setupFile.trimmed();
    if (!file.isEmpty())
        arguments << QStringLiteral("--setup") << file;
    return arguments + playerArguments(setup);
}

QString quoteArgument(const QString &argument)
{
    // An empty argument is quoted too, as it would otherwise vanish from the joined line and shift
    // the ones after it. A path with backslashes but no blank, tab or quote stays as it is.
    const bool plain = !argument.isEmpty() && !argument.contains(QLatin1Char(' '))
        && !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"'));
    if (plain)
        return argument;
    QString doubled;
    doubled.reserve(argument.size() + 8);
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        doubled += c;
        if (c == QLatin1Char('\\') && i + 1 < argument.size() && argument.at(i + 1) == QLatin1Char('"'))
            doubled += c;
    }
    doubled.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString restartLine(const QString &program, const QStringList &arguments)
{
    // A blank program is left out altogether, so the line then starts with the first argument and
    // not with a pair of quotes.
    QStringList parts;
    if (!program.trimmed().isEmpty())
        parts << quoteArgument(program);
    for (const QString &argument : arguments)
        parts << quoteArgument(argument);
    return parts.join(QLatin1Char(' '));
}

// Weaker than the record's ==: with a MIDI port named, midiLine 1 and 2 are the same setup here,
// though the records differ.
bool sameSetup(const VenueSetup &a, const VenueSetup &b) { return playerArguments(a) == playerArguments(b); }

} // namespace km::ui
