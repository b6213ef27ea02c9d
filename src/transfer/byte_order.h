/*
 * Reads and writes unsigned integers of 2, 4 or 8 bytes, least significant byte first. Readers
 * need width bytes available at the pointer.
 */
#pragma once
// Little-endian integers of the peer message bodies. Safe on any thread.

#include <cstdint>
#include <vector>

namespace qrv::Wire {

inline std::uint64_t Read(const std::uint8_t* bytes, int width)
{
    std::uint64_t value = 0;
    // Walking from the last byte down shifts the high byte in first, so 0x34 0x12 reads as 0x1234.
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}
inline std::uint16_t Read16(const std::uint8_t* bytes) { return std::uint16_t(Read(bytes, 2)); }
inline std::uint32_t Read32(const std::uint8_t* bytes) { return std::uint32_t(Read(bytes, 4)); }
inline std::uint64_t Read64(const std::uint8_t* bytes) { return Read(bytes, 8); }

inline void Append(std::vector<std::uint8_t>& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

}  // namespace qrv::Wire
