#pragma once
// Turning a name that a sharing peer sent into a path inside the download's
// target folder. Peers write "\" between components; "/" is taken as a
// separator as well. Safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

// Longest name a peer may describe, and longest component of it.
inline constexpr std::size_t kMaxItemNameBytes = 4096;
inline constexpr std::size_t kMaxItemComponentBytes = 255;

// The components of name, or nothing when the name would leave the target
// folder or can't name a file here: empty, absolute, an empty, "." or ".."
// component, a control character (NUL included), a component longer than
// kMaxItemComponentBytes, a name longer than kMaxItemNameBytes, or text that
// is not valid UTF-8.
std::optional<std::vector<std::string>> SplitItemName(std::string_view name);

// The components joined with "/"; the key under which two names of one
// download that land on the same local path meet.
std::string JoinItemName(const std::vector<std::string>& components);

bool IsValidUtf8(std::string_view text);

}  // namespace qrv
