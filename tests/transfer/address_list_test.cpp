// Reading a peer's address list: only what is safe to connect to.

#include "transfer/address_list.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

// port -1 means ParseAddressList must return no list; addresses holds the expected result in
// order, as dotted text.
struct Case {
    const char* text;
    int port;  // -1: no list
    std::vector<std::string> addresses;
};

class ParseAddressListTest : public ::testing::TestWithParam<Case> {};

// A list exists only when the first word is a port from 1 to 65535, so "0", "65536", "-5" and
// "12a" all fail. Any whitespace separates words, as the tab and newline case shows. Loopback
// addresses are kept.
TEST_P(ParseAddressListTest, KeepsOnlyDottedUsableAddresses)
{
    const Case& c = GetParam();
    const auto list = ParseAddressList(c.text);
    if (c.port < 0) {
        EXPECT_FALSE(list);
        return;
    }
    ASSERT_TRUE(list);
    EXPECT_EQ(list->port, c.port);
    std::vector<std::string> got;
    for (const auto& address : list->addresses)
        got.push_back(address.to_string());
    EXPECT_EQ(got, c.addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAddressListTest,
    ::testing::Values(Case{"1030 192.168.1.5 10.0.0.7", 1030, {"192.168.1.5", "10.0.0.7"}},
                      Case{"1030", 1030, {}}, Case{"", -1, {}}, Case{"   ", -1, {}},
                      Case{"port 1.2.3.4", -1, {}}, Case{"0 1.2.3.4", -1, {}}, Case{"65536 1.2.3.4", -1, {}},
                      Case{"-5 1.2.3.4", -1, {}}, Case{"12a 1.2.3.4", -1, {}}, Case{"65535\t\n1.2.3.4", 65535, {"1.2.3.4"}},
                      // no names, no short or odd forms: nothing that needs a look-up
                      Case{"2000 localhost example.com 1.2.3 0x7f.0.0.1 1.2.3.4.5 ::1 1.2.3.256", 2000, {}},
                      // unusable and repeated addresses are skipped
                      Case{"2000 0.0.0.0 224.0.0.1 239.255.255.250 255.255.255.255 8.8.8.8 8.8.8.8", 2000,
                           {"8.8.8.8"}},
                      Case{"2000 127.0.0.1 127.0.0.2", 2000, {"127.0.0.1", "127.0.0.2"}}));

TEST(ParseAddressList, UsesAtMostSixteenAddressesOfAHugeList)
{
    std::string text = "1500";
    for (int i = 0; i < 5000; ++i)
        text += " 10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1";
    const auto list = ParseAddressList(text);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->addresses.size(), kMaxPeerAddresses);
    EXPECT_EQ(list->addresses.front().to_string(), "10.0.0.1");
    EXPECT_EQ(list->addresses.back().to_string(), "10.0.15.1");
}

TEST(FormatAddressList, PortThenEachAddressAfterOneSpace)
{
    EXPECT_EQ(FormatAddressList(1026, {"192.168.0.2", "0.0.0.0"}), "1026 192.168.0.2 0.0.0.0");
    EXPECT_EQ(FormatAddressList(0, {}), "0");
}

}  // namespace
}  // namespace qrv
