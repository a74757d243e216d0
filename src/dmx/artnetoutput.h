#pragma once
// Art-Net output. Until the Art-Net plugin lands this stand-in finds no network line and so
// never opens.

#include "dmxoutput.h"

#include <QStringList>

namespace km {

class ArtNetOutput : public DmxOutput {
public:
    // line -1 lets the output choose; an empty target means the line's broadcast address.
    ArtNetOutput(int line, const QString &target);

    QString name() const override { return QStringLiteral("artnet"); }
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override {}
    const SendWatch *sendingFlag() const override { return nullptr; }

    // One display name per network line Art-Net can send on, in line order.
    static QStringList lines();

private:
    int m_line;
    QString m_target;
};

} // namespace km
