#pragma once
// FrameClient: a test's end of one loopback connection to the server. It
// speaks raw frames with blocking calls and time limits, so that a test
// reads as the exchange it checks. Not thread-safe: one test thread per client.

#include "net/frame_reader.h"
#include "session/id/share_id.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrv::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Joins byte runs and texts into one body.
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& text);
Bytes IdBytes(const ShareId& id);
Bytes Int64Bytes(std::int64_t value);
std::int64_t ReadInt64(const Bytes& bytes, std::size_t offset = 0);
ShareId ShareAt(const Bytes& bytes, std::size_t offset);
// Raw frame bytes: header (marker 1, length, type) and body.
Bytes FrameBytes(std::uint8_t type, const Bytes& body);

class FrameClient {
public:
    // Connects to 127.0.0.1:port; a small `receiveBuffer` makes the kernel
    // take little data for this client while it does not read.
    explicit FrameClient(std::uint16_t port, int receiveBuffer = 0);
    ~FrameClient();
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    void Send(std::uint8_t type, const Bytes& body = {});
    // False when the connection no longer takes data.
    bool SendRaw(const Bytes& bytes);

    // The next frame, or nothing when none came within `timeout` or the
    // connection closed.
    std::optional<Frame> Receive(std::chrono::milliseconds timeout = 10s);
    // The next frame, which must have `type` (a test failure otherwise).
    Frame Expect(std::uint8_t type, std::chrono::milliseconds timeout = 10s);
    // True when the server closes the connection within `timeout`; frames
    // that come before are skipped.
    bool WaitClosed(std::chrono::milliseconds timeout = 10s);
    void Close();

    // Common exchanges.
    std::int64_t RequestClientId();
    ShareId RegisterShare();
    // Asks for a share that does not exist and waits for its ShareUnavailable:
    // everything the server sent this client before is then in.
    void Sync();

private:
    int m_fd = -1;
    FrameReader m_reader;
    Bytes m_buffer;
    std::size_t m_bufferUsed = 0;
    bool m_eof = false;
};

}  // namespace qrv::test
