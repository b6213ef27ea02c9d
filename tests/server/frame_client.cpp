/*
 * Builds and reads the raw frames that tests exchange with the server over one loopback TCP
 * connection. Free helpers put frame bodies together from byte runs, texts, five-byte share ids
 * and little-endian 64-bit integers, and FrameBytes puts a header in front. FrameClient sends with
 * blocking writes and receives through a 64 KiB buffer that it feeds to a FrameReader, giving one
 * frame per call before a deadline. Expect, WaitClosed and the exchange helpers are all built on
 * Receive. Failures are reported through gtest rather than thrown, except when the socket cannot
 * be created or connected.
 */
#include "frame_client.h"

#include "server/message_types.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>

namespace qrv::test {

namespace Msg = ServerMessage;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    // Joins the parts in the order given; an empty list gives an empty vector.
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes IdBytes(const ShareId& id)
{
    return Bytes(id.bytes.begin(), id.bytes.end());
}

Bytes Int64Bytes(std::int64_t value)
{
    // Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 gives 02 01 00 00 00 00 00 00. The
    // cast to unsigned makes a negative value shift its two's-complement bits.
    Bytes out(8);
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = std::uint8_t(std::uint64_t(value) >> (8 * i));
    return out;
}

std::int64_t ReadInt64(const Bytes& bytes, std::size_t offset)
{
    std::uint64_t v = 0;
    // Reads the same little-endian layout back, putting the highest byte into the accumulator
    // first; at() throws std::out_of_range when fewer than eight bytes follow offset.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | bytes.at(offset + std::size_t(i));
    return std::int64_t(v);
}

ShareId ShareAt(const Bytes& bytes, std::size_t offset)
{
    ShareId id;
    // Copies five bytes; at() throws when the body is too short.
    for (std::size_t i = 0; i < 5; ++i)
        id.bytes[i] = bytes.at(offset + i);
    return id;
}

Bytes FrameBytes(std::uint8_t type, const Bytes& body)
{
    ConnectSettings::MessageHeader h;
    h.type = type;
    // The length counts five bytes on top of the body, so with the uint16 cast only bodies of up
    // to 65530 bytes fit.
    h.length = std::uint16_t(5 + body.size());
    const auto head = h.Encode();
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

FrameClient::FrameClient(std::uint16_t port, int receiveBuffer) : m_buffer(64 * 1024)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    // Set before connect, so the smaller buffer is in place from the start of the connection; a
    // failed setsockopt is ignored.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // TCP_NODELAY sends each small frame at once instead of holding it back to be joined with
    // later data.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Closes the descriptor itself before throwing, because no destructor runs for a constructor
    // that throws.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        throw std::runtime_error("connect failed");
    }
}

FrameClient::~FrameClient()
{
    Close();
}

void FrameClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Reset to -1 so that a second Close, or the destructor after Close, does nothing, and so that
    // Receive then returns nothing.
    m_fd = -1;
}

void FrameClient::Send(std::uint8_t type, const Bytes& body)
{
    // ASSERT_TRUE in a void function records a fatal failure and returns from Send only; the
    // calling test goes on.
    ASSERT_TRUE(SendRaw(FrameBytes(type, body))) << "server stopped taking data";
}

bool FrameClient::SendRaw(const Bytes& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of a SIGPIPE that would end the
        // test process. Because send may write only part of the data, the loop resumes from sent.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

std::optional<Frame> FrameClient::Receive(std::chrono::milliseconds timeout)
{
    // One deadline covers the whole call, so interruptions and partial frames do not stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Bytes left over from an earlier recv are fed first, since one recv can hold several
        // frames. The rest is moved to the front of the buffer, and the next recv, which writes at
        // offset 0, only happens once all of it has been fed.
        while (m_bufferUsed > 0) {
            const std::size_t used = m_reader.Feed({m_buffer.data(), m_bufferUsed});
            std::copy(m_buffer.begin() + std::ptrdiff_t(used), m_buffer.begin() + std::ptrdiff_t(m_bufferUsed),
                      m_buffer.begin());
            m_bufferUsed -= used;
            if (m_reader.HasFrame())
                return m_reader.Take();
            if (m_reader.Failed()) {
                ADD_FAILURE() << "server sent a bad frame header";
                return std::nullopt;
            }
        }
        if (m_eof || m_fd < 0)
            return std::nullopt;
        // Less than a millisecond left truncates to zero and counts as a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        // Zero from poll is the timeout; other errors also end the call without a frame.
        if (r <= 0)
            return std::nullopt;
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from recv is an orderly close by the server, and an error is treated the same way;
        // after that, calls return nothing at once.
        if (n <= 0) {
            m_eof = true;
            return std::nullopt;
        }
        m_bufferUsed = std::size_t(n);
    }
}

Frame FrameClient::Expect(std::uint8_t type, std::chrono::milliseconds timeout)
{
    auto frame = Receive(timeout);
    if (!frame) {
        ADD_FAILURE() << "no frame of type " << int(type) << " arrived";
        // Returns an empty Frame so that the caller can go on after the non-fatal failure.
        return Frame{};
    }
    EXPECT_EQ(frame->header.type, type) << "body of " << frame->body.size() << " bytes";
    return std::move(*frame);
}

bool FrameClient::WaitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A frame that arrives is skipped and the wait goes on with the time that remains. When
        // Receive returns nothing, m_eof tells a close apart from a timeout or a bad header.
        if (Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            continue;
        return m_eof;
    }
    return m_eof;
}

std::int64_t FrameClient::RequestClientId()
{
    Send(Msg::ClientIdRequest);
    const Frame f = Expect(Msg::ClientIdAssigned);
    EXPECT_EQ(f.body.size(), 8u);
    // Returns 0 when the body has the wrong size; the failure has already been recorded.
    return f.body.size() == 8 ? ReadInt64(f.body) : 0;
}

ShareId FrameClient::RegisterShare()
{
    Send(Msg::ShareRegisterRequest);
    const Frame f = Expect(Msg::ShareRegistered);
    EXPECT_EQ(f.body.size(), 5u);
    return f.body.size() == 5 ? ShareAt(f.body, 0) : ShareId{};
}

void FrameClient::Sync()
{
    // One generator serves every client in the process and is seeded once.
    static std::mt19937 random{std::random_device{}()};
    ShareId probe;
    for (auto& b : probe.bytes)
        b = std::uint8_t(random());
    // A random id keeps the probe from matching a registered share; the body is the id followed by
    // the text shown.
    Send(Msg::ShareRequest, Cat({IdBytes(probe), Text("1 127.0.0.1")}));
    for (;;) {
        auto frame = Receive();
        if (!frame) {
            ADD_FAILURE() << "no answer to the sync probe";
            return;
        }
        // Only the answer that carries this probe's id ends the wait. Any other frame is recorded
        // as a failure, but reading goes on until that answer comes or the time runs out.
        if (frame->header.type == Msg::ShareUnavailable && frame->body == IdBytes(probe))
            return;
        ADD_FAILURE() << "unexpected frame of type " << int(frame->header.type) << " before the sync answer";
    }
}

}  // namespace qrv::test
