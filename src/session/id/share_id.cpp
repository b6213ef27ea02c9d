/*
 * Converts a 5-byte ShareId to and from nine Base32 symbols: a check symbol derived from the
 * bytes, then eight symbols carrying all 40 bits, most significant first.
 */
#include "session/id/share_id.h"

namespace qrv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int SymbolValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return 26 + (c - '2');
    return -1;
}

int CheckValue(const ShareId& id)
{
    std::uint8_t x = 0;
    for (auto b : id.bytes)
        x ^= b;
    // XOR of all bytes folded to four bits, so the check always indexes 0..15. For example, an XOR
    // of 0x5A gives 5 ^ 10 = 15.
    return (x & 15) ^ (x >> 4);
}

std::uint64_t AsNumber(const ShareId& id)
{
    std::uint64_t n = 0;
    for (auto b : id.bytes)
        n = n << 8 | b;
    return n;
}

}  // namespace

std::string FormatShareId(const ShareId& id)
{
    const std::uint64_t n = AsNumber(id);
    std::string symbols;
    symbols += kAlphabet[CheckValue(id)];
    // Shifts from 35 down to 0 give eight 5-bit groups, which cover the 40-bit number from
    // AsNumber exactly.
    for (int shift = 35; shift >= 0; shift -= 5)
        symbols += kAlphabet[(n >> shift) & 31];
    return symbols.substr(0, 3) + "-" + symbols.substr(3, 3) + "-" + symbols.substr(6, 3);
}

bool ParseShareId(std::string_view text, ShareId& id)
{
    int values[10];
    std::size_t count = 0;
    for (char c : text) {
        if (c == '\t' || c == ' ' || c == '-')
            continue;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        const int v = SymbolValue(c);
        if (v < 0 || count == 10)
            return false;
        values[count++] = v;
    }
    if (count != 9 && count != 10)
        return false;
    std::uint64_t n = 0;
    // values[0] is the check symbol. Symbols 1..8 rebuild the 40 bits, and the bytes are filled
    // from byte 4 down to byte 0, the reverse of AsNumber.
    for (std::size_t i = 1; i <= 8; ++i)
        n = n << 5 | std::uint64_t(values[i]);
    for (int i = 4; i >= 0; --i) {
        id.bytes[std::size_t(i)] = std::uint8_t(n & 0xFF);
        n >>= 8;
    }
    return CheckValue(id) == values[0];
}

}  // namespace qrv
