/*
 * Decodes each frame from the session server by type, checks its body length and passes it on:
 * identifier and init signals go to the configuration and the service's init event, while share
 * registrations and peer introductions go to the attached service and its peer handler. Relayed
 * requests and answers go to the thread owner's peer handler. State changes keep the connection
 * usable: small frames go out unbatched, and a closed socket that is still attached has its thread
 * install a replacement. Every use of m_service happens under m_serviceLock.
 */
#include "session/session_socket.h"

#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "session/session_messages.h"
#include "session/session_socket_thread.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qrv {

namespace Msg = SessionMessages;

namespace {

ShareId ReadShareId(const std::uint8_t* bytes)
{
    ShareId id;
    std::memcpy(id.bytes.data(), bytes, id.bytes.size());
    return id;
}

// Decodes eight bytes least significant first: bytes {0x01, 0x02, 0, 0, 0, 0, 0, 0} give 0x0201,
// that is 513.
std::int64_t ReadInt64(const std::uint8_t* bytes)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | bytes[i];
    return std::int64_t(v);
}

}  // namespace

SessionSocket::SessionSocket(SessionSocketThread& thread) : StateSocket(thread), m_thread(thread) {}

void SessionSocket::SetService(SessionConnect* service)
{
    std::lock_guard guard(m_serviceLock);
    m_service = service;
}

void SessionSocket::OnMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength)
{
    switch (header.type) {
    case Msg::ClientIdAssigned: {
        if (bodyLength != 8)
            return;
        std::lock_guard guard(m_serviceLock);
        if (!m_service)
            return;
        // The identifier never changes once known: a second assignment is ignored.
        auto config = m_service->GetConfiguration();
        if (!config->HasClientId())
            config->SetClientId(ReadInt64(body));
        // The init event is set even when the identifier was already known.
        m_service->InitEvent().Set();
        return;
    }
    case Msg::InitSignal: {
        if (bodyLength != 0)
            return;
        std::lock_guard guard(m_serviceLock);
        if (m_service)
            m_service->InitEvent().Set();
        return;
    }
    case Msg::ShareRegistered: {
        // A registration answer of any other length throws instead of being dropped like the other
        // malformed frames.
        if (bodyLength != 5)
            throw ConnectSettings::ConnectException();
        std::lock_guard guard(m_serviceLock);
        if (m_service)
            m_service->OnShareRegistered(ReadShareId(body));
        return;
    }
    case Msg::PeerWanted:
        OnPeerWanted(body, bodyLength);
        return;
    case Msg::PeerFound: {
        if (bodyLength < 5)
            return;
        // The first five bytes come before the peer's address list, which is passed on as text and
        // connected to as the downloading side.
        std::string list(reinterpret_cast<const char*>(body) + 5, bodyLength - 5);
        std::lock_guard guard(m_serviceLock);
        if (!m_service)
            return;
        if (auto handler = m_service->PeerHandler())
            handler->ConnectToPeers(list, false);
        return;
    }
    case Msg::FileCountRequest:
    case Msg::FileInfoRequest:
    case Msg::DataRequest: {
        // The body is the eight-byte requester tag, then the share identifier from offset 8, then
        // the request from offset 13. A 13-byte body gives an empty request, and shorter bodies
        // are dropped.
        if (bodyLength <= 12)
            return;
        RequesterTag tag;
        std::memcpy(tag.data(), body, tag.size());
        // This goes through the thread's owner rather than m_service, so relayed requests still
        // reach the handler after the socket is detached.
        if (auto handler = m_thread.Owner().PeerHandler())
            handler->OnRelayedRequest(*this, tag, ReadShareId(body + 8), header.type, body + 13, bodyLength - 13);
        return;
    }
    case Msg::FileCountAnswer:
    case Msg::FileInfoAnswer:
    case Msg::DataAnswer:
    case Msg::DataRefused:
    case Msg::ShareUnavailable: {
        if (bodyLength < 5)
            return;
        if (auto handler = m_thread.Owner().PeerHandler())
            handler->OnRelayedAnswer(ReadShareId(body), header.type, body + 5, bodyLength - 5);
        return;
    }
    default:
        return;  // type 7 and anything unknown
    }
}

void SessionSocket::OnPeerWanted(const std::uint8_t* body, std::uint32_t bodyLength)
{
    // The first 13 bytes are echoed unchanged at the head of the PeerOffer, followed by this
    // client's own address list. The rest of the body is the wanting peer's address list, which is
    // connected to as the serving side.
    if (bodyLength <= 12)
        return;
    std::optional<std::string> ownList;
    {
        std::lock_guard guard(m_serviceLock);
        if (!m_service)
            return;
        auto handler = m_service->PeerHandler();
        if (!handler)
            return;
        handler->ConnectToPeers(std::string(reinterpret_cast<const char*>(body) + 13, bodyLength - 13), true);
        ownList = handler->BuildAddressList();
    }
    // Without an own address list nothing is offered, though the connections above were already
    // opened.
    if (!ownList)
        return;
    MessageHeader offer;
    offer.type = Msg::PeerOffer;
    SendFrame(offer, body, 13, ownList->data(), std::uint32_t(ownList->size()));
}

void SessionSocket::OnStateChanged()
{
    const SocketState state = GetState();
    const bool ended = state == StateFailed || state == StateClosed;
    if (state == StateConnected) {
        // Relayed requests and answers are small frames waiting on each
        // other: without this, each one waits for a delayed acknowledgement.
        const int one = 1;
        ::setsockopt(NativeHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (state == StateClosed) {
        std::lock_guard guard(m_serviceLock);
        // The state is read again under the lock. Only a socket that is still attached and still
        // closed has the thread make a fresh one, so a socket detached by QuitStep closes without
        // a replacement.
        if (m_service && GetState() == StateClosed)
            m_thread.NewSocket();
    }
    if (state == StateFailed)
        Close();  // runs this handler again with StateClosed, which replaces the socket
    std::lock_guard guard(m_serviceLock);
    if (m_service) {
        m_service->StateSubscribers().Notify();
        // An ended connection also sets the init event, releasing anyone waiting for an identifier
        // or an init signal.
        if (ended)
            m_service->InitEvent().Set();
    }
}

}  // namespace qrv
