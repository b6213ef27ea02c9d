/*
 * Converts between timespec and file time by moving the seconds by the epoch offset and scaling by
 * ten million ticks a second. It then reads and sets modification times in that form through stat
 * and utimensat.
 */
#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace qrv {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kNanosecondsPerTick = 100;
// 116444736000000000 / 10'000'000 = 11644473600 seconds between 1601 and 1970.
constexpr std::int64_t kEpochSeconds = std::int64_t(kUnixEpochFileTime / kTicksPerSecond);

}  // namespace

std::uint64_t UnixTimeToFileTime(const timespec& time)
{
    // Example: tv_sec 0 becomes 11644473600 seconds, times 10^7, which gives kUnixEpochFileTime.
    constexpr std::int64_t kMaxSeconds = std::int64_t(UINT64_MAX / kTicksPerSecond) - 1;
    if (time.tv_sec < -kEpochSeconds) return 0;
    if (time.tv_sec > kMaxSeconds - kEpochSeconds) return UINT64_MAX;
    const std::int64_t seconds = std::int64_t(time.tv_sec) + kEpochSeconds;
    // Example: tv_nsec 123456789 adds 1234567 ticks, and the last 89 ns are dropped.
    return std::uint64_t(seconds) * kTicksPerSecond + std::uint64_t(time.tv_nsec / kNanosecondsPerTick);
}

timespec FileTimeToUnixTime(std::uint64_t fileTime)
{
    timespec time{};
    time.tv_sec = time_t(std::int64_t(fileTime / kTicksPerSecond) - kEpochSeconds);
    time.tv_nsec = long(fileTime % kTicksPerSecond) * kNanosecondsPerTick;
    return time;
}

std::optional<std::uint64_t> ModificationFileTime(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return UnixTimeToFileTime(info.st_mtim);
}

bool SetModificationFileTime(const std::filesystem::path& path, std::uint64_t fileTime)
{
    // UTIME_OMIT in the first entry leaves the access time as it was. Flags 0 means symbolic links
    // are followed.
    const timespec times[2] = {{0, UTIME_OMIT}, FileTimeToUnixTime(fileTime)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace qrv
