#pragma once
// Window handles and posted window messages. A window (a Qt dialog, a test,
// the command-line client) registers a poster and receives an opaque handle;
// services post numbered messages to the handle without knowing the window.
// A post to a handle that is gone fails quietly, as a post to a destroyed
// window does. All functions are safe on any thread.

#include <cstdint>
#include <functional>

namespace qrv {

using WindowHandle = std::uintptr_t;  // 0 means "no window"

struct WindowMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Called on the posting thread; must only queue the message for the window's
// own thread (it runs under the registry's lock, so it must not block or post).
using WindowPoster = std::function<void(const WindowMessage&)>;

class WindowRegistry {
public:
    static WindowHandle Register(WindowPoster poster);
    // After Unregister returns, the poster is never called again.
    static void Unregister(WindowHandle window);
    static bool Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
};

// Registers on construction and unregisters on destruction.
class ScopedWindow {
public:
    explicit ScopedWindow(WindowPoster poster) : m_handle(WindowRegistry::Register(std::move(poster))) {}
    ~ScopedWindow() { WindowRegistry::Unregister(m_handle); }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    WindowHandle Handle() const { return m_handle; }

private:
    WindowHandle m_handle;
};

}  // namespace qrv
