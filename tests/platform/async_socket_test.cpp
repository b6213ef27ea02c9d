/*
 * Checks an asio based asynchronous socket and listener whose notifications (connect, send,
 * receive, close, accept) run on an owning TestThread. LoggingSocket appends each notification to
 * a log under a mutex, so the test thread can read it while the owning thread writes, and drains
 * all readable data in OnReceive. AcceptingListener accepts every pending connection into a new
 * LoggingSocket owned by the same thread. Calls such as CreateHandle, ConnectTo, Listen, Send and
 * Close run on the owning thread through RunOn, and WaitUntil polls for outcomes that arrive
 * later. The tests cover a full exchange, silence after Close, a refused connect, a taken port and
 * a close posted from another thread.
 */
#include "platform/async_listen_socket.h"
#include "platform/async_socket.h"

#include "support/raw_socket.h"
#include "support/test_thread.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace qrv {
namespace {

namespace asio = boost::asio;
using test::RunOn;
using test::WaitUntil;

// Logs every notification; reads what arrives when `read` is set.
class LoggingSocket : public AsyncSocket {
public:
    using AsyncSocket::AsyncSocket;
    // Returns a copy taken under the lock, so callers can search it while the owning thread keeps
    // appending.
    std::vector<std::string> Log() const
    {
        std::lock_guard guard(m_lock);
        return m_log;
    }
    bool Saw(const std::string& entry) const
    {
        auto log = Log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    std::string Received() const
    {
        std::lock_guard guard(m_lock);
        return m_received;
    }

protected:
    // Reads until Receive returns 0; "eof" is logged only when that last call ended with end of
    // stream, so the log shows whether the peer closed.
    void OnReceive(int error) override
    {
        Note("receive");
        char buffer[256];
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = Receive(buffer, sizeof buffer, ec);
            if (n == 0)
                break;
            // The lock is held per chunk only, not across Receive.
            std::lock_guard guard(m_lock);
            m_received.append(buffer, n);
        }
        if (ec == asio::error::eof)
            Note("eof");
    }
    void OnSend(int error) override { Note("send"); }
    // The error number is kept in the entry so a refused connect can be matched against
    // ECONNREFUSED.
    void OnConnect(int error) override { Note("connect:" + std::to_string(error)); }
    void OnClose(int error) override { Note("close"); }

private:
    void Note(std::string entry)
    {
        std::lock_guard guard(m_lock);
        m_log.push_back(std::move(entry));
    }
    // Mutable so the const readers can take it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_log;
    std::string m_received;
};

class AcceptingListener : public AsyncListenSocket {
public:
    using AsyncListenSocket::AsyncListenSocket;
    std::vector<std::shared_ptr<LoggingSocket>> accepted;  // owning thread only

protected:
    // Accepts in a loop until Accept fails, so several connections pending in one notification are
    // all taken; the socket made for the failing call is dropped.
    void OnAccept(int error) override
    {
        for (;;) {
            // Each accepted socket belongs to the listener's own thread.
            auto socket = std::make_shared<LoggingSocket>(Owner());
            boost::system::error_code ec;
            if (!Accept(*socket, ec))
                break;
            accepted.push_back(socket);
        }
    }
};

TEST(AsyncSocket, ConnectAcceptSendReceiveAndPeerCloseNotifyOnTheOwningThread)
{
    test::TestThread thread;
    auto listener = std::make_shared<AcceptingListener>(thread);
    auto client = std::make_shared<LoggingSocket>(thread);
    const auto port = RunOn(thread, [&] {
        boost::system::error_code ec;
        // Port 0 lets the system choose a free port, which LocalPort reports afterwards; 5 is the
        // backlog.
        EXPECT_TRUE(listener->Listen(asio::ip::address_v4::loopback(), 0, 5, ec)) << ec.message();
        EXPECT_TRUE(client->CreateHandle(ec));
        const auto result = client->ConnectTo({asio::ip::address_v4::loopback(), listener->LocalPort()});
        // A non-blocking connect either completes at once or returns in_progress; any other result
        // fails the test.
        EXPECT_TRUE(!result || result == asio::error::in_progress) << result.message();
        return listener->LocalPort();
    });
    // A zero port here means Listen failed.
    ASSERT_NE(port, 0);
    // The accepted vector is only touched on the owning thread, so its size is read through RunOn
    // inside the polling loop.
    ASSERT_TRUE(WaitUntil([&] { return RunOn(thread, [&] { return listener->accepted.size(); }) == 1; }));
    auto server = RunOn(thread, [&] { return listener->accepted.front(); });

    // The first send notification comes by itself once connected or accepted.
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("send") && server->Saw("send"); }));
    const auto clientLog = client->Log();
    if (clientLog.front() != "send") {  // a connect that did not finish at once reports first
        EXPECT_EQ(clientLog.front(), "connect:0");
    }

    RunOn(thread, [&] {
        boost::system::error_code ec;
        // All four bytes are taken by the one Send call.
        EXPECT_EQ(server->Send("ping", 4, ec), 4u);
    });
    // Polled, because the bytes reach the client in a later receive notification.
    ASSERT_TRUE(WaitUntil([&] { return client->Received() == "ping"; }));

    // The peer's close: end of stream, then the close notification; the
    // socket itself stays open until it is closed here.
    RunOn(thread, [&] { server->Close(); });
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("close"); }));
    // The client read end of stream, and from the wording above that comes before the close
    // notification.
    EXPECT_TRUE(client->Saw("eof"));
    // The peer's close leaves the client's own handle open; only the server closed itself.
    EXPECT_TRUE(client->IsOpen());
    EXPECT_FALSE(server->IsOpen());
    RunOn(thread, [&] {
        client->Close();
        client->Close();  // idempotent
        listener->Close();
    });
    EXPECT_FALSE(client->IsOpen());
}

// Data and a peer close that are pending when Close runs must produce no notification afterwards.
TEST(AsyncSocket, NoNotificationAfterClose)
{
    test::TestThread thread;
    auto listener = test::RawSocket::Listen();
    auto client = std::make_shared<LoggingSocket>(thread);
    RunOn(thread, [&] {
        boost::system::error_code ec;
        client->CreateHandle(ec);
        client->ConnectTo({asio::ip::address_v4::loopback(), listener.Port()});
    });
    auto peer = listener.Accept();
    // The first send notification shows the connection is up before the log is snapshotted.
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("send"); }));
    const auto before = client->Log();
    // Data and the peer's close are pending while the socket closes here.
    RunOn(thread, [&] {
        // Sending, the peer close and the local Close all run inside one task on the owning
        // thread, so no notification can run between them.
        peer.SendAll("late", 4);
        peer.Close();
        client->Close();
    });
    // Drained twice so that any notification queued while the first drain ran also gets its turn.
    test::Drain(thread);
    test::Drain(thread);
    EXPECT_EQ(client->Log(), before);
}

TEST(AsyncSocket, RefusedConnectionReportsTheError)
{
    test::TestThread thread;
    auto refusing = test::RawSocket::BoundNotListening();
    auto client = std::make_shared<LoggingSocket>(thread);
    const auto result = RunOn(thread, [&] {
        boost::system::error_code ec;
        client->CreateHandle(ec);
        return client->ConnectTo({asio::ip::address_v4::loopback(), refusing.Port()});
    });
    // A refusal shows up either later as a connect notification carrying ECONNREFUSED or at once
    // as the connect result; both cases are accepted.
    if (result == asio::error::in_progress) {
        ASSERT_TRUE(WaitUntil([&] { return !client->Log().empty(); }));
        EXPECT_EQ(client->Log(), std::vector<std::string>{"connect:" + std::to_string(ECONNREFUSED)});
    } else {
        EXPECT_EQ(result, asio::error::connection_refused);
    }
    test::Drain(thread);
    // A failed connect never produces the send notification.
    EXPECT_FALSE(client->Saw("send"));
}

TEST(AsyncSocket, ListeningOnATakenPortFailsWithAddressInUse)
{
    test::TestThread thread;
    auto taken = test::RawSocket::Listen();
    auto listener = std::make_shared<AcceptingListener>(thread);
    const auto ec = RunOn(thread, [&] {
        boost::system::error_code ec;
        listener->Listen(asio::ip::address_v4::loopback(), taken.Port(), 5, ec);
        return ec;
    });
    // Listen reports address_in_use through ec, and the failed listener is left closed.
    EXPECT_EQ(ec, asio::error::address_in_use);
    EXPECT_FALSE(listener->IsOpen());
}

TEST(AsyncSocket, PostCloseFromAnotherThreadClosesOnTheOwner)
{
    test::TestThread thread;
    auto listener = test::RawSocket::Listen();
    auto client = std::make_shared<LoggingSocket>(thread);
    RunOn(thread, [&] {
        boost::system::error_code ec;
        client->CreateHandle(ec);
        client->ConnectTo({asio::ip::address_v4::loopback(), listener.Port()});
    });
    auto peer = listener.Accept();
    // PostClose is called from the test's thread; the close itself runs on the owning thread, and
    // the peer's end of stream shows it has happened.
    ASSERT_TRUE(client->PostClose());
    EXPECT_TRUE(peer.ReadsEndOfStream());
    EXPECT_FALSE(client->IsOpen());
}

}  // namespace
}  // namespace qrv
