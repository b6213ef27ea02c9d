/*
 * The value is split at its last colon, so the colons of an IPv6 address stay in the host.
 * Brackets are stripped, and a bare host containing a colon is refused. For example, "[::1]:8080"
 * yields host ::1 and port 8080.
 */
#include "server/listen_address.h"

#include <charconv>
#include <string>

namespace qrv {

bool ParseListenAddress(std::string_view text, boost::asio::ip::tcp::endpoint& endpoint)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return false;  // an IPv6 address needs its brackets
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits within 0..65535: "80x" fails because from_chars stops before
    // the end, and an empty port is refused.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
        return false;
    boost::system::error_code aec;
    const auto address = boost::asio::ip::make_address(std::string(host), aec);
    if (aec)
        return false;
    endpoint = boost::asio::ip::tcp::endpoint(address, std::uint16_t(value));
    return true;
}

}  // namespace qrv
