#pragma once
// A monotonic clock in milliseconds and the timers that run on it, for the parts whose timing
// tests check at exact edges. The system's is QElapsedTimer and QTimer; a test gives one whose
// time moves only when it says, and timers that fire in time order as it moves.
//
// Threading: a timer calls back on the thread that made it; the system clock may be read from
// any thread.

#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace km {

class TimerClock {
public:
    class Timer {
    public:
        virtual ~Timer();
        // Starts, or starts again: the first timeout comes ms from now, then, unless the timer
        // is single-shot, one every ms until stop.
        virtual void start(int ms) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~TimerClock();
    virtual qint64 nowMs() const = 0;
    // A stopped timer; a single-shot one is inactive again when it has fired.
    virtual std::unique_ptr<Timer> makeTimer(std::function<void()> timeout, bool singleShot) = 0;
};

class SystemTimerClock : public TimerClock {
public:
    SystemTimerClock();

    qint64 nowMs() const override;
    std::unique_ptr<Timer> makeTimer(std::function<void()> timeout, bool singleShot) override;

private:
    QElapsedTimer m_elapsed;
};

} // namespace km
