/*
 * Prints what a technician can choose from: MIDI and DMX lines, band profiles, cameras and songs.
 * Each function writes a heading, then one row per item, then a plain sentence where the list is
 * empty, so an empty list does not look like a failed run. The numbers and names shown are the
 * ones the command line options take. Nothing is opened for playing here; the functions ask the
 * input, output and camera classes for their lists and the band profiles for the names.
 */
#include "listings.h"

#include "midiinput.h"

#include "dmx/artnetoutput.h"
#include "dmx/dmxusboutput.h"
#include "platform/console.h"
#include "show/bandprofiles.h"
#include "show/show.h"
#include "video/camerasource.h"

#include <cstdio>

namespace km {

namespace {

// Numbers the lines by their place in the list, from 0, which is the index MidiInput::open()
// expects. Art-Net and USB lines are printed as separate lists that both begin at 0, so an output
// line number needs its output kind beside it.
void printLines(const QStringList &names)
{
    for (int k = 0; k < names.size(); ++k)
        outLine("  line %d  %s", k, local8(names.at(k)).constData());
}

} // namespace

void printMidiLines()
{
    outLine("MIDI input lines:");
    const QStringList names = MidiInput::lineNames();
    printLines(names);
    if (names.isEmpty())
        outLine("  %s", local8(MidiInput::noLinesMessage()).constData());
}

void printBandProfiles(const BandProfiles &bands)
{
    outLine("Band profiles (%s):", safeText(bands.path).constData());
    if (bands.bands.isEmpty()) {
        // The path printed in the heading is the file meant here, so the heading has to come
        // first.
        outLine("  (none yet: write that file to give each band its own logo and its own footage)");
        // Leaving early skips the hint about no active band, which would be pointless with no
        // bands, and also the flush at the end, hence a flush here.
        std::fflush(stdout);
        return;
    }
    for (const BandProfile &band : bands.bands) {
        // Asks the profiles for the splash instead of reading the band's own field, so the row
        // shows what bands.splashFor() settles on for this band.
        const QString splash = bands.splashFor(band);
        outLine("  %s%-16s  %-24s  splash: %s", band.id == bands.activeId ? "* " : "  ", safeText(band.id).constData(),
                safeText(band.name).constData(), splash.isEmpty() ? "(none)" : safeText(splash).constData());
        const BandOverlay overlay = bands.overlayFor(band);
        if (!overlay.file.isEmpty())
            outLine("      %-16s  %-24s  overlay: %s (%s, %s)", "", "", safeText(overlay.file).constData(),
                    local8(BandOverlay::keyModeName(overlay.key.mode)).constData(),
                    local8(BandOverlay::placementName(overlay.placement.corner)).constData());
    }
    if (!bands.active())
        outLine("  (none active: pick one with --band, or set \"active\" in that file)");
    std::fflush(stdout);
}

// Takes a fresh camera list. A caller that already has one uses the other form, so that the
// printed numbers belong to the same list it picks from.
void printCameras(const BandProfiles &bands) { printCameras(bands, CameraSource::listCameras()); }

void printCameras(const BandProfiles &bands, const QList<CameraDevice> &cameras)
{
    outLine("Cameras:");
    for (const CameraDevice &camera : cameras) {
        // sameNameBefore counts the earlier cameras with an identical name: 0 adds nothing, and 1
        // adds "the 2 one of this name".
        const QString suffix = camera.sameNameBefore > 0
            ? QStringLiteral(" (the %1 one of this name)").arg(camera.sameNameBefore + 1)
            : QString();
        outLine("  camera %d  %s%s", camera.number, safeText(camera.name).constData(), local8(suffix).constData());
        if (!camera.path.isEmpty())
            outLine("            %s", safeText(camera.path).constData());
    }
    if (cameras.isEmpty())
        outLine("  %s", local8(CameraSource::noCameraText()).constData());

    // May be null when no band is active. The names are still asked for in that case, and the
    // heading then carries no band name.
    const BandProfile *band = bands.active();
    const QList<CameraName> names = bands.cameras(band);
    if (!names.isEmpty()) {
        outLine("Camera names%s:", band ? safeText(QStringLiteral(" for ") + band->name).constData() : "");
        for (const CameraName &pair : names) {
            // Uses the same picker as the camera test, so a name is matched to a device in the
            // same way. No error text is wanted, because a missing camera is a normal state in
            // this list.
            const CameraDevice *camera = CameraSource::pickCamera(cameras, pair.device, nullptr);
            const QString state = camera ? QStringLiteral("camera %1").arg(camera->number)
                                         : QStringLiteral("not here tonight");
            outLine("  %-16s %-32s %s", safeText(pair.name).constData(), safeText(pair.device).constData(),
                    local8(state).constData());
        }
    }
    outLine("  (check one before the doors open with --camera-test NAME)");
    std::fflush(stdout);
}

void printSongsAndLines(const Show &show, const BandProfiles &bands)
{
    const BandProfile *band = bands.active();
    const QString bandText = band ? QStringLiteral("%1 (%2)").arg(band->name, band->id)
                                  : QStringLiteral("(no band profile; see --bands)");
    outLine("Band tonight: %s", safeText(bandText).constData());

    outLine("Songs in this show:");
    for (const Song &song : show.songs) {
        // A song without a title is shown by its id, so the row still says which song it is.
        const QString label = song.title.isEmpty() ? song.songId : song.title;
        // The sizes are cast because %3d takes an int, and a container's size can be a wider type.
        outLine("  select %3d  %-32s  %3d cues  %3d video  %s%s", song.songSelect, safeText(label).constData(),
                static_cast<int>(song.cues.size()), static_cast<int>(song.videoCues.size()),
                safeText(song.triggerMode).constData(), song.songVideo.present ? "  + song video" : "");
    }
    if (show.songs.isEmpty())
        outLine("  (none)");

    outLine("Art-Net lines:");
    const QStringList artNet = ArtNetOutput::lines();
    printLines(artNet);
    if (artNet.isEmpty())
        outLine("  (no network interface found)");

    outLine("USB DMX lines:");
    const QStringList usb = DmxUsbOutput::lines();
    printLines(usb);
    if (usb.isEmpty())
        outLine("  %s", local8(DmxUsbOutput::noAdapterText()).constData());

    // Flushes before the MIDI system is asked for its lines; printMidiLines() does no flush of its
    // own.
    std::fflush(stdout);
    printMidiLines();
}

} // namespace km
