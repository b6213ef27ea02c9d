/*
 * Writes a file through a uniquely named temporary beside the target. WriteAll loops until every
 * byte is written, the temporary is flushed with fsync and closed, and then it is renamed over the
 * target. SyncFolder flushes the folder so that the rename itself reaches the disk. Whenever a
 * step fails before the rename succeeds, the temporary is unlinked.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {
namespace {

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        // A write interrupted by a signal is retried; any other error, or a count of zero, ends
        // with false, so the loop cannot spin without progress.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        content.remove_prefix(std::size_t(n));
    }
    return true;
}

void SyncFolder(const std::filesystem::path& folder)
{
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content)
{
    std::string temp = path.string() + ".tmp-XXXXXX";
    // mkostemp replaces the six X's in place, so temp then holds the real name that rename and
    // unlink use.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
    // Close runs even after a failed write so the descriptor is released. Short-circuiting means
    // rename is tried only when close and the write both succeeded.
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(path.parent_path());
    return true;
}

}  // namespace qrv
