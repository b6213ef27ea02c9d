// The server's reactions, over real loopback connections speaking raw frames.

#include "frame_client.h"
#include "server/message_types.h"
#include "server_harness.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace qrv::test {
namespace {

namespace Msg = ServerMessage;

// Bodies the server relays to an owner begin with the tag, so this reads its first tag.size()
// bytes; the body must be at least that long.
RequesterTag TagAt(const Bytes& body)
{
    RequesterTag tag;
    std::copy_n(body.begin(), tag.size(), tag.begin());
    return tag;
}

Bytes TagBytes(const RequesterTag& tag)
{
    return Bytes(tag.begin(), tag.end());
}

// An owner with a client identifier and one share, and an asker.
struct Pair {
    // Both connections open first, then the owner obtains an identifier and registers one share;
    // the asker stays without an identifier.
    explicit Pair(std::uint16_t port) : owner(port), asker(port)
    {
        ownerId = owner.RequestClientId();
        share = owner.RegisterShare();
    }
    // ShareRequest from the asker; returns the tag the owner got.
    RequesterTag Introduce(const std::string& askerList = "1500 10.0.0.2")
    {
        asker.Send(Msg::ShareRequest, Cat({IdBytes(share), Text(askerList)}));
        const Frame wanted = owner.Expect(Msg::PeerWanted);
        EXPECT_EQ(wanted.body.size(), 13 + askerList.size());
        // A short body ends here with an empty tag instead of reading past its end.
        if (wanted.body.size() < 13)
            return {};
        EXPECT_EQ(ShareAt(wanted.body, 8), share);
        EXPECT_EQ(Bytes(wanted.body.begin() + 13, wanted.body.end()), Text(askerList));
        return TagAt(wanted.body);
    }

    FrameClient owner;
    FrameClient asker;
    std::int64_t ownerId = 0;
    ShareId share;
};

// Every test gets a fresh server, so its counters start from zero.
class SessionServerTest : public ::testing::Test {
protected:
    ServerHarness server;
};

TEST_F(SessionServerTest, ClientIdRequestGivesEachClientItsOwnPositiveIdentifier)
{
    std::set<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        FrameClient client(server.Port());
        const std::int64_t id = client.RequestClientId();
        EXPECT_GT(id, 0);
        ids.insert(id);
    }
    // Five distinct entries in the set prove no identifier was handed out twice.
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(server.Counters().clientsAssigned.load(), 5u);
}

TEST_F(SessionServerTest, RegisteredShareIsFoundThroughPeerWantedOfferAndFound)
{
    Pair p(server.Port());
    const RequesterTag tag = p.Introduce("1500 10.0.0.2 192.168.1.7");
    // The offer carries the tag back with the owner's own list; the asker's PeerFound keeps only
    // share and list, without the tag.
    p.owner.Send(Msg::PeerOffer, Cat({TagBytes(tag), IdBytes(p.share), Text("1600 10.0.0.1")}));
    const Frame found = p.asker.Expect(Msg::PeerFound);
    EXPECT_EQ(found.body, Cat({IdBytes(p.share), Text("1600 10.0.0.1")}));
}

TEST_F(SessionServerTest, EmptyAddressListsArePassedOn)
{
    Pair p(server.Port());
    const RequesterTag tag = p.Introduce("");
    // With no list at all, PeerFound is exactly the share identifier.
    p.owner.Send(Msg::PeerOffer, Cat({TagBytes(tag), IdBytes(p.share)}));
    EXPECT_EQ(p.asker.Expect(Msg::PeerFound).body, IdBytes(p.share));
}

TEST_F(SessionServerTest, TwoSharesGetDifferentIdentifiers)
{
    FrameClient owner(server.Port());
    owner.RequestClientId();
    EXPECT_NE(owner.RegisterShare(), owner.RegisterShare());
}

// Both inner byte strings are what follows the share identifier, on the request and on the answer
// side.
struct RelayCase {
    std::uint8_t request;
    Bytes requestInner;
    std::uint8_t answer;
    Bytes answerInner;
};

TEST_F(SessionServerTest, RelayedRequestsGainTheTagAndAnswersLoseIt)
{
    // 64000 bytes make the data answer a large frame.
    const Bytes data(64000, 0xAB);
    // Opaque bytes sent after the share in the data request and expected back unchanged in both
    // data answers.
    const Bytes echo{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x00, 0xFA};
    const std::vector<RelayCase> cases{
        {Msg::FileCountRequest, {}, Msg::FileCountAnswer, {3, 0, 0, 0}},
        {Msg::FileInfoRequest, {2, 0, 0, 0}, Msg::FileInfoAnswer, Cat({Bytes(21, 0), Text("dir\\a.txt")})},
        {Msg::DataRequest, echo, Msg::DataAnswer, Cat({echo, data})},
        {Msg::DataRequest, echo, Msg::DataRefused, echo},
    };
    Pair p(server.Port());
    const RequesterTag introduced = p.Introduce();
    // All cases run over the same introduced tag, one request and its answer at a time.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.request));
        p.asker.Send(c.request, Cat({IdBytes(p.share), c.requestInner}));
        const Frame req = p.owner.Expect(c.request);
        // ASSERT stops the case before answering, since a request that arrived wrong would make
        // the answer check meaningless.
        ASSERT_EQ(req.body, Cat({TagBytes(introduced), IdBytes(p.share), c.requestInner}));
        p.owner.Send(c.answer, Cat({TagBytes(introduced), IdBytes(p.share), c.answerInner}));
        const Frame ans = p.asker.Expect(c.answer);
        EXPECT_EQ(ans.body, Cat({IdBytes(p.share), c.answerInner}));
    }
    // One request and one answer per case, so both counters equal the case count, 4.
    EXPECT_EQ(server.Counters().relayedRequests.load(), cases.size());
    EXPECT_EQ(server.Counters().relayedAnswers.load(), cases.size());
}

TEST_F(SessionServerTest, EachAskerGetsItsOwnTagAndItsOwnAnswers)
{
    Pair p(server.Port());
    FrameClient second(server.Port());
    const RequesterTag first = p.Introduce();
    second.Send(Msg::FileCountRequest, IdBytes(p.share));
    // The second connection never sent a ShareRequest, yet its request still reaches the owner
    // under a tag of its own.
    const Frame req = p.owner.Expect(Msg::FileCountRequest);
    const RequesterTag other = TagAt(req.body);
    EXPECT_NE(first, other);
    // Answering with the second tag has to route the reply to the second asker alone.
    p.owner.Send(Msg::FileCountAnswer, Cat({TagBytes(other), IdBytes(p.share), {7, 0, 0, 0}}));
    EXPECT_EQ(second.Expect(Msg::FileCountAnswer).body, Cat({IdBytes(p.share), {7, 0, 0, 0}}));
    p.asker.Sync();  // nothing for the first asker
}

TEST_F(SessionServerTest, UnknownShareOrOfflineOwnerGivesShareUnavailable)
{
    FrameClient asker(server.Port());
    ShareId offline;
    {
        FrameClient owner(server.Port());
        owner.RequestClientId();
        offline = owner.RegisterShare();
    }
    // Waits until only the asker is open, so the server has handled the owner's disconnect before
    // any request is sent.
    ASSERT_TRUE(WaitFor([&] { return server.Server().OpenConnections() == 1; }));
    // Never registered on this server.
    const ShareId unknown{{9, 8, 7, 6, 5}};
    for (const ShareId& share : {offline, unknown}) {
        for (std::uint8_t type : {Msg::ShareRequest, Msg::FileCountRequest, Msg::FileInfoRequest, Msg::DataRequest}) {
            SCOPED_TRACE(int(type));
            // Only ShareRequest carries an address list; the answer body is just the share
            // identifier in every case.
            asker.Send(type, Cat({IdBytes(share), type == Msg::ShareRequest ? Text("1 127.0.0.1") : Bytes{}}));
            EXPECT_EQ(asker.Expect(Msg::ShareUnavailable).body, IdBytes(share));
        }
    }
}

TEST_F(SessionServerTest, GreetingBindsAndTheNewestConnectionGetsTheOwnersTraffic)
{
    Pair p(server.Port());
    FrameClient newer(server.Port());
    // Greets with the owner's identifier on a third connection, which then receives the owner's
    // traffic.
    newer.Send(Msg::Greeting, Int64Bytes(p.ownerId));
    newer.Sync();  // the greeting has been handled
    p.asker.Send(Msg::ShareRequest, Cat({IdBytes(p.share), Text("1 10.0.0.2")}));
    // The first 13 bytes, tag and share, are reused unchanged by the older connection below.
    const Frame wanted = newer.Expect(Msg::PeerWanted);
    // The older connection of the same client still counts as the owner.
    p.owner.Send(Msg::PeerOffer, Cat({Bytes(wanted.body.begin(), wanted.body.begin() + 13), Text("2 10.0.0.1")}));
    EXPECT_EQ(p.asker.Expect(Msg::PeerFound).body, Cat({IdBytes(p.share), Text("2 10.0.0.1")}));
    p.owner.Sync();  // the older connection got nothing
}

TEST_F(SessionServerTest, OwnersSharesReturnWithItsGreetingOnANewConnection)
{
    Pair p(server.Port());
    // Shares belong to the client identifier: while no connection of it is open the share is
    // unavailable, and a greeting on a new connection brings it back.
    p.owner.Close();
    ASSERT_TRUE(WaitFor([&] { return server.Server().OpenConnections() == 1; }));
    p.asker.Send(Msg::ShareRequest, Cat({IdBytes(p.share), Text("1 10.0.0.2")}));
    EXPECT_EQ(p.asker.Expect(Msg::ShareUnavailable).body, IdBytes(p.share));

    FrameClient back(server.Port());
    back.Send(Msg::Greeting, Int64Bytes(p.ownerId));
    back.Sync();
    p.asker.Send(Msg::ShareRequest, Cat({IdBytes(p.share), Text("1 10.0.0.2")}));
    back.Expect(Msg::PeerWanted);
}

TEST_F(SessionServerTest, ConnectionWithoutClientGetsNoShare)
{
    FrameClient anonymous(server.Port());
    // Registration before any identifier is ignored, and Sync confirms it was handled.
    anonymous.Send(Msg::ShareRegisterRequest);
    anonymous.Sync();
    // An identifier this server never handed out binds nothing either.
    anonymous.Send(Msg::Greeting, Int64Bytes(12345));
    anonymous.Send(Msg::ShareRegisterRequest);
    anonymous.Sync();
    // Neither attempt registered a share, including the one after greeting with 12345.
    EXPECT_EQ(server.Counters().sharesRegistered.load(), 0u);
    // Once it has an identifier, it may.
    anonymous.RequestClientId();
    anonymous.RegisterShare();
}

struct ForgeryCase {
    const char* name;
    // The four flags combine into the four cases below; each case sends all five answer types.
    bool fromOwner;          // sent on the owner's connection (else a stranger with its own identity)
    bool realTag;            // the tag the server issued to the asker (else made up)
    bool otherShare;         // names another share of the same owner
    bool anonymous;          // the stranger never obtained an identity
};

TEST_F(SessionServerTest, ForgedOffersAndAnswersReachNobody)
{
    const std::vector<ForgeryCase> cases{
        {"stranger with the real tag", false, true, false, false},
        {"connection without client, real tag", false, true, false, true},
        {"owner with an unknown tag", true, false, false, false},
        {"owner with the tag of another share", true, true, true, false},
    };
    const std::vector<std::uint8_t> types{Msg::PeerOffer,  Msg::FileCountAnswer, Msg::FileInfoAnswer,
                                          Msg::DataAnswer, Msg::DataRefused};
    Pair p(server.Port());
    // Registered before Introduce, so the real tag was issued for p.share only.
    const ShareId second = p.owner.RegisterShare();
    const RequesterTag tag = p.Introduce();
    // Grows by one per forged frame, reaching 4 cases × 5 types = 20.
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stranger per case, closed at the end of each iteration.
        FrameClient stranger(server.Port());
        if (!c.anonymous)
            stranger.RequestClientId();
        FrameClient& sender = c.fromOwner ? p.owner : stranger;
        const RequesterTag used = c.realTag ? tag : RequesterTag{1, 2, 3, 4, 5, 6, 7, 8};
        const ShareId& share = c.otherShare ? second : p.share;
        for (std::uint8_t type : types) {
            // Body is tag, share and 14 zero bytes, enough to pass any size check so that only the
            // sender, tag or share can make it a forgery.
            sender.Send(type, Cat({TagBytes(used), IdBytes(share), Bytes(14, 0)}));
            ++expected;
        }
        sender.Sync();   // the forgeries have been handled...
        p.asker.Sync();  // ...and nothing of them reached the asker
        EXPECT_EQ(server.Counters().forgedDropped.load(), expected);
    }
    // The real owner with the real tag still gets through.
    p.owner.Send(Msg::FileCountAnswer, Cat({TagBytes(tag), IdBytes(p.share), {1, 0, 0, 0}}));
    EXPECT_EQ(p.asker.Expect(Msg::FileCountAnswer).body, Cat({IdBytes(p.share), {1, 0, 0, 0}}));
}

TEST_F(SessionServerTest, BadHeaderClosesOnlyItsOwnConnection)
{
    const std::vector<Bytes> headers{
        {0x01, 0x00, 0x04, 0x00, 0x06},  // length below 5
        {0x00, 0x01, 0x05, 0x00, 0x06},  // marker bytes swapped
        {0x02, 0x00, 0x10, 0x00, 0x09},  // marker 2
    };
    FrameClient bystander(server.Port());
    const std::int64_t id = bystander.RequestClientId();
    for (const auto& header : headers) {
        FrameClient bad(server.Port());
        // Each bad connection first gets an identifier, so it is fully working before its broken
        // header arrives.
        bad.RequestClientId();
        bad.SendRaw(header);
        EXPECT_TRUE(bad.WaitClosed());
    }
    // WaitFor allows the counter to lag behind the closed connections until all 3 are counted.
    EXPECT_TRUE(WaitFor([&] { return server.Counters().badHeaders.load() == headers.size(); }));
    bystander.Sync();
    EXPECT_GT(id, 0);
    bystander.RegisterShare();
    FrameClient later(server.Port());
    later.Sync();
}

TEST_F(SessionServerTest, WrongBodySizesAndUnknownTypesAreIgnoredAndTheConnectionStays)
{
    Pair p(server.Port());
    const RequesterTag tag = p.Introduce();
    // 16 frames with wrong sizes, server-to-client types or unknown types; each is sent on both
    // connections.
    const std::vector<std::pair<std::uint8_t, Bytes>> frames{
        {Msg::ClientIdRequest, {0}},
        {Msg::Greeting, Bytes(7, 1)},
        {Msg::Greeting, Bytes(9, 1)},
        {Msg::ShareRegisterRequest, {1}},
        {Msg::ShareRequest, Bytes(4, 0)},
        {Msg::PeerOffer, Cat({TagBytes(tag), Bytes(4, 0)})},
        {Msg::FileCountRequest, Bytes(4, 0)},
        {Msg::FileCountAnswer, Cat({TagBytes(tag), Bytes(4, 0)})},
        // An envelope with a tag would no longer fit in a frame.
        {Msg::DataRequest, Cat({IdBytes(p.share), Bytes(65530 - 5 - 4, 0)})},
        {Msg::ShareRequest, Cat({IdBytes(p.share), Bytes(65530 - 5 - 4, '1')})},
        {Msg::ClientIdAssigned, Bytes(8, 1)},
        {Msg::InitSignal, {}},
        {7, {1, 2, 3}},
        {Msg::ShareUnavailable, IdBytes(p.share)},
        {99, {}},
        {255, Bytes(300, 7)},
    };
    for (const auto& [type, body] : frames) {
        p.asker.Send(type, body);
        p.owner.Send(type, body);
    }
    p.asker.Sync();
    p.owner.Sync();
    // 2 × 16 = 32 ignored frames, and none counted as a forgery even though some carry the real
    // tag.
    EXPECT_EQ(server.Counters().ignoredFrames.load(), 2 * frames.size());
    EXPECT_EQ(server.Counters().forgedDropped.load(), 0u);
    // The largest request that still fits is passed on.
    p.asker.Send(Msg::DataRequest, Cat({IdBytes(p.share), Bytes(65530 - 5 - 8, 1)}));
    // A body of 65530 − 5 − 8 = 65517 bytes plus the 5-byte share reaches the owner as 8 + 5 +
    // 65517 = 65530 bytes, while the requests above, 4 bytes larger, would have become 65534 and
    // were ignored.
    EXPECT_EQ(p.owner.Expect(Msg::DataRequest).body.size(), 65530u);
}

}  // namespace
}  // namespace qrv::test
