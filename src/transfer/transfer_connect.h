#pragma once
// TransferConnect: the transfer service. It owns the transfer thread, starts
// it and stops it, and is what the session connection hands peer
// introductions and relayed messages to.
//
// Threads: construction and destruction on the thread that owns the client
// (the destructor waits until the transfer thread has ended). ConnectToPeers,
// BuildAddressList and the relay entry points run on the session thread;
// PauseLoad, ResumeLoad and StartLoadNow on the UI thread; all may run at
// once. No lock of its own: the thread guards what they reach.

#include "session/session_peer_handler.h"
#include "transfer/transfer_services.h"
#include "transfer/transfer_settings.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

class TransferThread;

class TransferConnect : public SessionPeerHandler {
public:
    // Starts the transfer thread and waits until it listens (or found no port).
    TransferConnect(TransferServices& services, TransferSettings settings);
    TransferConnect(TransferServices& services, std::chrono::milliseconds scanInterval);
    ~TransferConnect() override;
    TransferConnect(const TransferConnect&) = delete;
    TransferConnect& operator=(const TransferConnect&) = delete;

    // --- session side ---
    void ConnectToPeers(const std::string& addressList, bool serving) override;
    std::optional<std::string> BuildAddressList() override;
    void OnRelayedRequest(MessageSocket& from, const RequesterTag& tag, const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                          std::uint32_t bodyLength) override;
    // Handled on the transfer thread, which owns the loads' connections.
    void OnRelayedAnswer(const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                         std::uint32_t bodyLength) override;

    // --- windows and the command line ---
    // Pauses the download and ends its load.
    void PauseLoad(const ShareId& id);
    // Resumes the download and starts its load at once.
    void ResumeLoad(const ShareId& id);
    // Starts (or revives) the download's load now instead of at the next scan.
    void StartLoadNow(const ShareId& id);

    // The listening port; 0 when none is bound.
    std::uint16_t Port() const;
    // Tests: advertise these addresses instead of the adapters' (none: the adapters' again).
    void SetAdvertisedAddresses(std::optional<std::vector<std::string>> addresses);

    TransferThread& Thread() { return *m_thread; }

private:
    TransferServices& m_services;
    std::unique_ptr<TransferThread> m_thread;
};

}  // namespace qrv
