#pragma once
// The time the Art-Net controller keeps: a monotonic clock in milliseconds and the repeating
// timers that drive its polls and resends. The controller takes the system's by default;
// tests give one whose time moves only when they say, and compare what is sent when.

#include "platform/timerclock.h"

#include <functional>
#include <memory>

namespace km {

class ArtNetClock {
public:
    // Started, stopped and asked like any timer of the platform's clock.
    using Timer = TimerClock::Timer;

    virtual ~ArtNetClock();
    virtual qint64 nowMs() const = 0;
    // A stopped repeating timer that calls timeout on the thread that made it.
    virtual std::unique_ptr<Timer> makeTimer(std::function<void()> timeout) = 0;
};

// The platform's monotonic clock and QTimer: timeouts come through the event loop of the
// thread that made the timer, like any other timer of that thread.
class SystemArtNetClock : public ArtNetClock {
public:
    qint64 nowMs() const override { return m_clock.nowMs(); }
    std::unique_ptr<Timer> makeTimer(std::function<void()> timeout) override
    {
        return m_clock.makeTimer(std::move(timeout), false);
    }

private:
    SystemTimerClock m_clock;
};

} // namespace km
