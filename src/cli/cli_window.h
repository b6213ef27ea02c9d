#pragma once
// CliWindow: the command-line client's one "window". Services post their
// window messages to its handle (registration answers, time limits, the
// notification sets); the command's main loop takes them one by one, in the
// order they were posted, as a window's message loop would. A message equal
// to one still waiting is not queued again.
//
// Threads: any thread posts (through WindowRegistry); one thread, the
// command's, calls Next. m_lock guards m_queue.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/window_handle.h"

namespace qrv {

class CliWindow {
public:
    CliWindow();
    ~CliWindow();
    CliWindow(const CliWindow&) = delete;
    CliWindow& operator=(const CliWindow&) = delete;

    WindowHandle Handle() const { return m_handle; }

    // The oldest message, waiting at most `timeout`; none when nothing came.
    std::optional<WindowMessage> Next(std::chrono::milliseconds timeout);

private:
    void Queue(const WindowMessage& message);

    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<WindowMessage> m_queue;  // guarded by m_lock
    WindowHandle m_handle = 0;          // last: registered once the queue exists
};

}  // namespace qrv
