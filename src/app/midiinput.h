#pragma once
// MIDI input. For now only its line list is here, and it finds no line: the ALSA backend that
// reads the MIDI device nodes comes with the MIDI input.

#include <QString>
#include <QStringList>

namespace km {

class MidiInput {
public:
    static QStringList lineNames();
    static QString noLinesMessage();
};

} // namespace km
