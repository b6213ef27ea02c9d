#pragma once
// TransferListenSocket: where other clients connect to this one. It binds
// the first free port of the settings' range and turns every accepted
// connection into a TransferSocket of undecided role.
//
// Threads: Open, Close and OnAccept on the transfer thread; Port and
// Listening on any thread.

#include "platform/async_listen_socket.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qrv {

class TransferThread;

class TransferListenSocket : public AsyncListenSocket {
public:
    explicit TransferListenSocket(TransferThread& thread);

    // Binds `address` on the first free port from first to last (first 0:
    // a port the system chooses). False when none could be bound.
    bool Open(const std::string& address, std::uint16_t first, std::uint16_t last);
    void Close() override;

    std::uint16_t Port() const { return m_port.load(); }
    bool Listening() const { return m_listening.load(); }

protected:
    void OnAccept(int error) override;

private:
    std::atomic<bool> m_listening{false};
    std::atomic<std::uint16_t> m_port{0};
    TransferThread& m_thread;
};

}  // namespace qrv
