#include "dmxusb.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"
#include "dmxusbwidget.h"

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

bool DMXUSB::openOutput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_outputLines.size()))
        return false;
    DMXUSBWidget *widget = m_outputLines.at(line);
    recordLine(universe, line, Output);
    return widget->open(line, false);
}

void DMXUSB::closeOutput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_outputLines.size()))
        return;
    releaseLine(line, universe, Output);
    m_outputLines.at(line)->close(line, false);
}

// No widget that reports received values or RDM answers is built yet, so there is nothing to
// forward here.
bool DMXUSB::openInput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_inputLines.size()))
        return false;
    DMXUSBWidget *widget = m_inputLines.at(line);
    recordLine(universe, line, Input);
    return widget->open(line, true);
}

void DMXUSB::closeInput(quint32 line, quint32 universe)
{
    if (line >= quint32(m_inputLines.size()))
        return;
    releaseLine(line, universe, Input);
    m_inputLines.at(line)->close(line, true);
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
    if (line < quint32(m_outputLines.size()))
        m_outputLines.at(line)->writeUniverse(universe, line, data, dataChanged);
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
    if (DMXInterface::isKnownDevice(quint16(vid), quint16(pid)))
        rescanWidgets();
    else
        kmDebug(lcDmxUsb) << signature << "Invalid DMX USB device, nothing to do";
}

void DMXUSB::slotDeviceAdded(uint vid, uint pid)
{
    hotPlug(Q_FUNC_INFO, vid, pid);
}

void DMXUSB::slotDeviceRemoved(uint vid, uint pid)
{
    hotPlug(Q_FUNC_INFO, vid, pid);
}
