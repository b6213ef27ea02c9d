/*
 * Applies received answers on the downloading side. HandleAnswer dispatches by type. Each handler
 * checks the body length first and returns true without effect when no download manager is
 * available. It then reports the arrival to the thread (RequestDone too for description and data
 * answers), records the answer in the download manager and calls ContinueLoad so the load sends
 * its next requests. OnShareUnavailable instead ends the load.
 */
#include "transfer/answer_handlers.h"

#include "downloads/download_manager.h"
#include "transfer/byte_order.h"
#include "transfer/peer_messages.h"
#include "transfer/transfer_thread.h"

namespace qrv {

namespace Msg = PeerMessages;

bool OnFileCountAnswer(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength)
{
    if (bodyLength != 4)
        return false;
    auto downloads = thread.Services().GetDownloadManager();
    // Returning true marks the answer as well formed; it is merely dropped.
    if (!downloads)
        return true;
    thread.AnswerArrived(id);
    std::uint32_t known = 0;
    // When the count is already known the answer still counts as arrived, but the stored count
    // stays and ContinueLoad is not called from here.
    if (downloads->GetItemCount(id, known))
        return true;
    downloads->SetItemCount(id, Wire::Read32(body));
    thread.ContinueLoad(id);
    return true;
}

bool OnFileInfoAnswer(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength)
{
    // A body of exactly 21 bytes has no name and is refused. This includes the empty description a
    // server sends for an index beyond its list.
    if (bodyLength <= Msg::kFileInfoFixedSize)
        return false;
    auto downloads = thread.Services().GetDownloadManager();
    if (!downloads)
        return true;
    thread.AnswerArrived(id);
    // Frees one slot of the load's request window. The count answer frees none, because the count
    // request takes no slot.
    thread.RequestDone(id);
    const std::uint32_t index = Wire::Read32(body);
    if (!downloads->IsItemDescribed(id, index)) {
        const std::int64_t time = std::int64_t(Wire::Read64(body + 4));
        const std::int64_t size = std::int64_t(Wire::Read64(body + 12));
        const bool directory = body[20] != 0;
        // The name is every byte after the fixed 21, copied raw with no terminator expected.
        const std::string name(reinterpret_cast<const char*>(body) + Msg::kFileInfoFixedSize,
                               bodyLength - Msg::kFileInfoFixedSize);
        downloads->SetItemInfo(id, index, time, size, name, directory);
    }
    thread.ContinueLoad(id);
    return true;
}

bool OnDataAnswer(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength)
{
    if (bodyLength < Msg::kDataEchoSize)
        return false;
    const std::uint16_t count = Wire::Read16(body + 12);
    // The echoed count must match the data carried exactly: a count of 500 needs a body of 514
    // bytes.
    if (bodyLength != Msg::kDataEchoSize + count)
        return false;
    auto downloads = thread.Services().GetDownloadManager();
    if (!downloads)
        return true;
    const std::uint32_t index = Wire::Read32(body);
    const std::int64_t offset = std::int64_t(Wire::Read64(body + 4));
    thread.AnswerArrived(id);
    thread.RequestDone(id);
    if (count > 0) {
        downloads->WriteChunk(id, index, offset, body + Msg::kDataEchoSize, count);
    } else {
        // Loads never ask for 0 bytes: nothing at the offset written so far
        // means the peer's file is shorter than it said.
        std::string name;
        std::int64_t fullsize = 0;
        std::int64_t loaded = 0;
        bool hasloaded = false;
        bool directory = false;
        downloads->GetItem(id, index, name, fullsize, loaded, hasloaded, directory);
        // Only an empty answer at exactly the loaded offset faults the item, and only while
        // hasloaded is false and loaded is below fullsize. An empty answer for any other offset
        // just lets the load continue.
        if (!hasloaded && offset == loaded && fullsize > loaded)
            downloads->FaultItem(id, index);
    }
    thread.ContinueLoad(id);
    return true;
}

bool OnDataRefused(TransferThread& thread, const ShareId& id, const std::uint8_t* body, std::uint32_t bodyLength)
{
    if (bodyLength != Msg::kDataEchoSize)
        return false;
    auto downloads = thread.Services().GetDownloadManager();
    if (!downloads)
        return true;
    thread.AnswerArrived(id);
    thread.RequestDone(id);
    // The index comes from the echo, and the whole item is given up, not just the refused block.
    downloads->FaultItem(id, Wire::Read32(body));
    thread.ContinueLoad(id);
    return true;
}

bool OnShareUnavailable(TransferThread& thread, const ShareId& id, const std::uint8_t*, std::uint32_t bodyLength)
{
    if (bodyLength != 0)
        return false;
    // No AnswerArrived or ContinueLoad here; the load is ended with ReasonUnavailable.
    thread.EndLoad(id, DownloadManager::ReasonUnavailable);
    return true;
}

bool HandleAnswer(TransferThread& thread, const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                  std::uint32_t bodyLength)
{
    switch (type) {
    case Msg::FileCountAnswer:
        return OnFileCountAnswer(thread, id, body, bodyLength);
    case Msg::FileInfoAnswer:
        return OnFileInfoAnswer(thread, id, body, bodyLength);
    case Msg::DataAnswer:
        return OnDataAnswer(thread, id, body, bodyLength);
    case Msg::DataRefused:
        return OnDataRefused(thread, id, body, bodyLength);
    case Msg::ShareUnavailable:
        return OnShareUnavailable(thread, id, body, bodyLength);
    default:
        return false;
    }
}

}  // namespace qrv
