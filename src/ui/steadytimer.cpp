#include "steadytimer.h"

namespace km::ui {

SteadyTimer::SteadyTimer(QObject *parent)
    : QObject(parent)
{
    // A coarse timer may come 5 % early or late; a held arrow's 90 ms beat is felt.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SteadyTimer::fire);
}

void SteadyTimer::setInterval(int ms)
{
    ms = qMax(0, ms);
    if (ms == m_timer.interval())
        return;
    m_timer.setInterval(ms); // restarts a running timer from now
    emit intervalChanged();
}

void SteadyTimer::setRepeat(bool repeat)
{
    if (repeat == this->repeat())
        return;
    m_timer.setSingleShot(!repeat);
    emit repeatChanged();
}

void SteadyTimer::start()
{
    if (m_timer.isActive())
        return;
    m_timer.start();
    emit runningChanged();
}

void SteadyTimer::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    emit runningChanged();
}

void SteadyTimer::restart()
{
    const bool was = m_timer.isActive();
    m_timer.start();
    if (!was)
        emit runningChanged();
}

void SteadyTimer::fire()
{
    // A single shot has stopped by now; say so before the handlers run, as they may start it.
    if (!m_timer.isActive())
        emit runningChanged();
    emit triggered();
}

} // namespace km::ui
