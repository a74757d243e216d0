#include "clipclock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace km {

namespace {

// How far a clip may stray before it is put back, and how close it is brought: the loss at each
// turn of a loop and the machine's hiccups are made up before they add up to what an eye sees
// against the lights, and a clip in step is left alone.
constexpr double kDriftBoundMs = 20;
constexpr double kInStepMs = 8;
// A clip that strays less than this is brought back by a change of pace, made up over about
// kCatchUpMs, instead of a seek: a seek freezes the picture for as long as it takes, which on
// a busy machine is longer than the stray it mends.
constexpr double kNudgeLimitMs = 300;
constexpr double kCatchUpMs = 1000;
constexpr double kMaxPaceChange = 0.25;
// A clip behind its clock (a slow load under a busy machine) may run up to twice as fast, the
// pace falling as the gap closes: at a quarter faster a 250 ms gap would still show two seconds
// on. The gap shrinks by over a third between looks, so it lands without overshooting.
constexpr double kBehindCatchUpMs = 400;
constexpr double kMaxBehindPaceChange = 1.0;
// A clip this far ahead of its clock holds its picture for the stray and then runs on: a slower
// pace would take four times the stray to make it up, and a seek aims ahead by a cost it can
// only guess, while a hold lands exactly. Beyond the longest hold a seek freezes it for less.
constexpr double kHoldFromMs = 60;
constexpr double kMaxHoldMs = 1000;

} // namespace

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

ClipStep clipStepFor(double driftMs, bool clockPaused, double pace)
{
    // Back to the normal pace once in step.
    if (std::isnan(driftMs) || std::abs(driftMs) <= kInStepMs)
        return {ClipStep::Kind::Pace, 1, 0};
    const bool near = std::abs(driftMs) <= kDriftBoundMs;
    // A clip at its normal pace, or on a clock that stands still, that has strayed no further
    // than the bound is left alone.
    if (near && (pace == 1 || clockPaused))
        return {};
    if (!near && !clockPaused && driftMs > kHoldFromMs && driftMs <= kMaxHoldMs)
        return {ClipStep::Kind::Hold, 1, driftMs};
    // A clip on its way back goes on at a pace that fits what is left of the stray: the pace
    // chosen for a larger one would carry it past the clock before the next look.
    if (!clockPaused && driftMs < 0 && -driftMs < kNudgeLimitMs)
        return {ClipStep::Kind::Pace, 1 + std::min(-driftMs / kBehindCatchUpMs, kMaxBehindPaceChange), 0};
    if (!clockPaused && std::abs(driftMs) < kNudgeLimitMs)
        return {ClipStep::Kind::Pace, 1 + std::clamp(-driftMs / kCatchUpMs, -kMaxPaceChange, kMaxPaceChange), 0};
    return {ClipStep::Kind::Seek, 1, 0};
}

} // namespace km
