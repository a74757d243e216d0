#pragma once
// The Vince USB-DMX512 adapter: framed messages, START when the line opens, STOP when it
// closes, and from the widget's thread one DMX message with the whole universe per frame
// period (44 Hz unless the frequency map says otherwise), each answered by a framed reply.
//
// Threads: the plugin's thread runs open (START is written before the thread starts), close
// (STOP after the thread is joined), writeUniverse and the destructor; the output thread
// alone uses the port while it runs. The frame buffer is copied under a lock. The thread sends
// the latest frame once more before it ends, so a frame written just before close reaches
// the adapter ahead of STOP.

#include "dmxusbwidget.h"

#include <QMutex>
#include <QThread>

#include <atomic>

class VinceUSBDMX512 : public QThread, public DMXUSBWidget {
    Q_OBJECT

public:
    VinceUSBDMX512(DMXInterface *interface, quint32 outputLine);
    ~VinceUSBDMX512() override;

    int type() const override { return VinceTx; }
    bool open(quint32 line, bool input) override;
    bool close(quint32 line, bool input) override;
    QString extraInfo() const override;
    // Frames longer than 512 bytes give their first 512.
    bool writeUniverse(quint32 universe, quint32 output, const QByteArray &data, bool dataChanged) override;

    // A whole message: 0x0F 0x0F, code, payload length (big-endian), payload, 0x04.
    static QByteArray message(quint8 code, const QByteArray &payload);

protected:
    void run() override;

private:
    // One DMX message with the whole universe, and its reply.
    void sendFrame();
    void stopThread();

    std::atomic<bool> m_running {false};
    mutable QMutex m_frameLock; // guards port(0).frame
};

// Reads one reply from the adapter; answers its payload length (0 when the reply did not
// come, was cut short or did not start right), the payload in payload.
int readData(DMXInterface *interface, QByteArray &payload);
