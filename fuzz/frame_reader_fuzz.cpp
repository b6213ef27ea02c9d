// FrameReader fed the input in chunks of sizes drawn from the input itself:
// whatever the chunking, it must cut the same frames as when the whole
// stream comes at once, and never take a byte past a frame's end.
//
// Input: [seed 1][stream...]. The seed picks the chunk sizes.

#include "fuzz_support.h"
#include "net/frame_reader.h"

#include <span>
#include <vector>

namespace {

using qrv::Frame;
using qrv::FrameReader;

struct Outcome {
    std::vector<Frame> frames;
    bool failed = false;
    std::size_t consumed = 0;
};

// Feeds `stream` in chunks from `nextChunk`, taking every complete frame.
template <class NextChunk>
Outcome Cut(std::span<const std::uint8_t> stream, NextChunk nextChunk)
{
    Outcome out;
    FrameReader reader;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t chunk = std::min(nextChunk(), stream.size() - at);
        std::size_t offered = 0;
        while (offered < chunk) {
            const std::size_t used = reader.Feed(stream.subspan(at + offered, chunk - offered));
            QRV_FUZZ_CHECK(used <= chunk - offered);
            offered += used;
            if (reader.HasFrame()) {
                Frame frame = reader.Take();
                QRV_FUZZ_CHECK(frame.header.marker == 1);
                QRV_FUZZ_CHECK(frame.header.length >= 5);
                QRV_FUZZ_CHECK(frame.body.size() == frame.header.BodyLength());
                out.frames.push_back(std::move(frame));
            } else if (reader.Failed()) {
                QRV_FUZZ_CHECK(reader.Feed(stream.subspan(at + offered)) == 0);
                out.failed = true;
                out.consumed = at + offered;
                return out;
            } else {
                // Neither a frame nor a failure: the reader wants more, so it took all.
                QRV_FUZZ_CHECK(offered == chunk);
            }
        }
        at += chunk;
    }
    out.consumed = at;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint32_t state = data[0] * 2654435761u + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    const Outcome whole = Cut(stream, [&] { return stream.size(); });
    const Outcome chunked = Cut(stream, [&] {
        state = state * 1103515245u + 12345u;
        // Mostly tiny chunks (header edges), sometimes large ones.
        const std::uint32_t r = state >> 16;
        return std::size_t((r & 7) == 0 ? r % 70000 + 1 : r % 9 + 1);
    });

    QRV_FUZZ_CHECK(whole.failed == chunked.failed);
    QRV_FUZZ_CHECK(whole.consumed == chunked.consumed);
    QRV_FUZZ_CHECK(whole.frames.size() == chunked.frames.size());
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        QRV_FUZZ_CHECK(whole.frames[i].header.type == chunked.frames[i].header.type);
        QRV_FUZZ_CHECK(whole.frames[i].header.length == chunked.frames[i].header.length);
        QRV_FUZZ_CHECK(whole.frames[i].body == chunked.frames[i].body);
    }
    return 0;
}
