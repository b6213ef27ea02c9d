#pragma once
// StateSocket: a MessageSocket that records where its connection stands and
// tells the concrete socket (OnStateChanged) after every change.
//
// Threads: Create, Connect, Close, ChangeState and the notifications run on
// the owning thread; OnStateChanged runs on the thread that changed the
// state (the owning thread in every path here). GetState is safe on any
// thread: m_state is written with an atomic exchange and read without a lock.

#include "net/message_socket.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qrv {

enum SocketState : std::int32_t {
    StateNone = 0,        // constructed
    StateCreated = 1,     // descriptor created, no attempt yet
    StateConnecting = 2,  // Connect started an attempt
    StateConnected = 3,   // attempt succeeded, or accepted
    StateFailed = 4,      // attempt failed, or the peer closed the connection
    StateClosed = 5,      // Close was called here
};

class StateSocket : public MessageSocket {
public:
    explicit StateSocket(MessageThread& owner);

    SocketState GetState() const { return SocketState(m_state.load()); }

    // Creates the descriptor: StateCreated on success; a failure leaves
    // StateNone (a later Connect then fails).
    bool Create();
    // StateConnecting, then connects to host:port over IPv4. A dotted address
    // is used as it is; a name is looked up on the calling (owning) thread,
    // and a name that cannot be resolved fails at once. Returns true when
    // connected at once (StateConnected, no OnConnect); false when the attempt
    // goes on (StateConnecting, OnConnect follows) or failed (StateFailed).
    // Callers must not hold a lock of the thread while calling it.
    bool Connect(const std::string& host, std::uint16_t port);
    // Closes the descriptor, then StateClosed. Idempotent: a second call does
    // not change the state again.
    void Close() override;

    // Stores the state and calls OnStateChanged (e.g. StateConnected for an
    // accepted connection). Owning thread.
    void ChangeState(SocketState state);

protected:
    // After every change of the state, with the new value already stored.
    virtual void OnStateChanged() = 0;

    void OnConnect(int error) override;
    void OnClose(int error) override;

private:
    std::atomic<std::int32_t> m_state{StateNone};
};

}  // namespace qrv
