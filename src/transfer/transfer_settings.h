#pragma once
// The constants of the transfer side that tests shorten or move. The defaults
// are the product's values. Plain value type.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

struct TransferSettings {
    // The worker's scan: revives loads, drops connections past their deadline.
    std::chrono::milliseconds scanInterval{10000};
    // A peer connection must have selected a share within this time.
    std::chrono::milliseconds handshakeDeadline{10000};
    // A load with requests outstanding and no answer for this long is revived.
    std::chrono::milliseconds stallTimeout{60000};
    // Where the listening socket binds: the first free port of the range on
    // this address. A first port of 0 lets the system choose.
    std::string listenAddress = "0.0.0.0";
    std::uint16_t firstPort = 1024;
    std::uint16_t lastPort = 2047;
    // When set, the addresses this client advertises instead of its
    // adapters' (tests: an empty list makes the client unreachable directly).
    std::optional<std::vector<std::string>> advertisedAddresses;
    // When set, the port advertised instead of the listening one.
    std::optional<std::uint16_t> advertisedPort;
    // Requests a load keeps outstanding: three, so at most 192000 bytes of
    // data are under way. Benchmarks try other values.
    int requestWindow = 3;
};

}  // namespace qrv
