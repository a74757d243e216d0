#pragma once
// The system's MIDI input, behind one small interface: a list of input lines and one open line
// that delivers each short message as it arrives.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QByteArray;

namespace km {

class MidiBackend {
public:
    using ByteCallback = std::function<void(const QByteArray &)>;

    virtual ~MidiBackend() = default;

    // A short name for the kind of backend ("alsa", "none").
    virtual QString name() const = 0;
    // One display name per input line, in line order; a line's number is its index here.
    virtual QStringList lineNames() const = 0;
    // Opens line `line` (closing an open one first) and hands every complete short message, of
    // one to three bytes, to onBytes. onBytes runs on a thread of the backend's own, never on
    // the caller's. On failure a sentence goes into *error when error is not null.
    virtual bool open(int line, ByteCallback onBytes, QString *error) = 0;
    // After close returns no callback runs any more.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // What to tell someone whose machine has no input line.
    virtual QString noLinesMessage() const = 0;
};

// The backend of this platform, closed.
std::unique_ptr<MidiBackend> makePlatformMidiBackend();

} // namespace km
