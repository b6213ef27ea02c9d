// Bounds the server keeps: held-back reading, look-up budget, tag lifetime,
// connection limit, stalled receivers, and what survives a restart.

#include "frame_client.h"
#include "server/message_types.h"
#include "server_harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace qrv::test {
namespace {

namespace Msg = ServerMessage;

// Takes the tag from the start of a relayed body; the body must hold at least tag.size() bytes,
// since copy_n does not check.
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

// A relayed DataRequest whose inner body carries its sequence number.
Bytes NumberedRequest(const ShareId& share, std::uint32_t n, std::size_t size)
{
    // Every inner byte starts as the low byte of n, then the first four bytes are overwritten with
    // n in little-endian order. So n = 258 gives 02 01 00 00 followed by 02s, and size must be at
    // least 4.
    Bytes inner(size, std::uint8_t(n));
    for (std::size_t i = 0; i < 4; ++i)
        inner[i] = std::uint8_t(n >> (8 * i));
    return Cat({IdBytes(share), inner});
}

TEST(ServerLimitsTest, FullDestinationHoldsItsFeederBackUntilItDrains)
{
    ServerOptions options = TestOptions();
    // The server may queue 64 KiB for one connection, and the owner below gets a 4 KiB receive
    // buffer.
    options.limits.sendQueueLimit = 64 * 1024;
    ServerHarness server(options);

    FrameClient owner(server.Port(), 4096);
    owner.RequestClientId();
    const ShareId share = owner.RegisterShare();
    FrameClient asker(server.Port());

    // Far more than the kernel buffers on the way take while the owner does
    // not read: the server must stop reading the asker rather than queue it all.
    constexpr std::uint32_t kFrames = 300;
    constexpr std::size_t kInner = 60000;
    // Sending runs on its own thread because it blocks once the server stops reading the asker;
    // meanwhile the main thread reads as the owner.
    std::thread writer([&] {
        for (std::uint32_t n = 0; n < kFrames; ++n)
            asker.Send(Msg::DataRequest, NumberedRequest(share, n, kInner));
    });
    EXPECT_TRUE(WaitFor([&] { return server.Counters().readHolds.load() > 0; }));
    // The slack of 65535 bytes allows one frame past the bound, since a frame's length field
    // cannot exceed that.
    EXPECT_LE(server.Counters().peakSendQueue.load(), options.limits.sendQueueLimit + 65535);

    // Every request must arrive whole and in order: 8 bytes in front of the share id and the
    // 60000-byte inner body, 60013 bytes in all.
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        const Frame f = owner.Expect(Msg::DataRequest);
        ASSERT_EQ(f.body.size(), 8 + 5 + kInner) << n;
        ASSERT_EQ(NumberedRequest(share, n, kInner), Bytes(f.body.begin() + 8, f.body.end())) << n;
    }
    writer.join();
    EXPECT_LE(server.Counters().peakSendQueue.load(), options.limits.sendQueueLimit + 65535);
    // Both connections must still get answers after the backlog.
    asker.Sync();
    owner.Sync();
}

TEST(ServerLimitsTest, AskerThatDoesNotReadItsAnswersNeverHoldsTheOwnerBack)
{
    ServerOptions options = TestOptions();
    options.limits.sendQueueLimit = 64 * 1024;
    ServerHarness server(options);

    FrameClient owner(server.Port());
    owner.RequestClientId();
    const ShareId share = owner.RegisterShare();
    // This client never reads, so answers for it pile up past its 4 KiB buffer and past the
    // server's bound.
    FrameClient silent(server.Port(), 4096);  // asks and never reads
    FrameClient other(server.Port());

    // Far more answers for the silent asker than its bound and the kernel
    // buffers take: the owner's connection must still be read.
    constexpr std::uint32_t kRequests = 200;
    for (std::uint32_t n = 0; n < kRequests; ++n) silent.Send(Msg::DataRequest, NumberedRequest(share, n, 14));
    const Bytes payload(60000, 0x5a);
    // Each request is answered using the tag from its first 8 bytes and a 60000-byte payload. That
    // makes 200 answers, about 12 MB, for the silent asker.
    for (std::uint32_t n = 0; n < kRequests; ++n) {
        const Frame f = owner.Expect(Msg::DataRequest);
        const Bytes tag(f.body.begin(), f.body.begin() + 8);
        owner.Send(Msg::DataAnswer, Cat({tag, IdBytes(share), payload}));
    }
    EXPECT_LE(server.Counters().peakSendQueue.load(), options.limits.sendQueueLimit + 65535);
    // Some answers must have been dropped rather than queued beyond the bound.
    EXPECT_GT(server.Counters().undeliverable.load(), 0u);

    // Another asker's exchange with the same owner goes on meanwhile.
    other.Send(Msg::DataRequest, NumberedRequest(share, 7, 14));
    const Frame request = owner.Expect(Msg::DataRequest);
    owner.Send(Msg::DataAnswer,
               Cat({Bytes(request.body.begin(), request.body.begin() + 8), IdBytes(share), Text("ok")}));
    const Frame answer = other.Expect(Msg::DataAnswer);
    EXPECT_EQ(Cat({IdBytes(share), Text("ok")}), answer.body);
    // No read hold may have been counted at all during the test.
    EXPECT_EQ(server.Counters().readHolds.load(), 0u);
}

TEST(ServerLimitsTest, ReceiverThatStopsTakingDataIsClosedAndReleasesItsFeeders)
{
    ServerOptions options = TestOptions();
    options.limits.sendQueueLimit = 64 * 1024;
    // A receiver that takes no data for 300 ms counts as stalled.
    options.sendStallLimit = std::chrono::milliseconds(300);
    ServerHarness server(options);

    FrameClient owner(server.Port(), 4096);
    owner.RequestClientId();
    const ShareId share = owner.RegisterShare();
    FrameClient asker(server.Port());
    asker.RequestClientId();
    std::thread writer([&] {
        for (std::uint32_t n = 0; n < 300; ++n)
            asker.Send(Msg::DataRequest, NumberedRequest(share, n, 60000));
    });
    // The owner, whose 4 KiB buffer fills because it never reads, is the connection that gets
    // closed.
    EXPECT_TRUE(WaitFor([&] { return server.Counters().stalledClosed.load() == 1; }));
    writer.join();  // the asker is read again once the owner is gone
    // The requests that were still waiting now find the owner offline.
    asker.Send(Msg::ShareRegisterRequest);
    for (;;) {
        auto f = asker.Receive();
        ASSERT_TRUE(f);
        if (f->header.type == Msg::ShareRegistered)
            break;
        ASSERT_EQ(f->header.type, Msg::ShareUnavailable);
    }
    // Only the asker's connection is left; the server closed the owner's even though its
    // FrameClient still exists.
    EXPECT_EQ(server.Server().OpenConnections(), 1u);
}

TEST(ServerLimitsTest, FailedLookupsAreLimitedPerConnection)
{
    ServerOptions options = TestOptions();
    options.limits.lookupBurst = 3;
    // A burst of three and one token per thousand seconds, so no look-up is refilled during the
    // test.
    options.limits.lookupsPerSecond = 0.001;
    ServerHarness server(options);

    FrameClient owner(server.Port());
    owner.RequestClientId();
    const ShareId share = owner.RegisterShare();
    FrameClient guesser(server.Port());
    guesser.RequestClientId();
    // Three misses spend the whole burst, and each one is still answered.
    for (std::uint8_t i = 0; i < 3; ++i) {
        const ShareId guess{{i, 1, 2, 3, 4}};
        guesser.Send(Msg::ShareRequest, Cat({IdBytes(guess), Text("1 10.0.0.9")}));
        EXPECT_EQ(guesser.Expect(Msg::ShareUnavailable).body, IdBytes(guess));
    }
    // The budget is spent: look-ups are dropped, whether the share exists or not.
    guesser.Send(Msg::ShareRequest, Cat({IdBytes(ShareId{{9, 1, 2, 3, 4}}), Text("1 10.0.0.9")}));
    guesser.Send(Msg::ShareRequest, Cat({IdBytes(share), Text("1 10.0.0.9")}));
    guesser.Send(Msg::FileCountRequest, IdBytes(share));
    // RegisterShare expects ShareRegistered as the very next frame, so passing proves that the
    // three dropped look-ups got no answer.
    guesser.RegisterShare();  // answered next: nothing came for the look-ups
    // In the same way, the owner's next frame being ShareRegistered proves it received no
    // PeerWanted or FileCountRequest for them.
    owner.RegisterShare();    // and the owner was not asked
    // All three count as throttled, the FileCountRequest included.
    EXPECT_EQ(server.Counters().lookupsThrottled.load(), 3u);

    // Other connections keep their own budget.
    FrameClient other(server.Port());
    // A fresh connection has a full budget, so its look-up reaches the owner.
    other.Send(Msg::ShareRequest, Cat({IdBytes(share), Text("1 10.0.0.8")}));
    owner.Expect(Msg::PeerWanted);
}

TEST(ServerLimitsTest, ExpiredTagIsRefused)
{
    ServerOptions options = TestOptions();
    // Tags live 200 ms, and the sleep below waits twice that long.
    options.tagLifetime = std::chrono::milliseconds(200);
    ServerHarness server(options);

    FrameClient owner(server.Port());
    owner.RequestClientId();
    const ShareId share = owner.RegisterShare();
    FrameClient asker(server.Port());
    asker.Send(Msg::ShareRequest, Cat({IdBytes(share), Text("1 10.0.0.9")}));
    const RequesterTag old = TagAt(owner.Expect(Msg::PeerWanted).body);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    owner.Send(Msg::PeerOffer, Cat({TagBytes(old), IdBytes(share), Text("2 10.0.0.1")}));
    // Syncing the owner makes sure the offer was handled before the counter is read, and syncing
    // the asker checks that no PeerFound reached it before the probe answer.
    owner.Sync();
    asker.Sync();
    EXPECT_EQ(server.Counters().forgedDropped.load(), 1u);

    asker.Send(Msg::ShareRequest, Cat({IdBytes(share), Text("1 10.0.0.9")}));
    const RequesterTag fresh = TagAt(owner.Expect(Msg::PeerWanted).body);
    // A look-up after expiry gets a new tag instead of the old one renewed.
    EXPECT_NE(fresh, old);
    owner.Send(Msg::PeerOffer, Cat({TagBytes(fresh), IdBytes(share), Text("2 10.0.0.1")}));
    asker.Expect(Msg::PeerFound);
}

TEST(ServerLimitsTest, AnswerForAnAskerThatLeftIsDropped)
{
    ServerHarness server;
    FrameClient owner(server.Port());
    owner.RequestClientId();
    const ShareId share = owner.RegisterShare();
    RequesterTag tag;
    {
        FrameClient asker(server.Port());
        asker.Send(Msg::FileCountRequest, IdBytes(share));
        // The owner receives the request with the asker's tag in front.
        tag = TagAt(owner.Expect(Msg::FileCountRequest).body);
    }
    // The server must have seen the asker leave before the answer is sent.
    ASSERT_TRUE(WaitFor([&] { return server.Server().OpenConnections() == 1; }));
    owner.Send(Msg::FileCountAnswer, Cat({TagBytes(tag), IdBytes(share), {1, 0, 0, 0}}));
    owner.Sync();
    // Either outcome counts: the tag may have been forgotten along with the asker, or the answer
    // may find no receiver. Exactly one of them must happen.
    EXPECT_EQ(server.Counters().forgedDropped.load() + server.Counters().undeliverable.load(), 1u);
}

TEST(ServerLimitsTest, ConnectionsBeyondTheLimitAreRefused)
{
    ServerOptions options = TestOptions();
    options.maxConnections = 2;
    ServerHarness server(options);
    // Held by pointer so that it can be closed partway through the test.
    auto first = std::make_unique<FrameClient>(server.Port());
    FrameClient second(server.Port());
    // Syncing both makes sure they were accepted and served before the third connects.
    first->Sync();
    second.Sync();
    FrameClient third(server.Port());
    // The TCP connect itself still succeeds, and the server then closes the connection.
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(server.Counters().connectionsRefused.load(), 1u);

    first.reset();
    // The refused third connection does not count, so one open connection means the server has
    // noticed the first one close.
    ASSERT_TRUE(WaitFor([&] { return server.Server().OpenConnections() == 1; }));
    FrameClient fourth(server.Port());
    fourth.Sync();
}

TEST(ServerLimitsTest, RestartKeepsIdentitiesAndShares)
{
    ServerHarness server;
    std::int64_t ownerId = 0;
    ShareId share;
    {
        FrameClient owner(server.Port());
        ownerId = owner.RequestClientId();
        share = owner.RegisterShare();
    }
    // The owner's connection was closed above, so after the restart only the database holds its id
    // and share.
    server.Restart();

    FrameClient owner(server.Port());
    // Sending the stored id as 8 little-endian bytes in a Greeting takes the identity back; Sync
    // makes sure it was handled before the asker looks up the share.
    owner.Send(Msg::Greeting, Int64Bytes(ownerId));
    owner.Sync();
    FrameClient asker(server.Port());
    asker.Send(Msg::ShareRequest, Cat({IdBytes(share), Text("1 10.0.0.9")}));
    const Frame wanted = owner.Expect(Msg::PeerWanted);
    // The first 13 bytes, the tag and share id as received, are echoed back in front of the
    // offer's text.
    owner.Send(Msg::PeerOffer, Cat({Bytes(wanted.body.begin(), wanted.body.begin() + 13), Text("2 10.0.0.1")}));
    EXPECT_EQ(asker.Expect(Msg::PeerFound).body, Cat({IdBytes(share), Text("2 10.0.0.1")}));
    // The owner may register more shares; identifiers are never handed out twice.
    EXPECT_NE(owner.RegisterShare(), share);
    // The asker's new id must differ from the one stored before the restart.
    EXPECT_NE(asker.RequestClientId(), ownerId);
}

}  // namespace
}  // namespace qrv::test
