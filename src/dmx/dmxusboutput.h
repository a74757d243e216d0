#pragma once
// The output that sends one universe through one USB-DMX adapter, by way of the USB-DMX
// plugin and the adapter's driver. A rig with more universes sends only the first; open says
// so on standard error.
//
// While open it watches the device folder: an adapter pulled out keeps its line and last frame
// and, plugged in again, is sent to again by itself (events come through the main thread's
// event loop).
//
// Threads and order as DmxOutput: the main thread only. The driver beneath runs a thread of
// its own; close and the destructor wait for it (at most about one frame period and one
// write), and the frame written last before close reaches the adapter.

#include "platform/dmxoutput.h"

#include <QString>
#include <QStringList>

class DMXUSB;

namespace km {

class DmxUsbOutput : public DmxOutput {
public:
    // line: the plugin's output line; a negative value means line 0.
    explicit DmxUsbOutput(int line);
    ~DmxUsbOutput() override;

    QString name() const override { return QStringLiteral("dmxusb"); }
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override;
    const SendWatch *sendingFlag() const override { return nullptr; }

    // The driven universe (1-based), -1 while closed.
    int universe() const { return m_universe; }

    // One display name per USB-DMX adapter line found by a fresh scan.
    static QStringList lines();
    static QString noAdapterText();

private:
    void release();

    DMXUSB *m_plugin = nullptr;
    int m_requestedLine;
    int m_line = -1;
    int m_universe = -1;
};

} // namespace km
