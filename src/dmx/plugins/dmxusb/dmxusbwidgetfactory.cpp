// The widget factory: which driver each adapter gets, and the plugin-wide numbers of each
// widget's first output and input line.

#include "dmxusbwidget.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"
#include "dmxusbopenrx.h"
#include "enttecdmxusbopen.h"
#include "enttecdmxusbpro.h"
#include "qtserialinterface.h"
#include "stageprofi.h"
#include "usbdmxlegacy.h"
#include "vinceusbdmx512.h"

using km::lcDmxUsb;

namespace {

// Sums of PortFlag bits: 13 is DMX in and out, 9 DMX out, 6 MIDI in, 10 MIDI out. That makes three
// outputs and two inputs, the counts handed to pro with this list; if they disagreed, the next
// widget's lines would overlap these or leave a gap.
const QList<int> kMk2Ports {13, 9, 6, 10};
const QList<int> kUltraDmxProPorts {13, 9};
const QList<int> kOneOutput {9};

// The next free line in each direction. The helpers take it by reference and move it past the
// lines they hand out, so the order of the adapters fixes the numbering.
struct Lines {
    quint32 output = 0;
    quint32 input = 0;
};

EnttecDMXUSBPro *pro(DMXInterface *iface, Lines &lines, const QList<int> &ports, bool dmxKing, int outputs,
                     int inputs)
{
    auto *widget = new EnttecDMXUSBPro(iface, lines.output, inputs > 0 ? lines.input : 0);
    widget->setPortFlags(ports);
    if (dmxKing)
        widget->setDMXKingMode();
    // Moved after the widget has taken its bases: from 0 and 0, a widget with three outputs and
    // two inputs leaves 3 and 2 for the next.
    lines.output += quint32(outputs);
    lines.input += quint32(inputs);
    return widget;
}

DMXUSBWidget *forced(DMXInterface *iface, int type, Lines &lines)
{
    switch (type) {
    case DMXUSBWidget::EnttecOpenTx:
        // The post-increment gives this widget the current number and leaves the following one for
        // the next adapter.
        return new EnttecDMXUSBOpen(iface, lines.output++);
    case DMXUSBWidget::EnttecOpenRx:
        return new DMXUSBOpenRx(iface, lines.input++);
    case DMXUSBWidget::EnttecProMk2:
        return pro(iface, lines, kMk2Ports, false, 3, 2);
    case DMXUSBWidget::UltraDmxPro:
        return pro(iface, lines, kUltraDmxProPorts, true, 2, 1);
    case DMXUSBWidget::Dmx4all:
        return new Stageprofi(iface, lines.output++);
    case DMXUSBWidget::VinceTx:
        return new VinceUSBDMX512(iface, lines.output++);
    case DMXUSBWidget::LegacyUsbDmx:
        return new UsbdmxLegacy(iface, lines.output++);
    default: // 0, 7, negative, above 8: a plain Pro, one port both ways
        return pro(iface, lines, {13}, false, 1, 1);
    }
}

// Ports from the DMXKing direction bytes: an input (value-2 bit) before an output (value-1 bit).
DMXUSBWidget *dmxKingByIds(DMXInterface *iface, Lines &lines)
{
    QString manufacturer, deviceName;
    int estaId = 0, deviceId = 0;
    QByteArray directions;
    if (!EnttecDMXUSBPro::detectDMXKingDevice(iface, manufacturer, deviceName, estaId, deviceId, directions)) {
        // No widget has taken the interface yet, so it is freed here. The null result makes
        // widgets() skip the adapter, and no line number is used up.
        delete iface;
        return nullptr;
    }
    kmDebug(lcDmxUsb) << "Number of ports detected:" << directions.size();
    QList<int> ports;
    int outputs = 0, inputs = 0;
    for (const char direction : std::as_const(directions)) {
        // The bits are tested separately, so a byte of 3 adds two ports and a byte with neither
        // bit adds none: bytes 1 and 3 give output, input, output.
        if (direction & 2) {
            ports << (DMXUSBWidget::DMX | DMXUSBWidget::InputPort);
            ++inputs;
        }
        if (direction & 1) {
            ports << (DMXUSBWidget::DMX | DMXUSBWidget::OutputPort);
            ++outputs;
        }
    }
    EnttecDMXUSBPro *widget = pro(iface, lines, ports, true, outputs, inputs);
    widget->setDeviceName(deviceName);
    return widget;
}

DMXUSBWidget *proByName(DMXInterface *iface, Lines &lines)
{
    QString manufacturer, deviceName;
    int estaId = 0, deviceId = 0;
    QByteArray directions;
    EnttecDMXUSBPro *widget = nullptr;
    // Unlike in dmxKingByIds, a failed detection still yields a widget, with one port that works
    // both ways.
    if (EnttecDMXUSBPro::detectDMXKingDevice(iface, manufacturer, deviceName, estaId, deviceId, directions)) {
        if (deviceId == 2)
            widget = pro(iface, lines, kUltraDmxProPorts, true, 2, 1);
        else
            widget = pro(iface, lines, kOneOutput, false, 1, 0);
    } else {
        widget = pro(iface, lines, {13}, false, 1, 1);
    }
    widget->setDeviceName(deviceName);
    return widget;
}

} // namespace

QList<DMXUSBWidget *> DMXUSBWidget::widgets()
{
    QList<DMXUSBWidget *> result;
    const QList<DMXInterface *> interfaces = QtSerialInterface::interfaces({});
    const QVariantMap types = DMXInterface::typeMap();
    Lines lines;

    for (DMXInterface *iface : interfaces) {
        const QString text = iface->name().toUpper();
        DMXUSBWidget *widget = nullptr;
        // The first match wins, so the order counts. A type map entry overrides all detection, and
        // one that is no number converts to 0, a plain Pro. The Mk2 test must precede the "DMX USB
        // PRO" one, since a name such as "DMX USB PRO MK2" contains both texts.
        if (types.contains(iface->serial()))
            widget = forced(iface, types.value(iface->serial()).toInt(), lines);
        else if (text.contains(QLatin1String("PRO MK2")))
            widget = pro(iface, lines, kMk2Ports, false, 3, 2);
        else if (iface->vendorId() == 0x1FC9 && iface->productId() == 0x0094)
            widget = dmxKingByIds(iface, lines);
        else if (text.contains(QLatin1String("DMX USB PRO")) || text.contains(QLatin1String("ULTRADMX")))
            widget = proByName(iface, lines);
        else if (text.contains(QLatin1String("DMXIS")))
            widget = pro(iface, lines, kOneOutput, false, 1, 0);
        else if (text.contains(QLatin1String("USB-DMX512 CONVERTER")))
            widget = new VinceUSBDMX512(iface, lines.output++);
        else if (iface->vendorId() == 0x0403 && iface->productId() == 0xC850)
            widget = new Stageprofi(iface, lines.output++);
        else
            widget = new EnttecDMXUSBOpen(iface, lines.output++);
        // Null comes from dmxKingByIds alone, after it has deleted the interface.
        if (widget)
            result.append(widget);
    }
    return result;
}
