#pragma once
// The ENTTEC Open DMX USB: a USB serial chip wired straight to the DMX line. The host makes
// the signal itself, so the widget's thread holds a break, a mark after break, then writes the
// start code and the channels, once per frame period (30 Hz unless the frequency map says
// otherwise), from a frame buffer that writeUniverse updates.
//
// Threads: the plugin's thread calls open, close, writeUniverse, extraInfo and the destructor;
// the output thread opens and configures the port, then alone drives it. open waits (up to
// OpenWaitMs) for the thread to say whether the port opened, so a busy adapter is reported.
// The frame buffer is copied under a lock on both sides: a frame never leaves half old and
// half new. close and the destructor stop the thread and join it, at most one frame period
// and one write; the thread sends the latest frame once more before it ends, so a frame
// written just before close reaches the line.
//
// The thread asks for TimeCriticalPriority; without real-time rights Linux ignores that.

#include "dmxusbwidget.h"

#include <QMutex>
#include <QThread>

#include <atomic>

class QSemaphore;

class EnttecDMXUSBOpen : public QThread, public DMXUSBWidget {
    Q_OBJECT

public:
    enum TimerGranularity { Unknown = 0, Good = 1, Bad = 2 };

    static constexpr int OpenWaitMs = 2000;

    EnttecDMXUSBOpen(DMXInterface *interface, quint32 outputLine, QObject *parent = nullptr);
    ~EnttecDMXUSBOpen() override;

    int type() const override { return EnttecOpenTx; }
    bool open(quint32 line, bool input) override;
    bool close(quint32 line, bool input) override;
    void stopThread();
    bool writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged) override;
    QString extraInfo() const override;

    // Channels after the start code; from "enttecdmxusbopen/channels", 1..512, else 512.
    int channelCount() const { return m_channels; }
    QByteArray frameForTesting() const;
    TimerGranularity timerGranularity() const { return TimerGranularity(m_granularity.load()); }

protected:
    void run() override;

private:
    enum class OpenResult { Pending, Opened, Failed };
    void reportOpen(OpenResult result);
    // Break, mark after break, then the frame; the sleeps only when the timer is fine enough.
    void sendFrame(bool fineSleeps);

    std::atomic<bool> m_running {false};
    std::atomic<int> m_granularity {Unknown};
    int m_channels = 512;
    mutable QMutex m_frameLock; // guards port(0).frame
    QMutex m_openLock;
    OpenResult m_openResult = OpenResult::Pending;
    QSemaphore *m_openDone;
    QByteArray m_sending; // the output thread's copy of the frame it writes
};
