#include "artnetclock.h"

#include <QTimer>

namespace km {

namespace {

class SystemTimer : public ArtNetClock::Timer {
public:
    explicit SystemTimer(std::function<void()> timeout)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(timeout));
    }
    void start(int periodMs) override { m_timer.start(periodMs); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

ArtNetClock::Timer::~Timer() = default;

ArtNetClock::~ArtNetClock() = default;

SystemArtNetClock::SystemArtNetClock()
{
    m_elapsed.start();
}

qint64 SystemArtNetClock::nowMs() const
{
    return m_elapsed.elapsed();
}

std::unique_ptr<ArtNetClock::Timer> SystemArtNetClock::makeTimer(std::function<void()> timeout)
{
    return std::make_unique<SystemTimer>(std::move(timeout));
}

} // namespace km
