// End-to-end scenarios with the real server and two or three clients:
// a large file, several downloads at once, interruptions on either side,
// pause and resume, shares that change on the sharing side.

#include "transfer_e2e_support.h"

#include <fstream>

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Each client gets a data folder named after it below m_dir, so starting the same name again
// reuses that client's identity and shares.
class TransferScenarios : public ::testing::Test {
protected:
    // By default the client advertises loopback, so peers can connect directly.
    std::unique_ptr<Client> Start(const std::string& name,
                                  std::optional<std::vector<std::string>> advertised = std::vector<std::string>{
                                      "127.0.0.1"})
    {
        return StartClient(TransferClientSettings(m_dir / name, m_server.Port(), std::move(advertised)));
    }
    // The index is the item's position in the download's list; the last test expects it to follow
    // the order of the paths given to RegisterShare.
    bool ItemOk(Client& client, const ShareId& id, std::uint32_t index)
    {
        return client.GetDownloadManager()->IsItemOk(id, index);
    }

    ServerHarness m_server;
    TempDir m_dir;
};

// Long: moves 200 MB through one direct connection.
TEST_F(TransferScenarios, LargeFile200MBArrivesWhole)
{
    const fs::path source = m_dir / "source" / "large";
    WriteRandomFile(source, 200'000'000, 11);
    auto sharer = Start("sharer");
    auto downloader = Start("downloader");
    const ShareId id = RegisterShare(*sharer, {source});
    StartDownload(*downloader, id, m_dir / "target");
    // Uses a 300 s limit in place of WaitComplete's default 60 s, for the size.
    ASSERT_TRUE(WaitComplete(*downloader, id, 300s));
    EXPECT_TRUE(SameFile(source, m_dir / "target" / "large"));
}

TEST_F(TransferScenarios, TwoSharesAtOnceAndTwoDownloadersOfOneShare)
{
    const fs::path x = m_dir / "source" / "x";
    const fs::path y = m_dir / "source" / "y";
    WriteRandomFile(x / "data", 5'000'000, 12);
    WriteFileText(x / "note", "x");
    WriteRandomFile(y / "data", 3'000'001, 13);
    auto sharer = Start("sharer");
    auto first = Start("first");
    auto second = Start("second");
    // Each share is registered on its own, and RegisterShare reconnects the sharer's session after
    // each one.
    const ShareId idX = RegisterShare(*sharer, {x});
    const ShareId idY = RegisterShare(*sharer, {y});

    // All three downloads start before any is awaited, so they run at once; the first client holds
    // two of them.
    StartDownload(*first, idX, m_dir / "first-x");
    StartDownload(*first, idY, m_dir / "first-y");
    StartDownload(*second, idX, m_dir / "second-x");
    ASSERT_TRUE(WaitComplete(*first, idX));
    ASSERT_TRUE(WaitComplete(*first, idY));
    ASSERT_TRUE(WaitComplete(*second, idX));
    EXPECT_TRUE(SameTree(x, m_dir / "first-x" / "x"));
    EXPECT_TRUE(SameTree(y, m_dir / "first-y" / "y"));
    EXPECT_TRUE(SameTree(x, m_dir / "second-x" / "x"));
}

TEST_F(TransferScenarios, RestartedDownloaderContinuesWithoutFetchingFinishedFilesAgain)
{
    const fs::path first = m_dir / "source" / "first";
    const fs::path large = m_dir / "source" / "large";
    WriteRandomFile(first, 300'000, 14);
    WriteRandomFile(large, 96'000'000, 15);
    auto sharer = Start("sharer");
    // Two files in this order: 300'000 bytes, then 96'000'000 bytes.
    const ShareId id = RegisterShare(*sharer, {first, large});
    auto downloader = Start("downloader");
    StartDownload(*downloader, id, m_dir / "target");
    // Waits past 4'300'000 bytes, the whole first file plus 4 MB of the large one, so the restart
    // falls in the middle of the large file.
    ASSERT_TRUE(WaitFor([&] { return LoadedBytes(*downloader, id) > 300'000 + 4'000'000; }, 60s));
    // Destroying the client stops its transfer, but its data folder stays for the restart.
    downloader.reset();  // in the middle of the large file
    ASSERT_TRUE(fs::exists(m_dir / "target" / "large"));

    // A finished file that were fetched again would lose this mark.
    {
        // Opening with in|out does not truncate, so this overwrites only the first byte of the
        // finished file.
        std::fstream mark(m_dir / "target" / "first", std::ios::in | std::ios::out | std::ios::binary);
        mark.put('!');
    }
    // Counting starts here, so only what the restarted downloader fetches is measured.
    const std::uint64_t servedBefore = sharer->GetTransferConnect()->Thread().BytesServed();
    downloader = Start("downloader");
    // Read at once after the restart: this is what the download manager kept from before.
    std::int64_t resumedAt = LoadedBytes(*downloader, id);
    EXPECT_GT(resumedAt, 300'000);
    EXPECT_FALSE(IsComplete(*downloader, id));
    ASSERT_TRUE(WaitComplete(*downloader, id, 120s));
    EXPECT_TRUE(SameFile(large, m_dir / "target" / "large"));
    EXPECT_EQ(ReadFileText(m_dir / "target" / "first")[0], '!');
    const std::uint64_t servedAfter = sharer->GetTransferConnect()->Thread().BytesServed() - servedBefore;
    // The bound is what the large file still lacks, plus 3 × 64000 bytes of slack. For example,
    // with resumedAt 4'300'000 it is 92'000'000 + 192'000; fetching the 300'000-byte first file
    // again would exceed it.
    EXPECT_LE(servedAfter, 96'000'000u - std::uint64_t(resumedAt - 300'000) + 3 * 64000u);
}

TEST_F(TransferScenarios, SharerThatGoesAwayGivesTheProblemStateAndTheDownloadCompletesWhenItReturns)
{
    const fs::path source = m_dir / "source" / "large";
    WriteRandomFile(source, 48'000'000, 16);
    auto sharer = Start("sharer");
    const ShareId id = RegisterShare(*sharer, {source});
    auto downloader = Start("downloader");
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitFor([&] { return LoadedBytes(*downloader, id) > 2'000'000; }, 60s));
    // The sharer is gone after 2 MB have arrived, with the download unfinished.
    sharer.reset();

    auto problem = [&] {
        bool hasloaded = false, paused = false, problem = false;
        // The result is ignored: if the call fails, problem stays false and the wait goes on.
        downloader->GetDownloadManager()->GetState(id, hasloaded, paused, problem);
        return problem;
    };
    ASSERT_TRUE(WaitFor(problem, 60s));
    EXPECT_FALSE(IsComplete(*downloader, id));

    sharer = Start("sharer");  // same data folder: same identity, same shares
    // Reconnects the session so that the server can reach the sharer again, as RegisterShare does
    // after sharing.
    sharer->ConnectSessionIfSharing();
    ASSERT_TRUE(WaitComplete(*downloader, id, 120s));
    EXPECT_TRUE(SameFile(source, m_dir / "target" / "large"));
}

TEST_F(TransferScenarios, PausedDownloadStopsAndResumesToTheEnd)
{
    const fs::path source = m_dir / "source" / "large";
    WriteRandomFile(source, 48'000'000, 17);
    auto sharer = Start("sharer");
    const ShareId id = RegisterShare(*sharer, {source});
    auto downloader = Start("downloader");
    auto transfer = downloader->GetTransferConnect();
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitFor([&] { return LoadedBytes(*downloader, id) > 1'000'000; }, 60s));

    transfer->PauseLoad(id);
    bool hasloaded = false, paused = false, problem = false;
    ASSERT_TRUE(downloader->GetDownloadManager()->GetState(id, hasloaded, paused, problem));
    EXPECT_TRUE(paused);
    // The pause takes effect at once: the state says paused, and the worker holds no load.
    EXPECT_FALSE(transfer->Thread().HasLoad(id));
    // Answers already on their way may still land; after that nothing moves.
    std::this_thread::sleep_for(500ms);
    const std::int64_t held = LoadedBytes(*downloader, id);
    // With the 200 ms scan interval, one second covers about five scans.
    std::this_thread::sleep_for(1s);  // several scans: a paused download gets no load
    EXPECT_EQ(LoadedBytes(*downloader, id), held);
    EXPECT_FALSE(transfer->Thread().HasLoad(id));
    EXPECT_FALSE(IsComplete(*downloader, id));

    transfer->ResumeLoad(id);
    ASSERT_TRUE(WaitComplete(*downloader, id, 120s));
    EXPECT_TRUE(SameFile(source, m_dir / "target" / "large"));
}

TEST_F(TransferScenarios, RemovedShareEndsTheDownloadWithoutHarmAndOthersStillWork)
{
    const fs::path gone = m_dir / "source" / "gone";
    const fs::path kept = m_dir / "source" / "kept";
    WriteRandomFile(gone / "data", 100'000, 18);
    WriteRandomFile(kept / "data", 100'000, 19);
    auto sharer = Start("sharer");
    const ShareId goneId = RegisterShare(*sharer, {gone});
    const ShareId keptId = RegisterShare(*sharer, {kept});
    // The share is removed on the sharer before the downloader even exists.
    ASSERT_TRUE(sharer->GetShareManager()->RemoveShare(goneId));
    auto downloader = Start("downloader");
    StartDownload(*downloader, goneId, m_dir / "target-gone");
    // Either the server says the share is unavailable or the sharer counts 0 files.
    auto ended = [&] {
        bool hasloaded = false, paused = false, problem = false;
        downloader->GetDownloadManager()->GetState(goneId, hasloaded, paused, problem);
        // Either outcome ends the wait: completion with nothing, or the problem state.
        return hasloaded || problem;
    };
    ASSERT_TRUE(WaitFor(ended, 60s));
    // No file of the removed share is written.
    EXPECT_FALSE(fs::exists(m_dir / "target-gone" / "gone" / "data"));

    // The same downloader then loads the other share of the same sharer.
    StartDownload(*downloader, keptId, m_dir / "target-kept");
    ASSERT_TRUE(WaitComplete(*downloader, keptId));
    EXPECT_TRUE(SameTree(kept, m_dir / "target-kept" / "kept"));
}

TEST_F(TransferScenarios, FileAppendedAfterSharingArrivesWholeAndDeletedFileFaultsAlone)
{
    const fs::path before = m_dir / "source" / "before";
    const fs::path grown = m_dir / "source" / "grown";
    const fs::path deleted = m_dir / "source" / "deleted";
    const fs::path after = m_dir / "source" / "after";
    WriteRandomFile(before, 70'000, 20);
    WriteRandomFile(grown, 100'000, 21);
    WriteRandomFile(deleted, 90'000, 22);
    WriteRandomFile(after, 130'001, 23);
    auto sharer = Start("sharer");
    const ShareId id = RegisterShare(*sharer, {before, grown, deleted, after});
    {
        // These changes come after the share list was built: grown grows from 100'000 to 150'000
        // bytes, and deleted disappears.
        std::ofstream append(grown, std::ios::binary | std::ios::app);
        append << std::string(50'000, 'g');
    }
    fs::remove(deleted);

    auto downloader = Start("downloader");
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitComplete(*downloader, id));
    EXPECT_TRUE(SameFile(before, m_dir / "target" / "before"));
    // Compared with the file as it is now, so all 150'000 bytes must arrive.
    EXPECT_TRUE(SameFile(grown, m_dir / "target" / "grown"));
    EXPECT_TRUE(SameFile(after, m_dir / "target" / "after"));
    // Only item 2, the deleted file, faults, and the download still counts as complete.
    EXPECT_TRUE(ItemOk(*downloader, id, 0));
    EXPECT_TRUE(ItemOk(*downloader, id, 1));
    EXPECT_FALSE(ItemOk(*downloader, id, 2));
    EXPECT_TRUE(ItemOk(*downloader, id, 3));
}

}  // namespace
}  // namespace qrv
