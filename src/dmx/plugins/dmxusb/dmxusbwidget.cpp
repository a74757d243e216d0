/*
 * Maps plugin-wide line numbers to an adapter's ports and opens or closes the one serial interface
 * those ports share. open marks the port first and sets the interface up if it is not open yet;
 * close clears the mark and closes the interface once no port is left marked, so a failed open
 * undoes itself through close. The constructor settles the frame rate and requests the system
 * timer resolution; the destructor gives that up along with the interface.
 */
#include "dmxusbwidget.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"
#include "platform/timerresolution.h"
#include "qtserialinterface.h"

#include <QSettings>

using km::lcDmxUsb;

namespace {

const char kTimerResolutionKey[] = "dmxusb/windowstimerresolution";

// Shared by every widget; read and written on the plugin's thread only.
unsigned timerResolutionMs = 1;

// Printed in the out-of-bounds warnings; portIndex itself signals a miss with -1.
constexpr quint32 kNoLine = 4294967295U;

} // namespace

int DMXUSBWidget::periodForFrequency(int hz)
{
    // Rounds to whole milliseconds before scaling: 30 Hz gives 33.33 + 0.5, cut to 33, so 33000.
    // 2000 Hz gives exactly 1, so 1000, while 2001 Hz would already give 0.
    return int(1000.0 / hz + 0.5) * 1000;
}

DMXUSBWidget::DMXUSBWidget(DMXInterface *interface, quint32 outputLine, int defaultFrequency)
    : m_interface(interface), m_outputBase(outputLine), m_frequency(defaultFrequency)
{
    // A rate of 0 would divide by zero and a huge one would give a period of 0 and a thread
    // that never sleeps: such a map entry keeps the driver's own rate.
    const QVariantMap frequencies = DMXInterface::frequencyMap();
    const QString serialNumber = interface ? interface->serial() : QString();
    if (frequencies.contains(serialNumber)) {
        bool ok = false;
        const int hz = frequencies.value(serialNumber).toInt(&ok);
        if (ok && hz >= 1 && hz <= MaxFrequency)
            m_frequency = hz;
        else
            kmWarning(lcDmxUsb) << "[DMXUSBWidget]" << serialNumber << "frequency"
                                << frequencies.value(serialNumber).toString() << "is unusable; using"
                                << defaultFrequency << "Hz";
    }
    m_framePeriodUs = periodForFrequency(m_frequency);
    // One DMX output is the default; a driver with other ports replaces it through setPortFlags.
    m_ports.append(Port {DMX | OutputPort, 0, {}, {}});

    // A setting that is missing or no unsigned number leaves the shared period as it stands: 1 ms,
    // unless an earlier widget read another.
    const QVariant resolution = QSettings().value(QLatin1String(kTimerResolutionKey));
    if (resolution.isValid()) {
        bool ok = false;
        const uint value = resolution.toUInt(&ok);
        if (ok)
            timerResolutionMs = value;
    }
    setWindowsTimerResolution(timerResolutionMs);
}

DMXUSBWidget::~DMXUSBWidget()
{
    // The driver's destructor has already run, so its thread must have been joined there; a thread
    // still in run would use the interface deleted here.
    delete m_interface;
    clearWindowsTimerResolution(timerResolutionMs);
}

bool DMXUSBWidget::setWindowsTimerResolution(unsigned periodMs)
{
    km::TimerCapabilities caps;
    int error = 0;
    if (!km::timerCapabilities(&caps, &error)) {
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << "timeGetDevCaps() returned with error" << error;
        return false;
    }
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "timeGetDevCaps(): wPeriodMin =" << caps.minimumMs
                      << "wPeriodMax =" << caps.maximumMs;
    if (periodMs < caps.minimumMs || periodMs > caps.maximumMs) {
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << "Period of" << periodMs << "ms out of range";
        return false;
    }
    if (!km::beginTimerPeriod(periodMs, &error)) {
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << "timeBeginPeriod() returned with error" << error;
        return false;
    }
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "timeBeginPeriod() of" << periodMs << "ms";
    return true;
}

bool DMXUSBWidget::clearWindowsTimerResolution(unsigned periodMs)
{
    int error = 0;
    if (!km::endTimerPeriod(periodMs, &error)) {
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << "timeEndPeriod() returned with error" << error;
        return false;
    }
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "timeEndPeriod() of" << periodMs << "ms";
    return true;
}

bool DMXUSBWidget::isOpen() const
{
    return m_interface && m_interface->isOpen();
}

void DMXUSBWidget::setPortFlags(const QList<int> &flags)
{
    // The old ports go with their open modes and buffers, so this belongs before the first open.
    // The order of the flags matters too, since portIndex counts ports in it.
    m_ports.clear();
    for (int flag : flags)
        m_ports.append(Port {quint32(flag), 0, {}, {}});
}

int DMXUSBWidget::portCount(int mask) const
{
    int count = 0;
    // A port counts once if it shares any bit with the mask: flags 13 (DMX, input and output)
    // count under InputPort and under OutputPort.
    for (const Port &p : m_ports)
        count += (p.flags & quint32(mask)) ? 1 : 0;
    return count;
}

int DMXUSBWidget::openPortCount() const
{
    int count = 0;
    for (const Port &p : m_ports)
        count += p.openMode != 0 ? 1 : 0;
    return count;
}

QList<quint32> DMXUSBWidget::openLines(int direction) const
{
    QList<quint32> lines;
    quint32 line = direction == OutputPort ? m_outputBase : m_inputBase;
    for (const Port &p : m_ports) {
        if (!(p.flags & quint32(direction)))
            continue;
        if (p.openMode == quint32(direction))
            lines.append(line);
        // Closed ports of the direction advance the number too, so lines keep their numbers: with
        // two outputs based at 4 and just the second open, the result is 5 alone.
        ++line;
    }
    return lines;
}

int DMXUSBWidget::portIndex(quint32 line, int direction) const
{
    const quint32 base = direction == OutputPort ? m_outputBase : m_inputBase;
    const quint32 wanted = line - base; // wraps for a line below the base: matches nothing
    quint32 count = 0;
    for (int i = 0; i < m_ports.size(); ++i) {
        if (!(m_ports[i].flags & quint32(direction)))
            continue;
        if (count == wanted)
            return i;
        ++count;
    }
    return -1;
}

bool DMXUSBWidget::open(quint32 line, bool input)
{
    const int direction = input ? InputPort : OutputPort;
    const int index = portIndex(line, direction);
    kmDebug(lcDmxUsb) << "LINE TO OPEN" << line << "port number:" << index;
    if (index == -1) {
        kmWarning(lcDmxUsb) << "Trying to open an out of bounds line!" << kNoLine << m_ports.size();
        return false;
    }
    // A port has a single mode even if it serves both directions, so opening it the other way
    // replaces the first.
    m_ports[index].openMode = quint32(direction);
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "Line:" << line << ", open ports:" << openPortCount();
    // Another port has already brought the interface up; going on would reset and purge the line
    // while that port uses it.
    if (isOpen())
        return true;
    const bool opened = type() == Dmx4all ? m_interface->openByProductId(0xC850) : m_interface->open();
    // The chain stops at the first step that fails, so an interface that did not open is not
    // configured.
    const bool configured = opened && m_interface->reset() && m_interface->setLineProperties()
        && m_interface->setFlowControl() && m_interface->setBaudRate() && m_interface->purgeBuffers();
    // The mark was set before the attempt and has to be taken back. If the interface opened but a
    // later step failed, the same call closes it, provided no other port is marked.
    if (!configured) {
        // The base's close, not a driver's: a driver's close may stop the thread that runs this.
        DMXUSBWidget::close(line, input);
        return false;
    }
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "Interface correctly opened and configured";
    return true;
}

bool DMXUSBWidget::close(quint32 line, bool input)
{
    const int direction = input ? InputPort : OutputPort;
    const int index = portIndex(line, direction);
    if (index == -1) {
        kmWarning(lcDmxUsb) << "Trying to open an out of bounds line!" << kNoLine << m_ports.size();
        return false;
    }
    m_ports[index].openMode = 0;
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "Line:" << line << ", open ports:" << openPortCount();
    // The remaining ports still need the shared interface. Closing a line twice gets past here
    // with nothing open and still returns true.
    if (openPortCount() > 0)
        return true;
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "All inputs/outputs have been closed. Close FTDI too.";
    if (isOpen())
        return m_interface->close();
    return true;
}

void DMXUSBWidget::setOutputFrequency(int hz)
{
    if (hz < 1 || hz > MaxFrequency)
        return;
    m_frequency = hz;
    m_framePeriodUs = periodForFrequency(hz);
}

QStringList DMXUSBWidget::outputNames() const
{
    QStringList names;
    for (ushort i = 0; i < ushort(m_ports.size()); ++i) {
        // A port that works both ways appears in this list and in inputNames, so each list has one
        // name per line, in the order portIndex counts.
        if (m_ports[i].flags & OutputPort)
            names.append(uniqueName(i, false));
    }
    return names;
}

QStringList DMXUSBWidget::inputNames() const
{
    QStringList names;
    for (ushort i = 0; i < ushort(m_ports.size()); ++i) {
        if (m_ports[i].flags & InputPort)
            names.append(uniqueName(i, true));
    }
    return names;
}

QString DMXUSBWidget::serial() const
{
    return m_interface ? m_interface->serial() : QString();
}

QString DMXUSBWidget::name() const
{
    return m_interface ? m_interface->name() : QString();
}

QString DMXUSBWidget::vendor() const
{
    return m_interface ? m_interface->vendor() : QString();
}

QString DMXUSBWidget::uniqueName(ushort, bool) const
{
    // Port and direction are ignored here, so the ports of one widget share a name unless the
    // driver overrides this.
    return QStringLiteral("%1 (S/N: %2)").arg(name(), serial());
}

QString DMXUSBWidget::interfaceTypeName() const
{
    return m_interface ? m_interface->typeName() : QString();
}

bool DMXUSBWidget::switchInterfaceKind(int kind)
{
    kmDebug(lcDmxUsb) << "[DMXUSBWidget] forcing widget" << name() << "to type:" << kind;
    if (kind != DMXInterface::QtSerialKind || !m_interface)
        return false;
    auto *replacement = new QtSerialInterface(m_interface->serial(), m_interface->name(), m_interface->vendor(),
                                              m_interface->vendorId(), m_interface->productId(), m_interface->id());
    // The cast gives null for any other interface class, and the replacement then goes without
    // port info.
    if (auto *old = dynamic_cast<QtSerialInterface *>(m_interface))
        replacement->setPortInfo(old->portInfo());
    // Pointers taken from dmxInterface() before this dangle afterwards, so no thread of the widget
    // may be using the interface during the switch.
    delete m_interface;
    m_interface = replacement;
    return true;
}

void DMXUSBWidget::keepFrame(QByteArray &frame, const QByteArray &data, bool dataChanged)
{
    constexpr qsizetype kUniverseBytes = 512;
    const QByteArray bounded = data.left(kUniverseBytes);
    // The first write is kept even when dataChanged is false, because there is no frame yet to
    // fall back on: 100 bytes become those 100 and 412 zeros.
    if (frame.isEmpty()) {
        frame = bounded;
        frame.append(kUniverseBytes - bounded.size(), '\0');
    } else if (dataChanged) {
        // Only the bytes given are overwritten: a later write of 100 bytes leaves channels 101 to
        // 512 at their last values and the size at 512.
        frame.replace(0, bounded.size(), bounded);
    }
}

QString DMXUSBWidget::timerAccuracyRow(int granularity)
{
    QString accuracy;
    // The numbers are those of the drivers' TimerGranularity enum, where 0 means that no
    // measurement has been made yet.
    switch (granularity) {
    case 2:
        accuracy = QStringLiteral("<FONT COLOR=\"#aa0000\">%1</FONT>").arg(QObject::tr("Bad"));
        break;
    case 1:
        accuracy = QStringLiteral("<FONT COLOR=\"#00aa00\">%1</FONT>").arg(QObject::tr("Good"));
        break;
    default:
        accuracy = QObject::tr("Patch this widget to a universe to find out.");
        break;
    }
    return QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(QObject::tr("System Timer Accuracy"), accuracy);
}
