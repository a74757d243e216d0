/*
 * Implements the clock interface with Qt's own timers. SystemTimerClock counts from its
 * construction, and makeTimer wraps a QTimer that stays stopped until start is called.
 */
#include "platform/timerclock.h"

#include <QTimer>

namespace km {

namespace {

class SystemTimer : public TimerClock::Timer {
public:
    SystemTimer(std::function<void()> timeout, bool singleShot)
    {
        m_timer.setSingleShot(singleShot);
        // The timer is its own context object, so the callback runs on the timer's thread and the
        // connection ends with it.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(timeout));
    }
    void start(int ms) override { m_timer.start(ms); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

TimerClock::Timer::~Timer() = default;

TimerClock::~TimerClock() = default;

SystemTimerClock::SystemTimerClock()
{
    m_elapsed.start();
}

qint64 SystemTimerClock::nowMs() const
{
    return m_elapsed.elapsed();
}

std::unique_ptr<TimerClock::Timer> SystemTimerClock::makeTimer(std::function<void()> timeout, bool singleShot)
{
    return std::make_unique<SystemTimer>(std::move(timeout), singleShot);
}

} // namespace km
