// The downloading side against a raw serving peer: the order and window of
// requests, lost requests, silent peers, the relay, and hostile answers.

#include "transfer_test_support.h"

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Plays the serving peer by hand over a RawSocket, so each test sees exactly which requests the
// downloading side sends and when, and can answer, withhold or corrupt them. Expect reads one
// frame and checks its type. Answer builds the honest reply through AnswerAs from a list of
// PeerFile contents. Describe walks the count and description exchange in index order, and Fields
// splits a data request into index, offset and count. Each test starts the transfer, starts a
// download of a share and then connects a ServingPeer before the exchange begins.
class SingleLoadTest : public TransferFixture {
protected:
    RawFrame Expect(RawSocket& peer, int type)
    {
        RawFrame frame = ReadFrame(peer);
        EXPECT_EQ(frame.type, type);
        return frame;
    }
    void Answer(RawSocket& peer, const std::vector<PeerFile>& files, const RawFrame& request)
    {
        // AnswerAs answers from the files passed here, so a test can change a file's content
        // between requests to imitate the serving side changing.
        const RawFrame answer = AnswerAs(files, request.type, request.body);
        ASSERT_TRUE(SendFrame(peer, std::uint8_t(answer.type), answer.body));
    }
    // Count and descriptions, each answered as it arrives, in index order.
    void Describe(RawSocket& peer, const std::vector<PeerFile>& files)
    {
        // Reading and answering in turn works even if the downloader has already sent later
        // description requests, since they arrive in index order.
        Answer(peer, files, Expect(peer, Msg::FileCountRequest));
        for (std::uint32_t i = 0; i < files.size(); ++i) {
            const RawFrame info = Expect(peer, Msg::FileInfoRequest);
            EXPECT_EQ(info.body, Le(i, 4));
            Answer(peer, files, info);
        }
    }
    static std::tuple<std::uint32_t, std::uint64_t, std::uint16_t> Fields(const RawFrame& request)
    {
        // A data request body holds the index in bytes 0 to 3, the offset in bytes 4 to 11 and the
        // count in bytes 12 to 13, all little-endian.
        return {std::uint32_t(ReadLe(request.body, 0, 4)), ReadLe(request.body, 4, 8),
                std::uint16_t(ReadLe(request.body, 12, 2))};
    }
};

TEST_F(SingleLoadTest, AsksCountThenEachDescriptionThenThreeBlocksAndRefillsOneByOne)
{
    StartTransfer();
    const ShareId id = Id(1);
    // There are three items: a 1000000-byte file, a 10-byte file and a directory.
    const std::vector<PeerFile> files{{"big", Pattern(1'000'000, 1)}, {"small", Pattern(10, 2)}, {"dir", "", true}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Describe(peer, files);

    std::vector<RawFrame> window;
    // The first three data requests are 64000-byte blocks of item 0 at offsets 0, 64000 and
    // 128000, which is a window of three outstanding blocks.
    for (int i = 0; i < 3; ++i)
        window.push_back(Expect(peer, Msg::DataRequest));
    EXPECT_EQ(Fields(window[0]), std::make_tuple(0u, 0ull, std::uint16_t(64000)));
    EXPECT_EQ(Fields(window[1]), std::make_tuple(0u, 64000ull, std::uint16_t(64000)));
    EXPECT_EQ(Fields(window[2]), std::make_tuple(0u, 128000ull, std::uint16_t(64000)));
    // Quiet checks that no frame arrives for 200 ms.
    EXPECT_TRUE(Quiet(peer, 200));  // the window is full

    Answer(peer, files, window[0]);
    // One answer frees one place in the window, so one refill follows at the next offset, 128000 +
    // 64000 = 192000.
    const RawFrame refill = Expect(peer, Msg::DataRequest);
    EXPECT_EQ(Fields(refill), std::make_tuple(0u, 192000ull, std::uint16_t(64000)));
    EXPECT_TRUE(Quiet(peer, 200));  // exactly one for one answer

    Answer(peer, files, window[1]);
    Answer(peer, files, window[2]);
    Answer(peer, files, refill);
    // Serve takes over answering the rest of the load.
    Serve(peer, files, id);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_EQ(ReadFileText(m_target / "big"), files[0].content);
    EXPECT_EQ(ReadFileText(m_target / "small"), files[1].content);
    EXPECT_TRUE(fs::is_directory(m_target / "dir"));
}

TEST_F(SingleLoadTest, DescriptionsAreAskedThreeAtATimeAndMayBeAnsweredInAnyOrder)
{
    StartTransfer();
    const ShareId id = Id(20);
    std::vector<PeerFile> files;
    for (int i = 0; i < 5; ++i)
        files.push_back({"f" + std::to_string(i), Pattern(10, i)});
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Answer(peer, files, Expect(peer, Msg::FileCountRequest));

    std::vector<RawFrame> asked;
    // Descriptions are windowed three at a time, the same way data blocks are.
    for (int i = 0; i < 3; ++i)
        asked.push_back(Expect(peer, Msg::FileInfoRequest));
    EXPECT_EQ(asked[0].body, Le(0, 4));
    EXPECT_EQ(asked[1].body, Le(1, 4));
    EXPECT_EQ(asked[2].body, Le(2, 4));
    EXPECT_TRUE(Quiet(peer, 200));  // the window is full

    // Answering index 2 first still frees a place, and the next request is for index 3, so answers
    // need not come in the order they were asked.
    Answer(peer, files, asked[2]);
    const RawFrame fourth = Expect(peer, Msg::FileInfoRequest);
    EXPECT_EQ(fourth.body, Le(3, 4));
    EXPECT_TRUE(Quiet(peer, 200));  // one for one answer
    Answer(peer, files, asked[0]);
    EXPECT_EQ(Expect(peer, Msg::FileInfoRequest).body, Le(4, 4));
    Answer(peer, files, asked[1]);
    Answer(peer, files, fourth);
    // Indices 0 to 4 have all been asked for and only index 4 is unanswered, so nothing more is
    // sent.
    EXPECT_TRUE(Quiet(peer, 200));  // every description is asked for: no repeats while one is outstanding
    // Index 4's request was read above without being kept, so its answer is built from a request
    // made up here.
    Answer(peer, files, RawFrame{Msg::FileInfoRequest, Le(4, 4)});
    Serve(peer, files, id);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    for (const PeerFile& file : files)
        EXPECT_EQ(ReadFileText(m_target / file.name), file.content) << file.name;
}

TEST_F(SingleLoadTest, NeverAsksForZeroBytesAndCreatesEmptyFilesItself)
{
    StartTransfer();
    const ShareId id = Id(2);
    // The empty file is item 0, and items 1 and 2 hold 100000 and 5 bytes.
    const std::vector<PeerFile> files{{"empty", ""}, {"a", Pattern(100000, 3)}, {"b", Pattern(5, 4)}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Describe(peer, files);

    // The empty file needs no request; the 100000-byte file takes two blocks
    // and the third place of the window stays free instead of asking for 0 bytes.
    const RawFrame first = Expect(peer, Msg::DataRequest);
    const RawFrame second = Expect(peer, Msg::DataRequest);
    EXPECT_EQ(Fields(first), std::make_tuple(1u, 0ull, std::uint16_t(64000)));
    // The second block asks for only what is left: 100000 - 64000 = 36000.
    EXPECT_EQ(Fields(second), std::make_tuple(1u, 64000ull, std::uint16_t(36000)));
    EXPECT_TRUE(Quiet(peer, 200));
    Answer(peer, files, first);
    // A place in the window is free, yet nothing is asked of item 2 while item 1 still has a block
    // outstanding.
    EXPECT_TRUE(Quiet(peer, 200));  // still waiting for the rest of "a"
    Answer(peer, files, second);
    const RawFrame third = Expect(peer, Msg::DataRequest);
    EXPECT_EQ(Fields(third), std::make_tuple(2u, 0ull, std::uint16_t(5)));
    Answer(peer, files, third);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_EQ(ReadFileText(m_target / "a"), files[1].content);
    // No request ever named item 0, yet the file exists with size 0.
    EXPECT_TRUE(fs::is_regular_file(m_target / "empty"));
    EXPECT_EQ(fs::file_size(m_target / "empty"), 0u);
}

TEST_F(SingleLoadTest, ConnectionLostWithTheLastBlocksOutstandingStillCompletesThroughTheRelay)
{
    TransferSettings settings = QuietSettings();
    // A short scan interval makes the relay retry come soon after the peer goes away.
    settings.scanInterval = 100ms;
    StartTransfer(settings);
    const ShareId id = Id(3);
    const std::vector<PeerFile> files{{"f", Pattern(300000, 5)}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Describe(peer, files);
    // Answer all but the last blocks, then go away with them outstanding.
    int answered = 0;
    for (;;) {
        const RawFrame request = Expect(peer, Msg::DataRequest);
        const auto [index, offset, count] = Fields(request);
        // The loop stops at the first block that ends within 64000 bytes of the 300000-byte end.
        // With windowed requests, the blocks at 0, 64000 and 128000 are answered, and the block at
        // 192000 ends at 256000, which is at least 236000, so it and the block at 256000 stay
        // outstanding.
        if (offset + count >= 300000 - 64000)
            break;
        Answer(peer, files, request);
        ++answered;
    }
    EXPECT_GT(answered, 0);
    peer.Close();

    // The next scan sends what is missing through the server.
    for (;;) {
        // A relayed request carries the 5-byte share id before the ordinary data request body.
        const RawFrame relayed = NextRelayed();
        ASSERT_EQ(relayed.type, Msg::DataRequest);
        ASSERT_EQ(Bytes(relayed.body.begin(), relayed.body.begin() + 5), IdBytes(id));
        const Bytes inner(relayed.body.begin() + 5, relayed.body.end());
        // No relayed request asks for zero bytes.
        EXPECT_NE(ReadLe(inner, 12, 2), 0u);
        const RawFrame answer = AnswerAs(files, relayed.type, inner);
        // The answer goes back through the server with the share id in front, the same framing the
        // relayed request used.
        ASSERT_TRUE(SendFrame(Server(), std::uint8_t(answer.type), Cat({IdBytes(id), answer.body})));
        // Relayed requests are answered one by one until the load completes, with a short wait
        // after each answer so it can take effect.
        if (Complete(id) || WaitUntil([&] { return Complete(id); }, 100ms))
            break;
    }
    EXPECT_EQ(ReadFileText(m_target / "f"), files[0].content);
}

TEST_F(SingleLoadTest, PeerThatStopsAnsweringIsDroppedAndTheLoadGoesOnThroughTheRelay)
{
    TransferSettings settings = QuietSettings();
    settings.scanInterval = 100ms;
    // With a 500 ms stall timeout, a peer that leaves a request unanswered that long is dropped.
    settings.stallTimeout = 500ms;
    StartTransfer(settings);
    const ShareId id = Id(4);
    const std::vector<PeerFile> files{{"f", Pattern(1000, 6)}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Describe(peer, files);
    Expect(peer, Msg::DataRequest);  // never answered
    // Reaching end of stream shows that the downloader closed the connection.
    EXPECT_TRUE(peer.ReadsEndOfStream());

    const RawFrame relayed = NextRelayed();
    ASSERT_EQ(relayed.type, Msg::DataRequest);
    const Bytes inner(relayed.body.begin() + 5, relayed.body.end());
    // Nothing was answered directly, so the relayed request asks again for the whole 1000-byte
    // file from offset 0.
    EXPECT_EQ(inner, DataRequestBody(0, 0, 1000));
    const RawFrame answer = AnswerAs(files, relayed.type, inner);
    ASSERT_TRUE(SendFrame(Server(), std::uint8_t(answer.type), Cat({IdBytes(id), answer.body})));
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_EQ(ReadFileText(m_target / "f"), files[0].content);
}

TEST_F(SingleLoadTest, FileThePeerCanNoLongerSupplyIsGivenUpAndTheRestCompletes)
{
    StartTransfer();
    const ShareId id = Id(5);
    std::vector<PeerFile> files{{"shrunk", Pattern(100000, 7)}, {"next", Pattern(7, 8)}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Describe(peer, files);
    // The description promised 100000 bytes, but answers now come from an empty file, so item 0
    // cannot be supplied while item 1 still can.
    files[0].content.resize(0);  // the file is empty now on the serving side
    Serve(peer, files, id);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_FALSE(Downloads().IsItemOk(id, 0));
    EXPECT_TRUE(Downloads().IsItemOk(id, 1));
    EXPECT_EQ(ReadFileText(m_target / "next"), files[1].content);
}

TEST_F(SingleLoadTest, RefusedBlockFaultsThatFileAndTheLoadGoesOn)
{
    StartTransfer();
    const ShareId id = Id(6);
    const std::vector<PeerFile> files{{"refused", Pattern(10, 9)}, {"fine", Pattern(20, 10)}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Describe(peer, files);
    const RawFrame request = Expect(peer, Msg::DataRequest);
    // The refusal echoes the request's index and offset with a zero count, the same shape the
    // serving side's builder produces.
    ASSERT_TRUE(SendFrame(peer, Msg::DataRefused, Cat({Bytes(request.body.begin(), request.body.begin() + 12), Le(0, 2)})));
    Serve(peer, files, id);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_FALSE(Downloads().IsItemOk(id, 0));
    EXPECT_EQ(ReadFileText(m_target / "fine"), files[1].content);
}

// ---------------------------------------------------------------- hostile serving peers

TEST_F(SingleLoadTest, HostileNamesWriteNothingOutsideTheTargetFolder)
{
    StartTransfer();
    const ShareId id = Id(7);
    // The names try parent steps, absolute paths with either separator, a drive letter and a bare
    // "..", alongside a good nested path that uses a backslash separator.
    const std::vector<PeerFile> files{
        {"..\\escape1", "x"},       {"../escape2", "x"},     {"/tmp/escape3", "x"}, {"\\escape4", "x"},
        {"ok\\..\\..\\escape5", "x"}, {"ok\\..\\inside", "x"}, {"C:\\escape6", "x"},  {"..", "", true},
        {"ok", "", true},            {"ok\\good", "good"}};
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Serve(peer, files, id);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    // The backslash in "ok\\good" is treated as a separator, so the file lands inside the ok
    // folder.
    EXPECT_EQ(ReadFileText(m_target / "ok" / "good"), "good");
    // All of the first six names are failed, including ok\\..\\inside, which would have stayed
    // inside the target.
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_FALSE(Downloads().IsItemOk(id, i)) << files[i].name;
    // Everything that exists was created below the target folder.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path())) {
        const std::string name = entry.path().filename().string();
        // No name anywhere under the fixture folder may contain "escape".
        EXPECT_EQ(name.find("escape"), std::string::npos) << entry.path();
    }
    // The absolute path lies outside m_dir, so it is checked on its own.
    EXPECT_FALSE(fs::exists("/tmp/escape3"));
}

TEST_F(SingleLoadTest, HostileAnswersDropTheConnectionAndChangeNothing)
{
    // Each case pairs a description for failure messages with the hostile frames it sends after
    // the count request.
    struct Case {
        const char* what;
        std::function<void(RawSocket&)> send;
    };
    const std::vector<Case> cases{
        {"a count of 4,000,000,000", [](RawSocket& p) { SendFrame(p, Msg::FileCountAnswer, Le(4'000'000'000u, 4)); }},
        {"a count of 3 bytes", [](RawSocket& p) { SendFrame(p, Msg::FileCountAnswer, Le(1, 3)); }},
        {"an empty name", [](RawSocket& p) {
             SendFrame(p, Msg::FileCountAnswer, Le(1, 4));
             // This read takes the description request that follows the count, so the script can
             // send its own reply to it.
             ReadFrame(p);
             // The description has the flag byte but no name bytes.
             SendFrame(p, Msg::FileInfoAnswer, Cat({Le(0, 4), Le(kTime, 8), Le(1, 8), Bytes{0}}));
         }},
        {"a DataAnswer whose count does not match its bytes", [](RawSocket& p) {
             SendFrame(p, Msg::FileCountAnswer, Le(1, 4));
             ReadFrame(p);
             SendFrame(p, Msg::FileInfoAnswer, Cat({Le(0, 4), Le(kTime, 8), Le(10, 8), Bytes{0}, TextBytes("f")}));
             ReadFrame(p);
             // The header claims 10 bytes, but only 9 follow.
             SendFrame(p, Msg::DataAnswer, Cat({DataRequestBody(0, 0, 10), Bytes(9, 'x')}));
         }},
        {"a SelectShare to the downloading side", [](RawSocket& p) { SendFrame(p, Msg::SelectShare, IdBytes(Id(8))); }},
        {"a request to the downloading side", [](RawSocket& p) { SendFrame(p, Msg::FileCountRequest); }},
        {"a second OfferedShares", [](RawSocket& p) { SendFrame(p, Msg::OfferedShares, IdBytes(Id(8))); }},
    };
    StartTransfer();
    const ShareId id = Id(8);
    StartDownload(id);
    for (const Case& c : cases) {
        RawSocket peer = ServingPeer(id);
        Expect(peer, Msg::FileCountRequest);
        c.send(peer);
        EXPECT_TRUE(peer.ReadsEndOfStream()) << c.what;
        std::uint32_t count = 0;
        // If a count was accepted at all, it is at most the count of 1 that the scripts send; the
        // hostile counts leave none.
        if (Downloads().GetItemCount(id, count))
            EXPECT_LE(count, 1u) << c.what;
        // The mismatched DataAnswer must not put any bytes into "f".
        EXPECT_FALSE(fs::exists(m_target / "f") && fs::file_size(m_target / "f") > 0) << c.what;
        // The test waits until the load has lost its dropped connection, so the next case attaches
        // afresh.
        ASSERT_TRUE(WaitUntil([&] { return !Thread().HasLiveLoad(id); })) << c.what;
        // Start over from nothing for the next case.
        Downloads().Remove(id);
        // Removing the target keeps files from one case from satisfying the checks of the next.
        fs::remove_all(m_target);
        StartDownload(id);
    }
    // The client still downloads from an honest peer.
    const std::vector<PeerFile> files{{"f", Pattern(70000, 11)}};
    RawSocket honest = ServingPeer(id);
    Serve(honest, files, id);
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_EQ(ReadFileText(m_target / "f"), files[0].content);
}

TEST_F(SingleLoadTest, MalformedOrUnexpectedOfferAttachesNothing)
{
    StartTransfer();
    const ShareId id = Id(9);
    StartDownload(id);
    // The offers are 7 bytes (not a whole number of 5-byte ids), empty, and a share that was never
    // wanted.
    for (const Bytes& offer : {Bytes(7, 1), Bytes{}, IdBytes(Id(10))}) {
        RawSocket peer = RawSocket::Connect(m_transfer->Port());
        SendFrame(peer, Msg::PeerHello);
        // The downloader answers PeerHello with WantedShares.
        EXPECT_EQ(ReadFrame(peer).type, Msg::WantedShares);
        SendFrame(peer, Msg::OfferedShares, offer);
        EXPECT_TRUE(peer.ReadsEndOfStream());
        EXPECT_FALSE(Thread().HasLiveLoad(id));
    }
    // An offer nobody asked for: the accepted connection never sent WantedShares.
    RawSocket unasked = RawSocket::Connect(m_transfer->Port());
    SendFrame(unasked, Msg::OfferedShares, IdBytes(id));
    EXPECT_TRUE(unasked.ReadsEndOfStream());
    EXPECT_FALSE(Thread().HasLiveLoad(id));
}

TEST_F(SingleLoadTest, AnswersOnAConnectionThatIsNotTheLoadsAreRefused)
{
    StartTransfer();
    const ShareId id = Id(11);
    StartDownload(id);
    RawSocket owner = ServingPeer(id);
    // This connection holds the load and has already been asked for the count.
    Expect(owner, Msg::FileCountRequest);

    // A second peer offers the same share: the live connection keeps the load.
    RawSocket second = RawSocket::Connect(m_transfer->Port());
    SendFrame(second, Msg::PeerHello);
    EXPECT_EQ(ReadFrame(second).type, Msg::WantedShares);
    SendFrame(second, Msg::OfferedShares, IdBytes(id));
    // The second offer is closed, and the load stays with owner.
    EXPECT_TRUE(second.ReadsEndOfStream());

    // An accepted connection that selects the share and sends answers.
    RawSocket intruder = RawSocket::Connect(m_transfer->Port());
    SendFrame(intruder, Msg::SelectShare, IdBytes(id));
    SendFrame(intruder, Msg::FileCountAnswer, Le(1, 4));
    EXPECT_TRUE(intruder.ReadsEndOfStream());
    std::uint32_t count = 0;
    // The intruder's count of 1 is not recorded, so no count is known and the load is still live
    // on owner.
    EXPECT_FALSE(Downloads().GetItemCount(id, count));
    EXPECT_TRUE(Thread().HasLiveLoad(id));

    // Unknown types and ShareUnavailable on a direct connection change nothing.
    SendFrame(owner, Msg::ShareUnavailable);
    SendFrame(owner, 99, Bytes(3));
    // A zero count completes the load with no items. No problem is reported, so the
    // ShareUnavailable sent before it was ignored.
    SendFrame(owner, Msg::FileCountAnswer, Le(0, 4));
    ASSERT_TRUE(WaitUntil([&] { return Complete(id); }));
    EXPECT_FALSE(Problem(id));
}

TEST_F(SingleLoadTest, RepeatedCountAndDescriptionChangeNothing)
{
    StartTransfer();
    const ShareId id = Id(12);
    StartDownload(id);
    RawSocket peer = ServingPeer(id);
    Expect(peer, Msg::FileCountRequest);
    SendFrame(peer, Msg::FileCountAnswer, Le(2, 4));
    Expect(peer, Msg::FileInfoRequest);
    SendFrame(peer, Msg::FileCountAnswer, Le(7, 4));  // the count is known already
    SendFrame(peer, Msg::FileInfoAnswer, Cat({Le(0, 4), Le(kTime, 8), Le(1, 8), Bytes{0}, TextBytes("first")}));
    Expect(peer, Msg::FileInfoRequest);
    // A second description of index 0, with size 99 and name "other", is ignored.
    SendFrame(peer, Msg::FileInfoAnswer, Cat({Le(0, 4), Le(kTime, 8), Le(99, 8), Bytes{0}, TextBytes("other")}));
    SendFrame(peer, Msg::FileInfoAnswer, Cat({Le(1, 4), Le(kTime, 8), Le(1, 8), Bytes{0}, TextBytes("second")}));
    // FirstUndescribed returning false means every index has a description.
    ASSERT_TRUE(WaitUntil([&] {
        std::uint32_t index = 0;
        return !Downloads().FirstUndescribed(id, index);
    }));
    std::uint32_t count = 0;
    ASSERT_TRUE(Downloads().GetItemCount(id, count));
    EXPECT_EQ(count, 2u);
    std::string name;
    std::int64_t fullsize = 0, loaded = 0;
    bool hasloaded = false, directory = false;
    Downloads().GetItem(id, 0, name, fullsize, loaded, hasloaded, directory);
    EXPECT_EQ(name, "first");
    // Item 0 keeps its first description: name "first" and size 1.
    EXPECT_EQ(fullsize, 1);
}

// ---------------------------------------------------------------- relay

TEST_F(SingleLoadTest, RelayedShareUnavailableEndsTheLoadWithTheProblemState)
{
    TransferSettings settings = QuietSettings();
    StartTransfer(settings);
    const ShareId id = Id(13);
    StartDownload(id);
    EXPECT_EQ(ReadFrame(Server()).type, 9);  // the ShareRequest
    ASSERT_TRUE(SendFrame(Server(), Msg::ShareUnavailable, Cat({IdBytes(id), Bytes{1}})));  // not empty: nothing
    ASSERT_TRUE(SendFrame(Server(), Msg::ShareUnavailable, IdBytes(id)));
    // The load is removed and the share shows the problem state.
    ASSERT_TRUE(WaitUntil([&] { return !Thread().HasLoad(id); }));
    EXPECT_TRUE(Problem(id));
    // For a share without a load, only the reason is reported.
    ASSERT_TRUE(Downloads().Create(Id(14), m_target.string()));
    ASSERT_TRUE(SendFrame(Server(), Msg::ShareUnavailable, IdBytes(Id(14))));
    ASSERT_TRUE(WaitUntil([&] { return Problem(Id(14)); }));
}

TEST_F(SingleLoadTest, WantedSharesListsLoadsInIdentifierOrder)
{
    StartTransfer();
    // a's first byte is 5 and b's is 4, so b is listed first, even though a was started first and
    // b's later bytes are larger.
    const ShareId a{{5, 0, 0, 0, 1}};
    const ShareId b{{4, 0xFF, 0xFF, 0xFF, 0xFF}};
    StartDownload(a);
    StartDownload(b);
    RawSocket peer = RawSocket::Connect(m_transfer->Port());
    SendFrame(peer, Msg::PeerHello);
    EXPECT_EQ(ReadFrame(peer).body, Cat({IdBytes(b), IdBytes(a)}));
    // An offer of both: the first takes this connection, the second gets nothing from it.
    SendFrame(peer, Msg::OfferedShares, Cat({IdBytes(a), IdBytes(b)}));
    // The reply to the offer names a alone.
    EXPECT_EQ(ReadFrame(peer).body, IdBytes(a));
    EXPECT_TRUE(Thread().HasLiveLoad(a));
    EXPECT_FALSE(Thread().HasLiveLoad(b));
}

}  // namespace
}  // namespace qrv
