#pragma once
// RawSocket: a plain blocking loopback socket for tests that play the other
// end of a connection byte by byte (a raw peer, a hostile peer). Every read
// and accept gives up after a timeout, so a broken test fails instead of
// hanging. One thread uses one RawSocket at a time.

#include "net/message_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace qrv::test {

class RawSocket {
public:
    static constexpr int kTimeoutMs = 10000;

    RawSocket() = default;
    explicit RawSocket(int fd) : m_fd(fd) { SetTimeouts(); }
    ~RawSocket() { Close(); }
    RawSocket(RawSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    RawSocket& operator=(RawSocket&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // A listener on 127.0.0.1 with a port chosen by the system.
    static RawSocket Listen(int backlog = 16)
    {
        RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(0);
        if (::bind(s.m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.m_fd, backlog) != 0)
            s.Close();
        return s;
    }
    static RawSocket Connect(std::uint16_t port)
    {
        RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(port);
        if (::connect(s.m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            s.Close();
        return s;
    }
    // A socket bound on 127.0.0.1 that does not listen: connections to its
    // Port() are refused for as long as it lives, and nobody else takes the port.
    static RawSocket BoundNotListening()
    {
        RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(0);
        if (::bind(s.m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            s.Close();
        return s;
    }

    std::uint16_t Port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    RawSocket Accept() const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) != 1)
            return RawSocket();
        return RawSocket(::accept(m_fd, nullptr, nullptr));
    }

    bool SendAll(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes += n;
            size -= std::size_t(n);
        }
        return true;
    }
    bool SendAll(const std::vector<std::uint8_t>& bytes) { return SendAll(bytes.data(), bytes.size()); }

    // Up to `size` bytes; fewer only at end of stream, on an error or timeout.
    std::vector<std::uint8_t> ReadExactly(std::size_t size)
    {
        std::vector<std::uint8_t> out(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(m_fd, out.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        out.resize(got);
        return out;
    }
    // True when the peer ends the stream (or resets it) before the timeout;
    // bytes that arrive first are discarded.
    bool ReadsEndOfStream()
    {
        std::uint8_t scratch[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }

    void SetNoDelay()
    {
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    void SetReceiveBuffer(int bytes) { ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    static sockaddr_in Loopback(std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void SetTimeouts()
    {
        if (m_fd < 0)
            return;
        timeval tv{kTimeoutMs / 1000, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    int m_fd = -1;
};

// The bytes of one frame: header (marker 1, length 5 + body) and body.
inline std::vector<std::uint8_t> FrameBytes(std::uint8_t type, const std::vector<std::uint8_t>& body = {})
{
    ConnectSettings::MessageHeader h;
    h.type = type;
    h.length = std::uint16_t(ConnectSettings::MessageHeader::kSize + body.size());
    const auto head = h.Encode();
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace qrv::test
