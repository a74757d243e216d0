#pragma once
// The common base of the USB-DMX adapter drivers (widgets). A widget owns its adapter's
// interface, the adapter's ports with their open state and buffers, the plugin-wide numbers
// of its first output and input line, and its frame rate. It maps plugin lines to ports,
// opens and configures the serial line when the first line opens and closes it when the last
// one closes, and holds the system timer resolution raised while it exists.
//
// Every driver is also a QThread (first base) whose run is its I/O thread.
//
// Threads: the factory, constructor and destructor run on the plugin's thread. open and
// close run on the plugin's thread or on the driver's own thread, as the driver says, never
// on both at once. The base has no lock: each driver guards what its thread shares.

#include "failurerun.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class DMXInterface;

class DMXUSBWidget {
public:
    enum Type {
        EnttecPro = 0,
        EnttecOpenTx = 1,
        EnttecOpenRx = 2,
        EnttecProMk2 = 3,
        UltraDmxPro = 4,
        Dmx4all = 5,
        VinceTx = 6,
        LegacyUsbDmx = 8,
    };

    enum PortFlag {
        DMX = 1,
        MIDI = 2,
        InputPort = 4,
        OutputPort = 8,
    };

    struct Port {
        quint32 flags = 0;
        quint32 openMode = 0; // 0 closed, else InputPort or OutputPort
        QByteArray frame;
        QByteArray previous;
    };

    // Takes the interface. defaultFrequency: frames a second unless the frequency map gives
    // this serial number a usable rate.
    DMXUSBWidget(DMXInterface *interface, quint32 outputLine, int defaultFrequency);
    virtual ~DMXUSBWidget();
    DMXUSBWidget(const DMXUSBWidget &) = delete;
    DMXUSBWidget &operator=(const DMXUSBWidget &) = delete;

    virtual int type() const = 0;
    virtual bool open(quint32 line, bool input);
    virtual bool close(quint32 line, bool input);
    virtual bool isOpen() const;
    virtual void setPortFlags(const QList<int> &flags);
    virtual int portCount(int mask) const;
    virtual int openPortCount() const;
    // The plugin lines open in a direction (OutputPort or InputPort), in port order.
    QList<quint32> openLines(int direction) const;
    // The port that serves a plugin line in a direction (OutputPort or InputPort); -1 if none.
    virtual int portIndex(quint32 line, int direction) const;
    virtual int outputCount() const { return portCount(OutputPort); }
    virtual QStringList outputNames() const;
    virtual int outputFrequency() const { return m_frequency; }
    // Rates below 1 or above MaxFrequency keep the rate as it was.
    virtual void setOutputFrequency(int hz);
    virtual int inputCount() const { return portCount(InputPort); }
    virtual QStringList inputNames() const;
    virtual QString serial() const;
    virtual QString name() const;
    virtual QString uniqueName(ushort port, bool input) const;
    virtual QString deviceName() const { return m_deviceName; }
    virtual QString vendor() const;
    virtual QString extraInfo() const { return {}; }
    virtual bool supportsRdm() const { return false; }
    virtual bool sendRdmCommand(quint32, quint32, uchar, const QVariantList &) { return false; }
    virtual bool writeUniverse(quint32, quint32, const QByteArray &, bool) { return false; }
    // The adapter behind the widget was plugged in again and holds nothing of what it was
    // sent: a driver that sends only changes forgets what it sent. Called between closing
    // and reopening the widget's lines, with no thread of the widget running.
    virtual void forgetAdapterState() {}

    DMXInterface *dmxInterface() const { return m_interface; }
    QString interfaceTypeName() const;
    void setDeviceName(const QString &name) { m_deviceName = name; }
    bool switchInterfaceKind(int kind);

    quint32 outputBase() const { return m_outputBase; }
    quint32 inputBase() const { return m_inputBase; }
    int framePeriodUs() const { return m_framePeriodUs; }
    const QList<Port> &portList() const { return m_ports; }

    // The fastest rate whose period still rounds to a whole millisecond (1000 µs).
    static constexpr int MaxFrequency = 2000;
    // floor(1000 / hz + 0.5) x 1000; hz must lie in 1..MaxFrequency.
    static int periodForFrequency(int hz);

    static bool setWindowsTimerResolution(unsigned periodMs);
    static bool clearWindowsTimerResolution(unsigned periodMs);

    // The factory: a widget for every adapter the enumeration finds, with consecutive line
    // numbers. Owned by the caller. Defined in dmxusbwidgetfactory.cpp.
    static QList<DMXUSBWidget *> widgets();

protected:
    // Keeps a universe for a sending thread: at most 512 bytes of data, the first write sizing
    // the frame to a whole universe, later ones copied only when they changed. The caller
    // holds the lock that the sending thread reads the frame under.
    static void keepFrame(QByteArray &frame, const QByteArray &data, bool dataChanged);
    // The "System Timer Accuracy" row of a timed widget's info text: 1 good, 2 bad, else not
    // known until the widget is patched.
    static QString timerAccuracyRow(int granularity);

    void setInputBase(quint32 base) { m_inputBase = base; }
    Port &port(int index) { return m_ports[index]; }

    // A driver's failed sends are said once per run of them, not every frame (the interface
    // counts them and says the count when the line works again). For the thread that sends.
    // True when this failure starts a run and is to be said.
    bool sendFailed() { return m_sendFailures.fail(); }
    void sendWorked() { m_sendFailures.end(); }

private:
    DMXInterface *m_interface;
    quint32 m_outputBase;
    quint32 m_inputBase = 0;
    QList<Port> m_ports;
    int m_frequency;
    int m_framePeriodUs;
    QString m_deviceName;
    km::FailureRun m_sendFailures;
};
