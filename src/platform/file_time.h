#pragma once
// Windows file time: 100-nanosecond intervals since 1601-01-01 UTC, the form
// in which file modification times travel between peers and sit in the share
// store. Safe on any thread.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

namespace qrv {

// File time of the Unix epoch, 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;

// Times before 1601 give 0, times past the range the largest value; parts
// below 100 ns are cut.
std::uint64_t UnixTimeToFileTime(const timespec& time);
timespec FileTimeToUnixTime(std::uint64_t fileTime);

// The modification time of the file or folder at path (symbolic links
// followed); nothing when it cannot be read.
std::optional<std::uint64_t> ModificationFileTime(const std::filesystem::path& path);

// Sets the modification time of the file or folder at path; false on failure.
bool SetModificationFileTime(const std::filesystem::path& path, std::uint64_t fileTime);

}  // namespace qrv
