#pragma once
// A gate for threads under test: while it is shut, a thread that passes it waits; opening it
// lets them all on. It opens when it goes out of scope and waits until every thread is
// through, so a test that stops early never leaves a thread waiting (and a join hanging).
// Declare it after whatever owns the threads, so that it goes first.

#include <condition_variable>
#include <mutex>

namespace km::test {

class StallGate {
public:
    StallGate() = default;
    StallGate(const StallGate &) = delete;
    StallGate &operator=(const StallGate &) = delete;
    ~StallGate()
    {
        open();
        std::unique_lock lock(m_mutex);
        m_left.wait(lock, [this] { return m_inside == 0; });
    }

    void shut()
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_shut = false;
        }
        m_opened.notify_all();
    }
    // Waits while the gate is shut.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        if (m_shut)
            ++m_held;
        ++m_inside;
        m_opened.wait(lock, [this] { return !m_shut; });
        if (--m_inside == 0)
            m_left.notify_all();
    }
    // Threads that have had to wait so far.
    int held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    std::condition_variable m_left;
    bool m_shut = false;
    int m_held = 0;
    int m_inside = 0; // threads in pass()
};

} // namespace km::test
