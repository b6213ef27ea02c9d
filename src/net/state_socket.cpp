/*
 * Moves a StateSocket through its states. Create opens the descriptor, Connect finds the peer and
 * starts a non-blocking attempt, and the connect and close notifications from AsyncSocket move the
 * state on. Every change stores the new value before OnStateChanged runs, so a handler that reads
 * GetState sees the state it is told about.
 */
#include "net/state_socket.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qrv {

namespace asio = boost::asio;
using boost::system::error_code;

StateSocket::StateSocket(MessageThread& owner) : MessageSocket(owner) {}

bool StateSocket::Create()
{
    error_code ec;
    if (!CreateHandle(ec))
        return false;
    ChangeState(StateCreated);
    return true;
}

bool StateSocket::Connect(const std::string& host, std::uint16_t port)
{
    ChangeState(StateConnecting);
    // OnStateChanged runs inside ChangeState and may close the socket, so the state is checked
    // again before any lookup or connect.
    if (GetState() != StateConnecting)
        return false;  // the state handler closed the socket

    error_code ec;
    asio::ip::tcp::endpoint peer;
    const auto address = asio::ip::make_address_v4(host, ec);
    if (!ec) {
        peer = asio::ip::tcp::endpoint(address, port);
    } else {
        asio::ip::tcp::resolver resolver(Owner().Context());
        const auto results = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port),
                                              asio::ip::tcp::resolver::numeric_service, ec);
        if (!ec && results.empty())
            ec = asio::error::host_not_found;
        if (!ec)
            peer = results.begin()->endpoint();
    }
    if (!ec)
        ec = ConnectTo(peer);
    // Only an attempt still in StateConnecting reports a result here; a state that has moved on in
    // the meantime is left as it is.
    if (GetState() != StateConnecting)
        return false;
    if (!ec) {
        ChangeState(StateConnected);
        return true;
    }
    // in_progress means OnConnect will bring the outcome, so the state stays StateConnecting until
    // then.
    if (ec != asio::error::in_progress)
        ChangeState(StateFailed);
    return false;
}

void StateSocket::Close()
{
    MessageSocket::Close();
    // The exchange makes a repeated Close silent, because only the call that first stores
    // StateClosed notifies.
    if (m_state.exchange(StateClosed) != StateClosed)
        OnStateChanged();
}

void StateSocket::ChangeState(SocketState state)
{
    m_state.exchange(state);
    OnStateChanged();
}

void StateSocket::OnConnect(int error)
{
    ChangeState(error == 0 ? StateConnected : StateFailed);
    MessageSocket::OnConnect(error);
}

void StateSocket::OnClose(int error)
{
    ChangeState(StateFailed);
    MessageSocket::OnClose(error);
}

}  // namespace qrv
