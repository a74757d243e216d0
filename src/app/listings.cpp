#include "listings.h"

#include "midiinput.h"

#include "dmx/artnetoutput.h"
#include "dmx/dmxusboutput.h"
#include "platform/console.h"
#include "show/bandprofiles.h"
#include "show/show.h"

#include <cstdio>

namespace km {

namespace {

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

void printSongsAndLines(const Show &show, const BandProfiles &bands)
{
    const BandProfile *band = bands.active();
    const QString bandText = band ? QStringLiteral("%1 (%2)").arg(band->name, band->id)
                                  : QStringLiteral("(no band profile; see --bands)");
    outLine("Band tonight: %s", safeText(bandText).constData());

    outLine("Songs in this show:");
    for (const Song &song : show.songs) {
        const QString label = song.title.isEmpty() ? song.songId : song.title;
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

    std::fflush(stdout);
    printMidiLines();
}

} // namespace km
