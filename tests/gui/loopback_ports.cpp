#include "loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qrv::test {
namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// port is written only on success. On a bind or getsockname failure the descriptor is closed
// before the throw.
int BoundSocket(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::uint16_t ClosedPort()
{
    std::uint16_t port = 0;
    ::close(BoundSocket(port));
    return port;
}

RawListener::RawListener(bool saturated)
{
    m_fd = BoundSocket(m_port);
    // Backlog 0 keeps one completed connection in the queue; the filler takes
    // that place, and further attempts are left without an answer.
    if (::listen(m_fd, saturated ? 0 : 16) != 0)
        throw std::runtime_error("listen failed");
    if (saturated) {
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(m_port);
        // The filler's connect completes without any accept, because the listening socket's queue
        // takes it.
        if (::connect(m_filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("filler connect failed");
    }
}

// The filler is closed only if it was opened; the listening socket is always closed.
RawListener::~RawListener()
{
    if (m_filler >= 0)
        ::close(m_filler);
    ::close(m_fd);
}

}  // namespace qrv::test
