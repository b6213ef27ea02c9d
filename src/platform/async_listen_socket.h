#pragma once
// AsyncListenSocket: a listening IPv4 TCP socket owned by one MessageThread,
// which calls OnAccept on that thread whenever a connection waits to be
// accepted. OnAccept should call Accept (until it fails) each time: the
// notification comes again as long as a connection is pending.
// Must be owned by a std::shared_ptr (pending waits hold one).
//
// Threads: every operation on the owning thread only, except IsOpen,
// LocalPort and PostClose. No lock: all fields belong to the owning thread.

#include "platform/message_thread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace qrv {

class AsyncSocket;

class AsyncListenSocket : public std::enable_shared_from_this<AsyncListenSocket> {
public:
    explicit AsyncListenSocket(MessageThread& owner);
    virtual ~AsyncListenSocket();
    AsyncListenSocket(const AsyncListenSocket&) = delete;
    AsyncListenSocket& operator=(const AsyncListenSocket&) = delete;

    MessageThread& Owner() const { return m_owner; }

    // Binds to address:port (port 0: any) and listens. On failure `ec` tells
    // why (address_in_use for a taken port) and the socket stays closed.
    bool Listen(const boost::asio::ip::address_v4& address, std::uint16_t port, int backlog,
                boost::system::error_code& ec);
    std::uint16_t LocalPort() const { return m_port.load(); }

    // Accepts one pending connection into `into`, which must have no
    // descriptor yet; it then gets its notifications (first OnSend, OnReceive)
    // like a connected socket. False when nothing was pending or it failed.
    bool Accept(AsyncSocket& into, boost::system::error_code& ec);

    virtual void Close();
    bool PostClose();
    bool IsOpen() const { return m_open.load(); }

protected:
    virtual void OnAccept(int error) {}

private:
    void ArmAccept();

    MessageThread& m_owner;
    std::optional<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::atomic<bool> m_open{false};
    std::atomic<std::uint16_t> m_port{0};
    bool m_closed = false;
    bool m_armed = false;
};

}  // namespace qrv
