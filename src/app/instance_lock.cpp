/*
 * Takes the data folder's single-instance lock at construction by opening the lock file and trying
 * one non-blocking exclusive flock. On success it keeps the descriptor as the lock and writes this
 * process id into the file. On refusal it reads the holder's id back and builds the message.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qrv {
namespace {

// Parses the decimal id at the start of the file. For example, "1234\n" gives 1234, while an
// empty, non-numeric or non-positive content gives 0.
pid_t ReadHolder(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return value > 0 && end != text ? pid_t(value) : 0;
}

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& dataFolder)
{
    const std::filesystem::path file = dataFolder / kFileName;
    // O_NOFOLLOW makes open fail when the lock file is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_refusal = "Can't use the data folder " + dataFolder.string() + ": cannot open " + file.string() + ": " +
                    std::strerror(errno) + ".";
        return;
    }
    int rc;
    // Retried only when a signal interrupts the call.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            m_holder = ReadHolder(fd);
            m_refusal = "Another Quorvane client";
            if (m_holder > 0) m_refusal += " (process " + std::to_string(m_holder) + ")";
            m_refusal += " is already using the data folder " + dataFolder.string() +
                         ". Only one client may run on a data folder; stop it, or set QUORVANE_HOME to another "
                         "folder.";
        } else {
            m_refusal = "Can't lock the data folder " + dataFolder.string() + ": " + std::strerror(error) + ".";
        }
        ::close(fd);
        return;
    }
    m_fd = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first leaves the file holding just this id. A failed write is ignored, since the
    // id only feeds refusal messages.
    if (::ftruncate(m_fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, pid.data(), pid.size(), 0);
    }
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor of the open file drops the flock
}

}  // namespace qrv
