#pragma once
// SocketThread: the base of the threads that own connections (the session
// thread, the transfer thread). It keeps the current socket and the sockets
// it replaced, releases replaced sockets only when its queue reaches the
// purge message (so no socket is destroyed inside one of its own handlers),
// and quits through a handshake that first closes its socket.
//
// Threads and locks:
//  - m_threadLock (recursive) guards m_socket and m_retiredSockets. The
//    thread takes it in the thread messages and in InstallSocket; other
//    threads take it only to copy m_socket (CurrentSocket) and take no other
//    lock while holding it. A socket's own lock may be held when the thread
//    takes m_threadLock (a state handler replacing its socket), never the
//    other way round from another thread.
//  - InstallSocket, ConnectCurrentSocket, QuitStep, OnThreadMessage run on
//    the thread; CurrentSocket, RequestQuit, QuitAndJoin on any thread.
//
// A subclass ends the thread (QuitAndJoin) in its own destructor.

#include "net/state_socket.h"
#include "platform/message_thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qrv {

// Numbers of the thread messages that the socket threads share.
namespace ThreadMessages {
inline constexpr std::uint32_t kUser = 1024;                     // first number for the threads' own requests
inline constexpr std::uint32_t kPurgeRetiredSockets = kUser + 3;  // 1027: release replaced sockets
inline constexpr std::uint32_t kQuit = 0x9000;                    // 36864: the quit handshake
}  // namespace ThreadMessages

class SocketThread : public MessageThread {
public:
    ~SocketThread() override;

    // Copy of the current socket (may be empty). Any thread.
    std::shared_ptr<StateSocket> CurrentSocket() const;
    template <class T>
    std::shared_ptr<T> CurrentSocketAs() const
    {
        return std::dynamic_pointer_cast<T>(CurrentSocket());
    }

    // Posts the quit request (36864). False when the thread does not run.
    bool RequestQuit() { return PostThreadMessage(ThreadMessages::kQuit); }
    // Posts the quit request and waits, with no time limit, until the thread
    // has ended. Any thread but this one; does nothing after the first time.
    void QuitAndJoin();
    // True once the quit request has been seen: subclasses create no more
    // sockets then. Any thread.
    bool Quitting() const { return m_quitting.load(); }

protected:
    // Under m_threadLock: the current socket (if any) joins m_retiredSockets,
    // a purge message is posted, and `socket` becomes current.
    void InstallSocket(std::shared_ptr<StateSocket> socket);
    // If the current socket is in StateCreated, connects it to host:port;
    // otherwise nothing. The name lookup runs with no lock held.
    void ConnectCurrentSocket(const std::string& host, std::uint16_t port);

    // One step of the quit handshake, under m_threadLock: true when the
    // thread may quit now. The default closes a socket in any state but
    // StateNone and StateClosed, a connection attempt in progress included,
    // and quits on the next step, after the messages already queued.
    virtual bool QuitStep();

    // Handles kPurgeRetiredSockets and kQuit. Subclasses handle their own
    // numbers and pass the rest here.
    void OnThreadMessage(ThreadMessage& message) override;

    mutable std::recursive_mutex m_threadLock;
    std::shared_ptr<StateSocket> m_socket;                      // guarded by m_threadLock
    std::vector<std::shared_ptr<StateSocket>> m_retiredSockets;  // guarded by m_threadLock

private:
    std::atomic<bool> m_quitting{false};
};

}  // namespace qrv
