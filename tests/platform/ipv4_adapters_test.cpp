#include "platform/ipv4_adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace qrv {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The addresses as iproute2 lists them, interface by interface; nothing when
// the tool is missing.
std::optional<std::vector<std::pair<std::string, std::string>>> IpToolAddresses()
{
    // With -o each address is one line: index, interface name, family, then address with prefix
    // length; errors go to /dev/null.
    FILE* pipe = ::popen("ip -4 -o addr show 2>/dev/null", "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // A non-zero exit status, such as a missing tool, gives no list.
    if (::pclose(pipe) != 0) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> addresses;  // (interface, address)
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, name, family, cidr;
        words >> index >> name >> family >> cidr;
        addresses.emplace_back(name, cidr.substr(0, cidr.find('/')));
    }
    return addresses;
}

TEST(Ipv4Addresses, AreDottedIpv4Addresses)
{
    for (const auto& address : Ipv4Addresses(true)) {
        in_addr parsed{};
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    }
}

TEST(Ipv4Addresses, LoopbackOnlyWhenAskedFor)
{
    EXPECT_TRUE(Contains(Ipv4Addresses(true), "127.0.0.1"));
    // rfind with start 0 is 0 only for a string beginning with "127.", which none may.
    for (const auto& address : Ipv4Addresses()) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

TEST(Ipv4Addresses, FollowTheSystemsOrder)
{
    const auto listed = IpToolAddresses();
    if (!listed) GTEST_SKIP() << "the ip tool is not available";
    std::vector<std::string> all;
    for (const auto& [name, address] : *listed) all.push_back(address);
    EXPECT_EQ(Ipv4Addresses(true), all);

    std::vector<std::string> withoutLoopback;
    for (const auto& [name, address] : *listed)
        if (name != "lo") withoutLoopback.push_back(address);
    EXPECT_EQ(Ipv4Addresses(), withoutLoopback);
}

}  // namespace
}  // namespace qrv
