/*
 * Keeps one process-wide map from handle to poster under a single mutex. Register hands out
 * increasing handles, Unregister erases them, and Post calls the poster while still holding the
 * lock. Because Post holds the lock, no poster can still be running once Unregister has returned.
 */
#include "platform/window_handle.h"

#include <mutex>
#include <unordered_map>

namespace qrv {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<WindowHandle, WindowPoster> posters;
    // Handles start at 1 because 0 means no window.
    WindowHandle next = 1;
};

Registry& TheRegistry()
{
    // A function-local static is created on first use, and the language makes that creation
    // thread-safe.
    static Registry registry;
    return registry;
}

}  // namespace

WindowHandle WindowRegistry::Register(WindowPoster poster)
{
    auto& r = TheRegistry();
    std::lock_guard guard(r.lock);
    const WindowHandle handle = r.next++;
    r.posters.emplace(handle, std::move(poster));
    return handle;
}

void WindowRegistry::Unregister(WindowHandle window)
{
    auto& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.posters.erase(window);
}

bool WindowRegistry::Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // Handle 0 is rejected without taking the lock.
    if (window == 0)
        return false;
    auto& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.posters.find(window);
    if (it == r.posters.end())
        return false;
    it->second(WindowMessage{message, wParam, lParam});
    return true;
}

}  // namespace qrv
