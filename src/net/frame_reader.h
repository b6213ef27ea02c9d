#pragma once
// FrameReader: turns a byte stream into whole frames, whatever the chunk sizes
// the stream arrives in. It is the one frame parser of the project: the
// client sockets and the server both feed it. Not thread-safe; one reader per
// connection, used by the thread that reads that connection.

#include "net/message_header.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qrv {

struct Frame {
    ConnectSettings::MessageHeader header;
    std::vector<std::uint8_t> body;  // header.length - 5 bytes
};

class FrameReader {
public:
    // Consumes bytes from `data` up to the end of at most one frame and
    // returns how many it took. Afterwards either a frame is complete
    // (HasFrame), the header was invalid (Failed: the connection must be
    // closed; every later call consumes nothing), or all of `data` was taken.
    std::size_t Feed(std::span<const std::uint8_t> data);

    bool HasFrame() const { return m_complete; }
    bool Failed() const { return m_failed; }

    // Moves the complete frame out and makes the reader ready for the next
    // one, so that a handler that throws never sees the same frame twice.
    Frame Take();

private:
    std::uint8_t m_headerBytes[ConnectSettings::MessageHeader::kSize]{};
    std::size_t m_headerReceived = 0;
    bool m_readingBody = false;
    bool m_complete = false;
    bool m_failed = false;
    Frame m_frame;
};

}  // namespace qrv
