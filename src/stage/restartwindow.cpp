#include "restartwindow.h"

namespace km {

namespace {

constexpr int kBackoffMs[] = {250, 500, 1000, 2000, 5000, 5000};

} // namespace

int RestartWindow::noteFailure(qint64 now)
{
    while (!m_times.empty() && now - m_times.front() > windowMs)
        m_times.pop_front();
    m_times.push_back(now);
    // Only the count matters beyond the limit; the queue never grows past it by more than one.
    while (int(m_times.size()) > allowed + 1)
        m_times.pop_front();
    return int(m_times.size());
}

int RestartWindow::takeDelay()
{
    const int last = int(std::size(kBackoffMs)) - 1;
    const int delay = m_backoffIndex < 0 ? kBackoffMs[0] : m_backoffIndex > last ? kBackoffMs[last] : kBackoffMs[m_backoffIndex];
    if (m_backoffIndex <= last)
        ++m_backoffIndex;
    return delay;
}

void RestartWindow::clear()
{
    m_times.clear();
    m_backoffIndex = 0;
}

} // namespace km
