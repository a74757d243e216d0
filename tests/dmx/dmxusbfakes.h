#pragma once
// A USB-DMX interface that only counts what is asked of it, and a widget over it, for the
// widget base's line bookkeeping without a port.

#include "dmx/plugins/dmxusb/dmxinterface.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"

#include <QStringList>

namespace km::test {

class CountingInterface : public DMXInterface {
public:
    explicit CountingInterface(const QString &serial = QStringLiteral("S1"))
        : DMXInterface(serial, QStringLiteral("Counting"), QStringLiteral("Fakes"), 0x0403, 0x6001, 0)
    {
    }
    int type() const override { return QtSerialKind; }
    QString typeName() const override { return QStringLiteral("Counting"); }
    bool open() override { return step(QStringLiteral("open")) && (opened = true); }
    bool openByProductId(int) override { return open(); }
    bool close() override
    {
        calls.append(QStringLiteral("close"));
        opened = false;
        return true;
    }
    bool isOpen() const override { return opened; }
    bool reset() override { return step(QStringLiteral("reset")); }
    bool setLineProperties() override { return step(QStringLiteral("lineProperties")); }
    bool setBaudRate() override { return step(QStringLiteral("baudRate")); }
    bool setFlowControl() override { return step(QStringLiteral("flowControl")); }
    bool setLineTuning(bool) override { return true; }
    bool clearRts() override { return step(QStringLiteral("clearRts")); }
    bool purgeBuffers() override { return step(QStringLiteral("purge")); }
    bool setBreak(bool) override { return true; }
    bool write(const QByteArray &) override { return step(QStringLiteral("write")); }
    QByteArray read(int) override { return {}; }
    quint8 readByte(bool *ok) override
    {
        if (ok)
            *ok = false;
        return 0;
    }

    QStringList calls;
    QString failAt; // the step that fails
    bool opened = false;

private:
    bool step(const QString &name)
    {
        calls.append(name);
        return name != failAt;
    }
};

class PlainWidget : public DMXUSBWidget {
public:
    PlainWidget(DMXInterface *interface, quint32 outputLine, int defaultFrequency = 44)
        : DMXUSBWidget(interface, outputLine, defaultFrequency)
    {
    }
    int type() const override { return EnttecOpenTx; }
    using DMXUSBWidget::setInputBase;
};

} // namespace km::test
