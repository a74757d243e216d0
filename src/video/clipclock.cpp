#include "clipclock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace km {

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ClipClock::expectedMs(std::int64_t nowNs, double lengthMs) const
{
    if (!keeps)
        return -1;
    double at = anchorMs;
    if (!paused)
        at += double(nowNs - anchorNs) / 1e6;
    if (!(at > 0))
        return 0;
    if (loop && lengthMs > 0)
        at = std::fmod(at, lengthMs);
    return at;
}

double ClipClock::driftMs(double positionMs, std::int64_t nowNs, double lengthMs) const
{
    if (!keeps || std::isnan(positionMs))
        return std::numeric_limits<double>::quiet_NaN();
    const double expected = expectedMs(nowNs, lengthMs);
    if (!loop && lengthMs > 0 && expected >= lengthMs)
        return std::numeric_limits<double>::quiet_NaN();
    double drift = positionMs - expected;
    if (loop && lengthMs > 0) {
        drift = std::fmod(drift, lengthMs);
        if (drift > lengthMs / 2)
            drift -= lengthMs;
        else if (drift < -lengthMs / 2)
            drift += lengthMs;
    }
    return drift;
}

} // namespace km
