#pragma once
// WindowSubscribers: the windows that want to hear about one kind of change
// in a service. The service calls Notify after the change; every subscribed
// window gets its message posted and then asks the service on its own thread.
// Subscribe/Unsubscribe: UI thread. Notify: any thread. The set's lock is the
// innermost lock wherever it is taken.

#include "platform/window_handle.h"

#include <map>
#include <mutex>
#include <utility>

namespace qrv {

class WindowSubscribers {
public:
    struct Entry {
        WindowHandle window = 0;
        std::uint32_t message = 0;
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
    };

    // An entry whose window and message are already present leaves the set unchanged.
    void Subscribe(const Entry& entry);
    void Unsubscribe(WindowHandle window, std::uint32_t message);
    // Posts every entry's message, in (window, message) order; entries with
    // window 0 or message 0 are kept but never posted; failed posts are ignored.
    void Notify();

private:
    std::mutex m_lock;
    std::map<std::pair<WindowHandle, std::uint32_t>, Entry> m_entries;
};

}  // namespace qrv
