/*
 * Checks the order of states a state socket reports: Created, Connecting, then Connected or Failed
 * for a connect, Connecting then Failed when no descriptor was made, Failed when the peer closes,
 * and Closed only for a local close. Each test drives the socket on a TestThread through RunOn and
 * reads the recorded states only after draining that thread, so that every queued notification has
 * been recorded. The raw listeners on the other side come from the shared test support.
 */
#include "net/state_socket.h"

#include "socket_test_support.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

using test::ConnectToRawPeer;
using test::RecordingSocket;
using test::RunOn;

// One listener serves both connecting cases and one bound but not listening socket gives the
// refusal; each case uses a new socket and closes it before the next case starts.
TEST(StateSocket, ConnectionAttemptsEndInConnectedOrFailed)
{
    test::TestThread thread;
    auto listener = test::RawSocket::Listen();
    auto refusing = test::RawSocket::BoundNotListening();
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        SocketState outcome;
    };
    const Case cases[] = {
        {"dotted address", "127.0.0.1", listener.Port(), StateConnected},
        {"host name", "localhost", listener.Port(), StateConnected},
        {"refused", "127.0.0.1", refusing.Port(), StateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = std::make_shared<RecordingSocket>(thread);
        // Create and Connect run on the owning thread; Connect's result says whether the
        // connection completed inside the call, otherwise the outcome arrives later as a state
        // change.
        const bool connectedAtOnce = RunOn(thread, [&] {
            EXPECT_TRUE(socket->Create());
            return socket->Connect(c.host, c.port);
        });
        // The outcome state is waited for and the thread then drained, so no late state can slip
        // in after the list below is read.
        ASSERT_TRUE(socket->WaitState(c.outcome));
        test::Drain(thread);
        EXPECT_EQ(socket->States(), (std::vector<SocketState>{StateCreated, StateConnecting, c.outcome}));
        if (connectedAtOnce) {  // true only for an attempt that succeeded at once
            EXPECT_EQ(c.outcome, StateConnected);
        }
        if (c.outcome == StateConnected) {
            // Accepting the pending connection confirms it reached the listener and keeps the
            // listener's backlog empty for the next case.
            EXPECT_TRUE(listener.Accept().Valid());
        }
        RunOn(thread, [&] { socket->Close(); });
    }
}

TEST(StateSocket, ConnectWithoutADescriptorFails)
{
    test::TestThread thread;
    auto listener = test::RawSocket::Listen();
    auto socket = std::make_shared<RecordingSocket>(thread);
    // Connect without Create returns false and records Connecting then Failed, with no Created
    // before them.
    EXPECT_FALSE(RunOn(thread, [&] { return socket->Connect("127.0.0.1", listener.Port()); }));
    EXPECT_EQ(socket->States(), (std::vector<SocketState>{StateConnecting, StateFailed}));
}

TEST(StateSocket, PeerCloseGivesFailedAndOnlyALocalCloseGivesClosed)
{
    test::TestThread thread;
    auto pair = ConnectToRawPeer(thread);
    // The raw peer closing its end makes the socket report Failed, not Closed.
    pair.peer.Close();
    ASSERT_TRUE(pair.socket->WaitState(StateFailed));
    RunOn(thread, [&] {
        pair.socket->Close();
        pair.socket->Close();  // a second Close changes nothing
    });
    test::Drain(thread);
    auto states = pair.socket->States();
    // Only the last two states are compared, because states before Failed are not fixed here.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(std::vector<SocketState>(states.end() - 2, states.end()),
              (std::vector<SocketState>{StateFailed, StateClosed}));
    // Closed is recorded once even though Close ran twice.
    EXPECT_EQ(std::count(states.begin(), states.end(), StateClosed), 1);
}

TEST(StateSocket, LocalCloseOfAConnectedSocketGivesClosedAndNothingAfterIt)
{
    test::TestThread thread;
    auto pair = ConnectToRawPeer(thread);
    RunOn(thread, [&] { pair.socket->Close(); });
    // The peer sees end of stream once the local Close has run.
    EXPECT_TRUE(pair.peer.ReadsEndOfStream());
    test::Drain(thread);
    EXPECT_EQ(pair.socket->States().back(), StateClosed);
    // A snapshot taken after one drain must still match after a second drain: nothing is recorded
    // after Closed.
    const auto states = pair.socket->States();
    test::Drain(thread);
    EXPECT_EQ(pair.socket->States(), states);
}

}  // namespace
}  // namespace qrv
