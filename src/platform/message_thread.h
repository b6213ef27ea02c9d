#pragma once
// MessageThread: a worker thread with its own message queue, an Asio
// io_context run by that thread. Other threads post numbered thread messages
// (optionally carrying an owned payload) or plain closures to it; socket
// readiness notifications of the sockets it owns arrive on the same queue.
//
// Threads: Start, Post, PostThreadMessage, ReadyEvent, IsCurrentThread, Join
// are safe on any thread. InitInstance, OnThreadMessage, ExitInstance and
// every posted closure run on the thread itself. Posting is guarded by
// m_postLock (m_accepting): once the loop has ended, every post fails.
//
// Lifetime: a subclass must end the thread (post its quit request, then Join)
// in its own destructor, before its members go; ~MessageThread only joins.
// Sockets created on an io_context must not outlive this object.

#include "platform/event.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace qrv {

// Base of every heap object that travels with a thread message. The handler
// owns it; when the post fails it stays with the poster.
struct MessagePayload {
    virtual ~MessagePayload() = default;
};

struct ThreadMessage {
    std::uint32_t number = 0;
    std::intptr_t param = 0;                  // the small number some messages carry (lParam)
    std::unique_ptr<MessagePayload> payload;  // none for most messages
};

class MessageThread {
public:
    MessageThread();
    virtual ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Starts the thread once; false when it was started before.
    bool Start();
    // Signalled once InitInstance has returned (whatever it returned).
    Event& ReadyEvent() { return m_readyEvent; }
    // Waits until the thread has ended (after its loop quit). Not on the thread itself.
    void Join();
    // True while the loop accepts posts (from Start until the loop ends).
    bool IsRunning() const;
    bool IsCurrentThread() const { return m_threadId.load() == std::this_thread::get_id(); }

    // Posts a thread message; false when the thread no longer runs.
    bool PostThreadMessage(std::uint32_t number, std::intptr_t param = 0);
    // Same with a payload: moved into the message on success, left with the
    // caller when the post fails.
    template <class T>
    bool PostThreadMessage(std::uint32_t number, std::unique_ptr<T>& payload, std::intptr_t param = 0)
    {
        static_assert(std::is_base_of_v<MessagePayload, T>);
        std::lock_guard guard(m_postLock);
        if (!m_accepting)
            return false;
        ThreadMessage message{number, param, std::unique_ptr<MessagePayload>(payload.release())};
        boost::asio::post(m_io, [this, m = std::move(message)]() mutable { Dispatch(m); });
        return true;
    }
    // Posts any closure (move-only is fine); false when the thread no longer
    // runs, and the closure is then destroyed on the caller's thread.
    template <class Handler>
    bool Post(Handler&& handler)
    {
        std::lock_guard guard(m_postLock);
        if (!m_accepting)
            return false;
        boost::asio::post(m_io, std::forward<Handler>(handler));
        return true;
    }
    // Ends the loop after the messages already queued (the thread's
    // PostQuitMessage). Safe on any thread.
    bool PostQuitMessage();

    // The queue's io_context, for the sockets and timers this thread owns.
    boost::asio::io_context& Context() { return m_io; }

protected:
    // On the thread, before the loop. False ends the thread at once.
    virtual bool InitInstance() { return true; }
    // On the thread, for every posted thread message, in posting order.
    virtual void OnThreadMessage(ThreadMessage& message) {}
    // On the thread, after the loop has ended and posts fail.
    virtual void ExitInstance() {}

private:
    void Run();
    void Dispatch(ThreadMessage& message);

    boost::asio::io_context m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    Event m_readyEvent{Event::Reset::Manual};
    mutable std::mutex m_postLock;
    bool m_started = false;    // guarded by m_postLock
    bool m_accepting = false;  // guarded by m_postLock
    std::atomic<std::thread::id> m_threadId{};
    std::thread m_thread;
};

}  // namespace qrv
