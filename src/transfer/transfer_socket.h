#pragma once
// TransferSocket: one direct connection to another client. It runs the
// handshake (the downloading side names the shares it wants, the serving
// side says which it has, the downloading side selects one), then answers
// requests (serving side) or hands answers to the load that owns the
// connection (downloading side).
//
// Threads: OnMessage, OnStateChanged, Select and the role live on the
// owning transfer thread. Drop, the deadline, GetState and SendFrame are
// safe on any thread. m_deadline is one atomic 64-bit value; the role and
// the selection are atomics only so that other threads may read them.

#include "net/state_socket.h"
#include "session/id/share_id.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qrv {

class TransferThread;

enum TransferRole : std::int32_t {
    RoleServing = 0,
    RoleDownloading = 1,
    RoleUndecided = 2,
};

class TransferSocket : public StateSocket {
public:
    TransferSocket(TransferRole role, TransferThread& thread);

    TransferRole Role() const { return TransferRole(m_role.load()); }
    bool Selected() const { return m_selected.load(); }
    ShareId SelectedId() const { return m_selectedId; }  // meaningful once Selected
    TransferThread& Thread() const { return m_thread; }

    // Transfer thread: a load takes this downloading connection for `id`.
    void Select(const ShareId& id);

    // Sets the deadline unless an earlier one is set already.
    void SetDeadline(std::chrono::milliseconds fromNow);
    void ClearDeadline() { m_deadline.store(0); }
    // A deadline is set and lies before `now`.
    bool DeadlinePassed(std::chrono::steady_clock::time_point now) const;

    // Closes the connection and asks the transfer thread to purge it. Any
    // thread: from another thread the close is posted to the owner.
    void Drop();

    std::shared_ptr<TransferSocket> Self()
    {
        return std::static_pointer_cast<TransferSocket>(shared_from_this());
    }

protected:
    void OnMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength) override;
    void OnStateChanged() override;

private:
    void HandleMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength);
    void SendWantedShares();
    void OnWantedShares(const std::uint8_t* body, std::uint32_t bodyLength);
    void OnOfferedShares(const std::uint8_t* body, std::uint32_t bodyLength);
    void OnSelectShare(const std::uint8_t* body, std::uint32_t bodyLength);
    void OnRequest(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength);
    void OnAnswer(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength);

    std::atomic<std::int32_t> m_role;
    TransferThread& m_thread;
    std::atomic<bool> m_selected{false};
    ShareId m_selectedId{};                // written once, on the transfer thread, before m_selected
    std::atomic<std::int64_t> m_deadline{0};  // steady_clock ticks; 0: none
    bool m_awaitingOffer = false;          // transfer thread: WantedShares sent, no OfferedShares yet
};

}  // namespace qrv
