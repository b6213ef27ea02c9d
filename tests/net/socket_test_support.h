#pragma once
// A StateSocket that records what it delivers, for the tests of the framing
// and state layers, and a way to connect one to a raw loopback peer.

#include "net/state_socket.h"

#include "support/raw_socket.h"
#include "support/test_thread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qrv::test {

struct Received {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;
    bool bodyNull = false;
    int notification = 0;  // which receive notification delivered it (1 = first)
};

// Records messages, states and receive notifications; the hooks are set
// before the socket connects and run on the owning thread.
class RecordingSocket : public StateSocket {
public:
    using StateSocket::StateSocket;

    std::function<void(RecordingSocket&, const Received&)> onMessage;
    std::function<void(RecordingSocket&)> onStateChanged;

    std::vector<Received> Messages() const
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }
    std::vector<SocketState> States() const
    {
        std::lock_guard guard(m_lock);
        return m_states;
    }
    int ReceiveNotifications() const
    {
        std::lock_guard guard(m_lock);
        return m_notifications;
    }
    bool WaitMessages(std::size_t count) const
    {
        return WaitUntil([&] { return Messages().size() >= count; });
    }
    bool WaitState(SocketState state) const
    {
        return WaitUntil([&] { return GetState() == state; });
    }

protected:
    void OnMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength) override
    {
        Received r;
        r.type = header.type;
        r.bodyNull = body == nullptr;
        if (body)
            r.body.assign(body, body + bodyLength);
        {
            std::lock_guard guard(m_lock);
            r.notification = m_notifications;
            m_messages.push_back(r);
        }
        if (onMessage)
            onMessage(*this, r);
    }
    void OnStateChanged() override
    {
        {
            std::lock_guard guard(m_lock);
            m_states.push_back(GetState());
        }
        if (onStateChanged)
            onStateChanged(*this);
    }
    void OnReceive(int error) override
    {
        {
            std::lock_guard guard(m_lock);
            ++m_notifications;
        }
        StateSocket::OnReceive(error);
    }

private:
    mutable std::mutex m_lock;
    std::vector<Received> m_messages;
    std::vector<SocketState> m_states;
    int m_notifications = 0;
};

struct ConnectedPair {
    std::shared_ptr<RecordingSocket> socket;
    RawSocket peer;
};

// Creates a RecordingSocket on `thread`, runs `prepare` on it (hooks, socket
// options, frames queued before the connection), connects it to a raw peer
// on 127.0.0.1 and waits until both ends are connected. `prepareListener`
// may set options that the accepted peer inherits.
inline ConnectedPair ConnectToRawPeer(MessageThread& thread, const std::function<void(RecordingSocket&)>& prepare = {},
                                      const std::function<void(RawSocket&)>& prepareListener = {})
{
    RawSocket listener = RawSocket::Listen();
    if (prepareListener)
        prepareListener(listener);
    ConnectedPair pair;
    pair.socket = std::make_shared<RecordingSocket>(thread);
    RunOn(thread, [&] {
        pair.socket->Create();
        if (prepare)
            prepare(*pair.socket);
        pair.socket->Connect("127.0.0.1", listener.Port());
    });
    pair.peer = listener.Accept();
    EXPECT_TRUE(pair.peer.Valid());
    EXPECT_TRUE(pair.socket->WaitState(StateConnected));
    return pair;
}

}  // namespace qrv::test
