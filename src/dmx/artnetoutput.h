#pragma once
// The output that sends every universe of the rig over Art-Net on one network line, with a
// watch that notices when the system lets nothing leave the machine.

#include "platform/dmxoutput.h"

#include <QElapsedTimer>
#include <QStringList>

#include <memory>

class ArtNetPlugin;

namespace km {

class ArtNetOutput : public DmxOutput {
public:
    // line -1 lets the output choose; an empty target means the line's broadcast address.
    ArtNetOutput(int line, const QString &target);
    ~ArtNetOutput() override;

    QString name() const override { return QStringLiteral("artnet"); }
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override;
    const SendWatch *sendingFlag() const override { return &m_watch; }

    // One display name per network line Art-Net can send on, in line order.
    static QStringList lines();
    // The line a choice by address kind picks: the Art-Net range, then private networks,
    // then public, carrier-grade, link-local and loopback addresses.
    static int chooseLine(const QStringList &names);
    // A target is a whole IPv4 address or, in the old short form, its last one, two or three
    // numbers, the others taken from the line's own address.
    static bool isValidTarget(const QString &target);

protected:
    // Milliseconds since the last successful open; tests replace the clock.
    virtual std::int64_t elapsedMs() const;

private:
    void release();

    std::unique_ptr<ArtNetPlugin> m_plugin;
    int m_requestedLine;
    int m_line = -1;
    QString m_target;
    std::vector<int> m_universes;
    SendWatch m_watch;
    QElapsedTimer m_clock;
    bool m_warned = false;
};

} // namespace km
