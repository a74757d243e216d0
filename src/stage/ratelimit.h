#pragma once
// The stage app's flood guards. TokenBucket says whether one more command may pass now;
// WarnThrottle says whether one more warning line of a kind may be written now. Neither reads
// a clock nor owns a timer: the caller passes the time with every call, in ms on an
// epoch-like scale. Pass km::monotonicEpochMs() (platform/epochclock.h), not the wall clock:
// a clock set back stops a bucket refilling and keeps a throttle slot shut until it has
// caught up again.
//
// Plain values without locks: each instance belongs to the one thread that owns its holder.

#include <QtGlobal>

namespace km {

struct TokenBucket {
    double rate = 0;   // tokens added per second
    double burst = 0;  // the most tokens held
    double tokens = 0; // held now, fractions allowed
    qint64 lastMs = 0; // time of the last refill; 0 until the first take

    TokenBucket() = default;
    // Starts full.
    TokenBucket(double rate, double burst);

    // Full again, refilled as of nowMs.
    void reset(qint64 nowMs);
    // True when one token was taken and the caller may go ahead. A refusal costs nothing; a
    // time before the last refill adds nothing and leaves lastMs where it was.
    bool take(qint64 nowMs);
};

struct WarnThrottle {
    static constexpr unsigned SlotCount = 16;
    qint64 slotMs[SlotCount] = {}; // when each slot last let a warning through

    // True, and the slot remembers nowMs, when the slot's last warning is 1000 ms or more
    // before nowMs; a slot above 15 is always refused.
    bool allow(unsigned slot, qint64 nowMs);
};

} // namespace km
