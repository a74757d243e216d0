// The widget factory: which driver each adapter gets.
//
// The Pro-family protocol, the receiver and the legacy adapter are not built yet. Until they
// are, an adapter that a rule would give to one of them gets no widget at all (and a debug
// line), so a Pro adapter is never driven with another adapter's protocol.

#include "dmxusbwidget.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"
#include "enttecdmxusbopen.h"
#include "qtserialinterface.h"
#include "stageprofi.h"
#include "vinceusbdmx512.h"

using km::lcDmxUsb;

namespace {

void skip(DMXInterface *iface, const char *driver)
{
    kmDebug(lcDmxUsb) << "[DMXUSBWidget]" << iface->name() << "needs the" << driver
                      << "driver, which this build does not have yet: no widget";
    delete iface;
}

} // namespace

QList<DMXUSBWidget *> DMXUSBWidget::widgets()
{
    QList<DMXUSBWidget *> result;
    const QList<DMXInterface *> interfaces = QtSerialInterface::interfaces({});
    const QVariantMap types = DMXInterface::typeMap();
    quint32 outputLine = 0;

    for (DMXInterface *iface : interfaces) {
        const QString text = iface->name().toUpper();
        if (types.contains(iface->serial())) {
            const int forced = types.value(iface->serial()).toInt();
            switch (forced) {
            case EnttecOpenTx:
                result.append(new EnttecDMXUSBOpen(iface, outputLine++));
                break;
            case Dmx4all:
                result.append(new Stageprofi(iface, outputLine++));
                break;
            case VinceTx:
                result.append(new VinceUSBDMX512(iface, outputLine++));
                break;
            case EnttecOpenRx:
                skip(iface, "Open DMX USB receiver");
                break;
            case LegacyUsbDmx:
                skip(iface, "legacy USB-DMX");
                break;
            default:
                skip(iface, "DMX USB Pro");
                break;
            }
            continue;
        }
        if (text.contains(QLatin1String("PRO MK2")) || (iface->vendorId() == 0x1FC9 && iface->productId() == 0x0094)
            || text.contains(QLatin1String("DMX USB PRO")) || text.contains(QLatin1String("ULTRADMX"))
            || text.contains(QLatin1String("DMXIS"))) {
            skip(iface, "DMX USB Pro");
            continue;
        }
        if (text.contains(QLatin1String("USB-DMX512 CONVERTER"))) {
            result.append(new VinceUSBDMX512(iface, outputLine++));
            continue;
        }
        if (iface->vendorId() == 0x0403 && iface->productId() == 0xC850) {
            result.append(new Stageprofi(iface, outputLine++));
            continue;
        }
        result.append(new EnttecDMXUSBOpen(iface, outputLine++));
    }
    return result;
}
