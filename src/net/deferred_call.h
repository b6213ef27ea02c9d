#pragma once
// Deferred calls: a CommandManager runs Commands on a worker thread of its
// own once their delay has passed. Timeout is the one command the program
// defines: it posts 1026 to a window that waits for an answer.
//
// Threads: Schedule may be called from any thread, also from inside a
// command. Commands run on the manager's worker, never on the caller's
// thread. The constructor and destructor run on the holder's thread; a
// manager must not be destroyed by one of its own commands.
// Locks: one process-wide mutex guards every manager's m_queue; it is never
// held while a command runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "platform/event.h"
#include "platform/window_handle.h"

namespace qrv {
namespace DefferedCall {

class Command {
public:
    virtual ~Command() = default;
    virtual void Run() = 0;
};

class CommandManager {
public:
    CommandManager();
    // Drops the commands still pending without running them and returns once
    // the worker has ended.
    ~CommandManager();
    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // Runs command once `milliseconds` have passed. A command whose due time
    // equals that of a pending one is dropped: one command per due time.
    void Schedule(std::int32_t milliseconds, std::shared_ptr<Command> command);

private:
    using Clock = std::chrono::steady_clock;
    void Work();

    std::map<Clock::time_point, std::shared_ptr<Command>> m_queue;  // process-wide lock
    Event m_wakeEvent{Event::Reset::Auto};
    std::atomic<bool> m_running{true};
    std::thread m_worker;  // empty when the thread could not be started
};

}  // namespace DefferedCall

// Posts kMessage (wParam 0, lParam 0) to its window; a window that is gone gets nothing.
class Timeout : public DefferedCall::Command {
public:
    static constexpr std::uint32_t kMessage = 1026;

    explicit Timeout(WindowHandle window) : m_window(window) {}
    void Run() override;

private:
    const WindowHandle m_window;
};

}  // namespace qrv
