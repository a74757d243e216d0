#pragma once
// Where a clip on the wall should be by the show's clock, and how far its picture has strayed.
// The wall puts a clip up with the position the show clock gave and the steady-clock moment that
// position held; the clip's source then works out where it should be at any later moment, so
// the time the file took to load, a seek's own cost and the small loss at each turn of a loop
// are made up instead of carried for the rest of the song.
//
// A plain value with no clock of its own: callers pass the steady-clock time in nanoseconds
// (steadyNowNs gives it). Thread-free.

#include <cstdint>

namespace km {

// Nanoseconds on the steady (monotonic) clock; the same clock on every thread.
std::int64_t steadyNowNs();

struct ClipClock {
    // A clip put up with no clock plays freely (the splash, the overlay): no expectations.
    bool keeps = false;
    double anchorMs = 0;        // where in the file the clip should be at anchorNs
    std::int64_t anchorNs = 0;
    bool paused = false;        // the show clock stands still: the clip holds at anchorMs
    bool loop = false;

    // Where the clip should be at nowNs, wrapped into the clip for a loop of known length (at
    // least 0); -1 for a clip that keeps no time. lengthMs 0 or less: not known yet.
    double expectedMs(std::int64_t nowNs, double lengthMs) const;
    // position - expected, positive when the picture is ahead; for a loop the shorter way
    // round. NaN when there is nothing to hold it to: no clock, or a clip that does not loop
    // past its end (it holds its last picture there).
    double driftMs(double positionMs, std::int64_t nowNs, double lengthMs) const;
};

// What a look at a clip on the show clock does about how far it has strayed.
struct ClipStep {
    enum class Kind {
        Leave, // nearly in step at the normal pace: left alone
        Pace,  // runs at pace from now on (1: the normal pace)
        Hold,  // holds its picture for holdMs, then runs at the normal pace
        Seek,  // seeks to where the clock is, at the normal pace
    };
    Kind kind = Kind::Leave;
    double pace = 1;
    double holdMs = 0;
};

// The step for a clip driftMs from its clock (ClipClock::driftMs; NaN: nothing to hold it to),
// running at pace, with the show clock standing still or running. Looks come about every 250 ms.
ClipStep clipStepFor(double driftMs, bool clockPaused, double pace);

} // namespace km
