/*
 * Passes each call on to the wrapped MIDI backend and puts its own callback between that backend
 * and the receiver. The callback adds up the bytes and stamps the time before passing them on;
 * bytesHeard and msSinceHeard read those two values from another thread. Neither open nor close
 * resets them, so they run on across a reopened line.
 */
#include "miditap.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <utility>

namespace km::ui {

namespace {
QString noMidiInput() { return QStringLiteral("this build has no MIDI input"); }
} // namespace

MidiTap::MidiTap(std::unique_ptr<km::MidiBackend> inner, std::function<std::int64_t()> wallMs)
    : m_inner(std::move(inner)), m_wallMs(std::move(wallMs))
{
}

// Members are destroyed in reverse order, so the clock and the counters go before m_inner; without
// the close, a late callback could still use them.
MidiTap::~MidiTap()
{
    // The backend's thread stops before the callback's captures go away.
    if (m_inner)
        m_inner->close();
}

QString MidiTap::name() const { return m_inner ? m_inner->name() : QStringLiteral("none"); }

QStringList MidiTap::lineNames() const { return m_inner ? m_inner->lineNames() : QStringList(); }

bool MidiTap::open(int line, ByteCallback onBytes, QString *error)
{
    if (!m_inner) {
        if (error)
            *error = noMidiInput();
        return false;
    }
    // Captures this, so the tap must outlive the open line. Bytes are counted even when onBytes is
    // empty.
    auto wrapped = [this, onBytes = std::move(onBytes)](const QByteArray &bytes) {
        m_bytesHeard.fetch_add(bytes.size(), std::memory_order_relaxed);
        m_lastHeardMs.store(nowMs(), std::memory_order_relaxed);
        if (onBytes)
            onBytes(bytes);
    };
    return m_inner->open(line, std::move(wrapped), error);
}

void MidiTap::close()
{
    if (m_inner)
        m_inner->close();
}

bool MidiTap::isOpen() const { return m_inner && m_inner->isOpen(); }

QString MidiTap::noLinesMessage() const { return m_inner ? m_inner->noLinesMessage() : noMidiInput(); }

std::int64_t MidiTap::bytesHeard() const { return m_bytesHeard.load(std::memory_order_relaxed); }

std::int64_t MidiTap::msSinceHeard() const
{
    const std::int64_t last = m_lastHeardMs.load(std::memory_order_relaxed);
    if (last < 0)
        return -1;
    const std::int64_t since = nowMs() - last;
    // With the last bytes at 5000, a clock reading 6500 gives 1500; one set back to 4200 gives
    // -800, returned as 0 so that it is not taken for the -1 of "never heard".
    return since < 0 ? 0 : since;
}

std::int64_t MidiTap::nowMs() const { return m_wallMs ? m_wallMs() : QDateTime::currentMSecsSinceEpoch(); }

} // namespace km::ui
