#include "dmxusboutput.h"

namespace km {

DmxUsbOutput::DmxUsbOutput(int line) : m_line(line) {}

bool DmxUsbOutput::open(const std::vector<int> &universes, QString *error)
{
    (void)universes;
    if (error)
        *error = noAdapterText();
    return false;
}

void DmxUsbOutput::write(int universe, const QByteArray &frame, bool changed)
{
    (void)universe;
    (void)frame;
    (void)changed;
}

QStringList DmxUsbOutput::lines() { return {}; }

QString DmxUsbOutput::noAdapterText()
{
    return QStringLiteral("No USB DMX interface found. Plug the adapter into a USB port and start the player again.");
}

} // namespace km
