#pragma once
// A DMX4ALL-protocol adapter (Stageprofi and kin): a text handshake when the line opens, then
// one three-byte command per changed channel, each acknowledged with "G". The widget's thread
// sends only the channels that changed since they were last sent, paced by the frame period
// (44 Hz unless the frequency map says otherwise).
//
// Threads: the plugin's thread runs open (handshake, then the thread starts), close,
// writeUniverse and the destructor; the output thread alone talks to the adapter while it
// runs. The frame buffer is copied under a lock; the previous buffer is the thread's own.
// close and the destructor stop the thread and join it before the line closes: a running
// pass stops at its next command, then one closing pass sends what changed since, so a
// frame written just before close reaches the adapter.

#include "dmxusbwidget.h"

#include <QMutex>
#include <QThread>

#include <atomic>

class Stageprofi : public QThread, public DMXUSBWidget {
    Q_OBJECT

public:
    Stageprofi(DMXInterface *interface, quint32 outputLine);
    ~Stageprofi() override;

    int type() const override { return Dmx4all; }
    bool open(quint32 line, bool input) override;
    bool close(quint32 line, bool input) override;
    // The adapter's name alone, without a serial number.
    QString uniqueName(ushort port, bool input) const override;
    QString extraInfo() const override;
    // Frames longer than 512 bytes give their first 512.
    bool writeUniverse(quint32 universe, quint32 output, const QByteArray &data, bool dataChanged) override;
    // Every lit channel goes out again to an adapter plugged in anew.
    void forgetAdapterState() override { port(0).previous.clear(); }

    // The text form of a channel command ("C005L255"); no acknowledgement is read.
    bool sendChannelText(int channel, uchar value);
    bool readAck();

    QByteArray frameForTesting() const;

protected:
    void run() override;

private:
    enum class Pass { Running, Closing };
    // One pass over the channels that changed since they were last sent.
    void sendChanges(Pass pass);
    void stopThread();

    std::atomic<bool> m_running {false};
    mutable QMutex m_frameLock; // guards port(0).frame
};
