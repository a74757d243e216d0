/*
 * Turns the widget list into two tables, output lines and input lines, and passes each line
 * operation to the widget found at that number. A widget with several ports fills several
 * consecutive entries; the tables only borrow what m_widgets owns and are rebuilt together with
 * it. A device event with known ids leads either to a full rebuild, when nothing is open or
 * waiting, or to a check of the open adapters, which may move a widget to a new port. m_waiting
 * holds the lines and frames of a widget that could not be reopened; writes, closes and later
 * device events consult it.
 */
#include "dmxusb.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"
#include "dmxusbwidget.h"
#include "qtserialinterface.h"

#include <QFile>

using km::lcDmxUsb;

DMXUSB::DMXUSB(QObject *parent) : LDXIOPlugin(lcDmxUsb(), parent) {}

DMXUSB::~DMXUSB()
{
    m_inputLines.clear();
    m_outputLines.clear();
    qDeleteAll(m_widgets);
    m_widgets.clear();
}

void DMXUSB::init()
{
    rescanWidgets();
}

QString DMXUSB::name() const
{
    return QStringLiteral("DMX USB");
}

int DMXUSB::capabilities() const
{
    return Output | Input | RDM;
}

bool DMXUSB::rescanWidgets()
{
    const int before = m_outputLines.size() + m_inputLines.size();
    m_inputLines.clear();
    m_outputLines.clear();
    m_away.clear();
    m_waiting.clear();
    // The old widgets go before widgets() builds new ones. m_away and m_waiting are keyed by these
    // pointers, so they had to be emptied too: a new widget could get an old address.
    while (!m_widgets.isEmpty())
        delete m_widgets.takeFirst();
    m_widgets = DMXUSBWidget::widgets();
    for (DMXUSBWidget *widget : std::as_const(m_widgets)) {
        for (int i = 0; i < widget->outputCount(); ++i)
            m_outputLines.append(widget);
        for (int i = 0; i < widget->inputCount(); ++i)
            m_inputLines.append(widget);
    }
    if (m_outputLines.size() + m_inputLines.size() != before)
        emit configurationChanged();
    return true;
}

namespace {

const char *const kRdmSignal = SIGNAL(rdmValueChanged(quint32, quint32, QVariantMap));
const char *const kValueSignal = SIGNAL(valueChanged(quint32, quint32, quint32, uchar));

QObject *objectOf(DMXUSBWidget *widget)
{
    // DMXUSBWidget is no QObject; a concrete widget inherits both, so this cross-cast needs the
    // run-time type. It gives null for a widget that is not also a QObject.
    return dynamic_cast<QObject *>(widget);
}

// The Pro family and the receiver report received values.
bool reportsValues(const DMXUSBWidget *widget)
{
    switch (widget->type()) {
    case DMXUSBWidget::EnttecPro:
    case DMXUSBWidget::EnttecOpenRx:
    case DMXUSBWidget::EnttecProMk2:
    case DMXUSBWidget::UltraDmxPro:
        return true;
    default:
        return false;
    }
}

} // namespace

bool DMXUSB::openOutput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_outputLines.size()))
        return false;
    DMXUSBWidget *widget = m_outputLines.at(line);
    // Signal is joined to signal, so the widget's answer leaves as the plugin's own; being queued,
    // it does so from the plugin's event loop, whatever thread the widget emitted on.
    if (widget->supportsRdm()) {
        // Unique: a line opened twice still answers once.
        connect(objectOf(widget), kRdmSignal, this, SIGNAL(rdmValueChanged(quint32, quint32, QVariantMap)),
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    recordLine(universe, line, Output);
    return widget->open(line, false);
}

void DMXUSB::closeOutput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_outputLines.size()))
        return;
    DMXUSBWidget *widget = m_outputLines.at(line);
    if (widget->supportsRdm())
        disconnect(objectOf(widget), kRdmSignal, this, SIGNAL(rdmValueChanged(quint32, quint32, QVariantMap)));
    releaseLine(line, universe, Output);
    // Without this, the next device event would open the line again although its owner has closed
    // it.
    stopWaiting(widget, line, false);
    widget->close(line, false);
}

bool DMXUSB::openInput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_inputLines.size()))
        return false;
    DMXUSBWidget *widget = m_inputLines.at(line);
    if (reportsValues(widget)) {
        // The auto connection decides at each emit: a value sent from a widget's receiving thread
        // is queued to the plugin's thread. Unique, because input lines can share a widget and
        // would otherwise report each value twice.
        connect(objectOf(widget), kValueSignal, this, SIGNAL(valueChanged(quint32, quint32, quint32, uchar)),
                Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
    }
    recordLine(universe, line, Input);
    return widget->open(line, true);
}

void DMXUSB::closeInput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_inputLines.size()))
        return;
    DMXUSBWidget *widget = m_inputLines.at(line);
    releaseLine(line, universe, Input);
    stopWaiting(widget, line, true);
    widget->close(line, true);
    if (reportsValues(widget))
        disconnect(objectOf(widget), kValueSignal, this, SIGNAL(valueChanged(quint32, quint32, quint32, uchar)));
}

namespace {

QStringList lineNames(const QList<DMXUSBWidget *> &lines, bool input)
{
    QStringList names;
    int index = 0;
    while (index < lines.size()) {
        DMXUSBWidget *widget = lines.at(index);
        names += input ? widget->inputNames() : widget->outputNames();
        const int step = input ? widget->inputCount() : widget->outputCount();
        // A widget hands over the names of all its lines at once, so the walk jumps over its other
        // entries: for A, A, B it visits index 0 and 2. The minimum of 1 keeps the loop moving
        // should a count be 0.
        index += qMax(step, 1);
    }
    return names;
}

} // namespace

QStringList DMXUSB::outputs()
{
    return lineNames(m_outputLines, false);
}

QStringList DMXUSB::inputs()
{
    return lineNames(m_inputLines, true);
}

void DMXUSB::writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged)
{
    if (line >= quint32(m_outputLines.size()))
        return;
    DMXUSBWidget *widget = m_outputLines.at(line);
    // A closed widget drops frames; a line that waits for its adapter keeps the last one.
    const auto waiting = m_waiting.find(widget);
    if (waiting != m_waiting.end() && waiting->outputs.contains(line)) {
        // insert replaces the line's earlier frame, so just the newest is kept however long the
        // wait; left(512) caps it at the 512 channels of a DMX universe.
        waiting->frames.insert(line, HeldFrame {universe, data.left(512)});
        return;
    }
    widget->writeUniverse(universe, line, data, dataChanged);
}

bool DMXUSB::sendRDMCommand(quint32 universe, quint32 line, uchar command, const QVariantList &params)
{
    if (line < quint32(m_outputLines.size()) && m_outputLines.at(line)->supportsRdm())
        return m_outputLines.at(line)->sendRdmCommand(universe, line, command, params);
    return false;
}

QString DMXUSB::pluginInfo() const
{
    QString text = pluginInfoHead();
    text += tr("This plugin provides DMX output support for");
    text += QStringLiteral(" DMXKing ultraDMX range, ENTTEC DMX USB Pro, ENTTEC Open DMX USB, "
                           "FTDI USB COM485 Plus1, Vince USB-DMX512, legacy USB-DMX interface ");
    text += tr("and compatible devices.");
    text += QStringLiteral("</P>");
    return text;
}

QString DMXUSB::lineInfo(const QList<DMXUSBWidget *> &lines, const QStringList &names, quint32 line) const
{
    if (line >= quint32(lines.size()) || line >= quint32(names.size()))
        return {};
    DMXUSBWidget *widget = lines.at(line);
    QString text;
    text += QStringLiteral("<H3>%1</H3>").arg(names.at(line));
    text += QStringLiteral("<P>");
    text += tr("Device is operating correctly.");
    text += QStringLiteral("<BR>");
    text += tr("Driver in use: %1").arg(widget->interfaceTypeName());
    text += QStringLiteral("</P>");
    const QString extra = widget->extraInfo();
    if (!extra.isEmpty())
        text += extra;
    return text;
}

QString DMXUSB::outputInfo(quint32 line)
{
    QString text;
    if (line == NoLine && m_outputLines.isEmpty()) {
        text += QStringLiteral("<BR><B>%1</B>").arg(tr("No output support available."));
        text += QStringLiteral("<P>");
        text += tr("Make sure that you have your hardware firmly plugged in. "
                   "NOTE: FTDI VCP interface is not supported by this plugin.");
        text += QStringLiteral("</P>");
    } else if (line != NoLine) {
        text += lineInfo(m_outputLines, outputs(), line);
    }
    text += QStringLiteral("</BODY>");
    text += QStringLiteral("</HTML>");
    return text;
}

QString DMXUSB::inputInfo(quint32 line)
{
    QString text;
    if (line == NoLine && m_inputLines.isEmpty())
        text += QStringLiteral("<BR><B>%1</B>").arg(tr("No input support available."));
    else if (line != NoLine)
        text += lineInfo(m_inputLines, inputs(), line);
    text += QStringLiteral("</BODY>");
    text += QStringLiteral("</HTML>");
    return text;
}

void DMXUSB::hotPlug(const char *signature, uint vid, uint pid)
{
    kmDebug(lcDmxUsb) << signature << Qt::hex << vid << pid;
    if (!DMXInterface::isKnownDevice(quint16(vid), quint16(pid))) {
        kmDebug(lcDmxUsb) << signature << "Invalid DMX USB device, nothing to do";
        return;
    }
    // A rescan rebuilds and renumbers every widget: an open line would go dark and its number
    // could name another adapter. While lines are open their adapters are followed instead.
    for (DMXUSBWidget *widget : std::as_const(m_widgets)) {
        // A waiting widget has no open port, so the count alone would let a rescan delete it along
        // with the lines and frames kept for it.
        if (widget->openPortCount() > 0 || m_waiting.contains(widget)) {
            followOpenAdapters();
            return;
        }
    }
    rescanWidgets();
}

DMXUSB::WantedLines DMXUSB::wantedLines(DMXUSBWidget *widget) const
{
    // The waiting entry comes first: its lines are closed by then, and openLines would give empty
    // lists. The result is a copy, so the caller may change m_waiting afterwards.
    const auto waiting = m_waiting.constFind(widget);
    if (waiting != m_waiting.cend())
        return *waiting;
    return WantedLines {widget->openLines(DMXUSBWidget::OutputPort), widget->openLines(DMXUSBWidget::InputPort)};
}

void DMXUSB::stopWaiting(DMXUSBWidget *widget, quint32 line, bool input)
{
    const auto waiting = m_waiting.find(widget);
    if (waiting == m_waiting.end())
        return;
    (input ? waiting->inputs : waiting->outputs).removeAll(line);
    // With its last line gone the entry must go too, or hotPlug would keep following a widget
    // nobody wants instead of rescanning.
    if (waiting->inputs.isEmpty() && waiting->outputs.isEmpty())
        m_waiting.erase(waiting);
}

namespace {

QString adapterName(const DMXUSBWidget *widget)
{
    return QStringLiteral("%1 (S/N: %2)").arg(widget->name(), widget->serial());
}

// The port of an adapter: the same serial number, or for one without, the same path.
const SerialPortEntry *portOf(const QtSerialInterface *iface, const QList<SerialPortEntry> &ports)
{
    const SerialPortEntry held = iface->portInfo();
    for (const SerialPortEntry &port : ports) {
        if (!DMXInterface::isKnownDevice(port.vendorId, port.productId))
            continue;
        // The serial number follows an adapter to another port, say from ttyUSB0 to ttyUSB1; one
        // without a serial is found only where it was. The first match wins, and the pointer
        // returned is into ports, so it lives as long as that list.
        if (held.serial.isEmpty() ? port.path == held.path : port.serial == held.serial)
            return &port;
    }
    return nullptr;
}

} // namespace

void DMXUSB::followOpenAdapters()
{
    const QList<SerialPortEntry> ports = QtSerialInterface::availablePorts();
    for (DMXUSBWidget *widget : std::as_const(m_widgets)) {
        auto *iface = dynamic_cast<QtSerialInterface *>(widget->dmxInterface());
        const bool waiting = m_waiting.contains(widget);
        if (!iface || (widget->openPortCount() == 0 && !waiting))
            continue;
        const SerialPortEntry *port = portOf(iface, ports);
        if (!port || !QFile::exists(port->path)) {
            // m_away lets the warning out once per absence; for a waiting widget, reopen has
            // already spoken.
            if (!waiting && !m_away.contains(widget)) {
                m_away.insert(widget);
                kmWarning(lcDmxUsb).noquote()
                    << QStringLiteral("the USB-DMX adapter %1 is gone: its line keeps the last frame and comes back "
                                      "by itself when the adapter is plugged in again")
                           .arg(adapterName(widget));
            }
            continue;
        }
        // An open widget whose driver still holds this node needs nothing. A waiting one is tried
        // at every event that finds its port.
        if (!waiting && iface->holdsNode(port->path))
            continue;
        reopen(widget, iface, *port);
    }
}

void DMXUSB::reopen(DMXUSBWidget *widget, QtSerialInterface *iface, const SerialPortEntry &port)
{
    // The widget's own close and open: its thread stops and starts again on the new node, with
    // the frames it keeps, and whatever the driver sends when a line opens goes out again.
    const WantedLines wanted = wantedLines(widget);
    // The wanted lines were taken first because these closes empty the lists they come from. All
    // lines are closed before setPortInfo, so the port is not swapped under an open one.
    for (quint32 line : widget->openLines(DMXUSBWidget::InputPort))
        widget->close(line, true);
    for (quint32 line : widget->openLines(DMXUSBWidget::OutputPort))
        widget->close(line, false);
    iface->setPortInfo(port);
    widget->forgetAdapterState();
    bool opened = true;
    // open stands left of && so that it runs for each line even after one has failed.
    for (quint32 line : wanted.outputs)
        opened = widget->open(line, false) && opened;
    for (quint32 line : wanted.inputs)
        opened = widget->open(line, true) && opened;
    m_away.remove(widget);
    if (opened) {
        // There are held frames only if the lines were waiting. They go straight to the widget,
        // since the plugin's own writeUniverse would catch them again while the entry is in
        // m_waiting; dataChanged is true because the adapter has not seen them.
        for (auto held = wanted.frames.cbegin(); held != wanted.frames.cend(); ++held)
            widget->writeUniverse(held->universe, held.key(), held->data, true);
        m_waiting.remove(widget);
        kmWarning(lcDmxUsb).noquote() << QStringLiteral("the USB-DMX adapter %1 is back").arg(adapterName(widget));
        return;
    }
    // The lines wait for the adapter: the next time it is seen they try again. Said once.
    for (quint32 line : widget->openLines(DMXUSBWidget::InputPort))
        widget->close(line, true);
    // Some lines may have opened before another failed. All are closed, so that the whole widget
    // waits and the next attempt starts from the same state.
    for (quint32 line : widget->openLines(DMXUSBWidget::OutputPort))
        widget->close(line, false);
    // Asked before the insert, which would make the answer true.
    const bool said = m_waiting.contains(widget);
    m_waiting.insert(widget, wanted);
    // Until it opens the frames come here: the adapter gets the look of the moment it opens.
    if (!said)
        kmWarning(lcDmxUsb).noquote() << QStringLiteral("the USB-DMX adapter %1 is plugged in again but does not "
                                                        "open; plug it in once more or restart the player")
                                             .arg(adapterName(widget));
}

// Added and removed take the same path, since hotPlug goes by the ports present now and not by the
// kind of event; the signature is just for the log.
void DMXUSB::slotDeviceAdded(uint vid, uint pid)
{
    hotPlug(Q_FUNC_INFO, vid, pid);
}

void DMXUSB::slotDeviceRemoved(uint vid, uint pid)
{
    hotPlug(Q_FUNC_INFO, vid, pid);
}
