/*
 * Binds a listening socket for the transfer thread and turns each accepted connection into a
 * TransferSocket of undecided role that waits for the peer to speak first.
 */
#include "transfer/transfer_listen_socket.h"

#include "transfer/transfer_socket.h"
#include "transfer/transfer_thread.h"

#include <boost/asio/error.hpp>

namespace qrv {

namespace asio = boost::asio;

TransferListenSocket::TransferListenSocket(TransferThread& thread) : AsyncListenSocket(thread), m_thread(thread) {}

bool TransferListenSocket::Open(const std::string& address, std::uint16_t first, std::uint16_t last)
{
    boost::system::error_code ec;
    const auto bindAddress = asio::ip::make_address_v4(address, ec);
    if (ec)
        return false;
    // The counter is 32-bit so that a range ending at 65535 still ends the loop. First 0 forces a
    // single pass on port 0, and LocalPort then reports the port the system chose. Only
    // address_in_use moves on to the next port; any other error, or an address that does not
    // parse, fails at once.
    if (first == 0)
        last = 0;
    for (std::uint32_t port = first; port <= last; ++port) {
        if (Listen(bindAddress, std::uint16_t(port), 5, ec)) {
            m_port = LocalPort();
            m_listening = true;
            return true;
        }
        if (ec != asio::error::address_in_use)
            return false;
    }
    return false;
}

void TransferListenSocket::Close()
{
    AsyncListenSocket::Close();
    m_listening = false;
}

void TransferListenSocket::OnAccept(int error)
{
    if (error != 0)
        return;
    // Take every connection that waits; the notification comes again for later ones.
    for (;;) {
        // Each accepted socket gets the handshake deadline and is registered before it is marked
        // connected, so Scan drops it if no share is selected in time; an undecided socket sends
        // nothing on connecting.
        auto socket = std::make_shared<TransferSocket>(RoleUndecided, m_thread);
        boost::system::error_code ec;
        if (!Accept(*socket, ec))
            return;
        socket->SetDeadline(m_thread.Settings().handshakeDeadline);
        m_thread.AddSocket(socket);
        socket->ChangeState(StateConnected);
    }
}

}  // namespace qrv
