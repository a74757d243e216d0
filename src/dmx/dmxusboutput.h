#pragma once
// USB-DMX output. Until the adapter drivers land this stand-in finds no adapter and so never
// opens.

#include "dmxoutput.h"

#include <QString>
#include <QStringList>

namespace km {

class DmxUsbOutput : public DmxOutput {
public:
    // line -1 lets the output choose.
    explicit DmxUsbOutput(int line);

    QString name() const override { return QStringLiteral("dmxusb"); }
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override {}
    const SendWatch *sendingFlag() const override { return nullptr; }

    // One display name per USB-DMX adapter line found by a fresh scan.
    static QStringList lines();
    static QString noAdapterText();

private:
    int m_line;
};

} // namespace km
