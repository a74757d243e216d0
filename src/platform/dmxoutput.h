#pragma once
// Where the lighting data leaves the player: one 512-byte frame per universe and tick.
//
// Threads: an output is made, used and destroyed on one thread, the main thread, which runs
// the show's ticks; none of its members may be called from another thread, and nothing in it
// is locked. The plugins and controllers beneath it live on that thread too.
//
// Order: open, then write for each universe and tick, then close; to open again, close
// first. A write to a closed output (before open, after a failed open, after close) sends
// nothing; close on a closed output is harmless; the destructor closes.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace km {

// The Art-Net output's watch on whether packets really leave the machine.
struct SendWatch {
    bool isOpen = false;          // from a successful open until close
    std::int64_t sent = 0;        // packets sent, as the last progress check saw them
    std::int64_t changedAtMs = 0; // since open, when sent last changed
    std::int64_t lastWriteMs = 0; // since open, the last write
};

// Universes count from 1 here; frames are 512 bytes, slot n in byte n - 1.
class DmxOutput {
public:
    virtual ~DmxOutput() = default;
    // "null", "artnet" or "dmxusb".
    virtual QString name() const = 0;
    // universes: ascending, without repeats. On failure a sentence goes into *error (when
    // error is not null) and the output stays closed.
    virtual bool open(const std::vector<int> &universes, QString *error) = 0;
    // changed: the frame differs from the one written last for this universe.
    virtual void write(int universe, const QByteArray &frame, bool changed) = 0;
    virtual void close() = 0;
    // Null when the output keeps no send watch. Valid while the output lives.
    virtual const SendWatch *sendingFlag() const = 0;
};

} // namespace km
