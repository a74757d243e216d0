#pragma once
// The output plugin for USB-DMX adapters: every adapter the widget factory recognises gives
// numbered output (and input) lines; each line operation goes to the widget behind it.
//
// Threads: every member runs on the thread that owns the plugin, rescans included, so the
// widgets are built and destroyed there. Widgets reach the plugin only through signals.

#include "dmx/plugins/ldxioplugin.h"

#include <QList>

class DMXUSBWidget;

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
    QString lineInfo(const QList<DMXUSBWidget *> &lines, const QStringList &names, quint32 line) const;

    QList<DMXUSBWidget *> m_widgets;
    QList<DMXUSBWidget *> m_outputLines;
    QList<DMXUSBWidget *> m_inputLines;
};
