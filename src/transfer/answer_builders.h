#pragma once
// The serving side's answers to the three requests, shared by direct
// connections and the relay. Each takes the share and the request's body and
// returns false when the body is malformed (nothing is answered then);
// otherwise it fills in the answer. Requests are checked before any file is
// touched. Any thread: the share manager guards itself.

#include "session/id/share_id.h"

#include <cstdint>
#include <vector>

namespace qrv {

class ShareManager;

struct PeerAnswer {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;
    std::uint32_t dataBytes = 0;  // file bytes carried (DataAnswer)
};

// FileCountRequest (19): empty body. Answers the share's item count (0 for
// a share not held).
bool AnswerFileCount(const ShareManager& shares, const ShareId& id, const std::uint8_t* body,
                     std::uint32_t bodyLength, PeerAnswer& answer);
// FileInfoRequest (21): the 4-byte index. Describes the item as its file is
// now. A share not held or an index beyond the list gets the empty 21-byte
// description; an item whose file is gone, or that can't be described,
// gets time 1 and size -1 with a non-empty name, so that the downloader
// gives it up instead of asking again.
bool AnswerFileInfo(const ShareManager& shares, const ShareId& id, const std::uint8_t* body,
                    std::uint32_t bodyLength, PeerAnswer& answer);
// DataRequest (23): 14 bytes. Refused (DataRefused) for an index beyond the
// list, a count above 64000 or a read that fails; otherwise DataAnswer with
// the bytes read.
bool AnswerData(const ShareManager& shares, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength,
                PeerAnswer& answer);

// Dispatches one of the three request types; false for any other type too.
bool BuildAnswer(const ShareManager& shares, const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                 std::uint32_t bodyLength, PeerAnswer& answer);

}  // namespace qrv
