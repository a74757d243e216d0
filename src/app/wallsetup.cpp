/*
 * Gathers the video wall's settings from the command line, tonight's setup, the band profiles and
 * the show. fillWallSettings() writes the plain values first, then has chooseSplash() pick one
 * splash file and mergeOverlay() build the overlay. Splash sources are tried from strongest to
 * weakest and the first usable file wins, while the fade and the overlay are layered from weakest
 * to strongest, so a later source overwrites an earlier one. A refused value costs a line on
 * standard error and never stops the start.
 */
#include "wallsetup.h"

#include "commandline.h"
#include "runoptions.h"

#include "platform/console.h"
#include "show/bandprofiles.h"
#include "show/show.h"
#include "video/mediafile.h"
#include "ui/uicore/venuesetup.h"

#include <QDir>
#include <QFileInfo>

namespace km {

namespace {

// The show's own splash counts only inside the show's folder: an absolute path or one that
// climbs out is never used, nor named.
QString showSplashPath(const Show &show, const QString &showFolder)
{
    if (!show.splash.present)
        return QString();
    // Cleaning comes before the test so that a hidden climb shows: "clips/../../x.png" becomes
    // "../x.png" and is refused. The prefix test also refuses a plain file name that begins with
    // two dots.
    const QString cleaned = QDir::cleanPath(show.splash.file);
    if (!QDir::isRelativePath(cleaned) || cleaned.startsWith(QLatin1String("..")))
        return QString();
    return QDir(showFolder).filePath(cleaned);
}

// The chain stops at the first usable file, so weaker candidates are neither checked nor reported.
// Only the show's splash brings its own loop, fit and fade; the other sources leave those fields
// of the setup as they were.
void chooseSplash(const CommandLine &commandLine, const BandProfiles &bands, const Show &show,
                  const QString &showFolder, WallSettings *wall)
{
    const QString fromOption = commandLine.isSet(QStringLiteral("splash"))
        ? QFileInfo(commandLine.value(QStringLiteral("splash"))).absoluteFilePath()
        : QString();
    const BandProfile *band = bands.active();
    const QString fromBand = band ? bands.splashFor(*band) : QString();
    const QString fromShow = showSplashPath(show, showFolder);

    VideoLayerSetup &setup = wall->setup;
    if (splashCandidateOk(fromOption)) {
        setup.splashFile = fromOption;
        wall->splashSource = QStringLiteral("--splash");
    } else if (splashCandidateOk(fromBand)) {
        setup.splashFile = fromBand;
        wall->splashSource = QStringLiteral("band profile");
    } else if (splashCandidateOk(fromShow)) {
        setup.splashFile = fromShow;
        setup.splashLoop = show.splash.loop;
        setup.splashFit = show.splash.fit.fit;
        if (show.splash.hasFadeMs)
            setup.splashFadeMs = show.splash.fadeMs;
        wall->splashSource = QStringLiteral("this show");
    } else {
        wall->splashSource = QStringLiteral("placeholder");
    }
}

// The band's overlay, tonight's overlay switch, then the four overlay options in order; a
// file that is not there is dropped last, whoever named it.
BandOverlay mergeOverlay(const CommandLine &commandLine, const ui::VenueSetup *running, const BandProfiles &bands)
{
    BandOverlay overlay;
    if (const BandProfile *band = bands.active())
        overlay = bands.overlayFor(*band);
    // This switches off the key mode only and keeps the file, so an --overlay-colour or
    // --overlay-key given for this run can still bring the overlay back.
    if (running && !running->overlay)
        overlay.key.mode = KeyNone;

    const auto isSet = [&](const char *name) { return commandLine.isSet(QLatin1String(name)); };
    const auto value = [&](const char *name) { return commandLine.value(QLatin1String(name)); };
    if (isSet("overlay"))
        overlay.file = QFileInfo(value("overlay")).absoluteFilePath();
    if (isSet("overlay-colour")) {
        KeyColour colour;
        // Parsed into a local first, so a refused colour leaves both the old colour and the old
        // mode in place.
        if (BandOverlay::parseKeyColour(value("overlay-colour").trimmed(), &colour)) {
            overlay.key.colour = colour;
            // A colour implies matte. --overlay-key is read afterwards and can overrule it: a
            // valid colour together with "--overlay-key none" ends as none.
            overlay.key.mode = KeyMatte;
        } else {
            errLine("--overlay-colour wants #RRGGBB or a plain colour name; keeping %s",
                    local8(BandOverlay::keyColourText(overlay.key.colour)).constData());
        }
    }
    // The parser writes straight into the field and the message then prints that field as the
    // value kept, so the parser must leave it untouched when it fails. The placement below relies
    // on the same.
    if (isSet("overlay-key") && !BandOverlay::parseKeyMode(value("overlay-key"), &overlay.key.mode))
        errLine("--overlay-key wants alpha, matte or none; keeping %s",
                local8(BandOverlay::keyModeName(overlay.key.mode)).constData());
    if (isSet("overlay-placement") && !BandOverlay::parsePlacement(value("overlay-placement"), &overlay.placement.corner))
        errLine("--overlay-placement wants full_frame, top_left, top_right, bottom_left or bottom_right; keeping %s",
                local8(BandOverlay::placementName(overlay.placement.corner)).constData());
    if (!overlay.file.isEmpty()) {
        const MediaFileCheck check = checkMediaFile(overlay.file, QString());
        if (check == MediaFileCheck::NotRegular)
            errLine("overlay: %s is not a regular file; the wall runs without one", local8(overlay.file).constData());
        else if (check != MediaFileCheck::Ok)
            errLine("overlay: %s is not there; the wall runs without one", local8(overlay.file).constData());
        // Only the file is cleared; the key and the placement keep their merged values.
        if (check != MediaFileCheck::Ok)
            overlay.file.clear();
    }
    return overlay;
}

} // namespace

// An empty path stays silent because it means that source named no splash, which lets
// chooseSplash() pass its candidates without testing them first.
bool splashCandidateOk(const QString &path)
{
    if (path.isEmpty())
        return false;
    const MediaFileCheck check = checkMediaFile(path, QString());
    if (check == MediaFileCheck::Ok)
        return true;
    if (check == MediaFileCheck::NotRegular)
        errLine("splash: %s is not a regular file; trying the next one", local8(path).constData());
    else
        errLine("splash: %s is not there; trying the next one", local8(path).constData());
    return false;
}

WallSettings fillWallSettings(const CommandLine &commandLine, const RunOptions &options, const ui::VenueSetup *running,
                              const BandProfiles &bands, const Show &show, const QString &showFolder)
{
    WallSettings wall;
    VideoLayerSetup &setup = wall.setup;
    setup.windowed = options.videoWindowed;
    // Any negative screen number is folded into -1.
    setup.screen = options.videoScreen < 0 ? -1 : options.videoScreen;
    setup.timing = commandLine.isSet(QStringLiteral("video-stats"));
    setup.glEs = commandLine.isSet(QStringLiteral("gl-es"));
    if (commandLine.isSet(QStringLiteral("preview")))
        setup.title = QStringLiteral("Kelmarra - previewing from Ostrabell");
    if (show.screen.valid) {
        setup.canvasWidth = show.screen.width;
        setup.canvasHeight = show.screen.height;
    }
    const BandProfile *band = bands.active();
    if (band) {
        setup.bandId = band->id;
        setup.bandName = band->name;
    }
    // Called even when no band is active, so cameras() has to accept a null band.
    setup.bandCameras.append(bands.cameras(band));

    QString message;
    if (!readLengthKeeping(QStringLiteral("camera-warmup"), commandLine.value(QStringLiteral("camera-warmup")),
                           &setup.cameraWarmupMs, &message))
        errLine("%s", local8(message).constData());

    // The weakest source comes first. With 500 in the band profiles, a running value of -1 keeps
    // 500, a running value of 0 counts as set and gives 0, and a valid --fade replaces either.
    setup.fadeMs = bands.fadeMs;
    if (running && running->fadeMs >= 0)
        setup.fadeMs = running->fadeMs;
    if (commandLine.isSet(QStringLiteral("fade"))
        && !readLengthKeeping(QStringLiteral("fade"), commandLine.value(QStringLiteral("fade")), &setup.fadeMs, &message))
        errLine("%s", local8(message).constData());

    chooseSplash(commandLine, bands, show, showFolder, &wall);
    setup.overlay = mergeOverlay(commandLine, running, bands);
    return wall;
}

} // namespace km
