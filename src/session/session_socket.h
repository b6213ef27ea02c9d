#pragma once
// SessionSocket: the one connection to the session server. It turns every
// server message into a call on the session service, the configuration or
// the transfer side, and closes and replaces itself when it fails or closes.
//
// Threads: OnMessage and OnStateChanged run on the session thread. Senders
// on other threads use SendFrame (the send lock) and never m_serviceLock.
// Locks: m_serviceLock guards m_service and every use of it; the session
// thread's m_threadLock may be taken inside it (replacing the socket).

#include "net/state_socket.h"

#include <mutex>

namespace qrv {

class SessionConnect;
class SessionSocketThread;

class SessionSocket : public StateSocket {
public:
    explicit SessionSocket(SessionSocketThread& thread);

    // Sets the service the socket reports to; none detaches it, after which
    // it reports to nobody and is no longer replaced when it closes.
    void SetService(SessionConnect* service);

protected:
    void OnMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength) override;
    void OnStateChanged() override;

private:
    void OnPeerWanted(const std::uint8_t* body, std::uint32_t bodyLength);

    SessionSocketThread& m_thread;
    std::recursive_mutex m_serviceLock;
    SessionConnect* m_service = nullptr;  // guarded by m_serviceLock
};

}  // namespace qrv
