#pragma once
// The frame every connection carries, to the server and between peers:
// a 5-byte header (marker 1, total length, type) followed by the body.
// Plain types; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace qrv::ConnectSettings {

struct MessageHeader {
    static constexpr std::size_t kSize = 5;
    static constexpr std::uint16_t kMarker = 1;
    static constexpr std::size_t kMaxBody = 65535 - kSize;

    std::uint16_t marker = kMarker;
    std::uint16_t length = kSize;  // whole message, header included
    std::uint8_t type = 0;

    std::size_t BodyLength() const { return length - kSize; }

    std::array<std::uint8_t, kSize> Encode() const
    {
        return {std::uint8_t(marker), std::uint8_t(marker >> 8), std::uint8_t(length),
                std::uint8_t(length >> 8), type};
    }
    static MessageHeader Decode(const std::uint8_t* bytes)
    {
        MessageHeader h;
        h.marker = std::uint16_t(bytes[0] | bytes[1] << 8);
        h.length = std::uint16_t(bytes[2] | bytes[3] << 8);
        h.type = bytes[4];
        return h;
    }
};

// Checks a header as soon as its 5 bytes are in: marker 1 and a length that
// covers at least the header. Type and upper bound are the protocol's business.
struct MessageHeaderValidator {
    bool operator()(const MessageHeader& h) const { return h.marker == MessageHeader::kMarker && h.length >= MessageHeader::kSize; }
};

// Raised by message handlers when a body lacks the size or content its
// layout requires. The socket that delivered the message drops that connection.
class ConnectException : public std::exception {
public:
    const char* what() const noexcept override { return "malformed message body"; }
};

}  // namespace qrv::ConnectSettings
