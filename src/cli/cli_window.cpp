#include "cli/cli_window.h"

namespace qrv {

CliWindow::CliWindow()
{
    m_handle = WindowRegistry::Register([this](const WindowMessage& message) { Queue(message); });
}

CliWindow::~CliWindow()
{
    // After this no poster runs, so the queue may go.
    WindowRegistry::Unregister(m_handle);
}

void CliWindow::Queue(const WindowMessage& message)
{
    {
        std::lock_guard guard(m_lock);
        // Every message the commands handle means "look again": one that is
        // still waiting says it already. Progress comes per block and the list
        // changes per file, so this saves a wake-up for nearly every one.
        for (const WindowMessage& waiting : m_queue) {
            if (waiting.message == message.message && waiting.wParam == message.wParam &&
                waiting.lParam == message.lParam)
                return;
        }
        m_queue.push_back(message);
    }
    m_posted.notify_one();
}

std::optional<WindowMessage> CliWindow::Next(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    if (!m_posted.wait_for(guard, timeout, [this] { return !m_queue.empty(); })) return std::nullopt;
    WindowMessage message = m_queue.front();
    m_queue.pop_front();
    return message;
}

}  // namespace qrv
