#pragma once
// SingleLoad: drives one download on the downloading side. It asks for the
// file count, then for the files' descriptions, then for the data in blocks
// of at most 64000 bytes; at most three requests are outstanding at a time
// (descriptions too: one at a time cost a round trip per file). It
// carries no progress of its own: the download manager holds what has been
// received, so a load can be thrown away and created again at any time.
// Requests go over its direct connection when it has one, through the
// session server otherwise (relay mode).
//
// Threads: every operation runs under the transfer thread's m_loadLock
// (Attach, Step, Send and the destructor on the transfer thread; IsConnected
// and Stalled also on the worker). m_lock guards m_relay and the resets of
// m_outstanding; m_outstanding changes only atomically. m_socket is touched
// under m_loadLock only.

#include "session/id/share_id.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qrv {

class DownloadManager;
class TransferThread;
class TransferSocket;

class SingleLoad {
public:
    SingleLoad(TransferThread& thread, const ShareId& id);
    virtual ~SingleLoad();
    SingleLoad(const SingleLoad&) = delete;
    SingleLoad& operator=(const SingleLoad&) = delete;

    const ShareId& Id() const { return m_shareId; }

    // Takes a connection that offered the share. False, dropping the new
    // connection, when the load already has a live direct connection.
    // Otherwise the load leaves relay mode with nothing outstanding, selects
    // the share on the connection and sends SelectShare; the caller steps it.
    bool Attach(const std::shared_ptr<TransferSocket>& socket);
    // Sends what comes next. True: requests are under way (or the load waits
    // for answers). False: nothing more to do (`finished` set when the
    // download is complete) or a request could not go out.
    // DownloadException when the download is gone.
    bool Step(bool& finished);
    // One request over the direct connection or through the server.
    bool Send(std::uint8_t type, const std::uint8_t* body, std::uint32_t bodyLength);

    // The direct connection exists and is connected.
    bool IsConnected() const;
    bool IsRelay() const;
    bool HoldsSocket(const TransferSocket* socket) const;
    // Relay mode with nothing outstanding; a direct connection still held is dropped.
    void SetRelay();

    // One description or data request answered.
    void RequestDone();
    // An answer for this load arrived: the peer is alive.
    void NoteAnswer();
    // Requests were sent and no answer has come for longer than `limit`.
    bool Stalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit) const;
    int Outstanding() const { return m_outstanding.load(); }

private:
    // Asks for descriptions from the first undescribed item on while the
    // window has room.
    bool AskDescriptions(DownloadManager& downloads, std::uint32_t firstUndescribed);
    void NoteSent();

    TransferThread& m_thread;
    const ShareId m_shareId;
    std::weak_ptr<TransferSocket> m_socket;
    bool m_relay = false;  // guarded by m_lock
    mutable std::mutex m_lock;
    std::atomic<std::int32_t> m_outstanding{0};
    // Descriptions before this index have been asked for on the current path
    // (connection or relay); under m_loadLock.
    std::uint32_t m_nextDescription = 0;
    // Stall watch: a request went out after the last answer, and since when
    // the load has been waiting (steady_clock ticks).
    std::atomic<bool> m_waiting{false};
    std::atomic<std::int64_t> m_waitingSince{0};
};

}  // namespace qrv
