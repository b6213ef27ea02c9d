#pragma once
// AsyncSocket: a non-blocking IPv4 TCP socket owned by one MessageThread,
// which delivers the receive, send, connect and close notifications on that
// thread through readiness waits:
//  - OnReceive when data (or end of stream) can be read; the wait is armed
//    again after each OnReceive while receiving is enabled;
//  - OnSend first when a connected or accepted socket can take data, then
//    again after a Send that would block;
//  - OnConnect when a connection attempt that did not finish at once ends
//    (error from SO_ERROR);
//  - OnClose, posted after a Receive that saw the end of stream or a reset.
// Close is idempotent; completions that arrive after it are ignored.
// Every pending wait and posted notification holds a shared_ptr to the
// socket, so the object must be owned by a std::shared_ptr.
//
// Threads: every operation runs on the owning thread only, except
// PostClose, IsOpen and Owner, which are safe on any thread. No lock: the
// descriptor and all fields below belong to the owning thread.

#include "platform/message_thread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qrv {

class AsyncListenSocket;

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    explicit AsyncSocket(MessageThread& owner);
    virtual ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    MessageThread& Owner() const { return m_owner; }

    // Creates the descriptor (IPv4 stream, non-blocking). False on failure.
    bool CreateHandle(boost::system::error_code& ec);
    // Starts a connection attempt. Returns no error when connected at once
    // (no OnConnect follows), boost::asio::error::in_progress when OnConnect
    // will tell the outcome, any other error when it failed at once.
    boost::system::error_code ConnectTo(const boost::asio::ip::tcp::endpoint& peer);

    // Reads at most `size` bytes. Returns the count (> 0), or 0 with `ec`:
    //  would_block: nothing to read now (the receive wait is armed again);
    //  eof: the peer closed or reset the connection; OnClose is posted;
    //  anything else: a hard error (the caller decides, usually Close).
    std::size_t Receive(void* data, std::size_t size, boost::system::error_code& ec);
    // Writes from a sequence of buffers (one gathered write). Returns the
    // count written; would_block arms the send wait (OnSend follows).
    std::size_t Send(const boost::asio::const_buffer* buffers, std::size_t count, boost::system::error_code& ec);
    std::size_t Send(const void* data, std::size_t size, boost::system::error_code& ec);

    // Receive notifications stop while disabled (data stays in the system's
    // buffer and the peer is held back by TCP); enabling arms the wait again.
    void EnableReceive(bool enabled);
    bool ReceiveEnabled() const { return m_receiveEnabled; }

    // Closes the descriptor; later calls do nothing. Overrides must call it.
    virtual void Close();
    // Closes on the owning thread; safe from any thread. False when the
    // owning thread no longer runs.
    bool PostClose();
    bool IsOpen() const { return m_open.load(); }

    // For tests and tuning, owning thread: SO_SNDBUF / SO_RCVBUF.
    void SetSendBufferSize(int bytes);
    void SetReceiveBufferSize(int bytes);
    // The descriptor, -1 when there is none; for socket options only.
    int NativeHandle() { return m_socket ? m_socket->native_handle() : -1; }
    boost::asio::ip::tcp::endpoint LocalEndpoint() const;
    boost::asio::ip::tcp::endpoint RemoteEndpoint() const;

protected:
    virtual void OnReceive(int error) {}
    virtual void OnSend(int error) {}
    virtual void OnConnect(int error) {}
    virtual void OnClose(int error) {}

private:
    friend class AsyncListenSocket;
    // After connect or accept: first send notification and receive waits.
    void StartNotifications();
    void ArmReceive();
    void ArmSend();
    void WaitConnect();
    void PostCloseNotification(int error);

    MessageThread& m_owner;
    std::optional<boost::asio::ip::tcp::socket> m_socket;
    std::atomic<bool> m_open{false};
    bool m_closed = false;          // Close was called
    bool m_connected = false;       // connected or accepted; notifications run
    bool m_peerGone = false;        // end of stream or reset seen; OnClose posted
    bool m_receiveEnabled = true;
    bool m_receiveArmed = false;
    bool m_sendArmed = false;
};

}  // namespace qrv
