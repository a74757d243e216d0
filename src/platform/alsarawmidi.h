#pragma once
// MIDI input through ALSA's raw MIDI device nodes (midiC<card>D<device>): one line per node,
// named after its sound card, read on a thread of the backend's own.

#include "midibackend.h"

namespace km {

class AlsaRawMidiReader;

class AlsaRawMidiBackend final : public MidiBackend {
public:
    // deviceFolder holds the device nodes; soundInfoFolder is where the card names are read
    // ("cards", "card<N>/id").
    explicit AlsaRawMidiBackend(QString deviceFolder = QStringLiteral("/dev/snd"),
                                QString soundInfoFolder = QStringLiteral("/proc/asound"));
    ~AlsaRawMidiBackend() override;

    AlsaRawMidiBackend(const AlsaRawMidiBackend &) = delete;
    AlsaRawMidiBackend &operator=(const AlsaRawMidiBackend &) = delete;

    QString name() const override;
    QStringList lineNames() const override;
    bool open(int line, ByteCallback onBytes, QString *error) override;
    void close() override;
    bool isOpen() const override;
    QString noLinesMessage() const override;

private:
    struct Line {
        QString path;
        QString name;
    };
    QList<Line> lines() const;

    QString deviceFolder;
    QString soundInfoFolder;
    int fd = -1;
    ByteCallback onBytes;
    AlsaRawMidiReader *reader = nullptr; // owned; runs while a line is open
};

} // namespace km
