#pragma once
// Broker: the server's answers to client messages. It assigns client and
// share identifiers, knows which connection each online client uses (the
// newest one), passes share requests to owners under a requester tag and
// passes offers and relayed answers back to the connection the tag names,
// but only from the share's owner with a tag issued for that share.
//
// Threads: the event-loop thread only; no lock.

#include "server/requester_tag_table.h"
#include "server/server_connection.h"
#include "server/server_counters.h"
#include "server/server_store.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qrv {

class Broker {
public:
    using Connections = std::unordered_map<std::uint64_t, std::shared_ptr<ServerConnection>>;

    // `connections` is the server's table of open connections by serial number.
    Broker(ServerStore& store, ServerCounters& counters, const Connections& connections,
           RequesterTagTable::Clock::duration tagLifetime);

    void OnFrame(const std::shared_ptr<ServerConnection>& from, Frame frame);
    void OnClosed(const ServerConnection& connection);
    void Sweep(RequesterTagTable::Clock::time_point now) { m_tags.Expire(now); }

    std::size_t OnlineClients() const { return m_online.size(); }
    std::size_t LiveTags() const { return m_tags.Size(); }

private:
    enum class Lookup { Found, Unavailable, Throttled };

    void Dispatch(const std::shared_ptr<ServerConnection>& from, Frame& frame);
    void AssignClientId(const std::shared_ptr<ServerConnection>& from);
    void Greet(const std::shared_ptr<ServerConnection>& from, const Frame& frame);
    void RegisterShare(const std::shared_ptr<ServerConnection>& from);
    void PassRequest(const std::shared_ptr<ServerConnection>& from, Frame& frame, std::uint8_t outType);
    void PassAnswer(const std::shared_ptr<ServerConnection>& from, Frame& frame, std::uint8_t outType);

    void Bind(const std::shared_ptr<ServerConnection>& connection, std::int64_t client);
    Lookup FindOwner(const std::shared_ptr<ServerConnection>& from, const ShareId& share,
                     std::shared_ptr<ServerConnection>& owner, std::int64_t& ownerId);
    // Queues the frame for `to`; past to's bound, `from` stops being read.
    void Deliver(const std::shared_ptr<ServerConnection>& from, const std::shared_ptr<ServerConnection>& to,
                 OutFrame frame);
    // Queues the frame for `to` and notes the queue's size.
    void Queue(const std::shared_ptr<ServerConnection>& to, OutFrame frame);
    void Ignore();

    ServerStore& m_store;
    ServerCounters& m_counters;
    const Connections& m_connections;
    RequesterTagTable m_tags;
    std::unordered_map<std::int64_t, std::weak_ptr<ServerConnection>> m_online;  // client -> newest connection
};

}  // namespace qrv
