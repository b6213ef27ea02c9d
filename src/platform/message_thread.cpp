#include "platform/message_thread.h"

namespace qrv {

MessageThread::MessageThread() = default;

MessageThread::~MessageThread()
{
    // A subclass should have ended the thread already; never leave it running
    // on a half-destroyed object.
    PostQuitMessage();
    Join();
}

bool MessageThread::Start()
{
    {
        std::lock_guard guard(m_postLock);
        if (m_started)
            return false;
        m_started = true;
        m_work.emplace(m_io.get_executor());
        m_accepting = true;  // messages posted before the loop runs wait in the queue
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void MessageThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool MessageThread::IsRunning() const
{
    std::lock_guard guard(m_postLock);
    return m_accepting;
}

bool MessageThread::PostThreadMessage(std::uint32_t number, std::intptr_t param)
{
    std::unique_ptr<MessagePayload> none;
    return PostThreadMessage(number, none, param);
}

bool MessageThread::PostQuitMessage()
{
    return Post([this] {
        m_work.reset();
        m_io.stop();
    });
}

void MessageThread::Dispatch(ThreadMessage& message)
{
    OnThreadMessage(message);
}

void MessageThread::Run()
{
    m_threadId.store(std::this_thread::get_id());
    const bool initialised = InitInstance();
    m_readyEvent.Set();
    if (initialised) {
        // A handler that throws never ends the thread: the loop goes on with
        // the next handler.
        for (;;) {
            try {
                m_io.run();
                break;
            } catch (...) {
            }
        }
    }
    {
        std::lock_guard guard(m_postLock);
        m_accepting = false;
    }
    ExitInstance();
}

}  // namespace qrv
