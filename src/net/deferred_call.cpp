#include "net/deferred_call.h"

#include <mutex>
#include <system_error>
#include <vector>

namespace qrv {
namespace DefferedCall {
namespace {

// Guards the queues of all managers. A function-local static is ready
// before the first manager uses it.
std::mutex& QueueLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

CommandManager::CommandManager()
{
    try {
        m_worker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // Without a worker, queued commands never run; Schedule still queues.
    }
}

CommandManager::~CommandManager()
{
    m_running = false;
    m_wakeEvent.Set();
    if (m_worker.joinable()) m_worker.join();
    // Released outside the lock: a command's destructor may schedule elsewhere.
    std::map<Clock::time_point, std::shared_ptr<Command>> pending;
    {
        std::lock_guard guard(QueueLock());
        pending.swap(m_queue);
    }
}

void CommandManager::Schedule(std::int32_t milliseconds, std::shared_ptr<Command> command)
{
    if (!command) return;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(milliseconds);
    bool wake = false;
    {
        std::lock_guard guard(QueueLock());
        wake = m_queue.empty() || due < m_queue.begin()->first;
        m_queue.emplace(due, std::move(command));
    }
    if (wake) m_wakeEvent.Set();
}

void CommandManager::Work()
{
    while (m_running) {
        bool idle = false;
        Clock::time_point earliest;
        {
            std::lock_guard guard(QueueLock());
            idle = m_queue.empty();
            if (!idle) earliest = m_queue.begin()->first;
        }
        const Clock::time_point now = Clock::now();
        if (idle)
            m_wakeEvent.Wait();
        else if (earliest > now)
            m_wakeEvent.WaitFor(earliest - now);
        // The destructor's wake-up: leave what is queued unrun.
        if (!m_running) break;

        // Only commands due before `now`: one that fell due during the wait
        // runs on the next pass, which reads the clock anew and does not wait.
        std::vector<std::shared_ptr<Command>> due;
        {
            std::lock_guard guard(QueueLock());
            auto end = m_queue.lower_bound(now);
            for (auto it = m_queue.begin(); it != end; ++it) due.push_back(std::move(it->second));
            m_queue.erase(m_queue.begin(), end);
        }
        for (const auto& command : due) {
            try {
                command->Run();
            } catch (...) {
                // A failing command must not stop the worker or the commands after it.
            }
        }
    }
}

}  // namespace DefferedCall

void Timeout::Run()
{
    WindowRegistry::Post(m_window, kMessage, 0, 0);
}

}  // namespace qrv
