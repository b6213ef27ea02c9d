#pragma once
// Parsing of the --listen value: "ADDR:PORT", with an IPv6 address in
// brackets ("[::]:443"). Plain function; safe on any thread.

#include <boost/asio/ip/tcp.hpp>

#include <string_view>

namespace qrv {

// False for a missing or malformed address or port (port 0 is allowed:
// the system picks one).
bool ParseListenAddress(std::string_view text, boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace qrv
