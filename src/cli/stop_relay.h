#pragma once
// StopRelay: carries an interruption (SIGINT or SIGTERM, or a test that
// stops a command) to the window of the command that is running, as one
// posted message. An interruption that comes before the command has a window
// is kept and posted as soon as it has one.
//
// Threads: SetWindow on the command's thread; Trigger on any thread (the
// signal watcher's). m_lock guards m_window; m_signal is atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/window_handle.h"

namespace qrv {

class StopRelay {
public:
    static constexpr std::uint32_t kMessage = 1040;  // wParam: the signal number

    // 0 detaches.
    void SetWindow(WindowHandle window);
    void Trigger(int signal);
    bool Triggered() const { return m_signal.load() != 0; }
    int Signal() const { return m_signal.load(); }

private:
    std::mutex m_lock;
    WindowHandle m_window = 0;  // guarded by m_lock
    std::atomic<int> m_signal{0};
};

// Turns SIGINT and SIGTERM into StopRelay::Trigger for as long as it lives.
// The first signal asks the command to end in order (stores saved, threads
// stopped); a second one ends the process at once with status 130, for a
// user who does not want to wait.
// Threads: created and destroyed on the main thread; the signals are
// handled on a thread of its own.
class SignalWatcher {
public:
    explicit SignalWatcher(StopRelay& relay);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qrv
