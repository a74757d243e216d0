#pragma once
// The output plugin for USB-DMX adapters: every adapter the widget factory recognises gives
// numbered output (and input) lines; each line operation goes to the widget behind it.
//
// Hot-plug: slotDeviceAdded and slotDeviceRemoved (driven by a SerialPortWatch) rescan while
// no line is open. While lines are open the widgets stay as they are: a pulled adapter's line
// keeps its frames, and when its port is listed again the line reopens there by itself. A line
// whose adapter came back but would not open waits for it: every later device event tries
// again, until it opens or the line is closed.
//
// Threads: every member runs on the thread that owns the plugin, rescans included, so the
// widgets are built and destroyed there. Widgets reach the plugin only through signals.

#include "dmx/plugins/ldxioplugin.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

class DMXUSBWidget;
class QtSerialInterface;
struct SerialPortEntry;

class DMXUSB : public LDXIOPlugin {
    Q_OBJECT

public:
    explicit DMXUSB(QObject *parent = nullptr);
    ~DMXUSB() override;

    void init() override;
    QString name() const override;
    int capabilities() const override;
    QString pluginInfo() const override;

    bool openOutput(quint32 line, quint32 universe) override;
    void closeOutput(quint32 line, quint32 universe) override;
    QStringList outputs() override;
    QString outputInfo(quint32 line) override;
    void writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged) override;

    bool openInput(quint32 line, quint32 universe) override;
    void closeInput(quint32 line, quint32 universe) override;
    QStringList inputs() override;
    QString inputInfo(quint32 line) override;

    bool sendRDMCommand(quint32 universe, quint32 line, uchar command, const QVariantList &params) override;

    QList<DMXUSBWidget *> widgetList() const { return m_widgets; }

public slots:
    void slotDeviceAdded(uint vid, uint pid);
    void slotDeviceRemoved(uint vid, uint pid);

private:
    bool rescanWidgets();
    void hotPlug(const char *signature, uint vid, uint pid);
    // Widgets with open lines keep them across a pull: a gone adapter is said once, one that
    // is there again (same serial number, or same path) on a new node is reopened there.
    void followOpenAdapters();
    void reopen(DMXUSBWidget *widget, QtSerialInterface *iface, const SerialPortEntry &port);
    // A close from the owner ends the wait of that line.
    void stopWaiting(DMXUSBWidget *widget, quint32 line, bool input);
    QString lineInfo(const QList<DMXUSBWidget *> &lines, const QStringList &names, quint32 line) const;

    // A widget's lines that were open when its adapter went, by direction, and the last frame
    // written to each output line since (one per line), for the adapter when it opens.
    struct HeldFrame {
        quint32 universe = 0;
        QByteArray data;
    };
    struct WantedLines {
        QList<quint32> outputs;
        QList<quint32> inputs;
        QHash<quint32, HeldFrame> frames;
    };
    // The lines a widget should have open: those open now, or those waiting for it.
    WantedLines wantedLines(DMXUSBWidget *widget) const;

    QList<DMXUSBWidget *> m_widgets;
    QList<DMXUSBWidget *> m_outputLines;
    QList<DMXUSBWidget *> m_inputLines;
    QSet<DMXUSBWidget *> m_away; // open widgets whose adapter was seen gone, said once
    // Widgets whose adapter came back but would not open, with the lines that wait for it.
    QHash<DMXUSBWidget *, WantedLines> m_waiting;
};
