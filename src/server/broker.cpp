/*
 * Turns each client frame into one broker action. Dispatch checks the type and body size, then
 * hands the frame to identifier assignment, greeting, share registration, or relaying. Requests
 * reach a share's owner through FindOwner, which consults the store and m_online, and carry a tag
 * from m_tags naming the asker's serial, the share and the owner. Answers go back only while that
 * tag is found, names the same share and comes from the owner's client. m_online maps each client
 * to its newest connection by weak pointer; Bind and OnClosed keep it current, and Deliver, unlike
 * Queue, can hold back the sender when the receiver's queue is over its bound.
 */
#include "server/broker.h"

#include "server/message_types.h"
#include "server/random_source.h"
#include "server/server_log.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace qrv {

namespace Msg = ServerMessage;
using ConnectSettings::MessageHeader;
using Clock = RequesterTagTable::Clock;

namespace {

// A frame whose body is `body` from `offset` on, behind an optional tag.
OutFrame MakeFrame(std::uint8_t type, const RequesterTag* tag, std::vector<std::uint8_t> body, std::size_t offset)
{
    OutFrame f;
    MessageHeader h;
    h.type = type;
    // The length counts the header, the tag and only the body bytes past offset; Dispatch's
    // roomForTag check is what keeps a tagged request within one frame before this cast to 16
    // bits.
    h.length = std::uint16_t(MessageHeader::kSize + (tag ? tag->size() : 0) + body.size() - offset);
    const auto head = h.Encode();
    std::memcpy(f.head, head.data(), head.size());
    f.headSize = std::uint8_t(head.size());
    if (tag) {
        // The tag is stored right after the encoded header in f.head, so headSize covers header
        // and tag together and the body is never copied to prepend it.
        std::memcpy(f.head + f.headSize, tag->data(), tag->size());
        f.headSize = std::uint8_t(f.headSize + tag->size());
    }
    f.body = std::move(body);
    // A nonzero offset lets an answer skip the tag at the front of the owner's body while reusing
    // the same vector.
    f.bodyOffset = offset;
    return f;
}

ShareId ShareAt(const std::vector<std::uint8_t>& body, std::size_t offset)
{
    ShareId id;
    // The caller must guarantee offset plus the identifier's size bytes; Dispatch's size checks
    // are what ensure this for both callers.
    std::copy_n(body.begin() + std::ptrdiff_t(offset), id.bytes.size(), id.bytes.begin());
    return id;
}

std::int64_t ReadInt64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    // Bytes are least significant first: p[7] is shifted in first and p[0] ends as the lowest
    // byte, so 01 00 00 00 00 00 00 00 gives 1; Int64Bytes writes the same order, so the two
    // round-trip.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return std::int64_t(v);
}

std::vector<std::uint8_t> Int64Bytes(std::int64_t value)
{
    std::vector<std::uint8_t> out(8);
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = std::uint8_t(std::uint64_t(value) >> (8 * i));
    return out;
}

bool IsRelayedRequest(std::uint8_t t)
{
    // Asker messages that are relayed to the owner under their own type, behind a tag.
    return t == Msg::FileCountRequest || t == Msg::FileInfoRequest || t == Msg::DataRequest;
}

bool IsRelayedAnswer(std::uint8_t t)
{
    // Owner messages passed back to the asker under their own type, with the tag stripped;
    // DataRefused travels the same way as an answer.
    return t == Msg::FileCountAnswer || t == Msg::FileInfoAnswer || t == Msg::DataAnswer || t == Msg::DataRefused;
}

}  // namespace

Broker::Broker(ServerStore& store, ServerCounters& counters, const Connections& connections,
               Clock::duration tagLifetime)
    : m_store(store), m_counters(counters), m_connections(connections), m_tags(tagLifetime)
{
}

void Broker::Ignore()
{
    // Relaxed order suffices: the counter is only read as a statistic and guards no other data.
    m_counters.ignoredFrames.fetch_add(1, std::memory_order_relaxed);
}

void Broker::OnFrame(const std::shared_ptr<ServerConnection>& from, Frame frame)
{
    // Nothing a client sends may end the event loop.
    try {
        // The frame is passed by reference so handlers can move its body into the outgoing frame.
        Dispatch(from, frame);
    } catch (const std::exception& e) {
        LogError("connection " + std::to_string(from->Serial()) + ": message of type " +
                 std::to_string(frame.header.type) + " failed: " + e.what());
    }
}

void Broker::Dispatch(const std::shared_ptr<ServerConnection>& from, Frame& frame)
{
    const std::uint8_t type = frame.header.type;
    const std::size_t size = frame.body.size();
    // The server adds a tag to what it passes to an owner; the result must
    // still fit in one frame.
    const bool roomForTag = size + Msg::kTagSize <= MessageHeader::kMaxBody;

    switch (type) {
    case Msg::ClientIdRequest:
        // Each type is accepted only with its expected body size; anything else is counted as
        // ignored and gets no reply.
        return size == 0 ? AssignClientId(from) : Ignore();
    case Msg::Greeting:
        return size == Msg::kClientIdSize ? Greet(from, frame) : Ignore();
    case Msg::ShareRegisterRequest:
        return size == 0 ? RegisterShare(from) : Ignore();
    case Msg::ShareRequest:
        return size >= Msg::kShareIdSize && roomForTag ? PassRequest(from, frame, Msg::PeerWanted) : Ignore();
    case Msg::PeerOffer:
        // An offer's body starts with the requester tag, then the share identifier; it returns to
        // the asker as PeerFound.
        return size >= Msg::kTagSize + Msg::kShareIdSize ? PassAnswer(from, frame, Msg::PeerFound) : Ignore();
    default:
        if (IsRelayedRequest(type))
            return size >= Msg::kShareIdSize && roomForTag ? PassRequest(from, frame, type) : Ignore();
        if (IsRelayedAnswer(type))
            return size >= Msg::kTagSize + Msg::kShareIdSize ? PassAnswer(from, frame, type) : Ignore();
        return Ignore();
    }
}

void Broker::Bind(const std::shared_ptr<ServerConnection>& connection, std::int64_t client)
{
    // If this connection was bound to another client, that client's entry is removed only while it
    // still points here, so a newer connection of the old client keeps its traffic.
    const std::int64_t previous = connection->ClientId();
    if (previous != 0 && previous != client) {
        auto it = m_online.find(previous);
        if (it != m_online.end() && it->second.lock() == connection)
            m_online.erase(it);
    }
    connection->SetClientId(client);
    m_online[client] = connection;  // the newest connection of a client gets its traffic
}

void Broker::AssignClientId(const std::shared_ptr<ServerConnection>& from)
{
    std::int64_t id = 0;
    try {
        // AddClient returns false when the candidate is taken, so up to eight random candidates
        // are tried; after eight collisions or a store error, id stays 0, which is never a valid
        // identifier.
        for (int attempt = 0; attempt < 8 && id == 0; ++attempt) {
            const std::int64_t candidate = RandomClientId();
            if (m_store.AddClient(candidate))
                id = candidate;
        }
    } catch (const StoreError& e) {
        LogError(std::string("cannot assign a client identifier: ") + e.what());
    }
    if (id == 0) {
        // Ends the client's wait at once instead of at its time limit.
        Deliver(from, from, MakeFrame(Msg::InitSignal, nullptr, {}, 0));
        return;
    }
    Bind(from, id);
    m_counters.clientsAssigned.fetch_add(1, std::memory_order_relaxed);
    LogInfo("connection " + std::to_string(from->Serial()) + ": new " + ClientHint(id));
    // The body is the identifier in eight bytes, in the order Greet's ReadInt64 reads it back.
    Deliver(from, from, MakeFrame(Msg::ClientIdAssigned, nullptr, Int64Bytes(id), 0));
}

void Broker::Greet(const std::shared_ptr<ServerConnection>& from, const Frame& frame)
{
    // Dispatch already required the body to be kClientIdSize bytes.
    const std::int64_t id = ReadInt64(frame.body.data());
    if (id <= 0 || !m_store.HasClient(id)) {
        // Only identifiers this server handed out are accepted, so a client
        // cannot pick a weak one of its own.
        Ignore();
        if (from->FirstWarning())
            LogWarning("connection " + std::to_string(from->Serial()) + ": greeting from unknown " + ClientHint(id));
        return;
    }
    // A repeated greeting for the client already bound changes nothing and is not logged again.
    if (from->ClientId() == id)
        return;
    Bind(from, id);
    LogInfo("connection " + std::to_string(from->Serial()) + ": " + ClientHint(id));
}

void Broker::RegisterShare(const std::shared_ptr<ServerConnection>& from)
{
    const std::int64_t owner = from->ClientId();
    if (owner == 0) {
        // A share needs an owner that can be reached again; this connection
        // has not said whose it is. No answer: the client's own time limit ends its wait.
        Ignore();
        if (from->FirstWarning())
            LogWarning("connection " + std::to_string(from->Serial()) +
                       ": share registration without a client refused");
        return;
    }
    std::optional<ShareId> id;
    try {
        // As with client identifiers, a false AddShare means a collision; up to sixteen candidates
        // are tried.
        for (int attempt = 0; attempt < 16 && !id; ++attempt) {
            const ShareId candidate = RandomShareId();
            if (m_store.AddShare(candidate, owner))
                id = candidate;
        }
    } catch (const StoreError& e) {
        LogError(std::string("cannot register a share: ") + e.what());
    }
    if (!id) {
        LogError("connection " + std::to_string(from->Serial()) + ": no free share identifier found");
        return;
    }
    m_counters.sharesRegistered.fetch_add(1, std::memory_order_relaxed);
    LogInfo("connection " + std::to_string(from->Serial()) + ": " + ClientHint(owner) + " registered " +
            ShareHint(*id));
    Deliver(from, from,
            MakeFrame(Msg::ShareRegistered, nullptr, std::vector<std::uint8_t>(id->bytes.begin(), id->bytes.end()), 0));
}

Broker::Lookup Broker::FindOwner(const std::shared_ptr<ServerConnection>& from, const ShareId& share,
                                 std::shared_ptr<ServerConnection>& owner, std::int64_t& ownerId)
{
    // The budget is checked before the store is asked; Found leaves the budget untouched and only
    // Unavailable spends from it.
    const auto now = Clock::now();
    // While the budget is spent every look-up is dropped, found or not, so
    // that the answers tell a guesser nothing.
    if (!from->Lookups().Available(now)) {
        m_counters.lookupsThrottled.fetch_add(1, std::memory_order_relaxed);
        return Lookup::Throttled;
    }
    if (const auto id = m_store.ShareOwner(share)) {
        ownerId = *id;
        // owner is set only when the client is online and its weak pointer still holds a
        // connection.
        if (auto it = m_online.find(ownerId); it != m_online.end())
            owner = it->second.lock();
    }
    // A connection that is closed but not yet removed counts as offline.
    if (owner && !owner->IsClosed())
        return Lookup::Found;
    // Unknown and offline look the same to the asker, and cost the same.
    from->Lookups().Spend(now);
    return Lookup::Unavailable;
}

void Broker::PassRequest(const std::shared_ptr<ServerConnection>& from, Frame& frame, std::uint8_t outType)
{
    const ShareId share = ShareAt(frame.body, 0);
    std::shared_ptr<ServerConnection> owner;
    std::int64_t ownerId = 0;
    switch (FindOwner(from, share, owner, ownerId)) {
    case Lookup::Throttled:
        return;
    case Lookup::Unavailable:
        m_counters.sharesUnavailable.fetch_add(1, std::memory_order_relaxed);
        Deliver(from, from,
                MakeFrame(Msg::ShareUnavailable, nullptr,
                          std::vector<std::uint8_t>(share.bytes.begin(), share.bytes.end()), 0));
        return;
    case Lookup::Found:
        break;
    }
    // The tag records the asker's serial, the share and the owner's client; the owner must echo
    // it, and Sweep expires it after the tag lifetime.
    const RequesterTag tag = m_tags.Issue(from->Serial(), share, ownerId, Clock::now());
    (outType == Msg::PeerWanted ? m_counters.peersWanted : m_counters.relayedRequests)
        .fetch_add(1, std::memory_order_relaxed);
    // The body moves whole, with the share identifier still at its front; the tag travels in the
    // frame's head.
    Deliver(from, owner, MakeFrame(outType, &tag, std::move(frame.body), 0));
}

void Broker::PassAnswer(const std::shared_ptr<ServerConnection>& from, Frame& frame, std::uint8_t outType)
{
    RequesterTag tag;
    // Dispatch ensured the body holds at least a tag and a share identifier.
    std::copy_n(frame.body.begin(), tag.size(), tag.begin());
    const ShareId share = ShareAt(frame.body, Msg::kTagSize);
    const auto* entry = m_tags.Find(tag, Clock::now());
    // Dropped when the tag is unknown or expired, the share differs from the one it was issued
    // for, or the sender is not bound to the owner client named by the tag.
    if (!entry || entry->share != share || from->ClientId() == 0 || from->ClientId() != entry->owner) {
        m_counters.forgedDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The asker is found by serial among open connections, not through m_online, so the answer
    // reaches the very connection that asked even if its client has a newer one.
    auto it = m_connections.find(entry->asker);
    if (it == m_connections.end() || it->second->IsClosed()) {
        m_counters.undeliverable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto asker = it->second;
    // The owner's connection carries the answers for every asker: one asker
    // that does not read must not hold it back. Past its bound, answers for
    // that asker are dropped instead (a relayed load asks again after a stall).
    if (asker->OverLimit()) {
        m_counters.undeliverable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    (outType == Msg::PeerFound ? m_counters.peersFound : m_counters.relayedAnswers)
        .fetch_add(1, std::memory_order_relaxed);
    // Offset kTagSize strips the tag. Queue is used instead of Deliver so that the owner's
    // connection is never held back because of one asker.
    Queue(asker, MakeFrame(outType, nullptr, std::move(frame.body), Msg::kTagSize));
}

void Broker::Deliver(const std::shared_ptr<ServerConnection>& from, const std::shared_ptr<ServerConnection>& to,
                     OutFrame frame)
{
    Queue(to, std::move(frame));
    // The sender is held back only when the receiver is over its bound and the sender is still
    // open; the counter rises only when HoldBack reports true.
    if (to->OverLimit() && !from->IsClosed() && to->HoldBack(from))
        m_counters.readHolds.fetch_add(1, std::memory_order_relaxed);
}

void Broker::Queue(const std::shared_ptr<ServerConnection>& to, OutFrame frame)
{
    to->Send(std::move(frame));
    // The peak is sampled after every enqueue, so it sees each queue at its largest.
    m_counters.NotePeakQueue(to->QueuedBytes());
}

void Broker::OnClosed(const ServerConnection& connection)
{
    // m_tags is told to forget this connection's serial as an asker.
    m_tags.ForgetAsker(connection.Serial());
    if (const std::int64_t client = connection.ClientId()) {
        auto it = m_online.find(client);
        if (it != m_online.end()) {
            auto current = it->second.lock();
            // The entry is erased only when it is dead or belongs to this connection; a newer
            // connection of the same client keeps it.
            if (!current || current.get() == &connection)
                m_online.erase(it);
        }
    }
}

}  // namespace qrv
