/*
 * A non-blocking IPv4 TCP socket on one MessageThread's Asio context that turns readiness waits
 * into notifications. OnConnect follows an asynchronous connect, OnSend comes when the socket is
 * writable, OnReceive when it is readable, and OnClose, posted once, when the peer is gone. Waits
 * fire once each: the receive wait is armed again after every OnReceive, while the send wait is
 * armed again only when Send would block. Each pending wait and each posted close holds a
 * shared_ptr to the socket, so the socket outlives its callbacks. Close is one-way, and anything
 * that completes after it is dropped.
 */
#include "platform/async_socket.h"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>

namespace qrv {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Errors after which the connection is gone from the peer's side: they lead
// to the close notification, like an orderly end of stream.
bool PeerGone(const error_code& ec)
{
    return ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
           ec == asio::error::timed_out;
}

bool WouldBlock(const error_code& ec)
{
    // Both codes mean a non-blocking call could not go on yet; callers fold them into would_block.
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

AsyncSocket::AsyncSocket(MessageThread& owner) : m_owner(owner) {}

AsyncSocket::~AsyncSocket()
{
    if (m_socket) {
        error_code ignored;
        m_socket->close(ignored);
    }
}

bool AsyncSocket::CreateHandle(error_code& ec)
{
    // A socket that was closed, or already has a descriptor, is never opened again.
    if (m_closed || m_socket) {
        ec = asio::error::already_open;
        return false;
    }
    m_socket.emplace(m_owner.Context());
    m_socket->open(asio::ip::tcp::v4(), ec);
    if (!ec)
        m_socket->non_blocking(true, ec);
    // On failure the descriptor is dropped and m_open stays false, so a later CreateHandle can try
    // again.
    if (ec) {
        m_socket.reset();
        return false;
    }
    m_open = true;
    return true;
}

error_code AsyncSocket::ConnectTo(const asio::ip::tcp::endpoint& peer)
{
    if (!m_socket || m_closed)
        return asio::error::bad_descriptor;
    // Asio's own connect waits for the outcome even on a non-blocking socket.
    if (::connect(m_socket->native_handle(), peer.data(), socklen_t(peer.size())) == 0) {
        // An immediate success starts the send and receive waits at once, and no OnConnect
        // follows.
        m_connected = true;
        StartNotifications();
        return {};
    }
    const int error = errno;
    // EINPROGRESS means the attempt goes on: the write wait reports the outcome through OnConnect,
    // and the caller sees in_progress.
    if (error == EINPROGRESS) {
        WaitConnect();
        return asio::error::in_progress;
    }
    // Any other errno is an immediate failure, returned as a system error with no notification.
    return error_code(error, asio::error::get_system_category());
}

void AsyncSocket::WaitConnect()
{
    m_socket->async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const error_code& ec) {
        if (self->m_closed || ec == asio::error::operation_aborted)
            return;
        // The wait may complete on a readiness event left from before the
        // attempt (an unconnected socket reports hang-up); only a socket
        // that is writable now has an outcome.
        pollfd probe{self->m_socket->native_handle(), POLLOUT, 0};
        // A zero timeout makes the probe return at once; a result of 0 means no event yet, so the
        // wait is armed again.
        if (::poll(&probe, 1, 0) == 0) {
            self->WaitConnect();
            return;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the attempt's result: 0 when connected, otherwise the errno of the
        // failure.
        if (::getsockopt(self->m_socket->native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        // The wait's own error counts only when the socket reports none.
        if (error == 0 && ec)
            error = ec.value();
        if (error == 0)
            self->m_connected = true;
        self->OnConnect(error);
        // The waits start only after OnConnect, so the state is updated before the first OnSend or
        // OnReceive.
        if (error == 0)
            self->StartNotifications();
    });
}

void AsyncSocket::StartNotifications()
{
    ArmSend();
    ArmReceive();
}

void AsyncSocket::ArmReceive()
{
    if (!m_socket || m_closed || !m_connected || m_peerGone || !m_receiveEnabled || m_receiveArmed)
        return;
    // Every guard above blocks arming: no descriptor, closed, not connected, peer gone, receiving
    // paused, or a wait already pending.
    m_receiveArmed = true;
    m_socket->async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const error_code& ec) {
        // The flag is cleared first, so a call to Receive or EnableReceive inside OnReceive may
        // arm the next wait, and the ArmReceive after it then does nothing.
        self->m_receiveArmed = false;
        if (self->m_closed || ec == asio::error::operation_aborted)
            return;
        // A pause or a peer-gone report that came while the wait was pending drops this readiness;
        // EnableReceive(true) arms the wait again.
        if (!self->m_receiveEnabled || self->m_peerGone)
            return;
        self->OnReceive(ec ? ec.value() : 0);
        self->ArmReceive();
    });
}

void AsyncSocket::ArmSend()
{
    if (!m_socket || m_closed || !m_connected || m_sendArmed)
        return;
    m_sendArmed = true;
    m_socket->async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const error_code& ec) {
        self->m_sendArmed = false;
        if (self->m_closed || ec == asio::error::operation_aborted)
            return;
        // The wait is not armed again here: OnSend writes, and Send arms it again only when the
        // socket would block.
        self->OnSend(ec ? ec.value() : 0);
    });
}

std::size_t AsyncSocket::Receive(void* data, std::size_t size, error_code& ec)
{
    ec.clear();
    if (!m_socket || m_closed) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    if (m_peerGone) {
        ec = asio::error::eof;
        return 0;
    }
    const std::size_t n = m_socket->receive(asio::buffer(data, size), 0, ec);
    if (!ec)
        return n;
    if (WouldBlock(ec)) {
        ec = asio::error::would_block;
        // Arming the receive wait again makes the next readiness come back as OnReceive.
        ArmReceive();
        return 0;
    }
    if (PeerGone(ec)) {
        // An end of stream or a lost connection posts OnClose once, with 0 for the orderly end,
        // and the caller sees eof either way. Other errors are returned as they are.
        PostCloseNotification(ec == asio::error::eof ? 0 : ec.value());
        ec = asio::error::eof;
    }
    return 0;
}

std::size_t AsyncSocket::Send(const asio::const_buffer* buffers, std::size_t count, error_code& ec)
{
    ec.clear();
    if (!m_socket || m_closed) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    const std::size_t n = m_socket->send(std::span<const asio::const_buffer>(buffers, count), 0, ec);
    // A partial write returns the count sent with no error. Only would-block arms OnSend again;
    // other errors go back to the caller with no close notification.
    if (ec && WouldBlock(ec)) {
        ec = asio::error::would_block;
        ArmSend();
    }
    return n;
}

std::size_t AsyncSocket::Send(const void* data, std::size_t size, error_code& ec)
{
    const asio::const_buffer buffer(data, size);
    return Send(&buffer, 1, ec);
}

void AsyncSocket::EnableReceive(bool enabled)
{
    m_receiveEnabled = enabled;
    if (enabled)
        ArmReceive();
}

void AsyncSocket::PostCloseNotification(int error)
{
    if (m_peerGone)
        return;
    // m_peerGone makes the close notification happen once and also stops further receiving.
    m_peerGone = true;
    // OnClose runs later on the owning thread, after the current handler returns; a Close in
    // between suppresses it.
    m_owner.Post([self = shared_from_this(), error] {
        if (!self->m_closed)
            self->OnClose(error);
    });
}

void AsyncSocket::Close()
{
    if (m_closed)
        return;
    // m_closed is never cleared, so after Close neither CreateHandle nor Accept give this object a
    // descriptor again.
    m_closed = true;
    m_open = false;
    if (m_socket) {
        error_code ignored;
        m_socket->close(ignored);  // pending waits complete as aborted and are ignored
        m_socket.reset();
    }
}

bool AsyncSocket::PostClose()
{
    // Lets any thread have the socket closed on its owner, where the descriptor is used.
    return m_owner.Post([self = shared_from_this()] { self->Close(); });
}

void AsyncSocket::SetSendBufferSize(int bytes)
{
    error_code ignored;
    // Without a descriptor the call does nothing, and a failure to set the option is ignored.
    if (m_socket)
        m_socket->set_option(asio::socket_base::send_buffer_size(bytes), ignored);
}

void AsyncSocket::SetReceiveBufferSize(int bytes)
{
    error_code ignored;
    if (m_socket)
        m_socket->set_option(asio::socket_base::receive_buffer_size(bytes), ignored);
}

asio::ip::tcp::endpoint AsyncSocket::LocalEndpoint() const
{
    error_code ignored;
    // No descriptor, or a failed query, yields a default-constructed endpoint.
    return m_socket ? m_socket->local_endpoint(ignored) : asio::ip::tcp::endpoint{};
}

asio::ip::tcp::endpoint AsyncSocket::RemoteEndpoint() const
{
    error_code ignored;
    return m_socket ? m_socket->remote_endpoint(ignored) : asio::ip::tcp::endpoint{};
}

}  // namespace qrv
