/*
 * Parses QUORVANE_SERVER into a host and an optional port. An unset or empty value keeps the
 * default host and port 443; any malformed value throws SettingsError through Fail.
 */
#include "session/server_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace qrv {
namespace {

[[noreturn]] void Fail(const std::string& value, const std::string& why)
{
    throw SettingsError("QUORVANE_SERVER \"" + value + "\": " + why + " (expected host or host:port)");
}

}  // namespace

ServerAddress ParseServerAddress(const std::optional<std::string>& value, std::string_view defaultHost)
{
    ServerAddress address;
    address.host = std::string(defaultHost);
    if (!value || value->empty()) return address;

    const std::string& text = *value;
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); }))
        Fail(text, "contains spaces or control characters");
    const auto colon = text.find(':');
    // Only the first ':' splits host from port, so a value with a second ':' is refused.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) Fail(text, "more than one ':'");

    address.host = text.substr(0, colon);
    // A value such as ":443" leaves an empty host and fails.
    if (address.host.empty()) Fail(text, "no host");
    if (colon == std::string::npos) return address;

    const std::string_view port = std::string_view(text).substr(colon + 1);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars must consume the whole text. "host:" and "host:80a" fail, "host:0" and
    // "host:70000" fail the range check, and "host:8080" gives 8080.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
        Fail(text, "the port must be a number from 1 to 65535");
    address.port = std::uint16_t(number);
    return address;
}

ServerAddress ServerAddressFromEnvironment()
{
    const char* value = std::getenv("QUORVANE_SERVER");
    return ParseServerAddress(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace qrv
