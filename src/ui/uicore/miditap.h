#pragma once
// The screens' watch on the MIDI cable: a backend that wraps the platform's, counts the bytes
// that arrive and stamps when they last did, for the MIDI tile of the Running screen.
//
// Threads: name, lineNames, open, close, isOpen and noLinesMessage on the main thread. The
// wrapped callback runs on the backend's own thread; the two counters are atomics read
// without ordering, so bytesHeard and msSinceHeard need not agree with each other.
//
// The tap owns its inner backend and closes it before deleting it; the MIDI input owns the tap.

#include "platform/midibackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace km::ui {

class MidiTap : public km::MidiBackend {
public:
    // inner may be null: then nothing opens. wallMs: the wall clock in ms since the epoch,
    // safe on any thread; empty means the system's.
    explicit MidiTap(std::unique_ptr<km::MidiBackend> inner, std::function<std::int64_t()> wallMs = {});
    ~MidiTap() override;

    QString name() const override;
    QStringList lineNames() const override;
    bool open(int line, ByteCallback onBytes, QString *error) override;
    void close() override;
    bool isOpen() const override;
    QString noLinesMessage() const override;

    std::int64_t bytesHeard() const;
    // -1 when nothing was ever heard; never negative otherwise, even with the clock set back.
    std::int64_t msSinceHeard() const;

private:
    std::int64_t nowMs() const;

    std::unique_ptr<km::MidiBackend> m_inner;
    std::atomic<std::int64_t> m_bytesHeard {0};
    std::atomic<std::int64_t> m_lastHeardMs {-1};
    std::function<std::int64_t()> m_wallMs;
};

} // namespace km::ui
