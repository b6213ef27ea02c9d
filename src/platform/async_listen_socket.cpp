/*
 * Wraps an Asio acceptor that runs on one MessageThread. Listen opens, binds and listens, then
 * arms a readiness wait; its handler calls OnAccept and arms the wait again. Accept moves one
 * pending connection into an AsyncSocket and starts that socket's notifications. m_closed is
 * one-way: after Close, neither Listen nor Accept work again, and waits that complete later are
 * dropped.
 */
#include "platform/async_listen_socket.h"

#include "platform/async_socket.h"

#include <boost/asio/error.hpp>

namespace qrv {

namespace asio = boost::asio;
using boost::system::error_code;

AsyncListenSocket::AsyncListenSocket(MessageThread& owner) : m_owner(owner) {}

AsyncListenSocket::~AsyncListenSocket()
{
    if (m_acceptor) {
        error_code ignored;
        m_acceptor->close(ignored);
    }
}

bool AsyncListenSocket::Listen(const asio::ip::address_v4& address, std::uint16_t port, int backlog, error_code& ec)
{
    ec.clear();
    if (m_closed || m_acceptor) {
        ec = asio::error::already_open;
        return false;
    }
    m_acceptor.emplace(m_owner.Context());
    const asio::ip::tcp::endpoint endpoint(address, port);
    m_acceptor->open(endpoint.protocol(), ec);
    // Lets a restarted program take its port back while old connections
    // linger in TIME_WAIT; a port that another socket listens on stays taken.
    if (!ec)
        m_acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor->bind(endpoint, ec);
    if (!ec)
        m_acceptor->listen(backlog, ec);
    if (!ec)
        m_acceptor->non_blocking(true, ec);
    asio::ip::tcp::endpoint local;
    if (!ec)
        local = m_acceptor->local_endpoint(ec);
    // A failure at any step leaves no acceptor and m_open false, so a later Listen may try again.
    if (ec) {
        error_code ignored;
        m_acceptor->close(ignored);
        m_acceptor.reset();
        return false;
    }
    // m_port gets the port actually bound; it differs from the argument when port 0 let the system
    // choose one.
    m_port = local.port();
    m_open = true;
    ArmAccept();
    return true;
}

void AsyncListenSocket::ArmAccept()
{
    if (!m_acceptor || m_closed || m_armed)
        return;
    // m_armed keeps at most one wait pending. The captured shared_ptr keeps the listener alive
    // until the wait completes.
    m_armed = true;
    m_acceptor->async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const error_code& ec) {
        self->m_armed = false;
        // Close cancels the pending wait, which then completes with operation_aborted; in both
        // cases the loop ends without arming again.
        if (self->m_closed || ec == asio::error::operation_aborted)
            return;
        self->OnAccept(ec ? ec.value() : 0);
        // Arming again after each notification is what repeats OnAccept while connections stay
        // pending.
        self->ArmAccept();
    });
}

bool AsyncListenSocket::Accept(AsyncSocket& into, error_code& ec)
{
    ec.clear();
    if (!m_acceptor || m_closed) {
        ec = asio::error::bad_descriptor;
        return false;
    }
    if (into.m_socket || into.m_closed) {
        ec = asio::error::already_open;
        return false;
    }
    // The new socket uses its own owner's context, so its notifications run on that socket's
    // thread.
    into.m_socket.emplace(into.m_owner.Context());
    m_acceptor->accept(*into.m_socket, ec);
    if (!ec)
        into.m_socket->non_blocking(true, ec);
    // Nothing pending shows up as would_block from the non-blocking acceptor. On any failure
    // `into` is left without a descriptor and can be used for another Accept.
    if (ec) {
        error_code ignored;
        into.m_socket->close(ignored);
        into.m_socket.reset();
        return false;
    }
    into.m_open = true;
    into.m_connected = true;
    // The open and connected flags are set first because StartNotifications arms no wait for an
    // unconnected socket.
    into.StartNotifications();
    return true;
}

void AsyncListenSocket::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_open = false;
    if (m_acceptor) {
        error_code ignored;
        m_acceptor->close(ignored);
        m_acceptor.reset();
    }
}

bool AsyncListenSocket::PostClose()
{
    // Close then runs on the owning thread, where the acceptor is used; the result tells whether
    // the post was accepted.
    return m_owner.Post([self = shared_from_this()] { self->Close(); });
}

}  // namespace qrv
