#pragma once
// The session server's address: $QUORVANE_SERVER as "host" or "host:port";
// the port defaults to 443 and the host to the build's default
// (QRV_DEFAULT_SERVER_HOST). Safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/settings_error.h"

namespace qrv {

struct ServerAddress {
    static constexpr std::uint16_t kDefaultPort = 443;
    static constexpr const char* kDefaultHost = QRV_DEFAULT_SERVER_HOST;

    std::string host = kDefaultHost;
    std::uint16_t port = kDefaultPort;

    bool operator==(const ServerAddress&) const = default;
};

// value: the setting, unset or empty for the defaults. Throws SettingsError
// for an empty host, a port that is not a number from 1 to 65535, or a value
// with spaces or more than one ':'.
ServerAddress ParseServerAddress(const std::optional<std::string>& value,
                                 std::string_view defaultHost = ServerAddress::kDefaultHost);

// ParseServerAddress of $QUORVANE_SERVER.
ServerAddress ServerAddressFromEnvironment();

}  // namespace qrv
