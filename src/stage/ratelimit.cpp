/*
 * The bucket has no background refill: take() works out what has accrued since lastMs, while the
 * throttle keeps one time stamp per slot.
 */
#include "ratelimit.h"

#include <algorithm>

namespace km {

TokenBucket::TokenBucket(double rate, double burst) : rate(rate), burst(burst), tokens(burst) {}

void TokenBucket::reset(qint64 nowMs)
{
    tokens = burst;
    lastMs = nowMs;
}

bool TokenBucket::take(qint64 nowMs)
{
    if (lastMs == 0) {
        lastMs = nowMs;
    } else if (lastMs < nowMs) {
        const double elapsed = static_cast<double>(nowMs - lastMs);
        // At rate 5, 300 ms add 1.5 tokens; burst caps what a long pause saves.
        tokens = std::min(burst, tokens + elapsed * rate / 1000.0);
        lastMs = nowMs;
    }
    if (tokens < 1)
        return false;
    tokens -= 1;
    return true;
}

bool WarnThrottle::allow(unsigned slot, qint64 nowMs)
{
    if (slot >= SlotCount)
        return false;
    if (nowMs - slotMs[slot] <= 999)
        return false;
    slotMs[slot] = nowMs;
    return true;
}

} // namespace km
