/*
 * Front end through which other threads send requests to the server. Each request fetches the
 * current SessionSocket, queues a frame on it when there is one, and posts kConnect so the session
 * thread brings a connection up. The constructor starts the session thread and waits for it;
 * without a stored client identifier it queues a ClientIdRequest, otherwise it signals InitEvent
 * at once. Share registration is a handshake over the reply window and m_shareIdText:
 * RegisterShare records the window, OnShareRegistered stores the text and then posts to it, and
 * TakeRegisteredShareId hands the text out.
 */
#include "session/session_connect.h"

#include "session/session_configuration.h"
#include "session/session_messages.h"
#include "session/session_socket.h"
#include "session/session_socket_thread.h"

namespace qrv {

SessionConnect::SessionConnect(std::shared_ptr<SessionConfiguration> config, ServerAddress server)
    : m_config(std::move(config))
{
    m_thread = std::make_unique<SessionSocketThread>(*this, std::move(server));
    if (!m_thread->Start()) {
        m_thread.reset();
        throw SessionException();
    }
    m_thread->ReadyEvent().Wait();
    // With a stored identifier nothing has to be fetched, so initialisation ends here. Otherwise
    // InitEvent waits for the server's answer or the end of the connection.
    if (m_config->HasClientId()) {
        m_initEvent.Set();
        return;
    }
    auto socket = EnsureConnected(true);
    ConnectSettings::MessageHeader request;
    request.type = SessionMessages::ClientIdRequest;
    socket->SendFrame(request, nullptr, 0);
    m_thread->PostThreadMessage(SessionThreadMessages::kConnect);
}

SessionConnect::~SessionConnect()
{
    if (!m_thread)
        return;
    // Detach first, so that closing creates no replacement and reaches
    // nobody; the quit step detaches whatever socket is current by then.
    if (auto socket = m_thread->CurrentSocketAs<SessionSocket>())
        socket->SetService(nullptr);
    // Stop the thread before the state that its sockets reach goes away.
    m_thread->QuitAndJoin();
    m_thread.reset();
}

SessionSocketThread& SessionConnect::Thread()
{
    if (!m_thread)
        throw SessionException();
    return *m_thread;
}

std::shared_ptr<SessionSocket> SessionConnect::EnsureConnected(bool requestConnect)
{
    auto& thread = Thread();
    // Only posts the request and does not wait. The returned socket may still be connecting, or
    // may be null when the thread has none.
    if (requestConnect)
        thread.PostThreadMessage(SessionThreadMessages::kConnect);
    return thread.CurrentSocketAs<SessionSocket>();
}

bool SessionConnect::RegisterShare(WindowHandle window)
{
    {
        std::lock_guard guard(m_replyLock);
        // Recorded before the request is sent, so an answer arriving on the session thread already
        // finds the window.
        m_replyWindow = window;
    }
    auto socket = EnsureConnected(true);
    ConnectSettings::MessageHeader request;
    request.type = SessionMessages::ShareRegisterRequest;
    if (socket)
        socket->SendFrame(request, nullptr, 0);
    // The socket may have been replaced between the connect request and the
    // copy: ask again, so that the socket holding the request is connected.
    Thread().PostThreadMessage(SessionThreadMessages::kConnect);
    WindowRegistry::Post(window, kRegistrationReply, 0, 0);
    return true;
}

void SessionConnect::OnShareRegistered(const ShareId& id)
{
    {
        std::lock_guard guard(m_shareIdLock);
        // Stored before the window is told, so a TakeRegisteredShareId made after the post finds
        // the text.
        m_shareIdText = FormatShareId(id);
    }
    WindowHandle window;
    {
        std::lock_guard guard(m_replyLock);
        window = m_replyWindow;
    }
    if (window)
        WindowRegistry::Post(window, kRegistrationReply, 1, 0);
}

bool SessionConnect::TakeRegisteredShareId(std::string& out)
{
    std::lock_guard guard(m_shareIdLock);
    out = std::move(m_shareIdText);
    // Cleared explicitly because a moved-from string has no guaranteed value. A second call then
    // returns false until the next registration.
    m_shareIdText.clear();
    return !out.empty();
}

void SessionConnect::RequestShare(const ShareId& id, const std::string& addressList)
{
    auto socket = EnsureConnected(true);
    ConnectSettings::MessageHeader request;
    request.type = SessionMessages::ShareRequest;
    if (socket)
        socket->SendFrame(request, id.bytes.data(), 5, addressList.data(), std::uint32_t(addressList.size()));
    Thread().PostThreadMessage(SessionThreadMessages::kConnect);
}

void SessionConnect::SendRelayed(std::uint8_t type, const ShareId& id, const std::uint8_t* body,
                                 std::uint32_t bodyLength)
{
    auto socket = EnsureConnected(true);
    ConnectSettings::MessageHeader request;
    request.type = type;
    if (socket)
        socket->SendFrame(request, id.bytes.data(), 5, body, bodyLength);
    Thread().PostThreadMessage(SessionThreadMessages::kConnect);
}

int SessionConnect::CurrentState()
{
    // Passes false so that reading the state never triggers a connection.
    auto socket = EnsureConnected(false);
    return socket ? socket->GetState() : StateNone;
}

void SessionConnect::SetPeerHandler(std::weak_ptr<SessionPeerHandler> handler)
{
    std::lock_guard guard(m_handlerLock);
    m_peerHandler = std::move(handler);
}

std::shared_ptr<SessionPeerHandler> SessionConnect::PeerHandler() const
{
    std::lock_guard guard(m_handlerLock);
    return m_peerHandler.lock();
}

}  // namespace qrv
