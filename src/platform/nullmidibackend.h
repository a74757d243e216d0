#pragma once
// The backend for a machine without a MIDI system: no lines, and every open fails with the
// sentence it was given.

#include "midibackend.h"

namespace km {

class NullMidiBackend final : public MidiBackend {
public:
    explicit NullMidiBackend(QString message);

    QString name() const override;
    QStringList lineNames() const override;
    bool open(int line, ByteCallback onBytes, QString *error) override;
    void close() override;
    bool isOpen() const override;
    QString noLinesMessage() const override;

private:
    QString message;
};

} // namespace km
