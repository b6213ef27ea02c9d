/*
 * Keeps entries in a map keyed by (window, message) under one mutex, and Notify posts each usable
 * entry while it holds that lock.
 */
#include "net/window_subscribers.h"

namespace qrv {

void WindowSubscribers::Subscribe(const Entry& entry)
{
    std::lock_guard guard(m_lock);
    // emplace does nothing when the key exists, so the first entry's wParam and lParam are kept.
    m_entries.emplace(std::make_pair(entry.window, entry.message), entry);
}

void WindowSubscribers::Unsubscribe(WindowHandle window, std::uint32_t message)
{
    std::lock_guard guard(m_lock);
    m_entries.erase(std::make_pair(window, message));
}

void WindowSubscribers::Notify()
{
    std::lock_guard guard(m_lock);
    for (const auto& [key, entry] : m_entries) {
        if (entry.window != 0 && entry.message != 0)
            WindowRegistry::Post(entry.window, entry.message, entry.wParam, entry.lParam);
    }
}

}  // namespace qrv
