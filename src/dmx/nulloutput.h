#pragma once
// The output that drives no gear: it prints a hash of each universe's frame once a second,
// so that a run without lights can be followed and compared.

#include "platform/dmxoutput.h"

#include <QElapsedTimer>
#include <QHash>

#include <cstdint>

namespace km {

class NullOutput : public DmxOutput {
public:
    NullOutput();
    ~NullOutput() override;

    QString name() const override;
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override;
    const SendWatch *sendingFlag() const override;

    // The 64-bit hash the lines show.
    static std::uint64_t frameHash(const QByteArray &frame);

protected:
    // Milliseconds since construction; tests replace the clock.
    virtual std::int64_t elapsedMs() const;

private:
    QElapsedTimer m_clock;
    QHash<int, std::int64_t> m_lastPrintMs;
    QHash<int, std::uint64_t> m_writes;
};

} // namespace km
