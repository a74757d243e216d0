#include "midiinput.h"

namespace km {

QStringList MidiInput::lineNames() { return {}; }

QString MidiInput::noLinesMessage()
{
    return QStringLiteral("No MIDI input device found. Plug in the MIDI interface and start the player again.");
}

} // namespace km
