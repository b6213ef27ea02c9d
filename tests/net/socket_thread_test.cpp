/*
 * Tests SocketThread through TestSocketThread, which keeps one current RecordingSocket, replaces
 * it with a fresh one whenever it closes unless the thread is quitting, and connects it to a
 * loopback port on kConnect. The tests check that connecting happens only from StateCreated, that
 * a socket closed inside its own handler stays alive until the purge message, and that quitting
 * closes the socket without a replacement. They also check that a connection attempt that never
 * completes does not hold quitting up. Blackhole produces such an attempt by filling a loopback
 * listener's accept queue.
 */
#include "net/socket_thread.h"

#include "socket_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <future>

namespace qrv {
namespace {

using test::Received;
using test::RecordingSocket;
using test::RunOn;
using test::WaitUntil;

// The session thread's shape: one current socket, replaced by a fresh one
// as soon as it is closed, connected on request.
class TestSocketThread : public SocketThread {
public:
    // The one thread message this subclass handles itself; all others go to SocketThread.
    static constexpr std::uint32_t kConnect = ThreadMessages::kUser + 1;

    TestSocketThread(std::uint16_t port, std::function<void(RecordingSocket&)> prepare = {})
        : m_port(port), m_prepare(std::move(prepare))
    {
        // Waiting on ReadyEvent lets a test call Current right after construction, as the first
        // test does.
        Start();
        ReadyEvent().Wait();
    }
    // QuitAndJoin runs before the members go away, so the thread cannot touch m_port or m_prepare
    // after they are destroyed.
    ~TestSocketThread() override { QuitAndJoin(); }

    std::shared_ptr<RecordingSocket> Current() const { return CurrentSocketAs<RecordingSocket>(); }
    std::size_t Retired() const
    {
        std::lock_guard guard(m_threadLock);
        return m_retiredSockets.size();
    }

    void NewSocket()
    {
        auto socket = std::make_shared<RecordingSocket>(*this);
        socket->onStateChanged = [this](RecordingSocket& s) {
            // No replacement while quitting, so the socket closed by QuitAndJoin stays current, as
            // the quit test checks.
            if (s.GetState() == StateClosed && !Quitting())
                NewSocket();
        };
        if (m_prepare)
            m_prepare(*socket);
        InstallSocket(socket);
        socket->Create();
    }

protected:
    bool InitInstance() override
    {
        // Creates the first current socket on the thread itself.
        NewSocket();
        return true;
    }
    void OnThreadMessage(ThreadMessage& message) override
    {
        if (message.number == kConnect)
            ConnectCurrentSocket("127.0.0.1", m_port);
        else
            SocketThread::OnThreadMessage(message);
    }

private:
    const std::uint16_t m_port;
    const std::function<void(RecordingSocket&)> m_prepare;
};

TEST(SocketThread, ConnectsOnRequestAndOnlyFromStateCreated)
{
    auto listener = test::RawSocket::Listen();
    TestSocketThread thread(listener.Port());
    auto socket = thread.Current();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->GetState(), StateCreated);
    ASSERT_TRUE(thread.PostThreadMessage(TestSocketThread::kConnect));
    ASSERT_TRUE(socket->WaitState(StateConnected));
    auto peer = listener.Accept();
    const auto states = socket->States();
    ASSERT_TRUE(thread.PostThreadMessage(TestSocketThread::kConnect));  // already connected: nothing
    test::Drain(thread);
    // The same state list and the same current socket show the second connect request did nothing.
    EXPECT_EQ(socket->States(), states);
    EXPECT_EQ(thread.Current(), socket);
}

TEST(SocketThread, ASocketClosedInsideItsOwnHandlerIsReleasedOnlyOnThePurgeMessage)
{
    auto listener = test::RawSocket::Listen();
    std::weak_ptr<RecordingSocket> old;
    std::atomic<int> aliveBeforePurge{-1};
    TestSocketThread* owner = nullptr;
    TestSocketThread thread(listener.Port(), [&](RecordingSocket& s) {
        // Each test run's handler posts a task, then closes its own socket from inside its own
        // message delivery.
        s.onMessage = [&](RecordingSocket& self, const Received&) {
            // Runs before the purge message that the replacement posts.
            self.Owner().Post([&] { aliveBeforePurge = !old.expired(); });
            self.Close();  // the thread installs a new socket at once
            EXPECT_NE(owner->Current().get(), &self);
            EXPECT_EQ(self.GetState(), StateClosed);  // still a live object here
        };
    });
    // Set before kConnect is posted, so it is in place before any message can reach the handler.
    owner = &thread;
    old = thread.Current();
    ASSERT_TRUE(thread.PostThreadMessage(TestSocketThread::kConnect));
    auto peer = listener.Accept();
    ASSERT_TRUE(old.lock()->WaitState(StateConnected));
    ASSERT_TRUE(peer.SendAll(test::FrameBytes(1)));
    EXPECT_TRUE(peer.ReadsEndOfStream());
    ASSERT_TRUE(WaitUntil([&] { return aliveBeforePurge.load() != -1; }));
    // 1 means the old socket was still alive when the task posted ahead of the purge ran.
    EXPECT_EQ(aliveBeforePurge.load(), 1);
    test::Drain(thread);
    // After the drain the purge has run: the old socket is freed and no retired socket remains.
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(thread.Retired(), 0u);
    ASSERT_TRUE(thread.Current());
    // The replacement is fresh and unconnected, since nothing asked it to connect.
    EXPECT_EQ(thread.Current()->GetState(), StateCreated);
}

TEST(SocketThread, QuitClosesTheSocketAndEndsTheThread)
{
    auto listener = test::RawSocket::Listen();
    auto thread = std::make_unique<TestSocketThread>(listener.Port());
    auto socket = thread->Current();
    ASSERT_TRUE(thread->PostThreadMessage(TestSocketThread::kConnect));
    ASSERT_TRUE(socket->WaitState(StateConnected));
    auto peer = listener.Accept();
    thread->QuitAndJoin();
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(socket->GetState(), StateClosed);
    EXPECT_EQ(thread->Current(), socket);  // no replacement once quitting
    EXPECT_TRUE(peer.ReadsEndOfStream());
}

// A loopback address that never answers: a listener with a full accept
// queue drops further connection requests, so they stay in progress.
struct Blackhole {
    test::RawSocket listener = test::RawSocket::Listen(0);
    std::vector<test::RawSocket> fillers;
    Blackhole()
    {
        // Four nonblocking connects fill the listener's accept queue, so a later attempt gets no
        // answer and stays in progress.
        for (int i = 0; i < 4; ++i) {
            test::RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(listener.Port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Kept in the vector so each filler connection stays open as long as the Blackhole.
            fillers.push_back(std::move(s));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // one handshake at a time
        }
    }
};

TEST(SocketThread, QuitWithAConnectionAttemptInProgressEndsPromptly)
{
    Blackhole blackhole;
    auto thread = std::make_unique<TestSocketThread>(blackhole.listener.Port());
    auto socket = thread->Current();
    ASSERT_TRUE(thread->PostThreadMessage(TestSocketThread::kConnect));
    ASSERT_TRUE(WaitUntil([&] { return socket->GetState() != StateCreated; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The attempt should still be in StateConnecting after 200 ms; if this system accepted or
    // refused it instead, the test is skipped.
    if (socket->GetState() != StateConnecting)
        GTEST_SKIP() << "the loopback blackhole did not hold the attempt: state " << socket->GetState();

    // Without closing the attempt, quitting would wait for the system to give
    // up on it (minutes).
    auto quit = std::async(std::launch::async, [&] { thread->QuitAndJoin(); });
    // Fifteen seconds is far shorter than the minutes the system takes to give up, so readiness
    // shows QuitAndJoin closed the attempt itself.
    ASSERT_EQ(quit.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(socket->GetState(), StateClosed);
}

}  // namespace
}  // namespace qrv
