/*
 * Fills a size, a modification time and a folder flag from stat for one local path, with the time
 * clamped to the signed 64-bit range.
 */
#include "shares/probe_file.h"

#include "platform/file_time.h"

#include <limits>
#include <sys/stat.h>

namespace qrv {

bool ProbeFile(const std::string& path, std::int64_t& size, std::int64_t& time, bool& isDirectory)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    isDirectory = S_ISDIR(info.st_mode);
    // Folders report size 0 whatever stat gives.
    size = isDirectory ? 0 : std::int64_t(info.st_size);
    const std::uint64_t fileTime = UnixTimeToFileTime(info.st_mtim);
    time = fileTime > std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : std::int64_t(fileTime);
    return true;
}

}  // namespace qrv
