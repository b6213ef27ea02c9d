#pragma once
// TransferThread: the thread that owns every peer connection of the client,
// the listening socket and the loads (one per download being transferred).
// Its worker scans every few seconds: it starts or revives the loads of
// active downloads and drops connections that have not finished their
// handshake in time.
//
// Thread messages: 1025 connect to an address list, 1026 remove closed
// sockets, 1027 release ended loads, 1028 start or revive a load, 36864 quit.
//
// Threads and locks:
//  - the thread itself: socket notifications, the messages above, and every
//    load operation that steps a load (relayed answers are posted here too,
//    because stepping a load touches its connection);
//  - the worker: HasLiveLoad under m_loadLock, the deadline check under
//    m_socketLock, posts;
//  - any thread: GetLoadIds, AddSocket, EndLoad, PauseLoad, ResumeLoad,
//    StartLoadNow, BuildAddressList, the counters.
//  m_loadLock (recursive) guards m_loads and m_finishedLoads; the load
//  operations run under it. m_socketLock (recursive) guards m_sockets. The
//  two are never held together. m_advertisedLock guards m_advertised.
//  m_loadLock may be held while a manager's lock or a socket's send lock is
//  taken, never the other way round.

#include "platform/event.h"
#include "platform/message_thread.h"
#include "session/id/share_id.h"
#include "transfer/transfer_services.h"
#include "transfer/transfer_settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qrv {

class SingleLoad;
class TransferListenSocket;
class TransferSocket;

namespace TransferMessages {
inline constexpr std::uint32_t kConnectPeers = 1025;
inline constexpr std::uint32_t kPurgeSockets = 1026;
inline constexpr std::uint32_t kReleaseLoads = 1027;
inline constexpr std::uint32_t kStartLoad = 1028;
inline constexpr std::uint32_t kQuit = 0x9000;
}  // namespace TransferMessages

class TransferThread : public MessageThread {
public:
    TransferThread(TransferServices& services, TransferSettings settings);
    ~TransferThread() override;

    // Posts the quit request and waits until the thread has ended. Any
    // thread but this one; later calls do nothing.
    void QuitAndJoin();

    TransferServices& Services() const { return m_services; }
    const TransferSettings& Settings() const { return m_settings; }
    bool Quitting() const { return m_quitting.load(); }

    // The listening port; 0 while none is bound.
    std::uint16_t Port() const;
    // This machine's address list: the port and the adapters' IPv4 addresses
    // (or the advertised override).
    std::string BuildAddressList() const;
    void SetAdvertisedAddresses(std::optional<std::vector<std::string>> addresses);

    // Posting (any thread); false when the thread no longer runs.
    bool PostConnect(const std::string& addressList, bool serving);
    bool PostStartLoad(const ShareId& id);

    // --- peer protocol ---
    std::vector<ShareId> GetLoadIds() const;
    void AddSocket(const std::shared_ptr<TransferSocket>& socket);
    bool HasLiveLoad(const ShareId& id) const;

    // --- load operations ---
    // Transfer thread. False when there is no load for the share.
    bool AttachSocket(const ShareId& id, const std::shared_ptr<TransferSocket>& socket);
    // Transfer thread: the load sends what comes next, or ends.
    void ContinueLoad(const ShareId& id);
    void RequestDone(const ShareId& id);
    void AnswerArrived(const ShareId& id);
    // The socket is the direct connection of the share's load.
    bool IsLoadSocket(const ShareId& id, const TransferSocket* socket) const;
    // Any thread. The download manager hears the reason; the load leaves the
    // map and is destroyed when 1027 is handled.
    void EndLoad(const ShareId& id, int reason);
    // Transfer thread, message 1028.
    void StartLoad(const ShareId& id);
    // UI thread.
    void PauseLoad(const ShareId& id);
    void ResumeLoad(const ShareId& id);

    // --- observation (tests, benchmarks) ---
    std::vector<std::shared_ptr<TransferSocket>> Sockets() const;
    std::size_t LoadCount() const;
    bool HasLoad(const ShareId& id) const;
    std::uint64_t BytesServed() const { return m_bytesServed.load(); }
    void NoteServed(std::uint64_t bytes) { m_bytesServed += bytes; }

protected:
    bool InitInstance() override;
    void OnThreadMessage(ThreadMessage& message) override;
    void ExitInstance() override;

private:
    void ConnectToList(const std::string& addressList, bool serving);
    void PurgeSockets();
    void ReleaseLoads();
    void Quit();
    // Steps a load under m_loadLock and ends it when it has nothing more to do.
    void StepLoad(const std::shared_ptr<SingleLoad>& load);
    std::shared_ptr<SingleLoad> FindLoad(const ShareId& id) const;
    void WorkerMain();
    void Scan();

    TransferServices& m_services;
    const TransferSettings m_settings;

    std::thread m_worker;
    Event m_stopEvent{Event::Reset::Manual};
    std::shared_ptr<TransferListenSocket> m_listenSocket;  // transfer thread

    std::map<ShareId, std::shared_ptr<SingleLoad>> m_loads;   // guarded by m_loadLock
    std::vector<std::shared_ptr<SingleLoad>> m_finishedLoads;  // guarded by m_loadLock
    mutable std::recursive_mutex m_loadLock;

    std::vector<std::shared_ptr<TransferSocket>> m_sockets;  // guarded by m_socketLock
    mutable std::recursive_mutex m_socketLock;

    mutable std::mutex m_advertisedLock;
    std::optional<std::vector<std::string>> m_advertised;  // guarded by m_advertisedLock

    std::atomic<std::uint16_t> m_port{0};
    std::atomic<bool> m_quitting{false};
    std::atomic<bool> m_joined{false};
    std::atomic<std::uint64_t> m_bytesServed{0};
};

}  // namespace qrv
