#pragma once
// The legacy USB-DMX interface: short letter commands, no thread. "F" stops, "D" starts,
// "N"/"O" set the channel count, "H"/"I" set one channel. writeUniverse writes each changed
// channel at once, on the caller's thread; the port's frame holds what the adapter holds.
//
// Threads: the plugin's thread only, in the order constructor, open, writeUniverse...,
// close, destructor.

#include "dmxusbwidget.h"

#include <QThread>

class UsbdmxLegacy : public QThread, public DMXUSBWidget {
    Q_OBJECT

public:
    UsbdmxLegacy(DMXInterface *interface, quint32 outputLine);
    ~UsbdmxLegacy() override;

    int type() const override { return LegacyUsbDmx; }
    bool open(quint32 line, bool input) override;
    bool close(quint32 line, bool input) override;
    QString extraInfo() const override;
    bool writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged) override;
    // The next open sends every lit channel again to an adapter plugged in anew.
    void forgetAdapterState() override { m_resend = true; }

    bool sendStop();
    bool sendStart();
    // Clamped to 0..511.
    bool sendChannelCount(int count);
    // Indexes 0..511; above that nothing is sent and the answer is false.
    bool sendChannel(uint channel, uchar value);

private:
    bool m_resend = false;
};
