#pragma once
// An animation clock that runs ahead of the wall clock, as Qt Quick's does on a display that
// hands frames back faster than it refreshes: each frame drawn counts as a whole refresh. QML
// that times itself by the animation clock runs fast under it; QML on the real clock does not.
// A test sets `frameClock.ahead` (2 runs twice as fast as the wall clock, 1 puts Qt's own back).

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace km::test {

class RacingAnimationDriver : public QAnimationDriver {
public:
    explicit RacingAnimationDriver(double ahead)
        : m_ahead(ahead)
    {
        m_wall.start();
        m_frames.setInterval(5);
        QObject::connect(&m_frames, &QTimer::timeout, this, [this] { advance(); });
    }
    qint64 elapsed() const override { return qint64(double(m_wall.elapsed()) * m_ahead); }

protected:
    void start() override
    {
        QAnimationDriver::start();
        m_frames.start();
    }
    void stop() override
    {
        m_frames.stop();
        QAnimationDriver::stop();
    }

private:
    double m_ahead;
    QElapsedTimer m_wall;
    QTimer m_frames;
};

class FrameClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(double ahead READ ahead WRITE setAhead)

public:
    ~FrameClock() override { setAhead(1); }
    double ahead() const { return m_driver ? m_ahead : 1; }
    void setAhead(double ahead)
    {
        if (m_driver) {
            m_driver->uninstall();
            delete m_driver;
            m_driver = nullptr;
        }
        m_ahead = ahead;
        if (ahead != 1) {
            m_driver = new RacingAnimationDriver(ahead);
            m_driver->install();
        }
    }

private:
    double m_ahead = 1;
    RacingAnimationDriver *m_driver = nullptr;
};

} // namespace km::test
