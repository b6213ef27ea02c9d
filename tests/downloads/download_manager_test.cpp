/*
 * Exercises DownloadManager through its whole cycle. A download is created for a target folder,
 * then its items are counted and described. NextChunk hands out requests of up to 64000 bytes, and
 * written blocks land in the target files, while the manager's records live in a separate store
 * folder. RecordingWindow subscriptions collect the message numbers the manager sends, which
 * several tests count or match in order. The tests cover out-of-order and oversized blocks,
 * given-up and faulted items, resuming with a new manager on the same store, listing by state, the
 * problem flag, exceptions for unknown downloads and items, and use from two threads at once.
 */
#include "download_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <sys/stat.h>

namespace qrv {
namespace {

using test::Id;
using test::kTime;
using test::Pattern;
using test::PeerFile;
using test::ReadFileText;
using test::RecordingWindow;
using test::RunLoad;
using test::TempDir;
using test::Write;
using test::WriteFileText;
namespace fs = std::filesystem;

// Each test gets a fresh temporary folder. Store() is handed to the manager and is not created
// here, while Target(), created in SetUp, receives the downloaded files.
class DownloadManagerTest : public ::testing::Test {
protected:
    fs::path Store() const { return m_dir / "download"; }
    fs::path Target() const { return m_dir / "target"; }
    void SetUp() override { fs::create_directory(Target()); }

    // A download with the given files described and its folders created.
    void Prepare(DownloadManager& manager, const ShareId& id, const std::vector<PeerFile>& files)
    {
        // ASSERT_TRUE in a void helper returns only from Prepare, so the test goes on. Folders are
        // described with size 0 and files with their content length. CreateDirectories runs only
        // after every item is described.
        ASSERT_TRUE(manager.Create(id, Target().string()));
        manager.SetItemCount(id, std::uint32_t(files.size()));
        for (std::uint32_t i = 0; i < files.size(); ++i)
            manager.SetItemInfo(id, i, kTime, files[i].directory ? 0 : std::int64_t(files[i].content.size()),
                                files[i].name, files[i].directory);
        manager.CreateDirectories(id);
    }
    // Loaded and Finished each read one item's fields through GetItem and keep one of them: the
    // bytes loaded so far, or the finished flag. The finished flag is also set for faulted items.
    std::int64_t Loaded(DownloadManager& manager, const ShareId& id, std::uint32_t index)
    {
        std::string name;
        std::int64_t fullsize = 0, loaded = 0;
        bool hasloaded = false, directory = false;
        manager.GetItem(id, index, name, fullsize, loaded, hasloaded, directory);
        return loaded;
    }
    bool Finished(DownloadManager& manager, const ShareId& id, std::uint32_t index)
    {
        std::string name;
        std::int64_t fullsize = 0, loaded = 0;
        bool hasloaded = false, directory = false;
        manager.GetItem(id, index, name, fullsize, loaded, hasloaded, directory);
        return hasloaded;
    }

    TempDir m_dir;
};

TEST_F(DownloadManagerTest, WholeDownloadWithFoldersAndCompletion)
{
    // Children come before their parent folders, and the names mix backslash and slash separators.
    // Both kinds are expected to become nested folders under the target.
    const std::vector<PeerFile> files = {
        {"top\\sub\\b.bin", Pattern(150000, 2)},
        {"top", "", true},
        {"top\\sub", "", true},
        {"top/a.txt", "hello"},
        {"empty.txt", ""},
    };
    RecordingWindow window;
    DownloadManager manager(Store());
    window.SubscribeAll(manager);
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    RunLoad(manager, Id(1), files);

    EXPECT_TRUE(manager.IsLoaded(Id(1)));
    EXPECT_EQ(manager.GetLastCompleted(), Id(1));
    EXPECT_EQ(ReadFileText(Target() / "top" / "sub" / "b.bin"), files[0].content);
    EXPECT_EQ(ReadFileText(Target() / "top" / "a.txt"), "hello");
    EXPECT_TRUE(fs::is_regular_file(Target() / "empty.txt"));
    EXPECT_EQ(fs::file_size(Target() / "empty.txt"), 0u);
    std::int64_t loaded = 0, fullsize = 0;
    bool faulted = true;
    ASSERT_TRUE(manager.GetTotals(Id(1), loaded, fullsize, faulted));
    // The total is 150000 + 5 + 0 bytes, with folders counting as 0.
    EXPECT_EQ(loaded, 150005);
    EXPECT_EQ(fullsize, 150005);
    EXPECT_FALSE(faulted);
    for (std::uint32_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(manager.IsItemOk(Id(1), i)) << i;

    const auto messages = window.Take();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), 1027u), 1);
    // Completion tells the list before the tray, and the progress set hears every written block.
    const auto complete = std::find(messages.begin(), messages.end(), 1027u);
    // 1027 must not be the first message, since the message before it is checked.
    ASSERT_NE(complete, messages.begin());
    EXPECT_EQ(*(complete - 1), 1025u);
    // b.bin needs 3 requests of up to 64000 bytes for its 150000 bytes (64000, 64000, 22000). Each
    // 1 stands for one of a.txt and empty.txt.
    EXPECT_GE(std::count(messages.begin(), messages.end(), 1026u), 3 + 1 + 1);

    // A finished download is listed as loaded and no longer as active.
    std::vector<ShareId> ids;
    manager.List(ids, DownloadManager::ListLoaded);
    EXPECT_EQ(ids, std::vector<ShareId>{Id(1)});
    manager.List(ids, DownloadManager::ListActive);
    EXPECT_TRUE(ids.empty());
}

TEST_F(DownloadManagerTest, NewFileIsPreallocatedAndBlocksAreWrittenOnlyAtLoaded)
{
    const std::string content = Pattern(200000);
    DownloadManager manager(Store());
    Prepare(manager, Id(1), {{"f.bin", content}});
    const auto file = Target() / "f.bin";

    // index and offset start at values that NextChunk must overwrite.
    std::uint32_t index = 9;
    std::int64_t offset = -1;
    std::uint16_t size = 0;
    // Each request moves past the last one asked for, even before any answer arrives.
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(size, 64000);
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_EQ(offset, 64000);

    // The second block arrives first: dropped, and the item is offered again from `loaded`.
    Write(manager, Id(1), 0, 64000, content.substr(64000, 64000));
    EXPECT_FALSE(fs::exists(file)) << "a dropped block must not create the file";
    EXPECT_EQ(Loaded(manager, Id(1), 0), 0);
    // After the drop, the next request goes back to offset 0, the loaded position, rather than to
    // 128000 after the two requests already made.
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_EQ(offset, 0);

    Write(manager, Id(1), 0, 0, content.substr(0, 64000));
    // The first accepted block creates the file at its full described size of 200000 bytes, not
    // 64000.
    EXPECT_EQ(fs::file_size(file), 200000u);
    EXPECT_EQ(Loaded(manager, Id(1), 0), 64000);
    // A repeat and an empty answer change nothing.
    Write(manager, Id(1), 0, 0, std::string(64000, 'X'));
    Write(manager, Id(1), 0, 64000, "");
    EXPECT_EQ(Loaded(manager, Id(1), 0), 64000);
    // The 'X' repeat at offset 0 left the first 64000 bytes as they were first written.
    EXPECT_EQ(ReadFileText(file).substr(0, 64000), content.substr(0, 64000));
}

TEST_F(DownloadManagerTest, MoreDataThanTheDescribedSizeFaultsTheItem)
{
    DownloadManager manager(Store());
    // Item f is described as 5 bytes, and "1234" followed by "56" at offset 4 would reach 6.
    Prepare(manager, Id(1), {{"f", "12345"}, {"g", "ok"}});
    Write(manager, Id(1), 0, 0, "1234");
    Write(manager, Id(1), 0, 4, "56");  // one byte too many
    EXPECT_TRUE(Finished(manager, Id(1), 0));
    EXPECT_FALSE(manager.IsItemOk(Id(1), 0));
    EXPECT_EQ(fs::file_size(Target() / "f"), 5u) << "nothing is written beyond the described size";
    Write(manager, Id(1), 1, 0, "ok");
    // A faulted item does not stop the download from completing. The fault shows in the totals
    // instead.
    EXPECT_TRUE(manager.IsLoaded(Id(1)));
    std::int64_t loaded = 0, fullsize = 0;
    bool faulted = false;
    ASSERT_TRUE(manager.GetTotals(Id(1), loaded, fullsize, faulted));
    EXPECT_TRUE(faulted);
}

TEST_F(DownloadManagerTest, NegativeSizeIsGivenUpAndRefusedDataFaults)
{
    DownloadManager manager(Store());
    // Prepare first describes "bad" as an empty file, and the next line describes it again with
    // size -1.
    Prepare(manager, Id(1), {{"bad", ""}, {"refused", "abc"}, {"good", "x"}});
    manager.SetItemInfo(Id(1), 0, 1, -1, "bad", false);  // what a sharing side sends for a vanished file
    std::uint32_t index = 0;
    std::int64_t offset = 0;
    std::uint16_t size = 0;
    // NextChunk skips the item with negative size and offers index 1.
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(manager.IsItemOk(Id(1), 0));
    manager.FaultItem(Id(1), 1);
    EXPECT_FALSE(manager.IsItemOk(Id(1), 1));
    EXPECT_FALSE(fs::exists(Target() / "bad"));
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_EQ(index, 2u);
    Write(manager, Id(1), 2, 0, "x");
    // No request is left once every item is finished or faulted, and the download then counts as
    // complete.
    EXPECT_FALSE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_TRUE(manager.IsLoaded(Id(1)));
}

TEST_F(DownloadManagerTest, EmptyShareCompletesAtOnce)
{
    RecordingWindow window;
    DownloadManager manager(Store());
    window.SubscribeAll(manager);
    ASSERT_TRUE(manager.Create(Id(4), Target().string()));
    manager.CheckComplete(Id(4));
    EXPECT_FALSE(manager.IsLoaded(Id(4))) << "an unknown file list is not complete";
    // Zero items is a known, empty list, which the next check treats as complete.
    manager.SetItemCount(Id(4), 0);
    manager.CheckComplete(Id(4));
    EXPECT_TRUE(manager.IsLoaded(Id(4)));
    EXPECT_EQ(manager.GetLastCompleted(), Id(4));
    const auto messages = window.Take();
    EXPECT_EQ(messages, (std::vector<std::uint32_t>{1025, 1025, 1025, 1027}));
    manager.CheckComplete(Id(4));
    EXPECT_TRUE(window.Take().empty()) << "completion is told once";
}

TEST_F(DownloadManagerTest, RestartResumesFromLoadedAndReopensWithoutTruncating)
{
    const std::string content = Pattern(150000, 5);
    {
        // This manager goes out of scope with its records in Store(). The second manager below
        // finds Id(1) there without a Create.
        DownloadManager manager(Store());
        Prepare(manager, Id(1), {{"f.bin", content}});
        std::uint32_t index = 0;
        std::int64_t offset = 0;
        std::uint16_t size = 0;
        ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
        Write(manager, Id(1), 0, 0, content.substr(0, size));
        // This request covers 64000 to 128000 and is never written.
        ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));  // asked for, never answered
    }
    const auto file = Target() / "f.bin";
    // The file already has its full 150000 bytes from preallocation.
    ASSERT_EQ(fs::file_size(file), 150000u);
    DownloadManager manager(Store());
    std::uint32_t index = 0;
    std::int64_t offset = 0;
    std::uint16_t size = 0;
    // The unanswered request is not kept, so the new manager asks again from the stored loaded
    // value of 64000.
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    EXPECT_EQ(offset, 64000) << "requested starts at the stored loaded";
    Write(manager, Id(1), 0, offset, content.substr(std::size_t(offset), size));
    // Writing into the reopened file leaves its size at 150000, so opening it did not truncate it.
    EXPECT_EQ(fs::file_size(file), 150000u);
    // The last request covers 128000 to 150000, which is 22000 bytes.
    ASSERT_TRUE(manager.NextChunk(Id(1), index, offset, size));
    Write(manager, Id(1), 0, offset, content.substr(std::size_t(offset), size));
    EXPECT_TRUE(manager.IsLoaded(Id(1)));
    EXPECT_EQ(ReadFileText(file), content);
}

TEST_F(DownloadManagerTest, RemoveClosesFilesAndLeavesThemOnDisk)
{
    RecordingWindow window;
    DownloadManager manager(Store());
    Prepare(manager, Id(1), {{"f", Pattern(100)}});
    Write(manager, Id(1), 0, 0, Pattern(40));
    // Subscribing after Prepare and Write leaves only Remove's messages in the window.
    window.SubscribeAll(manager);
    EXPECT_TRUE(manager.Remove(Id(1)));
    EXPECT_EQ(window.Take(), std::vector<std::uint32_t>{1025});
    // The preallocated size of 100 and the 40 written bytes remain on disk.
    EXPECT_EQ(fs::file_size(Target() / "f"), 100u);
    EXPECT_EQ(ReadFileText(Target() / "f").substr(0, 40), Pattern(40));
    bool a = false, b = false, c = false;
    EXPECT_FALSE(manager.GetState(Id(1), a, b, c));
}

TEST_F(DownloadManagerTest, PausedDownloadsAndTheListFlags)
{
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), "/a"));  // active
    ASSERT_TRUE(manager.Create(Id(2), "/b"));  // paused
    ASSERT_TRUE(manager.Create(Id(3), "/c"));  // complete
    ASSERT_TRUE(manager.Create(Id(4), "/d"));  // complete and paused
    // A second Create with a known id returns false, and GetPath below still shows the first path,
    // "/d".
    EXPECT_FALSE(manager.Create(Id(4), "/other"));
    for (std::uint8_t n : {3, 4}) {
        manager.SetItemCount(Id(n), 0);
        manager.CheckComplete(Id(n));
    }
    manager.SetPaused(Id(2), true);
    manager.SetPaused(Id(4), true);
    // A paused download whose one 10-byte item is described offers no request.
    manager.SetItemCount(Id(2), 1);
    manager.SetItemInfo(Id(2), 0, kTime, 10, "x", false);
    std::uint32_t index = 0;
    std::int64_t offset = 0;
    std::uint16_t size = 0;
    EXPECT_FALSE(manager.NextChunk(Id(2), index, offset, size));

    // The flags act as a bit set, and a download is listed when any given flag fits it. So Id(4),
    // which is complete and paused, appears under both ListPaused and ListLoaded, and 0 lists
    // none.
    const std::vector<std::pair<unsigned, std::vector<ShareId>>> cases = {
        {DownloadManager::ListActive, {Id(1)}},
        {DownloadManager::ListPaused, {Id(2), Id(4)}},
        {DownloadManager::ListLoaded, {Id(3), Id(4)}},
        {DownloadManager::ListActive | DownloadManager::ListPaused, {Id(1), Id(2), Id(4)}},
        {0, {}},
    };
    for (const auto& [flags, expected] : cases) {
        // Id(9) is put in first to show that List replaces the vector's contents rather than
        // appending to them.
        std::vector<ShareId> ids{Id(9)};
        manager.List(ids, flags);
        EXPECT_EQ(ids, expected) << flags;
    }
    std::string path;
    manager.GetPath(Id(4), path);
    EXPECT_EQ(path, "/d");
}

TEST_F(DownloadManagerTest, ProblemFlagFollowsTheLoads)
{
    RecordingWindow window;
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), "/a"));
    window.SubscribeAll(manager);
    // Reasons 3 and 4 set the problem flag, and 1 and 2 leave it clear. ClearProblem resets it
    // before each round.
    for (const int reason : {3, 1, 4, 2}) {
        manager.ClearProblem(Id(1));
        bool hasloaded = false, paused = false, state = true;
        manager.GetState(Id(1), hasloaded, paused, state);
        EXPECT_FALSE(state);
        manager.ReportState(Id(1), reason);
        manager.GetState(Id(1), hasloaded, paused, state);
        EXPECT_EQ(state, reason == 3 || reason == 4) << reason;
    }
    // Eight messages means two for each of the four rounds.
    EXPECT_EQ(window.Take().size(), 8u);
}

TEST_F(DownloadManagerTest, UnknownDownloadsAndItemsRaise)
{
    DownloadManager manager(Store());
    // Id(1) has no item count yet, and Id(2) has one item that is never described.
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));  // file list not received yet
    ASSERT_TRUE(manager.Create(Id(2), Target().string()));
    manager.SetItemCount(Id(2), 1);
    std::string s;
    std::int64_t n = 0;
    std::uint32_t u = 0;
    std::uint16_t w = 0;
    bool b = false;
    const std::uint8_t byte = 0;
    const std::vector<std::pair<const char*, std::function<void(const ShareId&, std::uint32_t)>>> operations = {
        {"GetItem", [&](const ShareId& id, std::uint32_t i) { manager.GetItem(id, i, s, n, n, b, b); }},
        {"IsItemOk", [&](const ShareId& id, std::uint32_t i) { manager.IsItemOk(id, i); }},
        {"SetItemInfo", [&](const ShareId& id, std::uint32_t i) { manager.SetItemInfo(id, i, 1, 1, "x", false); }},
        {"WriteChunk", [&](const ShareId& id, std::uint32_t i) { manager.WriteChunk(id, i, 0, &byte, 1); }},
        {"FaultItem", [&](const ShareId& id, std::uint32_t i) { manager.FaultItem(id, i); }},
    };
    // Each item operation is tried on an unknown id, on a download without an item list, and with
    // index 1 when only index 0 exists.
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_THROW(operation(Id(9), 0), DownloadException);  // no such download
        EXPECT_THROW(operation(Id(1), 0), DownloadException);  // list not received
        EXPECT_THROW(operation(Id(2), 1), DownloadException);  // index out of range
    }
    EXPECT_THROW(manager.NextChunk(Id(1), u, n, w), DownloadException);
    EXPECT_THROW(manager.FirstUndescribed(Id(1), u), DownloadException);
    // GetItemCount answers false for a known download without a list, but raises for an unknown
    // one, as the calls below check.
    EXPECT_FALSE(manager.GetItemCount(Id(1), u));
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager.IsLoaded(Id(9)); }, [&] { manager.SetItemCount(Id(9), 1); },
             [&] { manager.GetItemCount(Id(9), u); }, [&] { manager.GetPath(Id(9), s); },
             [&] { manager.SetPaused(Id(9), true); }, [&] { manager.CheckComplete(Id(9)); },
             [&] { manager.ReportState(Id(9), 3); }, [&] { manager.ClearProblem(Id(9)); },
             [&] { manager.NextChunk(Id(9), u, n, w); }, [&] { manager.FirstUndescribed(Id(9), u); }})
        EXPECT_THROW(call(), DownloadException);
    // These answer without raising.
    EXPECT_FALSE(manager.GetState(Id(9), b, b, b));
    EXPECT_FALSE(manager.GetTotals(Id(9), n, n, b));
    EXPECT_FALSE(manager.GetTotals(Id(1), n, n, b));
    EXPECT_FALSE(manager.GetTotals(Id(2), n, n, b)) << "an undescribed item makes the totals unknown";
    EXPECT_FALSE(manager.IsDirectoryCreated(Id(9)));
    // CreateDirectories is the one action here that quietly ignores an unknown id.
    EXPECT_NO_THROW(manager.CreateDirectories(Id(9)));
}

TEST_F(DownloadManagerTest, FoldersAreCreatedParentsFirstAndExistingOnesAreFine)
{
    // Folder "a" already exists, and "file" is a regular file where a folder item of that name is
    // listed.
    fs::create_directory(Target() / "a");
    WriteFileText(Target() / "file", "x");
    DownloadManager manager(Store());
    // Children are listed before their parents, yet a/b/c is still expected to be created.
    Prepare(manager, Id(1),
            {{"a\\b\\c", "", true}, {"a\\b", "", true}, {"a", "", true}, {"file", "", true}, {"x/y", "", true}});
    EXPECT_TRUE(manager.IsDirectoryCreated(Id(1)));
    EXPECT_TRUE(fs::is_directory(Target() / "a" / "b" / "c"));
    const std::vector<bool> ok = {true, true, true, false, false};  // a file is in the way; "x" is not listed
    for (std::uint32_t i = 0; i < ok.size(); ++i) {
        // Folders that could not be made also count as finished, but not as ok.
        EXPECT_TRUE(Finished(manager, Id(1), i)) << i;
        EXPECT_EQ(manager.IsItemOk(Id(1), i), ok[i]) << i;
    }
    EXPECT_TRUE(manager.IsLoaded(Id(1)) == false) << "CheckComplete runs when the load finds nothing left";
}

TEST_F(DownloadManagerTest, UnwritableStoreReportsFalseAndKeepsTheChange)
{
    // blocker is a regular file, so the store path below it cannot become a folder and saving
    // fails.
    WriteFileText(m_dir / "blocker", "");
    DownloadManager manager(m_dir / "blocker" / "download");  // its folder is a file
    EXPECT_FALSE(manager.Create(Id(1), "/a"));
    bool a = false, b = false, c = false;
    EXPECT_TRUE(manager.GetState(Id(1), a, b, c)) << "added in memory all the same";
    // Save reports the same failure when called directly.
    EXPECT_FALSE(manager.Save());
}

// The transfer side writes while a window reads progress and the user
// pauses and resumes; every operation holds the lock for its whole length.
TEST_F(DownloadManagerTest, WindowsAndTheTransferSideRunAtTheSameTime)
{
    // Twenty files of 70000 bytes each need two requests apiece, of 64000 and 6000 bytes.
    std::vector<PeerFile> files;
    for (int i = 0; i < 20; ++i)
        files.push_back({"f" + std::to_string(i), Pattern(70000, i)});
    RecordingWindow window;
    DownloadManager manager(Store());
    window.SubscribeAll(manager);
    Prepare(manager, Id(1), files);
    std::atomic<bool> done{false};
    // The reader loops until done, using the manager and the window while RunLoad writes.
    // SetPaused(false) only ever unpauses, so it does not halt the load.
    std::thread reader([&] {
        while (!done) {
            std::vector<ShareId> ids;
            manager.List(ids, DownloadManager::ListActive | DownloadManager::ListLoaded);
            std::int64_t loaded = 0, fullsize = 0;
            bool faulted = false;
            manager.GetTotals(Id(1), loaded, fullsize, faulted);
            manager.SetPaused(Id(1), false);
            window.Take();
        }
    });
    RunLoad(manager, Id(1), files);
    // done is set only after RunLoad returns, so the reader overlaps the whole load.
    done = true;
    reader.join();
    EXPECT_TRUE(manager.IsLoaded(Id(1)));
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadFileText(Target() / files[i].name), files[i].content) << i;
}

}  // namespace
}  // namespace qrv
