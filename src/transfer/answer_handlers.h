#pragma once
// The downloading side's handling of the four answers, shared by direct
// connections and the relay. Each takes the transfer thread, the share and
// the answer's body, stores what the answer says in the download manager
// and lets the share's load take its next step. False when the body is
// malformed. DownloadException when the download manager does not know the
// download or item. Transfer thread.

#include "session/id/share_id.h"

#include <cstdint>

namespace qrv {

class TransferThread;

// 4 bytes. A count that is already known changes nothing.
bool OnFileCountAnswer(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength);
// More than 21 bytes. A description of an item already described changes nothing.
bool OnFileInfoAnswer(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength);
// 14 + count bytes. No bytes at the offset written so far, while the file is
// short of its size, means the peer can't supply the file: it is given up.
bool OnDataAnswer(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength);
// 14 bytes: the file is given up.
bool OnDataRefused(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength);
// Relayed only: an empty body ends the share's load.
bool OnShareUnavailable(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength);

// Dispatches one of the answer types (20, 22, 24, 25, 26); false for any other.
bool HandleAnswer(TransferThread& thread, const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                  std::uint32_t bodyLength);

}  // namespace qrv
