#pragma once
// What the session connection hands to the transfer side: peer introductions
// and relayed peer messages. The transfer service implements it; the client
// object wires it into the session service. Called on the session thread.

#include "session/id/share_id.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qrv {

class MessageSocket;

using RequesterTag = std::array<std::uint8_t, 8>;

class SessionPeerHandler {
public:
    virtual ~SessionPeerHandler() = default;

    // Open connections to the addresses of `addressList` (a peer's listening
    // port and IPv4 addresses), serving or downloading.
    virtual void ConnectToPeers(const std::string& addressList, bool serving) = 0;
    // This client's own address list, or none when it cannot be built.
    virtual std::optional<std::string> BuildAddressList() = 0;
    // A request that came through the server (types 19, 21, 23), on the
    // session thread. The answer goes back on `from`, the connection that the
    // tag belongs to; the handler holds no reference to the session service
    // here (the last one released on the session thread would have to stop
    // that very thread).
    virtual void OnRelayedRequest(MessageSocket& from, const RequesterTag& tag, const ShareId& id, std::uint8_t type,
                                  const std::uint8_t* body, std::uint32_t bodyLength) = 0;
    // An answer that came through the server (types 20, 22, 24, 25, 26).
    virtual void OnRelayedAnswer(const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                                 std::uint32_t bodyLength) = 0;
};

}  // namespace qrv
