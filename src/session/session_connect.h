#pragma once
// SessionConnect: the session service, through which the rest of the program
// talks to the server. It owns the session thread and the configuration,
// sends requests from the caller's thread onto the current session socket,
// and answers windows with posted messages.
//
// Threads: construction and destruction on the UI (owning) thread; the
// constructor waits until the session thread is ready, the destructor until
// it has ended. RegisterShare, TakeRegisteredShareId and subscriptions run on
// the UI thread, RequestShare on the transfer thread, OnShareRegistered and
// the state notifications on the session thread; all may run at once.
// Locks: m_shareIdLock guards m_shareIdText; m_replyLock guards the reply
// window; m_handlerLock guards m_peerHandler; m_stateSubscribers has its own.

#include "net/window_subscribers.h"
#include "platform/event.h"
#include "session/id/share_id.h"
#include "session/server_address.h"
#include "session/session_exception.h"
#include "session/session_peer_handler.h"

#include <memory>
#include <mutex>
#include <string>

namespace qrv {

class SessionConfiguration;
class SessionSocket;
class SessionSocketThread;

class SessionConnect {
public:
    static constexpr std::uint32_t kRegistrationReply = 1025;  // wParam 0: sent, 1: registered

    // Starts the session thread and waits until it is ready. Without a client
    // identifier it connects at once and asks the server for one. Raises
    // SessionException when the thread cannot be started.
    SessionConnect(std::shared_ptr<SessionConfiguration> config, ServerAddress server);
    ~SessionConnect();
    SessionConnect(const SessionConnect&) = delete;
    SessionConnect& operator=(const SessionConnect&) = delete;

    // The current socket; when requestConnect is true the thread is first
    // asked to connect it. Never waits: frames sent on it wait in its queue
    // until the connection is up.
    std::shared_ptr<SessionSocket> EnsureConnected(bool requestConnect);

    // Sends ShareRegisterRequest and posts 1025 (wParam 0) to `window`; the
    // answer posts 1025 with wParam 1. Always true.
    bool RegisterShare(WindowHandle window);
    // Session thread: keeps the text form for the waiting window and tells it.
    void OnShareRegistered(const ShareId& id);
    // Hands out the text of the newest registered share once.
    bool TakeRegisteredShareId(std::string& out);
    // Transfer thread: asks the server where the share's owner can be reached.
    void RequestShare(const ShareId& id, const std::string& addressList);
    // Transfer thread: a peer request that has to go through the server.
    void SendRelayed(std::uint8_t type, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength);

    std::shared_ptr<SessionConfiguration> GetConfiguration() const { return m_config; }
    // Windows told about every state change of the session socket.
    WindowSubscribers& StateSubscribers() { return m_stateSubscribers; }
    // Signalled when initialisation has ended: an identifier was known at
    // construction or has arrived, InitSignal came, or the connection ended.
    Event& InitEvent() { return m_initEvent; }
    // State of the current socket (StateNone without one).
    int CurrentState();

    void SetPeerHandler(std::weak_ptr<SessionPeerHandler> handler);
    std::shared_ptr<SessionPeerHandler> PeerHandler() const;

private:
    SessionSocketThread& Thread();

    std::string m_shareIdText;  // guarded by m_shareIdLock
    std::mutex m_shareIdLock;
    Event m_initEvent{Event::Reset::Manual};
    std::shared_ptr<SessionConfiguration> m_config;
    WindowSubscribers m_stateSubscribers;
    std::mutex m_replyLock;
    WindowHandle m_replyWindow = 0;  // guarded by m_replyLock
    mutable std::mutex m_handlerLock;
    std::weak_ptr<SessionPeerHandler> m_peerHandler;  // guarded by m_handlerLock
    // Last: the thread reaches everything above, so it stops before they go.
    std::unique_ptr<SessionSocketThread> m_thread;
};

}  // namespace qrv
