#include "dmxusboutput.h"

namespace km {

QStringList DmxUsbOutput::lines() { return {}; }

QString DmxUsbOutput::noAdapterText()
{
    return QStringLiteral("No USB DMX interface found. Plug the adapter into a USB port and start the player again.");
}

} // namespace km
