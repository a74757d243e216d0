#pragma once
// A clock that reads like milliseconds since the epoch but never goes back. The wall clock is
// read once, when the clock is made; after that only a monotonic timer advances it. Rate
// limits and warning throttles age on it: fed the wall clock instead, setting the system
// clock back an hour would keep every bucket empty and every throttle shut for that hour.
// Its readings drift from the wall clock when the system clock is changed, so it is for
// measuring intervals, not for showing the time of day.

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>

namespace km {

class EpochClock {
public:
    // wallMs gives the wall clock in ms since the epoch; empty means the system's. It is
    // read once, here.
    explicit EpochClock(const std::function<qint64()> &wallMs = {});

    // The wall clock at construction plus the monotonic time since. Safe on any thread.
    qint64 nowMs() const;

private:
    qint64 m_startMs = 0;
    QElapsedTimer m_elapsed;
};

// The process's one epoch clock, made on first use; safe on any thread.
qint64 monotonicEpochMs();

} // namespace km
