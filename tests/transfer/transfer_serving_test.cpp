// The serving side and the transfer thread against raw peers: the handshake
// rules, a downloader that never reads, relayed requests, deadlines,
// address floods and the listening port.

#include "transfer/address_list.h"
#include "transfer_test_support.h"

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Connects raw downloaders to the client's listening port to test the serving side. It covers the
// WantedShares, OfferedShares and SelectShare handshake that must come before any request is
// answered, and the send queue of a peer that never reads. It also covers relayed requests through
// the server, the deadline for unfinished handshakes, the cap on connections opened from an
// address list, and the choice of listening port. Share writes one file and publishes it as the
// only item of a share. Downloader performs the handshake for one share and checks that the offer
// holds only shares the client has.
class ServingTest : public TransferFixture {
protected:
    void Share(const ShareId& id, std::size_t size)
    {
        WriteFileText(m_dir / "shared.bin", Pattern(size, 1));
        ASSERT_TRUE(m_services.shares->AddShare(id));
        ASSERT_TRUE(m_services.shares->AddItem(id, "shared.bin", (m_dir / "shared.bin").string()));
    }
    // A raw downloader connected to the client and selected on `id`.
    RawSocket Downloader(const ShareId& id)
    {
        RawSocket peer = RawSocket::Connect(m_transfer->Port());
        // Wanting Id(99), which is not held, before id shows that shares the client does not hold
        // are left out of the offer.
        SendFrame(peer, Msg::WantedShares, Cat({IdBytes(Id(99)), IdBytes(id)}));
        const RawFrame offered = ReadFrame(peer);
        EXPECT_EQ(offered.type, Msg::OfferedShares);
        EXPECT_EQ(offered.body, IdBytes(id));  // only what it holds
        SendFrame(peer, Msg::SelectShare, IdBytes(id));
        return peer;
    }
};

TEST_F(ServingTest, AnswersOnlyASelectedConnection)
{
    StartTransfer();
    const ShareId id = Id(1);
    Share(id, 1000);

    RawSocket early = RawSocket::Connect(m_transfer->Port());
    // A request sent before any handshake drops the connection.
    SendFrame(early, Msg::FileCountRequest);
    EXPECT_TRUE(early.ReadsEndOfStream());

    RawSocket peer = Downloader(id);
    SendFrame(peer, Msg::FileCountRequest);
    const RawFrame count = ReadFrame(peer);
    EXPECT_EQ(count.type, Msg::FileCountAnswer);
    EXPECT_EQ(count.body, Le(1, 4));
    SendFrame(peer, Msg::DataRequest, DataRequestBody(0, 10, 20));
    const RawFrame data = ReadFrame(peer);
    EXPECT_EQ(data.type, Msg::DataAnswer);
    // Offset 10 with count 20 returns bytes 10 to 29 of the same pattern the file was written
    // with.
    EXPECT_EQ(std::string(data.body.begin() + 14, data.body.end()), Pattern(1000, 1).substr(10, 20));
    // A request body of the wrong size drops the connection.
    SendFrame(peer, Msg::DataRequest, Bytes(13));
    EXPECT_TRUE(peer.ReadsEndOfStream());

    // Wanting nothing it holds, or a malformed list, ends the connection.
    for (const Bytes& wanted : {IdBytes(Id(2)), Bytes(7, 1), Bytes{}}) {
        RawSocket other = RawSocket::Connect(m_transfer->Port());
        SendFrame(other, Msg::WantedShares, wanted);
        EXPECT_TRUE(other.ReadsEndOfStream());
    }
}

TEST_F(ServingTest, DownloaderThatNeverReadsCannotGrowTheSendQueue)
{
    StartTransfer();
    const ShareId id = Id(3);
    Share(id, 64000);
    RawSocket peer = Downloader(id);
    constexpr int kRequests = 600;  // 38 MB of answers
    Bytes requests;
    for (int i = 0; i < kRequests; ++i) {
        // Requests are sent back to back with no reads: 600 answers of 64000 bytes each.
        const Bytes frame = FrameBytes(Msg::DataRequest, DataRequestBody(0, 0, 64000));
        requests.insert(requests.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(peer.SendAll(requests));

    std::size_t largest = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        // Every socket's queued bytes are sampled for one second while the peer does not read.
        for (const auto& socket : Thread().Sockets())
            largest = std::max(largest, socket->SendQueueBytes());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GT(largest, 0u);
    // The queue may pass kSendQueueLimit by at most one full answer, so the serving side does not
    // queue all 600 answers at once.
    EXPECT_LE(largest, MessageSocket::kSendQueueLimit + 64000 + 19);

    // Reading again lets every answer through.
    for (int i = 0; i < kRequests; ++i) {
        const RawFrame answer = ReadFrame(peer);
        ASSERT_EQ(answer.type, Msg::DataAnswer) << i;
        // Each answer is the 14-byte header followed by 64000 bytes.
        ASSERT_EQ(answer.body.size(), 14u + 64000u);
    }
}

TEST_F(ServingTest, RelayedRequestIsAnsweredThroughTheServerWithTheTagUnchanged)
{
    StartTransfer();
    const ShareId id = Id(4);
    Share(id, 500);
    // The session connection comes up on the first request that needs it.
    m_services.session->EnsureConnected(true);
    const Bytes tag{1, 2, 3, 4, 5, 6, 7, 8};
    // A relayed request body is an 8-byte tag, then the 5-byte share id, then the ordinary body.
    // The answer repeats the tag and id before its own body.
    ASSERT_TRUE(SendFrame(Server(), Msg::FileCountRequest, Cat({tag, IdBytes(id)})));
    RawFrame answer = ReadFrame(Server());
    EXPECT_EQ(answer.type, Msg::FileCountAnswer);
    EXPECT_EQ(answer.body, Cat({tag, IdBytes(id), Le(1, 4)}));

    ASSERT_TRUE(SendFrame(Server(), Msg::DataRequest, Cat({tag, IdBytes(id), DataRequestBody(0, 490, 100)})));
    answer = ReadFrame(Server());
    EXPECT_EQ(answer.type, Msg::DataAnswer);
    // The size is 13 bytes of tag and id, plus the 14-byte header, plus 10 bytes, since offset 490
    // of a 500-byte file leaves 500 - 490 = 10.
    EXPECT_EQ(answer.body.size(), 13u + 14u + 10u);

    // A malformed relayed request gets no answer; the next one still does.
    ASSERT_TRUE(SendFrame(Server(), Msg::FileInfoRequest, Cat({tag, IdBytes(id), Bytes(3)})));
    ASSERT_TRUE(SendFrame(Server(), Msg::FileInfoRequest, Cat({tag, IdBytes(id), Le(0, 4)})));
    answer = ReadFrame(Server());
    EXPECT_EQ(answer.type, Msg::FileInfoAnswer);
    // The name follows the 13-byte prefix and the 21 fixed bytes of a description.
    EXPECT_EQ(std::string(answer.body.begin() + 13 + 21, answer.body.end()), "shared.bin");
}

TEST_F(ServingTest, ConnectionsThatDoNotFinishTheHandshakeAreDroppedEvenWithoutDownloads)
{
    TransferSettings settings = QuietSettings();
    settings.scanInterval = 100ms;
    // Handshakes must finish within 300 ms, checked by scans every 100 ms.
    settings.handshakeDeadline = 300ms;
    StartTransfer(settings);
    const ShareId id = Id(5);
    Share(id, 100);
    RawSocket silent = RawSocket::Connect(m_transfer->Port());
    RawSocket hello = RawSocket::Connect(m_transfer->Port());
    SendFrame(hello, Msg::WantedShares, IdBytes(id));  // offered, but never selects
    EXPECT_EQ(ReadFrame(hello).type, Msg::OfferedShares);
    RawSocket selected = Downloader(id);
    // Both unfinished connections are closed by the deadline, even though no download is running.
    EXPECT_TRUE(silent.ReadsEndOfStream());
    EXPECT_TRUE(hello.ReadsEndOfStream());
    // A selected connection has no deadline.
    std::this_thread::sleep_for(600ms);
    SendFrame(selected, Msg::FileCountRequest);
    EXPECT_EQ(ReadFrame(selected).type, Msg::FileCountAnswer);
}

TEST_F(ServingTest, HugeAddressListOpensAtMostSixteenConnections)
{
    StartTransfer();
    RawSocket refusing = RawSocket::BoundNotListening();
    std::string list = std::to_string(refusing.Port());
    // The list is a port that is bound but not listening, followed by 4000 loopback addresses of
    // the form 127.x.y.1.
    for (int i = 0; i < 4000; ++i)
        list += " 127." + std::to_string(1 + i / 250 % 250) + "." + std::to_string(i % 250) + ".1";
    m_transfer->ConnectToPeers(list, true);
    Drain(Thread());
    // Only kMaxPeerAddresses connections are opened from the list.
    EXPECT_EQ(Thread().Sockets().size(), kMaxPeerAddresses);
    // A list with a bad port, and a list with a port but no addresses, do not push the count above
    // the cap.
    m_transfer->ConnectToPeers("notaport 127.0.0.1", false);
    m_transfer->ConnectToPeers(std::to_string(refusing.Port()), false);
    Drain(Thread());
    EXPECT_LE(Thread().Sockets().size(), kMaxPeerAddresses);
}

TEST_F(ServingTest, ListensOnTheFirstFreePortOfTheRange)
{
    // Holding the first port of the range forces the client onto a later one.
    RawSocket taken = RawSocket::Listen();
    const std::uint16_t first = taken.Port();
    TransferSettings settings = QuietSettings();
    settings.firstPort = first;
    settings.lastPort = std::uint16_t(first + 20);
    StartTransfer(settings);
    EXPECT_GT(m_transfer->Port(), first);
    EXPECT_LE(m_transfer->Port(), first + 20);
    // With no advertised addresses, the list is just the port.
    EXPECT_EQ(m_transfer->BuildAddressList(), std::optional<std::string>(std::to_string(m_transfer->Port())));
    m_transfer->SetAdvertisedAddresses(std::vector<std::string>{"10.1.2.3", "0.0.0.0"});
    EXPECT_EQ(m_transfer->BuildAddressList(), std::to_string(m_transfer->Port()) + " 10.1.2.3 0.0.0.0");
}

}  // namespace
}  // namespace qrv
