#pragma once
// Identifiers that clients must not be able to guess: client identifiers,
// share identifiers and requester tags all come from the kernel's
// cryptographic random source (getrandom). Safe on any thread.

#include "session/id/share_id.h"

#include <array>
#include <cstdint>
#include <span>

namespace qrv {

using RequesterTag = std::array<std::uint8_t, 8>;

// Fills `out` completely; throws std::system_error when the kernel refuses.
void FillRandom(std::span<std::uint8_t> out);

// A positive 63-bit number (never 0, never negative).
std::int64_t RandomClientId();
ShareId RandomShareId();
RequesterTag RandomRequesterTag();

}  // namespace qrv
