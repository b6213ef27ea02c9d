/*
 * Drives one share's download as a request pipeline over a direct TransferSocket or the session
 * server's relay. Attach and SetRelay choose the path and reset the window counter, the
 * description cursor and the stall watch. Step asks for the file count, then for descriptions
 * through AskDescriptions, then for data chunks the download manager picks, keeping m_outstanding
 * within the configured requestWindow. Send marks the stall watch; RequestDone and NoteAnswer,
 * called as answers arrive, free window slots and clear it.
 */
#include "transfer/single_load.h"

#include "downloads/download_manager.h"
#include "session/session_connect.h"
#include "session/session_socket.h"
#include "transfer/byte_order.h"
#include "transfer/peer_messages.h"
#include "transfer/transfer_socket.h"
#include "transfer/transfer_thread.h"

namespace qrv {

namespace Msg = PeerMessages;

namespace {

// Raw steady_clock ticks let m_waitingSince be a plain atomic integer; Stalled turns them back
// into a time point.
std::int64_t NowTicks()
{
    return std::int64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

SingleLoad::SingleLoad(TransferThread& thread, const ShareId& id) : m_thread(thread), m_shareId(id) {}

SingleLoad::~SingleLoad()
{
    // A destroyed load drops the direct connection if it still exists.
    if (auto socket = m_socket.lock())
        socket->Drop();
}

bool SingleLoad::Attach(const std::shared_ptr<TransferSocket>& socket)
{
    // A load in relay mode, or one whose connection is gone or not connected, takes the new
    // connection instead.
    if (IsConnected() && !IsRelay()) {
        socket->Drop();  // the live connection keeps the load
        return false;
    }
    // Dropping the former connection, unless it is the same socket, leaves each load at most one
    // connection.
    if (auto former = m_socket.lock(); former && former != socket)
        former->Drop();
    m_socket = socket;
    {
        std::lock_guard guard(m_lock);
        m_relay = false;
        // Requests sent on the old path are not counted on the new one. The window and the
        // description cursor restart, so descriptions are asked from the first undescribed item
        // again.
        m_outstanding.exchange(0);
    }
    m_nextDescription = 0;
    m_waiting = false;
    socket->Select(m_shareId);
    ConnectSettings::MessageHeader select;
    select.type = Msg::SelectShare;
    socket->SendFrame(select, m_shareId.bytes.data(), std::uint32_t(m_shareId.bytes.size()));
    return true;
}

bool SingleLoad::Step(bool& finished)
{
    finished = false;
    auto downloads = m_thread.Services().GetDownloadManager();
    if (!downloads)
        return false;
    if (downloads->IsLoaded(m_shareId))
        return false;
    std::uint32_t count = 0;
    // The count request takes no window slot, and its handler calls no RequestDone.
    if (!downloads->GetItemCount(m_shareId, count))
        return Send(Msg::FileCountRequest, nullptr, 0);
    std::uint32_t index = 0;
    if (downloads->FirstUndescribed(m_shareId, index))
        return AskDescriptions(*downloads, index);
    if (!downloads->IsDirectoryCreated(m_shareId))
        downloads->CreateDirectories(m_shareId);

    bool resetDone = false;
    for (;;) {
        // A slot is reserved by incrementing first and returned if that overshoots. With
        // requestWindow 3 and 3 outstanding, ++ gives 4, which is undone.
        if (++m_outstanding > m_thread.Settings().requestWindow) {
            --m_outstanding;
            return true;  // the window is full
        }
        std::int64_t offset = 0;
        std::uint16_t size = 0;
        // No chunk left in the download: its completion is checked and the reserved slot is
        // returned.
        if (!downloads->NextChunk(m_shareId, index, offset, size)) {
            downloads->CheckComplete(m_shareId);
            finished = true;
            --m_outstanding;
            return false;
        }
        if (size == 0) {
            // Everything of this file has been asked for. A request for
            // nothing is never sent: it would be answered with nothing for ever.
            --m_outstanding;
            std::string name;
            std::int64_t fullsize = 0;
            std::int64_t loaded = 0;
            bool hasloaded = false;
            bool directory = false;
            downloads->GetItem(m_shareId, index, name, fullsize, loaded, hasloaded, directory);
            if (fullsize == 0) {
                downloads->WriteChunk(m_shareId, index, 0, nullptr, 0);  // an empty file needs no peer
                continue;
            }
            if (m_outstanding.load() > 0)
                return true;  // their answers fill the file or show the gap
            // resetDone allows one ResetRequested per Step. If a file still has nothing left to
            // ask after that, it is faulted instead of looping for ever.
            if (resetDone) {
                downloads->FaultItem(m_shareId, index);  // nothing left to ask yet not complete
                continue;
            }
            // Nothing is outstanding: what was asked for was lost. Ask again.
            downloads->ResetRequested(m_shareId);
            resetDone = true;
            continue;
        }
        // Index 4, offset 8 and size 2 bytes: the 14-byte layout the server echoes back.
        std::vector<std::uint8_t> body;
        Wire::Append(body, index, 4);
        Wire::Append(body, std::uint64_t(offset), 8);
        Wire::Append(body, size, 2);
        // A failed send gives back the slot it reserved.
        if (!Send(Msg::DataRequest, body.data(), std::uint32_t(body.size()))) {
            --m_outstanding;
            return false;
        }
    }
}

bool SingleLoad::AskDescriptions(DownloadManager& downloads, std::uint32_t firstUndescribed)
{
    // The cursor is never moved back below the first undescribed item. It can run ahead of it, so
    // items whose answers are still in flight are not asked for twice.
    if (m_nextDescription < firstUndescribed)
        m_nextDescription = firstUndescribed;
    for (;;) {
        if (++m_outstanding > m_thread.Settings().requestWindow) {
            --m_outstanding;
            return true;  // the window is full
        }
        std::uint32_t index = 0;
        if (!downloads.FirstUndescribed(m_shareId, index, m_nextDescription)) {
            --m_outstanding;
            if (m_outstanding.load() > 0)
                return true;  // their answers describe the rest
            // Every description was asked for and nothing is outstanding, yet
            // one is missing: its answer was lost. Ask again from there.
            m_nextDescription = firstUndescribed;
            continue;
        }
        std::vector<std::uint8_t> body;
        Wire::Append(body, index, 4);
        if (!Send(Msg::FileInfoRequest, body.data(), std::uint32_t(body.size()))) {
            --m_outstanding;
            return false;
        }
        // The cursor moves past the item just asked for, so the next pass asks for a later one.
        m_nextDescription = index + 1;
    }
}

bool SingleLoad::Send(std::uint8_t type, const std::uint8_t* body, std::uint32_t bodyLength)
{
    // In relay mode the session connection is made if needed. A SessionException from connecting
    // or sending counts as a failed send instead of escaping.
    if (IsRelay()) {
        auto session = m_thread.Services().GetSessionConnect();
        if (!session)
            return false;
        try {
            if (!session->EnsureConnected(false))
                return false;
            session->SendRelayed(type, m_shareId, body, bodyLength);
        } catch (const SessionException&) {
            return false;
        }
        NoteSent();
        return true;
    }
    // The direct path fails only when the socket is already gone; SendFrame's outcome is not
    // checked.
    auto socket = m_socket.lock();
    if (!socket)
        return false;
    ConnectSettings::MessageHeader header;
    header.type = type;
    socket->SendFrame(header, body, bodyLength);
    NoteSent();
    return true;
}

bool SingleLoad::IsConnected() const
{
    auto socket = m_socket.lock();
    return socket && socket->GetState() == StateConnected;
}

bool SingleLoad::IsRelay() const
{
    std::lock_guard guard(m_lock);
    return m_relay;
}

bool SingleLoad::HoldsSocket(const TransferSocket* socket) const
{
    // A relay load holds no socket, whatever pointer is compared.
    return !IsRelay() && m_socket.lock().get() == socket;
}

void SingleLoad::SetRelay()
{
    if (auto socket = m_socket.lock())
        socket->Drop();
    m_socket.reset();
    {
        std::lock_guard guard(m_lock);
        m_relay = true;
        m_outstanding.exchange(0);
    }
    m_nextDescription = 0;
    m_waiting = false;
}

void SingleLoad::RequestDone()
{
    // Decrements only while the value is positive. A late answer to a request counted before a
    // reset to 0 can't push the counter negative. A failed compare_exchange_weak reloads value and
    // retries.
    int value = m_outstanding.load();
    while (value > 0 && !m_outstanding.compare_exchange_weak(value, value - 1)) {
    }
}

void SingleLoad::NoteAnswer()
{
    m_waiting = false;
    // With m_waiting false, Stalled reports false until the next send restarts the clock.
    m_waitingSince = NowTicks();
}

void SingleLoad::NoteSent()
{
    // Only the first send after an answer starts the clock. Later sends while waiting keep the
    // older start, so silence is measured from the first unanswered request.
    if (!m_waiting.exchange(true))
        m_waitingSince = NowTicks();
}

bool SingleLoad::Stalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit) const
{
    if (!m_waiting.load())
        return false;
    const auto since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_waitingSince.load()));
    // Stalled only when strictly more than limit has passed: with a 30 s limit, a wait that began
    // 31 s ago counts.
    return now - since > limit;
}

}  // namespace qrv
