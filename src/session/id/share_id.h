#pragma once
// ShareId: the 5-byte identifier of a share, as the server assigns it, and its
// text form ("BAE-BAG-BAF"): a check symbol and the Base32 digits of the bytes.
// Plain value type; safe on any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrv {

struct ShareId {
    std::array<std::uint8_t, 5> bytes{};

    // Identifiers are ordered by byte 0, then by bytes 1..4 read as one
    // unsigned 32-bit little-endian number. Maps of shares, downloads and
    // loads, and lists sent to peers, rely on this order.
    std::uint32_t Tail() const
    {
        return std::uint32_t(bytes[1]) | std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]) << 16 |
               std::uint32_t(bytes[4]) << 24;
    }
    friend bool operator==(const ShareId&, const ShareId&) = default;
    friend std::strong_ordering operator<=>(const ShareId& a, const ShareId& b)
    {
        if (auto c = a.bytes[0] <=> b.bytes[0]; c != 0)
            return c;
        return a.Tail() <=> b.Tail();
    }
};

// The text form: 11 characters, three groups of three symbols.
std::string FormatShareId(const ShareId& id);

// Accepts the text form with any tabs, spaces and "-" and in any letter case;
// false for an empty text, a symbol outside the alphabet, a count of symbols
// other than 9 or 10 or a wrong check symbol. On false `id` is unspecified.
bool ParseShareId(std::string_view text, ShareId& id);

}  // namespace qrv
