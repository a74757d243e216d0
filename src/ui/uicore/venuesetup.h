#pragma once
// Tonight's on-stage setup: the record the Tonight screen edits, its INI file (group
// "tonight"), the player arguments built from it, the restart arguments, the quoted line
// shown to people, and the comparison that says whether a changed setup needs a restart.
//
// Main thread only. A QSettings object is opened for one use and closed right after.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QSettings;

namespace km::ui {

enum class LightsPath : std::int32_t {
    ArtNet = 0,
    DmxUsb = 1,
    Null = 2,
};

struct VenueSetup {
    QString showFolder;  // a show folder or show file; empty: none
    QString showsFolder; // empty: the default shows folder
    QString band;        // band profile id; empty: the profiles' own choice
    LightsPath lights = LightsPath::Null;
    std::int32_t lightsLine = -1; // -1: the output chooses
    QString artnetAddress;        // empty: broadcast on the line
    std::int32_t midiLine = -1;   // -1: no MIDI, cues by hand
    QString midiPort;             // a part of a line's name; beats midiLine
    bool wall = false;
    std::int32_t wallScreen = -1; // -1: the last screen
    bool wallWindowed = false;
    double fadeMs = -1.0; // below 0: not given
    bool overlay = true;  // false starts the wall with the overlay key mode "none"
    std::int32_t fps = 40;

    // Every field, also those that never reach the command line.
    friend bool operator==(const VenueSetup &, const VenueSetup &) = default;
};

// "artnet", "dmxusb" or "null" (anything unknown).
QString lightsPathName(LightsPath kind);
// Trimmed, any case; false stores nothing. kind may be null.
bool parseLightsPath(const QString &text, LightsPath *kind);

// "venue.ini" in the per-user configuration folder; empty where the platform has none.
QString defaultSetupFile();

// Opens the setup file as INI settings; null for an empty path. A file whose text QSettings
// cannot parse is moved aside to "<file>.broken" (an older one there is replaced) so that the
// next save cannot overwrite what the person may still want; *keptAside then names where it
// went (empty otherwise), and the settings open on the now missing file, all defaults.
std::unique_ptr<QSettings> openSetupFile(const QString &path, QString *keptAside);

// Reads group "tonight"; missing keys keep their defaults, bad numbers read as 0.
VenueSetup loadVenueSetup(QSettings &settings);
// Writes group "tonight" and flushes it. False, with *error saying so, when the file could
// not be written (QSettings writes through a save-file, so the old file stays whole).
bool saveVenueSetup(const VenueSetup &setup, QSettings &settings, QString *error);

// The arguments that make a player run this setup, in a fixed order.
QStringList playerArguments(const VenueSetup &setup);
// "--ui", then "--setup" and the trimmed file when there is one, then the player arguments.
QStringList restartArguments(const VenueSetup &setup, const QString &setupFile);
// One argument as a shown command line writes it.
QString quoteArgument(const QString &argument);
// The program and its arguments, quoted, joined by single blanks.
QString restartLine(const QString &program, const QStringList &arguments);
// True when both setups give the same player arguments.
bool sameSetup(const VenueSetup &a, const VenueSetup &b);

} // namespace km::ui
