#pragma once
// The system timer's resolution, as the USB-DMX drivers ask for it while they pace frames.
// Linux schedules sleeps at high resolution already, so there is nothing to set: the
// capabilities are fixed and every request within them succeeds. The range still matters,
// because a period outside it is refused the same way on every system.

namespace km {

struct TimerCapabilities {
    unsigned minimumMs = 1;
    unsigned maximumMs = 1000000;
};

// False, with errorCode set, when the system cannot say; never on Linux.
bool timerCapabilities(TimerCapabilities *capabilities, int *errorCode);
// Raises the resolution to periodMs until endTimerPeriod with the same value.
bool beginTimerPeriod(unsigned periodMs, int *errorCode);
bool endTimerPeriod(unsigned periodMs, int *errorCode);

} // namespace km
