/*
 * Builds the serving side's answer bodies from the share manager. BuildAnswer picks a builder by
 * request type. Each builder checks the body length first, then queries ItemCount, GetItem,
 * GetLocalFile or ReadBlock, and writes the type and body into the caller's PeerAnswer, reusing
 * its vector. Every number goes out little-endian through Wire::Append.
 */
#include "transfer/answer_builders.h"

#include "shares/probe_file.h"
#include "shares/share_manager.h"
#include "transfer/byte_order.h"
#include "transfer/peer_messages.h"

#include <algorithm>
#include <cstring>

namespace qrv {

namespace Msg = PeerMessages;

namespace {

// Name of an item that has no offered name (a filler of a gap in the store).
constexpr const char* kUnnamedItem = "(missing)";

// Writes the 21 fixed bytes (index 4, time 8, size 8, flag 1) and then the name bytes, with no
// terminator or length field. The reader takes everything after byte 21 as the name.
void AppendDescription(std::vector<std::uint8_t>& body, std::uint32_t index, std::int64_t time, std::int64_t size,
                       bool directory, const std::string& name)
{
    Wire::Append(body, index, 4);
    Wire::Append(body, std::uint64_t(time), 8);
    Wire::Append(body, std::uint64_t(size), 8);
    body.push_back(directory ? 1 : 0);
    body.insert(body.end(), name.begin(), name.end());
}

}  // namespace

bool AnswerFileCount(const ShareManager& shares, const ShareId& id, const std::uint8_t*, std::uint32_t bodyLength,
                     PeerAnswer& answer)
{
    if (bodyLength != 0)
        return false;
    answer.type = Msg::FileCountAnswer;
    answer.body.clear();
    Wire::Append(answer.body, shares.ItemCount(id), 4);
    return true;
}

bool AnswerFileInfo(const ShareManager& shares, const ShareId& id, const std::uint8_t* body,
                    std::uint32_t bodyLength, PeerAnswer& answer)
{
    if (bodyLength != 4)
        return false;
    const std::uint32_t index = Wire::Read32(body);
    answer.type = Msg::FileInfoAnswer;
    answer.body.clear();
    // For a share not held ItemCount is 0, so every index lands here. Each such index gets time 0,
    // size 0 and no name: exactly 21 bytes.
    if (index >= shares.ItemCount(id)) {
        AppendDescription(answer.body, index, 0, 0, false, {});
        return true;
    }
    std::int64_t time = 0;
    std::int64_t size = 0;
    std::string target;
    bool directory = false;
    shares.GetItem(id, index, time, size, target, directory);
    std::string local;
    shares.GetLocalFile(id, index, directory, local);
    // Described as the file is now: a file that grew since it was shared
    // must not be taken as complete at its old length.
    bool exists = !target.empty() && !local.empty() && ProbeFile(local, size, time, directory);
    if (exists && time == 0)
        time = 1;  // 0 would leave the item undescribed for ever
    // Without a name the body would be exactly 21 bytes, which OnFileInfoAnswer rejects as
    // malformed. So a missing item with no offered name is given kUnnamedItem.
    if (!exists) {
        time = kMissingFileTime;
        size = kMissingFileSize;
        directory = false;
        if (target.empty())
            target = kUnnamedItem;
    }
    // A directory is always sent with size 0, whatever size the probe reported.
    AppendDescription(answer.body, index, time, directory ? 0 : size, directory, target);
    return true;
}

bool AnswerData(const ShareManager& shares, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength,
                PeerAnswer& answer)
{
    if (bodyLength != Msg::kDataEchoSize)
        return false;
    const std::uint32_t index = Wire::Read32(body);
    const std::int64_t offset = std::int64_t(Wire::Read64(body + 4));
    const std::uint16_t count = Wire::Read16(body + 12);
    // The 14-byte request is copied as the answer's prefix. ReadBlock then appends the file bytes
    // after it in the same vector, so dataBytes starts at 0.
    answer.body.assign(body, body + Msg::kDataEchoSize);
    answer.dataBytes = 0;
    // The count bound is checked before ReadBlock, so an oversized request never opens a file.
    // Short-circuiting also keeps an index beyond the list from reaching ReadBlock.
    const bool ok = index < shares.ItemCount(id) && count <= Msg::kMaxDataCount &&
                    shares.ReadBlock(id, index, offset, count, answer.body);
    if (!ok) {
        // The body is cut back to the echo alone. Bytes 12 and 13, the echoed count, are zeroed so
        // the refusal carries count 0.
        answer.body.resize(Msg::kDataEchoSize);
        answer.type = Msg::DataRefused;
        answer.body[12] = 0;
        answer.body[13] = 0;
        return true;
    }
    // The count field is rewritten with the bytes actually read, which is fewer than asked near
    // the end of a file. Asking 64000 at offset 100 of a 150-byte file reads 50, written as 0x32
    // 0x00. No read exceeds 64000, so two bytes always hold it.
    const std::size_t read = answer.body.size() - Msg::kDataEchoSize;
    answer.type = Msg::DataAnswer;
    answer.body[12] = std::uint8_t(read);
    answer.body[13] = std::uint8_t(read >> 8);
    answer.dataBytes = std::uint32_t(read);
    return true;
}

bool BuildAnswer(const ShareManager& shares, const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                 std::uint32_t bodyLength, PeerAnswer& answer)
{
    switch (type) {
    case Msg::FileCountRequest:
        return AnswerFileCount(shares, id, body, bodyLength, answer);
    case Msg::FileInfoRequest:
        return AnswerFileInfo(shares, id, body, bodyLength, answer);
    case Msg::DataRequest:
        return AnswerData(shares, id, body, bodyLength, answer);
    default:
        return false;
    }
}

}  // namespace qrv
