#pragma once
// `SteadyTimer`, a timer for the screens that keeps to the clock. Qt Quick's own Timer advances
// with the animation clock, which counts one refresh per frame drawn: on a display that hands
// frames back faster than it refreshes (no vsync throttling, as on a virtual display or some
// drivers) it fires early until Qt notices, and an arrow held for a second steps a third more
// than the thumb expects. This one runs on the event loop's monotonic timers instead.
//
// Main thread (the QML engine's). Declared in QML where it is used; it owns nothing else.

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace km::ui {

class SteadyTimer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Milliseconds to the next firing. Changed while running, the count starts again from now.
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(bool repeat READ repeat WRITE setRepeat NOTIFY repeatChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit SteadyTimer(QObject *parent = nullptr);

    int interval() const { return m_timer.interval(); }
    void setInterval(int ms);
    bool repeat() const { return !m_timer.isSingleShot(); }
    void setRepeat(bool repeat);
    bool running() const { return m_timer.isActive(); }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // Starts the count again from now, running or not.
    Q_INVOKABLE void restart();

signals:
    void triggered();
    void intervalChanged();
    void repeatChanged();
    void runningChanged();

private:
    void fire();

    QTimer m_timer;
};

} // namespace km::ui
