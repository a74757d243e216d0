#pragma once
// Screens mode reads tonight's setup from its file and lays the command line over it: the
// options beat the file field by field, and what no option names comes from the file.

#include <QString>

#include <memory>

class QSettings;

namespace km {

class CommandLine;

namespace ui {
struct VenueSetup;
}

// The setup file as INI settings: the --setup value trimmed, else the default file; null when
// neither names one. A file QSettings cannot parse is moved aside (said on standard error)
// and the settings start empty.
std::unique_ptr<QSettings> loadSetupFile(const QString &setupOption);

// The setup as saved: the file alone, or the record's defaults without one.
ui::VenueSetup loadSetup(const QString &setupOption);

// The running setup: the saved one with the show path (made absolute) and the options
// output, line, output-ip, midi-line, midi-port, band, video, video-screen, video-windowed,
// fade and fps laid over it. Numbers that do not read become 0; --midi-line empties the port;
// no option switches a saved wall off.
ui::VenueSetup setupFromOptions(const CommandLine &commandLine, const QString &setupOption, const QString &showPath);

} // namespace km
