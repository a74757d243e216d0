#pragma once
// A clock whose time moves only when the test says, with timers that fire in time order as it
// moves (equal times in the order they were started), for checks at exact edges.

#include "platform/timerclock.h"

#include <QList>

#include <functional>
#include <memory>

namespace km::test {

class ManualClock : public km::TimerClock {
public:
    explicit ManualClock(qint64 startMs = 1000) : m_now(startMs) {}

    qint64 nowMs() const override { return m_now; }

    std::unique_ptr<Timer> makeTimer(std::function<void()> timeout, bool singleShot) override
    {
        auto timer = std::make_unique<ManualTimer>(this, std::move(timeout), singleShot);
        m_timers.append(timer.get());
        return timer;
    }

    // Moves the time on by ms, firing every timer that falls due on the way, each at its own time.
    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        for (;;) {
            ManualTimer *due = nullptr;
            for (ManualTimer *timer : std::as_const(m_timers)) {
                if (timer->active && timer->dueMs <= end
                    && (!due || timer->dueMs < due->dueMs || (timer->dueMs == due->dueMs && timer->order < due->order)))
                    due = timer;
            }
            if (!due)
                break;
            m_now = due->dueMs;
            if (due->singleShot)
                due->active = false;
            else
                due->dueMs += due->periodMs;
            due->timeout();
        }
        m_now = end;
    }

private:
    struct ManualTimer : Timer {
        ManualTimer(ManualClock *clock, std::function<void()> callback, bool once)
            : owner(clock), timeout(std::move(callback)), singleShot(once) {}
        ~ManualTimer() override { owner->m_timers.removeAll(this); }
        void start(int ms) override
        {
            periodMs = qMax(1, ms);
            dueMs = owner->m_now + ms;
            order = ++owner->m_starts;
            active = true;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        ManualClock *owner;
        std::function<void()> timeout;
        bool singleShot;
        bool active = false;
        qint64 dueMs = 0;
        int periodMs = 1;
        quint64 order = 0;
    };

    qint64 m_now;
    quint64 m_starts = 0;
    QList<ManualTimer *> m_timers;
};

} // namespace km::test
