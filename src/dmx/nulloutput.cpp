/*
 * Counts the frames written for each universe and, as writes arrive, prints a hash of the current
 * one at most once a second, timed from construction.
 */
#include "nulloutput.h"

#include "platform/console.h"

namespace km {

NullOutput::NullOutput() { m_clock.start(); }

NullOutput::~NullOutput() = default;

QString NullOutput::name() const { return QStringLiteral("null"); }

bool NullOutput::open(const std::vector<int> &, QString *)
{
    outLine("null output: no gear driven, frame hashes below at 1 Hz");
    return true;
}

void NullOutput::write(int universe, const QByteArray &frame, bool)
{
    const std::uint64_t count = ++m_writes[universe];
    const std::int64_t now = elapsedMs();
    // The far-past default lets a universe's first write print at once, even at 0 ms.
    const std::int64_t lastPrint = m_lastPrintMs.value(universe, -1000000);
    if (now - lastPrint <= 999)
        return;
    m_lastPrintMs.insert(universe, now);
    outLine("universe %d frame hash %016llx (%llu writes)", universe,
            static_cast<unsigned long long>(frameHash(frame)), static_cast<unsigned long long>(count));
}

void NullOutput::close() {}

const SendWatch *NullOutput::sendingFlag() const { return nullptr; }

std::uint64_t NullOutput::frameHash(const QByteArray &frame)
{
    // The FNV-1a step from our own start value, so that the lines compare across runs.
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const char byte : frame) {
        // Widened as unsigned: a signed char 0xFF would extend its sign and flip the upper 56 bits
        // too.
        h ^= static_cast<unsigned char>(byte);
        h *= 0x100000001B3ull;
    }
    return h;
}

std::int64_t NullOutput::elapsedMs() const { return m_clock.elapsed(); }

} // namespace km
