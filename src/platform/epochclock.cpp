/*
 * Adds monotonic elapsed time to a single wall clock reading: a start of 5000 reads 5250 after 250
 * ms.
 */
#include "epochclock.h"

#include <QDateTime>

namespace km {

EpochClock::EpochClock(const std::function<qint64()> &wallMs)
    : m_startMs(wallMs ? wallMs() : QDateTime::currentMSecsSinceEpoch())
{
    m_elapsed.start();
}

qint64 EpochClock::nowMs() const { return m_startMs + m_elapsed.elapsed(); }

qint64 monotonicEpochMs()
{
    static const EpochClock clock;
    return clock.nowMs();
}

} // namespace km
