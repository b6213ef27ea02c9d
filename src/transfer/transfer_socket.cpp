/*
 * Drives one peer connection through its handshake and then through requests or answers, all
 * dispatched from OnMessage. A connection opened as serving sends PeerHello, which turns the
 * accepting side into the downloader; one opened as downloading sends WantedShares at once. The
 * serving side offers the held shares among those wanted, the downloader attaches the first one
 * offered to its load through the transfer thread, and a SelectShare makes the other side serve
 * that share. Every protocol failure ends in Drop, which closes the connection and has the thread
 * purge it.
 */
#include "transfer/transfer_socket.h"

#include "shares/share_manager.h"
#include "transfer/answer_builders.h"
#include "transfer/answer_handlers.h"
#include "transfer/peer_messages.h"
#include "transfer/transfer_thread.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qrv {

namespace Msg = PeerMessages;

namespace {

std::int64_t Ticks(std::chrono::steady_clock::time_point t)
{
    // The raw tick count as a signed 64-bit value, so a deadline fits one atomic; 0 is reserved
    // for no deadline.
    return std::int64_t(t.time_since_epoch().count());
}

ShareId ReadShareId(const std::uint8_t* bytes)
{
    ShareId id;
    std::memcpy(id.bytes.data(), bytes, id.bytes.size());
    return id;
}

}  // namespace

TransferSocket::TransferSocket(TransferRole role, TransferThread& thread)
    : StateSocket(thread), m_role(role), m_thread(thread)
{
}

void TransferSocket::Select(const ShareId& id)
{
    m_selectedId = id;
    m_selected = true;
    ClearDeadline();
}

void TransferSocket::SetDeadline(std::chrono::milliseconds fromNow)
{
    std::int64_t deadline = Ticks(std::chrono::steady_clock::now() + fromNow);
    // A computed tick of exactly 0 would read as no deadline, so it becomes 1.
    if (deadline == 0)
        deadline = 1;
    std::int64_t current = m_deadline.load();
    // The compare-and-swap loop keeps the earlier deadline: with one due in 3 s, asking for 10 s
    // leaves it, while with none set (0) the new one is stored. A failed exchange reloads
    // `current` and tests again.
    while (current == 0 || current > deadline) {
        if (m_deadline.compare_exchange_weak(current, deadline))
            return;
    }
}

bool TransferSocket::DeadlinePassed(std::chrono::steady_clock::time_point now) const
{
    const std::int64_t deadline = m_deadline.load();
    return deadline != 0 && deadline < Ticks(now);
}

void TransferSocket::Drop()
{
    // The deadline is cleared first so that a later scan does not drop the same socket again.
    ClearDeadline();
    if (Owner().IsCurrentThread()) {
        Close();
        m_thread.PostThreadMessage(TransferMessages::kPurgeSockets);
        return;
    }
    // Only the owning thread touches the descriptor.
    auto self = Self();
    // The task holds a shared pointer to this socket, keeping it alive until the posted close has
    // run.
    Owner().Post([self] {
        self->Close();
        self->m_thread.PostThreadMessage(TransferMessages::kPurgeSockets);
    });
}

void TransferSocket::OnStateChanged()
{
    // Only the move to connected acts: the role decides who speaks first, and an accepted socket,
    // still undecided, sends nothing and waits.
    if (GetState() != StateConnected)
        return;
    // Requests are small and answered one by one: waiting to fill a segment
    // would hold each of them back for a delayed acknowledgement.
    if (const int fd = NativeHandle(); fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (Role() == RoleServing) {
        MessageHeader hello;
        hello.type = Msg::PeerHello;
        SendFrame(hello, nullptr, 0);
    } else if (Role() == RoleDownloading) {
        SendWantedShares();
    }
}

void TransferSocket::SendWantedShares()
{
    const std::vector<ShareId> ids = m_thread.GetLoadIds();
    // With no loads there is nothing to ask for, so the connection ends.
    if (ids.empty()) {
        Drop();
        return;
    }
    // A frame holds at most 13106 identifiers; more loads than that never come about.
    std::vector<std::uint8_t> body;
    for (const ShareId& id : ids) {
        // Stops before the identifier that would push the body past kMaxBody; the ones already
        // packed are still sent.
        if (body.size() + id.bytes.size() > MessageHeader::kMaxBody)
            break;
        body.insert(body.end(), id.bytes.begin(), id.bytes.end());
    }
    MessageHeader wanted;
    wanted.type = Msg::WantedShares;
    SendFrame(wanted, body.data(), std::uint32_t(body.size()));
    // Marks that an offer is due, so OnOfferedShares accepts exactly one reply, and sets the
    // handshake deadline again (SetDeadline keeps any earlier one).
    m_awaitingOffer = true;
    SetDeadline(m_thread.Settings().handshakeDeadline);
}

void TransferSocket::OnMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength)
{
    // Whatever goes wrong with one message ends this connection only.
    try {
        HandleMessage(header, body, bodyLength);
    } catch (...) {
        Drop();
    }
}

void TransferSocket::HandleMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength)
{
    switch (header.type) {
    case Msg::PeerHello:
        // An accepted socket that hears PeerHello becomes the downloader and asks for its shares;
        // a hello with a body throws, and OnMessage turns that into Drop.
        if (bodyLength != 0)
            throw ConnectSettings::ConnectException();
        m_role = RoleDownloading;
        SendWantedShares();
        return;
    case Msg::WantedShares:
        OnWantedShares(body, bodyLength);
        return;
    case Msg::OfferedShares:
        OnOfferedShares(body, bodyLength);
        return;
    case Msg::SelectShare:
        OnSelectShare(body, bodyLength);
        return;
    case Msg::FileCountRequest:
    case Msg::FileInfoRequest:
    case Msg::DataRequest:
        OnRequest(header, body, bodyLength);
        return;
    case Msg::FileCountAnswer:
    case Msg::FileInfoAnswer:
    case Msg::DataAnswer:
    case Msg::DataRefused:
        OnAnswer(header, body, bodyLength);
        return;
    default:
        return;  // ShareUnavailable and unknown types change nothing here
    }
}

void TransferSocket::OnWantedShares(const std::uint8_t* body, std::uint32_t bodyLength)
{
    // The body must be one or more whole identifiers; a length with a remainder, or none at all,
    // ends the connection.
    if (bodyLength == 0 || bodyLength % Msg::kShareIdSize != 0) {
        Drop();
        return;
    }
    auto shares = m_thread.Services().GetShareManager();
    std::vector<ShareId> held;
    if (shares)
        shares->ListShares(held);
    std::vector<std::uint8_t> offered;
    // Offers follow the order of the request, one entry per match, so an identifier wanted twice
    // is offered twice. Without a share manager nothing is held, the offer stays empty and the
    // connection drops.
    for (std::uint32_t at = 0; at < bodyLength; at += Msg::kShareIdSize) {
        const ShareId wanted = ReadShareId(body + at);
        for (const ShareId& id : held) {
            if (id == wanted)
                offered.insert(offered.end(), id.bytes.begin(), id.bytes.end());
        }
    }
    if (offered.empty()) {
        Drop();
        return;
    }
    MessageHeader offer;
    offer.type = Msg::OfferedShares;
    SendFrame(offer, offered.data(), std::uint32_t(offered.size()));
}

void TransferSocket::OnOfferedShares(const std::uint8_t* body, std::uint32_t bodyLength)
{
    // Only the answer to our own WantedShares, once.
    if (Role() != RoleDownloading || !m_awaitingOffer || bodyLength == 0 || bodyLength % Msg::kShareIdSize != 0) {
        Drop();
        return;
    }
    m_awaitingOffer = false;
    ClearDeadline();
    // Only the first offered identifier is used. AttachSocket fails only when no load exists for
    // it any more.
    if (!m_thread.AttachSocket(ReadShareId(body), Self()))
        Drop();
}

void TransferSocket::OnSelectShare(const std::uint8_t* body, std::uint32_t bodyLength)
{
    // A wrong length throws, which OnMessage turns into Drop. A downloading socket never serves,
    // so a select from its peer ends the link; any other socket becomes serving, and Select clears
    // its handshake deadline.
    if (bodyLength != Msg::kShareIdSize)
        throw ConnectSettings::ConnectException();
    if (Role() == RoleDownloading) {
        Drop();
        return;
    }
    m_role = RoleServing;
    Select(ReadShareId(body));
}

void TransferSocket::OnRequest(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength)
{
    // Requests are answered only after a SelectShare and always for the selected share. A missing
    // share manager or a request BuildAnswer refuses ends the connection, and each answer's data
    // bytes are counted as served.
    if (!Selected() || Role() != RoleServing) {
        Drop();
        return;
    }
    auto shares = m_thread.Services().GetShareManager();
    if (!shares) {
        Drop();
        return;
    }
    PeerAnswer answer;
    if (!BuildAnswer(*shares, m_selectedId, header.type, body, bodyLength, answer)) {
        Drop();
        return;
    }
    MessageHeader out;
    out.type = answer.type;
    SendFrame(out, answer.body.data(), std::uint32_t(answer.body.size()));
    m_thread.NoteServed(answer.dataBytes);
}

void TransferSocket::OnAnswer(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength)
{
    // Answers only from the peer that serves one of our loads on this very connection.
    if (!Selected() || Role() != RoleDownloading || !m_thread.IsLoadSocket(m_selectedId, this)) {
        Drop();
        return;
    }
    if (!HandleAnswer(m_thread, m_selectedId, header.type, body, bodyLength))
        Drop();
}

}  // namespace qrv
