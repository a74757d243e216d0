#pragma once
// The video wall's settings as start-up fills them when the wall is asked for: the options,
// tonight's setup in screens mode, the band profiles and the show, in a fixed order of who
// beats whom. Every refused value is said on standard error with the value kept.

#include "video/videolayersetup.h"

#include <QString>

namespace km {

class CommandLine;
struct BandProfiles;
struct RunOptions;
struct Show;

namespace ui {
struct VenueSetup;
}

struct WallSettings {
    VideoLayerSetup setup;
    QString splashSource; // "--splash", "band profile", "this show" or "placeholder"
};

// options gives the window and the screen (taken from tonight's setup in screens mode);
// running is tonight's running setup, null headless; showFolder is the folder in use.
WallSettings fillWallSettings(const CommandLine &commandLine, const RunOptions &options, const ui::VenueSetup *running,
                              const BandProfiles &bands, const Show &show, const QString &showFolder);

// One step of the splash choice: an empty path is false without a word, an existing file is
// true, anything else is said on standard error and false.
bool splashCandidateOk(const QString &path);

} // namespace km
