#pragma once
// Event: a flag that threads wait for. A signal given before the wait is kept.
// Manual reset: stays signalled until Reset. Auto reset: one waiter takes it.
// Safe on any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qrv {

class Event {
public:
    enum class Reset { Manual, Auto };
    explicit Event(Reset mode, bool initiallySignalled = false)
        : m_autoReset(mode == Reset::Auto), m_signalled(initiallySignalled) {}

    void Set()
    {
        {
            std::lock_guard guard(m_lock);
            m_signalled = true;
        }
        if (m_autoReset)
            m_cv.notify_one();
        else
            m_cv.notify_all();
    }
    void ResetEvent()
    {
        std::lock_guard guard(m_lock);
        m_signalled = false;
    }
    void Wait()
    {
        std::unique_lock guard(m_lock);
        m_cv.wait(guard, [this] { return m_signalled; });
        Consume();
    }
    // True when the event was signalled within the time.
    template <class Rep, class Period>
    bool WaitFor(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock guard(m_lock);
        if (!m_cv.wait_for(guard, timeout, [this] { return m_signalled; }))
            return false;
        Consume();
        return true;
    }
    bool IsSet() const
    {
        std::lock_guard guard(m_lock);
        return m_signalled;
    }

private:
    void Consume()
    {
        if (m_autoReset)
            m_signalled = false;
    }
    const bool m_autoReset;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_signalled;
};

}  // namespace qrv
