#pragma once
// SessionSocketThread: the thread that owns the connection to the session
// server. Its requests: 1025 connect the current socket, 1027 release
// replaced sockets, 36864 quit. It never connects on its own: a new socket
// waits in StateCreated until a request of the service asks for it.
//
// Threads: NewSocket runs on this thread; Owner and the posting functions
// on any thread. m_owner is set before Start and outlives the thread.

#include "net/socket_thread.h"
#include "session/server_address.h"

namespace qrv {

class SessionConnect;
class SessionSocket;

namespace SessionThreadMessages {
inline constexpr std::uint32_t kConnect = ThreadMessages::kUser + 1;  // 1025
}

class SessionSocketThread : public SocketThread {
public:
    SessionSocketThread(SessionConnect& owner, ServerAddress server);
    ~SessionSocketThread() override;

    SessionConnect& Owner() const { return m_owner; }

    // Makes a fresh, unconnected socket current; the old one is released at
    // the next purge. Queues the Greeting when the client has an identifier.
    // Session thread only; does nothing once quitting.
    void NewSocket();

protected:
    bool InitInstance() override;
    void OnThreadMessage(ThreadMessage& message) override;
    // Detaches the current socket from the service before closing it, so
    // that closing creates no replacement and notifies nobody.
    bool QuitStep() override;

private:
    SessionConnect& m_owner;
    const ServerAddress m_server;
};

}  // namespace qrv
