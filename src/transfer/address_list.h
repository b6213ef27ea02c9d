#pragma once
// The address list: "<port> <address> <address> ...", where a client listens.
// A list comes from another party, so reading it keeps only what is safe to
// connect to. Safe on any thread.

#include <boost/asio/ip/address_v4.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

// At most this many addresses of one list are used.
inline constexpr std::size_t kMaxPeerAddresses = 16;

struct PeerAddressList {
    std::uint16_t port = 0;
    std::vector<boost::asio::ip::address_v4> addresses;
};

// The port (decimal, 1..65535) and the dotted IPv4 addresses that follow it,
// separated by whitespace. Words that are not dotted IPv4 addresses, 0.0.0.0,
// multicast and broadcast addresses and repeats are skipped; the first
// kMaxPeerAddresses that remain are kept. Nothing when the port can't be read.
std::optional<PeerAddressList> ParseAddressList(std::string_view text);

// The port in decimal, then one space and each address.
std::string FormatAddressList(std::uint16_t port, const std::vector<std::string>& addresses);

}  // namespace qrv
