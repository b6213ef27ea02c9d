/*
 * Draws unguessable identifiers from the kernel's getrandom source. FillRandom loops until the
 * whole buffer is filled, retrying on EINTR and throwing on any other error. The three generators
 * are built on it: the client identifier is shaped into a positive 63-bit number, while share
 * identifiers and requester tags are raw random bytes.
 */
#include "server/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace qrv {

void FillRandom(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked, so the loop continues from the new offset.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += std::size_t(n);
    }
}

std::int64_t RandomClientId()
{
    for (;;) {
        std::array<std::uint8_t, 8> b;
        FillRandom(b);
        std::uint64_t v = 0;
        // Builds the value little-endian: b[7] is shifted up first, so b[0] ends in the lowest
        // byte.
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b[std::size_t(i)];
        // Clearing the top bit keeps the cast to int64 non-negative, and zero is redrawn. For
        // example, eight 0xFF bytes give 0x7FFFFFFFFFFFFFFF.
        v &= 0x7FFF'FFFF'FFFF'FFFFull;
        if (v != 0)
            return std::int64_t(v);
    }
}

ShareId RandomShareId()
{
    ShareId id;
    FillRandom(id.bytes);
    return id;
}

RequesterTag RandomRequesterTag()
{
    RequesterTag tag;
    FillRandom(tag);
    return tag;
}

}  // namespace qrv
