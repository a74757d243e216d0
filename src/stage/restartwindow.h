#pragma once
// When a failed web engine is started again: the failures of the last ten minutes and a delay
// that grows with each restart (250, 500, 1000, 2000, 5000, 5000 ms) until the engine says it
// is ready. The seventh failure within ten minutes leaves the engine off.
//
// A plain value used on one thread; the caller gives the time (a monotonic clock in ms).

#include <QtGlobal>

#include <deque>

namespace km {

class RestartWindow {
public:
    static constexpr qint64 windowMs = 600000;
    static constexpr int allowed = 6; // failures in the window that still get a restart

    // Counts a failure at now and answers how many fall in the window, this one included: a
    // time exactly windowMs old still counts.
    int noteFailure(qint64 now);
    // The delay for the next restart, moving on through the table.
    int takeDelay();
    // An engine that said it was ready starts the table again.
    void resetDelay() { m_backoffIndex = 0; }
    // A restart by hand: an empty window and the table from its start.
    void clear();
    int failuresInWindow() const { return int(m_times.size()); }

private:
    std::deque<qint64> m_times; // oldest first
    int m_backoffIndex = 0;
};

} // namespace km
