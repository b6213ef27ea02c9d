/*
 * Turns an address-list text into a port and a capped list of distinct IPv4 addresses, and builds
 * such a text. ParseAddressList walks the text with NextWord, passing the first word to ReadPort
 * and each later word to ReadAddress. A bad port fails the whole parse, while a bad address only
 * skips that word. FormatAddressList joins the port and the given strings without checking them.
 */
#include "transfer/address_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace qrv {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next whitespace-separated word of text from pos, or an empty view.
std::string_view NextWord(std::string_view text, std::size_t& pos)
{
    // Leading whitespace is skipped first, so at the end of the text the result is empty. pos is
    // left just after the word for the next call.
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    const std::size_t begin = pos;
    while (pos < text.size() && !IsSpace(text[pos]))
        ++pos;
    return text.substr(begin, pos - begin);
}

std::optional<std::uint16_t> ReadPort(std::string_view word)
{
    // Six or more digits can't be a port, and this cap also keeps value far from overflowing:
    // "99999" is the longest word that reaches the loop, and it is refused below.
    if (word.empty() || word.size() > 5)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
    }
    // "0" and "65536" fail here, while "08080" passes as 8080 because leading zeros are allowed.
    if (value == 0 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

// Dotted form only: inet_pton never looks a name up.
std::optional<boost::asio::ip::address_v4> ReadAddress(std::string_view word)
{
    if (word.empty() || word.size() > 15)
        return std::nullopt;
    const std::string text(word);
    in_addr raw{};
    if (::inet_pton(AF_INET, text.c_str(), &raw) != 1)
        return std::nullopt;
    // s_addr is in network byte order, and ntohl gives the host-order value that address_v4 takes.
    const boost::asio::ip::address_v4 address(ntohl(raw.s_addr));
    if (address.is_unspecified() || address.is_multicast() || address == boost::asio::ip::address_v4::broadcast())
        return std::nullopt;
    return address;
}

}  // namespace

std::optional<PeerAddressList> ParseAddressList(std::string_view text)
{
    std::size_t pos = 0;
    const auto port = ReadPort(NextWord(text, pos));
    if (!port)
        return std::nullopt;
    PeerAddressList list;
    list.port = *port;
    // The cap counts kept addresses, not words read. Refused or repeated words don't use it up,
    // and once 16 are kept the rest of the text is ignored.
    while (list.addresses.size() < kMaxPeerAddresses) {
        const std::string_view word = NextWord(text, pos);
        if (word.empty())
            break;
        const auto address = ReadAddress(word);
        if (!address || std::find(list.addresses.begin(), list.addresses.end(), *address) != list.addresses.end())
            continue;
        list.addresses.push_back(*address);
    }
    return list;
}

std::string FormatAddressList(std::uint16_t port, const std::vector<std::string>& addresses)
{
    std::string text = std::to_string(port);
    for (const std::string& address : addresses) {
        text += ' ';
        text += address;
    }
    return text;
}

}  // namespace qrv
