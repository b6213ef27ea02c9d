#pragma once
// ProbeFile: what the directory entry of a local path says about it. Safe on
// any thread.

#include <cstdint>
#include <string>

namespace qrv {

// Values given to an item whose probe failed, so that a downloader can tell it
// apart from an undescribed one (time 0) and gives it up (negative size).
inline constexpr std::int64_t kMissingFileTime = 1;
inline constexpr std::int64_t kMissingFileSize = -1;

// On success fills the size (0 for a folder), the modification time as a
// Windows file time and the folder flag, and returns true. Symbolic links are
// followed. On failure returns false and leaves the outputs as they were.
bool ProbeFile(const std::string& path, std::int64_t& size, std::int64_t& time, bool& isDirectory);

}  // namespace qrv
