#pragma once
// The IPv4 addresses of this machine's network adapters, which tell a peer
// where this client can be reached. Safe on any thread.

#include <string>
#include <vector>

namespace qrv {

// Dotted IPv4 addresses, adapter by adapter in the order the system lists
// them. Loopback adapters are left out unless asked for: a peer on another
// machine that tries 127.0.0.1 reaches itself. Empty when enumeration fails.
std::vector<std::string> Ipv4Addresses(bool includeLoopback = false);

}  // namespace qrv
