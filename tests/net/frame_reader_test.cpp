/*
 * Tests FrameReader, which turns a byte stream into frames with a five-byte header whose length
 * counts the header plus the body. FeedAll plays the caller: it hands bytes over in chunks of
 * cycling sizes, takes each frame as soon as HasFrame reports one and stops once Failed is set.
 * The tests check that chunking never changes the frames, that malformed headers leave the reader
 * failed and taking no more bytes, and that random input never yields a frame whose body disagrees
 * with its header length.
 */
#include "net/frame_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace qrv {
namespace {

std::vector<std::uint8_t> FrameBytes(std::uint8_t type, std::vector<std::uint8_t> body)
{
    ConnectSettings::MessageHeader h;
    h.type = type;
    // The length includes the five header bytes: an empty body gives 5, and 65530 is the largest
    // body a 16-bit length can hold.
    h.length = std::uint16_t(5 + body.size());
    auto head = h.Encode();
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Feeds `stream` in chunks of the given sizes (cycled) and collects frames.
std::vector<Frame> FeedAll(FrameReader& reader, const std::vector<std::uint8_t>& stream, std::vector<std::size_t> chunks)
{
    std::vector<Frame> frames;
    std::size_t pos = 0, chunk = 0;
    while (pos < stream.size() && !reader.Failed()) {
        const std::size_t size = std::min(chunks[chunk++ % chunks.size()], stream.size() - pos);
        std::size_t used = 0;
        while (used < size) {
            // Feed returns how many bytes it consumed, which can be fewer than offered, so the
            // rest is offered again after any finished frame is taken.
            used += reader.Feed({stream.data() + pos + used, size - used});
            if (reader.HasFrame())
                frames.push_back(reader.Take());
            if (reader.Failed())
                break;
        }
        pos += size;
    }
    return frames;
}

TEST(FrameReader, DeliversTypeSevenWithFiveByteBody)
{
    FrameReader reader;
    // Length 0x0A is 10: five header bytes plus the five body bytes 'a' to 'e'.
    const std::vector<std::uint8_t> bytes{0x01, 0x00, 0x0A, 0x00, 0x07, 'a', 'b', 'c', 'd', 'e'};
    auto frames = FeedAll(reader, bytes, {bytes.size()});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.type, 7);
    EXPECT_EQ(frames[0].body, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));
}

TEST(FrameReader, SameFramesWhateverTheChunkSizes)
{
    std::vector<std::uint8_t> stream;
    // The 65530-byte body makes the length field 65535, its maximum, and the empty body makes it
    // exactly 5.
    std::vector<std::vector<std::uint8_t>> bodies{{}, {1}, std::vector<std::uint8_t>(65530, 0x5A), {9, 8, 7}};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        auto f = FrameBytes(std::uint8_t(i), bodies[i]);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Size 1 splits every header byte by byte; {5, 1, 65535} cycles a header-sized chunk, a single
    // byte and a chunk larger than any frame.
    for (auto chunks : std::vector<std::vector<std::size_t>>{{1}, {2, 3}, {4096}, {stream.size()}, {5, 1, 65535}}) {
        FrameReader reader;
        auto frames = FeedAll(reader, stream, chunks);
        ASSERT_EQ(frames.size(), bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(frames[i].header.type, i);
            EXPECT_EQ(frames[i].body, bodies[i]);
        }
    }
}

TEST(FrameReader, BadHeadersFail)
{
    // Lengths 4 and 0 are below the five header bytes, and the other two start with bytes unlike
    // the leading pair of a valid frame.
    for (auto bytes : std::vector<std::vector<std::uint8_t>>{{0x01, 0x00, 0x04, 0x00, 0x01},
                                                              {0x00, 0x01, 0x05, 0x00, 0x01},
                                                              {0x02, 0x00, 0x05, 0x00, 0x01},
                                                              {0x01, 0x00, 0x00, 0x00, 0x01}}) {
        FrameReader reader;
        auto frames = FeedAll(reader, bytes, {1});
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(reader.Failed());
        // Once failed, the reader consumes nothing more, so a caller cannot resume past a bad
        // header.
        EXPECT_EQ(reader.Feed(bytes), 0u);
    }
}

TEST(FrameReader, RandomStreamsNeverOverreadOrCrash)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // A fixed seed makes every run feed the same 200 streams, each up to 299 bytes long, in
        // chunks of 1 to 17 bytes.
        std::vector<std::uint8_t> stream(std::size_t(rng() % 300));
        for (auto& b : stream)
            b = std::uint8_t(rng() % 4);  // many valid markers and short lengths
        FrameReader reader;
        for (const auto& frame : FeedAll(reader, stream, {1 + rng() % 17}))
            EXPECT_EQ(frame.body.size() + 5, frame.header.length);
    }
}

}  // namespace
}  // namespace qrv
