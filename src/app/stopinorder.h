#pragma once
// The player's stop in order as a list of steps, each run once, in order, however the run
// ends: from the end of the event loop, or from an end that breaks in (the display going away
// while the stop is under way), which goes on from the step after the one it broke into.
//
// Threading: main thread only.

#include <functional>
#include <vector>

namespace km {

class StopInOrder {
public:
    void add(std::function<void()> step) { m_steps.push_back(std::move(step)); }

    bool begun() const { return m_next > 0; }

    // The next step, if one is left. It counts as run from the moment it starts.
    void runNext()
    {
        if (m_next < m_steps.size())
            m_steps[m_next++]();
    }

    void runRest()
    {
        while (m_next < m_steps.size())
            runNext();
    }

private:
    std::vector<std::function<void()>> m_steps;
    std::size_t m_next = 0;
};

} // namespace km
