#pragma once
// The serial-port interface of a USB-DMX adapter, and the enumeration of the machine's serial
// ports into interfaces. Listing uses Qt's port information; the port itself is driven with
// termios on its device path, so it belongs to no thread and the widget's own thread may
// write while another thread opened it.
//
// Threads and waits: as DMXInterface. open creates nothing that is bound to a thread.
//
// A line that fails (an adapter pulled out, or one that stopped reading) fails every frame:
// the first failed write, break or purge of a run is said with the adapter's name, the rest
// are counted, and the run's end (the next success, or close) says how many there were. A
// write that found no room for the write limit leaves the line stalled: later writes wait for
// no room at all and fail at once until the adapter reads again, so a widget that stopped
// reading costs its thread nothing and never gets half a frame.

#include "dmxinterface.h"
#include "failurerun.h"

#include <QList>

#include <functional>

// One serial port as the enumeration sees it.
struct SerialPortEntry {
    QString path; // the device node, e.g. /dev/ttyUSB0
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;
    QString description;
    QString manufacturer;
    // False for a line without modem control (a pseudo-terminal): clearing RTS counts as done.
    bool hasModemLines = true;
};

class QtSerialInterface : public DMXInterface {
public:
    QtSerialInterface(const QString &serial, const QString &name, const QString &vendor, quint16 vendorId,
                      quint16 productId, quint32 id);
    ~QtSerialInterface() override;

    void setPortInfo(const SerialPortEntry &port) { m_port = port; }
    SerialPortEntry portInfo() const { return m_port; }

    int type() const override { return QtSerialKind; }
    QString typeName() const override { return QStringLiteral("QtSerialPort"); }
    bool open() override;
    bool openByProductId(int productId) override;
    bool close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool reset() override;
    bool setLineProperties() override;
    bool setBaudRate() override;
    bool setFlowControl() override;
    bool setLineTuning(bool on) override;
    bool clearRts() override;
    bool purgeBuffers() override;
    bool setBreak(bool on) override;
    bool write(const QByteArray &data) override;
    QByteArray read(int maxBytes) override;
    quint8 readByte(bool *ok) override;

    // How long a write may wait for room before it gives up.
    static constexpr int WriteLimitMs = 100;

    // True while the interface is open on the device node that path names now; false when it
    // is closed, or the node behind path is another (the adapter was plugged in again).
    bool holdsNode(const QString &path) const;
    // The failures of the run going on; 0 when the line works.
    quint64 failuresInARow() const { return m_failures.count(); }

    // New interfaces, owned by the caller, for the ports with known USB ids, skipping those
    // that one of discovered matches.
    static QList<DMXInterface *> interfaces(const QList<DMXInterface *> &discovered);

    // The ports the enumeration sees; the system's list unless a test supplied its own.
    static QList<SerialPortEntry> availablePorts();
    // An empty function gives the system's list back.
    // Tests talk to scripted adapters that may answer late on a loaded machine: reads then
    // wait this long instead of 10 ms (0 restores 10 ms).
    static void setReplyWaitForTesting(int ms);
    static void setPortSourceForTesting(std::function<QList<SerialPortEntry>()> source);

private:
    bool waitReadable(int timeoutMs);
    void warn(const char *signature, const char *message) const;
    // One failure of the line: said when it starts a run. Answers false for the caller.
    bool lineFailed(const char *signature, const char *message);
    // The line worked: a run of failures ends, and is said with its count.
    void lineWorked();
    // The adapter sent something (or the line closed): purges are said again.
    void adapterAnswered();

    km::FailureRun m_failures;
    km::FailureRun m_unansweredPurges; // purges since the adapter last sent anything
    bool m_stalled = false; // the last write found no room for the whole write limit

    SerialPortEntry m_port;
    int m_fd = -1;
};
