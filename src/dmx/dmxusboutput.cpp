/*
 * Drives one USB-DMX adapter line with a single universe. open creates the plugin, picks the line
 * and universe, opens the output and then connects the port watch; write forwards matching frames,
 * and release undoes it all for close and for a failed open. A line of 0 or more implies that
 * m_plugin exists, which release depends on.
 */
#include "dmxusboutput.h"

#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/serialportwatch.h"
#include "platform/console.h"

namespace km {

DmxUsbOutput::DmxUsbOutput(int line) : m_requestedLine(line) {}

DmxUsbOutput::~DmxUsbOutput()
{
    close();
}

bool DmxUsbOutput::open(const std::vector<int> &universes, QString *error)
{
    close();
    m_plugin = new DMXUSB;
    m_plugin->init();
    const QStringList names = m_plugin->outputs();
    // Defined once the plugin exists, so each early return also deletes it through release.
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        release();
        return false;
    };
    if (names.isEmpty())
        return fail(noAdapterText());
    const int line = m_requestedLine < 0 ? 0 : m_requestedLine;
    if (line >= names.size())
        return fail(QStringLiteral("There is no USB DMX line %1. This machine has lines 0-%2 (see --list).")
                        .arg(line)
                        .arg(names.size() - 1));
    // Set before openOutput because release closes by these two values. With no universes given,
    // universe 1 is driven.
    m_line = line;
    m_universe = universes.empty() ? 1 : universes.front();
    if (universes.size() > 1)
        errLine("USB DMX drives one universe: universe %d goes to the adapter, the others in this show do not.",
                m_universe);
    if (!m_plugin->openOutput(quint32(line), quint32(m_universe - 1)))
        return fail(QStringLiteral("Could not open %1. Is another program using it?").arg(names.at(line)));
    outLine("USB DMX: sending universe %d through %s", m_universe, local8(names.at(line)).constData());
    // A bumped cable must not end the night: the plugin follows the adapter out and back in.
    auto *watch = new SerialPortWatch(m_plugin);
    // Connected only after the output has opened; Qt drops both connections when the plugin or the
    // watch is destroyed.
    QObject::connect(watch, &SerialPortWatch::deviceAdded, m_plugin, &DMXUSB::slotDeviceAdded);
    QObject::connect(watch, &SerialPortWatch::deviceRemoved, m_plugin, &DMXUSB::slotDeviceRemoved);
    return true;
}

void DmxUsbOutput::write(int universe, const QByteArray &frame, bool changed)
{
    // Frames for the rig's other universes are dropped here without a message.
    if (m_plugin && m_line >= 0 && universe == m_universe)
        m_plugin->writeUniverse(quint32(universe - 1), quint32(m_line), frame, changed);
}

void DmxUsbOutput::release()
{
    // The output is closed while the plugin still exists; resetting m_line afterwards keeps a
    // second call from closing it again.
    if (m_line >= 0)
        m_plugin->closeOutput(quint32(m_line), quint32(m_universe - 1));
    delete m_plugin;
    m_plugin = nullptr;
    m_line = -1;
    m_universe = -1;
}

void DmxUsbOutput::close()
{
    if (m_plugin)
        release();
}

QStringList DmxUsbOutput::lines()
{
    DMXUSB plugin;
    plugin.init();
    return plugin.outputs();
}

QString DmxUsbOutput::noAdapterText()
{
    return QStringLiteral("No USB DMX interface found. Plug the adapter into a USB port and start the player again.");
}

} // namespace km
