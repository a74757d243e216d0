#pragma once
// The ENTTEC Open DMX USB (a bare serial chip on the DMX line) as a DMX receiver. The port
// shows no break timing: a read of one byte stands for the break, and frames are found by
// their length. The widget learns the console's frame length (five frames of another length
// in a row make it take the sixth's, never one longer than MaxFrameBytes), then reports each
// channel that changed through valueChanged, from its own thread.
//
// Threads: the plugin's thread calls open, close, extraInfo and the destructor; the
// receiving thread opens the port, then alone reads it. open waits (up to OpenWaitMs) for
// the thread to say whether the port opened. The running flag is set before the thread
// starts, so a stop that comes at once still ends it; close and the destructor join it
// (within one pass, about 11 ms). State, timer accuracy, frame interval and the accepted
// frame's length are atomics for the info text.

#include "dmxusbwidget.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

class QSemaphore;

class DMXUSBOpenRx : public QThread, public DMXUSBWidget {
    Q_OBJECT

public:
    enum ReceiverState { Calibrating = 0, Idling = 1, Receiving = 2 };
    enum TimerGranularity { Unknown = 0, Good = 1, Bad = 2 };

    static constexpr int OpenWaitMs = 2000;
    static constexpr int IdlePasses = 300;
    static constexpr int MaxReadBytes = 600;
    // The longest frame a console sends: the break, the start code and 512 channels. More
    // collected than that holds bytes of the next frame (its break, read on the end of this
    // one, is the usual case) and would report channels that no universe has.
    static constexpr int MaxFrameBytes = 2 + 512;

    DMXUSBOpenRx(DMXInterface *interface, quint32 inputLine, QObject *parent = nullptr);
    ~DMXUSBOpenRx() override;

    int type() const override { return EnttecOpenRx; }
    bool open(quint32 line, bool input) override;
    bool close(quint32 line, bool input) override;
    void stopThread();
    bool writeUniverse(quint32, quint32, const QByteArray &, bool) override { return true; }
    QString extraInfo() const override;

    void compareAndEmit(const QByteArray &previous, const QByteArray &current);
    // One pass of the receiving loop: one read and what follows from it. The receiving
    // thread's own; tests and the fuzz target call it on a widget with no thread.
    void receivePass();

    ReceiverState state() const { return ReceiverState(m_state.load()); }

signals:
    void valueChanged(quint32 universe, quint32 input, quint32 channel, uchar value);

protected:
    void run() override;

private:
    enum class OpenResult { Pending, Opened, Failed };
    void reportOpen(OpenResult result);
    void goIdle();

    std::atomic<bool> m_running {false};
    std::atomic<int> m_granularity {Unknown};
    std::atomic<int> m_state {Calibrating};
    std::atomic<int> m_frameIntervalMs {0};
    std::atomic<int> m_acceptedLength {0};
    // The receiving thread's own.
    QElapsedTimer m_frameTimer;
    uint m_idle = 0;
    int m_erroneous = 0;
    int m_bogus = 0;

    std::atomic<int> m_openResult {0};
    QSemaphore *m_openDone;
};
