#pragma once
// The time the Art-Net controller keeps: a monotonic clock in milliseconds and the repeating
// timers that drive its polls and resends. The controller takes the system's by default;
// tests give one whose time moves only when they say, and compare what is sent when.

#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace km {

class ArtNetClock {
public:
    class Timer {
    public:
        virtual ~Timer();
        // Starts, or starts again: the first timeout comes periodMs from now, then one every
        // periodMs until stop.
        virtual void start(int periodMs) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~ArtNetClock();
    virtual qint64 nowMs() const = 0;
    // A stopped timer that calls timeout on the thread that made it.
    virtual std::unique_ptr<Timer> makeTimer(std::function<void()> timeout) = 0;
};

// QElapsedTimer and QTimer: timeouts come through the event loop of the thread that made the
// timer, like any other timer of that thread.
class SystemArtNetClock : public ArtNetClock {
public:
    SystemArtNetClock();

    qint64 nowMs() const override;
    std::unique_ptr<Timer> makeTimer(std::function<void()> timeout) override;

private:
    QElapsedTimer m_elapsed;
};

} // namespace km
