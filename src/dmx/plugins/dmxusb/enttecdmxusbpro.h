#pragma once
// The ENTTEC DMX USB Pro protocol: the Pro, the Pro MK2 (a second DMX output, MIDI in and out)
// and the DMXKing ultraDMX adapters. Every exchange is one frame: 0x7E, a label, a 16-bit
// little-endian length, the data, 0xE7. The layout of a frame and the labels live in
// enttecprotocol.h.
//
// Threads. The factory's thread runs the constructor (which asks the adapter for its serial
// number) and the static DMXKing identification, before any I/O thread exists. The plugin's
// thread runs open, close, writeUniverse, sendRdmCommand, the names, the info text and the
// destructor. The I/O thread (run) alone talks to the adapter while it runs: it carries out
// one queued command a cycle, sends every open output once a frame period and polls the
// input while one is open; it emits valueChanged and rdmValueChanged.
// One mutex guards what the two share: the command queue, the ports (open modes, universe
// buffers, the MIDI output's last-sent copy), the RDM universe and the open results.
// open queues the line and waits (up to OpenWaitMs) for the I/O thread to say whether it
// opened. close of the last open line and the destructor stop the thread and join it; a
// cycle carrying out an RDM command can take about three seconds.

#include "dmxusbwidget.h"

#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>

class QSemaphore;
class RDMCodec;

class EnttecDMXUSBPro : public QThread, public DMXUSBWidget {
    Q_OBJECT

public:
    enum CommandKind { OpenLine = 0, CloseLine = 1, SendRDM = 2 };
    struct Command {
        int kind = OpenLine;
        QVariant first;
        QVariant second;
        QVariantList parameters;
        quint64 ticket = 0; // answers the open that waits for it
    };

    // What readData waits for: DMX (and the serial number), a discovery reply, another reply.
    enum RdmWait { NoRdm = 0, RdmDiscovery = 1, RdmReply = 2 };

    static constexpr int OpenWaitMs = 2000;
    static constexpr quint32 NoUniverse = 4294967295U;

    EnttecDMXUSBPro(DMXInterface *interface, quint32 outputLine, quint32 inputLine);
    ~EnttecDMXUSBPro() override;

    void setDMXKingMode() { m_dmxKing = true; }
    bool isDMXKing() const { return m_dmxKing; }

    int type() const override;
    QString uniqueName(ushort port, bool input) const override;
    QString extraInfo() const override;
    bool supportsRdm() const override { return true; }
    QString serial() const override { return m_serial; }

    bool open(quint32 line, bool input) override;
    bool close(quint32 line, bool input) override;
    void stopThread();
    // At most 512 bytes of data are taken.
    bool writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged) override;
    bool sendRdmCommand(quint32 universe, quint32 line, uchar commandClass, const QVariantList &params) override;

    // Reads and parses the adapter's frames; the payload's length, 0 for none. rdm: RdmWait.
    // On the I/O thread, or the constructor's before the thread exists.
    int readData(QByteArray &payload, bool &isMIDI, int rdm);
    bool configureLine(ushort port, bool isMidi);
    bool extractSerial();

    static bool sendLabel(DMXInterface *interface, int label);
    static bool readResponse(DMXInterface *interface, char label, QByteArray &payload);
    static bool detectDMXKingDevice(DMXInterface *interface, QString &manufacturer, QString &deviceName, int &estaId,
                                    int &deviceId, QByteArray &portDirection);
    static void parsePortDirection(const QByteArray &reply, QByteArray &portDirection);

    // The four bytes the MK2 wants before it takes a port configuration come from its maker
    // and are not known here; this placeholder goes out until they are. Tests set their own.
    static QByteArray configurationKey();
    static void setConfigurationKeyForTesting(const QByteArray &key);

    // The pause between unanswered RDM reads and tries (100 ms; 0 restores it).
    static void setRdmPauseForTesting(int ms);

    // Bytes read from the adapter and not parsed yet.
    qsizetype pendingBytesForTesting() const { return m_received.size(); }

    // The universe buffer of a port as the I/O thread would send it.
    QByteArray frameForTesting(int port) const;

signals:
    void valueChanged(quint32 universe, quint32 input, quint32 channel, uchar value);
    void rdmValueChanged(quint32 universe, quint32 line, const QVariantMap &data);

protected:
    void run() override;

private:
    void carryOut(const Command &command);
    void openLine(const Command &command);
    void sendRdm(const Command &command);
    void outputStep();
    void inputStep();
    void reportOpen(quint64 ticket, bool opened);
    void warn(const char *signature, const char *message) const;

    bool m_dmxKing = false;
    QString m_serial;
    std::atomic<bool> m_running {false};
    bool m_reading = false; // the I/O thread's own
    QByteArray m_received;  // this widget's bytes not yet parsed (readData's callers only)
    std::unique_ptr<RDMCodec> m_rdm; // the I/O thread's own

    mutable QMutex m_lock;
    QSemaphore *m_openAnswered; // released once per open result
    QQueue<Command> m_commands;
    QHash<quint64, bool> m_openResults;
    quint64 m_nextTicket = 1;
    quint32 m_rdmUniverse = NoUniverse;
};
