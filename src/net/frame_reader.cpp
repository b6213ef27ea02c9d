/*
 * Incremental frame parsing. Feed first collects the 5 header bytes in m_headerBytes, across as
 * many calls as it takes. It then decodes and validates the header and appends body bytes until
 * BodyLength is reached. Take moves the finished frame out and resets the parsing state, but
 * leaves m_failed set once it is set.
 */
#include "net/frame_reader.h"

#include <algorithm>
#include <utility>

namespace qrv {

using ConnectSettings::MessageHeader;

std::size_t FrameReader::Feed(std::span<const std::uint8_t> data)
{
    std::size_t used = 0;
    // While a frame waits for Take, or after a bad header, every call consumes nothing.
    if (m_failed || m_complete)
        return 0;
    if (!m_readingBody) {
        // For example, with 3 header bytes already held and a 10-byte chunk, n is 2, and the body
        // starts at offset 2 of the chunk.
        const std::size_t n = std::min(MessageHeader::kSize - m_headerReceived, data.size());
        std::copy_n(data.data(), n, m_headerBytes + m_headerReceived);
        m_headerReceived += n;
        used += n;
        if (m_headerReceived < MessageHeader::kSize)
            return used;
        m_frame.header = MessageHeader::Decode(m_headerBytes);
        if (!ConnectSettings::MessageHeaderValidator{}(m_frame.header)) {
            // Take does not clear this flag, so the reader stays failed.
            m_failed = true;
            return used;
        }
        m_frame.body.clear();
        m_frame.body.reserve(m_frame.header.BodyLength());
        m_readingBody = true;
    }
    // A length of exactly 5 gives a body length of 0, so `missing` is 0 and the frame completes
    // here with an empty body.
    const std::size_t missing = m_frame.header.BodyLength() - m_frame.body.size();
    const std::size_t n = std::min(missing, data.size() - used);
    m_frame.body.insert(m_frame.body.end(), data.begin() + std::ptrdiff_t(used), data.begin() + std::ptrdiff_t(used + n));
    used += n;
    if (m_frame.body.size() == m_frame.header.BodyLength())
        m_complete = true;
    return used;
}

Frame FrameReader::Take()
{
    Frame out = std::move(m_frame);
    // m_failed is left as it is.
    m_frame = Frame{};
    m_headerReceived = 0;
    m_readingBody = false;
    m_complete = false;
    return out;
}

}  // namespace qrv
