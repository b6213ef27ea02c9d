// The client's session with the server: first-start identity, greetings,
// share registration, replacement of closed connections, shutdown.

#include "app/client.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "session/session_messages.h"
#include "session/session_socket.h"
#include "server/server_harness.h"
#include "support/blackhole.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"
#include "support/test_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

namespace qrv {
namespace {

using namespace std::chrono_literals;
namespace Msg = SessionMessages;
using test::RawSocket;
using test::WaitUntil;

// Records the messages posted to one window.
class RecordingWindow {
public:
    // The callback appends under m_lock and Messages() copies under the same lock, so a test
    // polling with WaitUntil never reads the vector while a post is being added. m_window is
    // declared after the lock and the vector, so it is built after them and destroyed before them.
    RecordingWindow()
        : m_window([this](const WindowMessage& m) {
              std::lock_guard guard(m_lock);
              m_messages.push_back(m);
          })
    {
    }
    WindowHandle Handle() const { return m_window.Handle(); }
    // Returns a copy, so callers can index and loop over it while further messages keep arriving.
    std::vector<WindowMessage> Messages()
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::vector<WindowMessage> m_messages;
    ScopedWindow m_window;
};

ServerAddress Loopback(std::uint16_t port) { return ServerAddress{"127.0.0.1", port}; }

// Reads one whole frame from a raw peer: type and body.
struct RawFrame {
    int type = -1;
    std::vector<std::uint8_t> body;
};
// Reads the 5-byte header, decodes it and then reads exactly the body length it announces. A short
// header, as from a closed connection, yields the default type -1 and an empty body, so the
// caller's EXPECT_EQ on the type fails instead of reading on.
RawFrame ReadFrame(RawSocket& peer)
{
    auto head = peer.ReadExactly(5);
    if (head.size() != 5)
        return {};
    const auto h = ConnectSettings::MessageHeader::Decode(head.data());
    RawFrame f;
    f.type = h.type;
    f.body = peer.ReadExactly(h.BodyLength());
    return f;
}

// Writes the value little-endian, least significant byte first. For example, -77 becomes B3
// followed by seven FF bytes through the two's-complement cast, and 1 becomes 01 followed by seven
// zeros.
std::vector<std::uint8_t> Int64Bytes(std::int64_t v)
{
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 8; ++i)
        out[std::size_t(i)] = std::uint8_t(std::uint64_t(v) >> (8 * i));
    return out;
}

// The identity comes from the server once, is kept in the data folder's "client" file and is read
// back by a later Client; a different data folder gets a different identifier.
TEST(FirstStart, ObtainsAnIdentifierFromTheServerAndKeepsIt)
{
    test::ServerHarness server;
    test::TempDir data;
    std::int64_t first = 0;
    {
        Client client(ClientSettings{data.Path(), Loopback(server.Port())});
        EXPECT_FALSE(client.HasIdentity());
        ASSERT_TRUE(client.ObtainIdentity());
        first = client.Configuration()->GetClientId();
        EXPECT_GT(first, 0);
    }
    // Checked after the first Client is gone: the identity file exists and is readable and
    // writable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat((data / "client").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Client again(ClientSettings{data.Path(), Loopback(server.Port())});
    EXPECT_TRUE(again.HasIdentity());
    EXPECT_EQ(again.Configuration()->GetClientId(), first);

    test::TempDir other;
    Client second(ClientSettings{other.Path(), Loopback(server.Port())});
    ASSERT_TRUE(second.ObtainIdentity());
    EXPECT_NE(second.Configuration()->GetClientId(), first);
}

TEST(FirstStart, UnreachableServerEndsTheWaitAtOnceWithoutIdentity)
{
    auto refusing = RawSocket::BoundNotListening();
    test::TempDir data;
    Client client(ClientSettings{data.Path(), Loopback(refusing.Port())});
    int ticks = 0;
    // The callback is called once per tick and the wait goes on while it returns true. The refused
    // connection must end the wait long before the callback would stop it.
    EXPECT_FALSE(client.ObtainIdentity([&](int) { return ++ticks < 180; }));
    EXPECT_LT(ticks, 60);  // ended by the failed connection, long before the 180-tick limit
    EXPECT_FALSE(std::filesystem::exists(data / "client"));
}

TEST(FirstStart, ServerThatStaysSilentCanBeCancelled)
{
    auto listener = RawSocket::Listen();
    test::TempDir data;
    Client client(ClientSettings{data.Path(), Loopback(listener.Port())});
    // A listener that accepts but never answers leaves the wait to the callback, which stops it
    // after three ticks; the result is then false.
    EXPECT_FALSE(client.ObtainIdentity([](int tick) { return tick < 3; }));
}

// A fake server plays the wire, to check what goes out in which order.
TEST(SessionWire, GreetingFirstOnEveryLaterConnectionButNotOnTheAssigningOne)
{
    // The raw listener stands in for the server, so each frame the session sends can be read and
    // checked in order.
    auto listener = RawSocket::Listen();
    test::TempDir data;
    auto config = std::make_shared<SessionConfiguration>(data / "client");
    RecordingWindow window;
    {
        SessionConnect session(config, Loopback(listener.Port()));
        auto conn = listener.Accept();
        EXPECT_EQ(ReadFrame(conn).type, Msg::ClientIdRequest);
        // A negative identifier exercises all eight bytes of the assignment, including the sign.
        auto assigned = test::FrameBytes(Msg::ClientIdAssigned, Int64Bytes(-77));
        ASSERT_TRUE(conn.SendAll(assigned.data(), assigned.size()));
        ASSERT_TRUE(session.InitEvent().WaitFor(10s));
        EXPECT_EQ(config->GetClientId(), -77);

        // Same connection: the next request goes out without a greeting.
        session.RegisterShare(window.Handle());
        EXPECT_EQ(ReadFrame(conn).type, Msg::ShareRegisterRequest);

        // A second assignment never replaces the identity.
        auto another = test::FrameBytes(Msg::ClientIdAssigned, Int64Bytes(5));
        // Sent only to be ignored; the identifier is checked again at the end of the test, and
        // again after it is reread from disk.
        ASSERT_TRUE(conn.SendAll(another.data(), another.size()));

        // The server closes: the next request connects anew, greeting first.
        conn.Close();
        // Waiting for StateCreated makes sure the closed connection has been noticed, so the next
        // request has to open a new connection.
        ASSERT_TRUE(WaitUntil([&] { return session.CurrentState() == StateCreated; }));
        session.RegisterShare(window.Handle());
        auto next = listener.Accept();
        auto greeting = ReadFrame(next);
        EXPECT_EQ(greeting.type, Msg::Greeting);
        // The greeting carries the stored identifier as its eight-byte body.
        EXPECT_EQ(greeting.body, Int64Bytes(-77));
        EXPECT_EQ(ReadFrame(next).type, Msg::ShareRegisterRequest);
    }
    EXPECT_EQ(config->GetClientId(), -77);
    // A fresh SessionConfiguration on the same file shows that the assigned identifier was written
    // to disk.
    SessionConfiguration reread(data / "client");
    EXPECT_EQ(reread.GetClientId(), -77);
}

TEST(SessionWire, MalformedShareRegisteredReplacesTheConnectionAndTheNextRequestWorks)
{
    auto listener = RawSocket::Listen();
    test::TempDir data;
    auto config = std::make_shared<SessionConfiguration>(data / "client");
    // With an identifier already set, the first frame on a connection is a Greeting rather than a
    // ClientIdRequest.
    config->SetClientId(9);
    RecordingWindow window;
    SessionConnect session(config, Loopback(listener.Port()));
    session.RegisterShare(window.Handle());
    auto conn = listener.Accept();
    EXPECT_EQ(ReadFrame(conn).type, Msg::Greeting);
    EXPECT_EQ(ReadFrame(conn).type, Msg::ShareRegisterRequest);
    // A four-byte ShareRegistered body makes the session close the connection, seen as end of
    // stream. The five-byte body below is accepted and yields the text the test expects.
    auto bad = test::FrameBytes(Msg::ShareRegistered, {1, 2, 3, 4});
    ASSERT_TRUE(conn.SendAll(bad.data(), bad.size()));
    EXPECT_TRUE(conn.ReadsEndOfStream());
    ASSERT_TRUE(WaitUntil([&] { return session.CurrentState() == StateCreated; }));

    session.RegisterShare(window.Handle());
    auto next = listener.Accept();
    EXPECT_EQ(ReadFrame(next).type, Msg::Greeting);
    EXPECT_EQ(ReadFrame(next).type, Msg::ShareRegisterRequest);
    auto good = test::FrameBytes(Msg::ShareRegistered, {1, 2, 3, 4, 5});
    ASSERT_TRUE(next.SendAll(good.data(), good.size()));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return session.TakeRegisteredShareId(text); }));
    EXPECT_EQ(text, "BAE-BAG-BAF");
}

TEST(SessionWire, ServerMessagesWithWrongSizesChangeNothing)
{
    auto listener = RawSocket::Listen();
    test::TempDir data;
    auto config = std::make_shared<SessionConfiguration>(data / "client");
    SessionConnect session(config, Loopback(listener.Port()));
    auto conn = listener.Accept();
    EXPECT_EQ(ReadFrame(conn).type, Msg::ClientIdRequest);
    // Each of these frames has the wrong size for its type, or has an unknown type (200). None of
    // them may set an identifier, end the initialisation or drop the connection.
    for (auto frame : {test::FrameBytes(Msg::ClientIdAssigned, std::vector<std::uint8_t>(7, 1)),
                       test::FrameBytes(Msg::ClientIdAssigned, std::vector<std::uint8_t>(9, 1)),
                       test::FrameBytes(Msg::InitSignal, {1}), test::FrameBytes(Msg::Ignored, {1, 2, 3}),
                       test::FrameBytes(Msg::PeerWanted, std::vector<std::uint8_t>(12, 0)),
                       test::FrameBytes(200, {})})
        ASSERT_TRUE(conn.SendAll(frame.data(), frame.size()));
    // An empty InitSignal ends the wait without identity, on the same connection.
    auto init = test::FrameBytes(Msg::InitSignal);
    ASSERT_TRUE(conn.SendAll(init.data(), init.size()));
    ASSERT_TRUE(session.InitEvent().WaitFor(10s));
    EXPECT_FALSE(config->HasClientId());
    // Still connected on the first connection, which shows that none of the malformed frames
    // caused a reconnect.
    EXPECT_EQ(session.CurrentState(), StateConnected);
}

TEST(SessionService, RegistrationsAnswerTheWindowAndTheNewestTextWins)
{
    test::ServerHarness server;
    test::TempDir data;
    Client client(ClientSettings{data.Path(), Loopback(server.Port())});
    ASSERT_TRUE(client.ObtainIdentity());
    auto session = std::make_shared<SessionConnect>(client.Configuration(), Loopback(server.Port()));
    // The Client already holds an identity, so the new session's initialisation event is set at
    // construction, with no exchange with the server.
    EXPECT_TRUE(session->InitEvent().IsSet());  // identity known: initialisation ended at once

    std::string text;
    EXPECT_FALSE(session->TakeRegisteredShareId(text));
    EXPECT_TRUE(text.empty());

    RecordingWindow window;
    session->RegisterShare(window.Handle());
    // One registration posts message 1025 twice: first with wParam 0, then with wParam 1.
    ASSERT_TRUE(WaitUntil([&] { return window.Messages().size() == 2; }));
    auto messages = window.Messages();
    EXPECT_EQ(messages[0].message, 1025u);
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[1].message, 1025u);
    EXPECT_EQ(messages[1].wParam, 1u);
    ASSERT_TRUE(session->TakeRegisteredShareId(text));
    ShareId id;
    EXPECT_TRUE(ParseShareId(text, id));
    // A registered text is handed out once; a second take finds nothing.
    EXPECT_FALSE(session->TakeRegisteredShareId(text));

    // Two in a row: both go out; the newest text is handed out once.
    session->RegisterShare(window.Handle());
    session->RegisterShare(window.Handle());
    // Three posts with wParam 1 in all: one from the first registration and one from each of the
    // two new ones.
    ASSERT_TRUE(WaitUntil([&] {
        int registered = 0;
        for (auto& m : window.Messages())
            registered += m.wParam == 1;
        return registered == 3;
    }));
    std::string newest;
    // Only the newest text is kept, so the two back-to-back registrations yield a single take, and
    // it differs from the earlier text.
    ASSERT_TRUE(session->TakeRegisteredShareId(newest));
    EXPECT_NE(newest, text);
    EXPECT_FALSE(session->TakeRegisteredShareId(newest));
}

TEST(SessionService, StateSubscribersHearEveryChange)
{
    auto refusing = RawSocket::BoundNotListening();
    test::TempDir data;
    auto config = std::make_shared<SessionConfiguration>(data / "client");
    config->SetClientId(1);
    SessionConnect session(config, Loopback(refusing.Port()));
    RecordingWindow window;
    // Every state change is posted to this window as message 1026.
    session.StateSubscribers().Subscribe({window.Handle(), 1026, 0, 0});
    session.EnsureConnected(true);
    // connecting, failed, closed, and the replacement's created state
    ASSERT_TRUE(WaitUntil([&] { return window.Messages().size() >= 3; }));
    for (auto& m : window.Messages())
        EXPECT_EQ(m.message, 1026u);
    // After the failed attempt the session is left in StateCreated, ready to connect again.
    ASSERT_TRUE(WaitUntil([&] { return session.CurrentState() == StateCreated; }));
}

TEST(SessionService, DestroyingWhileConnectingToASilentAddressReturnsPromptly)
{
    test::Blackhole blackhole;
    test::TempDir data;
    auto config = std::make_shared<SessionConfiguration>(data / "client");
    config->SetClientId(3);
    auto session = std::make_unique<SessionConnect>(config, Loopback(blackhole.Port()));
    session->EnsureConnected(true);
    ASSERT_TRUE(WaitUntil([&] { return session->CurrentState() != StateCreated; }));
    // The session is destroyed on another thread, so wait_for can give a 15-second verdict on how
    // long destruction takes.
    auto end = std::async(std::launch::async, [&] { session.reset(); });
    EXPECT_EQ(end.wait_for(15s), std::future_status::ready);
}

TEST(ClientObject, ServicesComeUpInOrderAndGoAway)
{
    test::ServerHarness server;
    test::TempDir data;
    Client client(ClientSettings{data.Path(), Loopback(server.Port())});
    ASSERT_TRUE(client.ObtainIdentity());
    // No session exists before StartServices, and ConnectSessionIfSharing then does nothing.
    EXPECT_FALSE(client.GetSessionConnect());
    client.ConnectSessionIfSharing();  // no services yet: nothing happens
    client.StartServices();
    EXPECT_TRUE(client.GetSessionConnect());
    EXPECT_TRUE(client.GetShareManager());
    EXPECT_TRUE(client.GetDownloadManager());
    // With the services up but no shares, the session stays unconnected in StateCreated.
    client.ConnectSessionIfSharing();  // no shares: the socket stays unconnected
    EXPECT_EQ(client.GetSessionConnect()->CurrentState(), StateCreated);
    // StopServices releases the session, share and download managers, so all three getters return
    // empty again.
    client.StopServices();
    EXPECT_FALSE(client.GetSessionConnect());
    EXPECT_FALSE(client.GetShareManager());
    EXPECT_FALSE(client.GetDownloadManager());
}

}  // namespace
}  // namespace qrv
