// Faults of the plain download algorithm that the manager mends, each shown
// with the situation that exposes it.

#include "download_test_support.h"
#include "downloads/item_name.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrv {
namespace {

using test::Id;
using test::kTime;
using test::Pattern;
using test::PeerFile;
using test::ReadFileText;
using test::RunLoad;
using test::TempDir;
using test::Write;
using test::WriteFileText;
namespace fs = std::filesystem;

class DownloadMendsTest : public ::testing::Test {
protected:
    fs::path Store() const { return m_dir / "download"; }
    fs::path Target() const { return m_dir / "target"; }
    void SetUp() override { fs::create_directories(Target()); }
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

// Every path under the test folder, so that a test can see that nothing
// landed outside the target folder.
std::vector<std::string> AllPaths(const fs::path& root)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(fs::relative(entry.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each case name is sent twice, once as a file and once as a folder, and must be accepted or
// refused the same way in both roles. The refused folders also show that names are checked before
// anything is created on disk.
TEST_F(DownloadMendsTest, HostileNamesFaultAndLegitimateNamesPass)
{
    struct Case {
        std::string name;
        bool ok;
        // A backslash in a peer name becomes a local folder separator, so "dir\\sub.txt" ends up
        // at target/dir/sub.txt.
        std::string local;  // where a legitimate name lands, below the target folder
    };
    // Accepted names include dots inside or at the start of a segment, brackets and spaces,
    // multi-byte UTF-8, and exactly 255 bytes. Refused names are the empty name, absolute names,
    // "." or ".." segments, empty segments from a doubled or trailing separator, control bytes
    // including NUL and DEL, 256 bytes, and the malformed UTF-8 sequences the names describe.
    const std::vector<Case> cases = {
        {"a..b", true, "a..b"},
        {"[x] (1).txt", true, "[x] (1).txt"},
        {"..hidden", true, "..hidden"},
        {"dir\\sub.txt", true, "dir/sub.txt"},
        {"dir/other.txt", true, "dir/other.txt"},
        {"\xC3\xBC\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt", true,
         "\xC3\xBC\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt"},
        {std::string(255, 'n'), true, std::string(255, 'n')},
        {"", false, ""},
        {"/etc/escape", false, ""},
        {"\\escape", false, ""},
        {"..", false, ""},
        {".", false, ""},
        {"..\\escape", false, ""},
        {"dir\\..\\..\\escape", false, ""},
        {"dir/../escape", false, ""},
        {"dir\\.\\x", false, ""},
        {"dir\\\\x", false, ""},
        {"dir\\", false, ""},
        {std::string("nul\0byte", 8), false, ""},
        {"tab\there", false, ""},
        {"line\nbreak", false, ""},
        {"del\x7f", false, ""},
        {std::string(256, 'n'), false, ""},
        {"bad\xFF\xFEutf8", false, ""},
        {"overlong\xC0\xAF", false, ""},
        {"surrogate\xED\xA0\x80", false, ""},
        {"truncated\xE6\x97", false, ""},
    };
    // Item 0 is the folder "dir", so the names that go inside it have their parent described ahead
    // of them.
    std::vector<PeerFile> files = {{"dir", "", true}};
    for (const Case& c : cases)
        files.push_back({c.name, "abc"});
    // The same names as folders: checked before anything is created.
    for (const Case& c : cases)
        files.push_back({c.ok ? "dir\\folder " + std::to_string(files.size()) : c.name, "", true});

    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    RunLoad(manager, Id(1), files);
    ASSERT_TRUE(manager.IsLoaded(Id(1)));
    // For case i, item 1+i is the file and item 1+cases.size()+i is the folder with the same name.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(cases[i].name));
        EXPECT_EQ(manager.IsItemOk(Id(1), std::uint32_t(1 + i)), cases[i].ok);
        EXPECT_EQ(manager.IsItemOk(Id(1), std::uint32_t(1 + cases.size() + i)), cases[i].ok);
        if (cases[i].ok) {
            // Only accepted names are read back, since a refused name has no local path.
            EXPECT_EQ(ReadFileText(Target() / cases[i].local), "abc");
        }
    }
    // The prefix check rfind(x, 0) == 0 accepts "target" and everything below it, such as
    // "target/dir/sub.txt". Any other entry besides the store file fails.
    for (const std::string& path : AllPaths(m_dir.Path()))
        EXPECT_TRUE(path == "download" || path.rfind("target", 0) == 0) << path;
    // "escape" is the name the hostile cases aim at, one level above target.
    EXPECT_FALSE(fs::exists(m_dir / "escape"));
}

// SplitItemName returns an optional list of segments. The total byte bound applies even when every
// segment on its own is short.
TEST_F(DownloadMendsTest, SplitItemNameBounds)
{
    std::string longName;
    // Nine-byte pieces are appended until the length passes kMaxItemNameBytes. The final "x" keeps
    // the last segment non-empty, so length alone is what gets the name refused.
    while (longName.size() <= kMaxItemNameBytes)
        longName += "abcdefgh\\";
    longName += "x";
    EXPECT_FALSE(SplitItemName(longName));
    std::string limit;
    // Full 200-byte segments plus a separator (201 bytes each) are added while another one still
    // fits. The rest is padded with 'b' up to exactly the bound.
    while (limit.size() + 201 <= kMaxItemNameBytes)
        limit += std::string(200, 'a') + "\\";
    limit += std::string(kMaxItemNameBytes - limit.size(), 'b');
    ASSERT_EQ(limit.size(), kMaxItemNameBytes);
    const auto parts = SplitItemName(limit);
    ASSERT_TRUE(parts);
    // Twenty-one parts means twenty 201-byte pieces and a non-empty 'b' tail. This holds when the
    // bound lies between 4021 and 4220 bytes.
    EXPECT_EQ(parts->size(), 21u);
}

// Counts above kMaxItemCount throw from SetItemCount, and names over the byte bound leave the item
// with an empty name that faults.
TEST_F(DownloadMendsTest, PeerDescriptionsBeyondTheBoundsAreRefusedBeforeAllocating)
{
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    EXPECT_THROW(manager.SetItemCount(Id(1), DownloadManager::kMaxItemCount + 1), DownloadException);
    EXPECT_THROW(manager.SetItemCount(Id(1), UINT32_MAX), DownloadException);
    std::uint32_t count = 0;
    // A count that was refused leaves no count at all, so GetItemCount returns false.
    EXPECT_FALSE(manager.GetItemCount(Id(1), count)) << "a refused count leaves the list unknown";

    manager.SetItemCount(Id(1), 2);
    std::string longName(kMaxItemNameBytes + 1, 'a');
    // Placing a backslash every 100 bytes keeps each segment short, so only the overall length,
    // kMaxItemNameBytes + 1, is over the bound.
    for (std::size_t i = 100; i < longName.size(); i += 100)
        longName[i] = '\\';
    manager.SetItemInfo(Id(1), 0, kTime, 3, longName, false);
    manager.SetItemInfo(Id(1), 1, kTime, 0, longName, true);
    std::string name = "unset";
    std::int64_t fullsize = 0, loaded = 0;
    bool hasloaded = false, directory = false;
    manager.GetItem(Id(1), 0, name, fullsize, loaded, hasloaded, directory);
    // The name starts as "unset" so the test can see GetItem clear it. The over-long name was
    // stored as empty.
    EXPECT_TRUE(name.empty());
    manager.CreateDirectories(Id(1));
    Write(manager, Id(1), 0, 0, "abc");
    EXPECT_FALSE(manager.IsItemOk(Id(1), 0));
    EXPECT_FALSE(manager.IsItemOk(Id(1), 1));
    // Neither refused item, the file written to or the folder, created anything under target.
    EXPECT_TRUE(fs::is_empty(Target()));
}

TEST_F(DownloadMendsTest, ShorterDownloadOverAnOlderLongerFileLeavesNoTail)
{
    // Target already holds an older 5000-byte file. The 11-byte download must replace it
    // completely, with no old bytes left after the new content.
    WriteFileText(Target() / "report.txt", std::string(5000, 'O'));
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    RunLoad(manager, Id(1), {{"report.txt", "new content"}});
    ASSERT_TRUE(manager.IsItemOk(Id(1), 0));
    EXPECT_EQ(ReadFileText(Target() / "report.txt"), "new content");
}

TEST_F(DownloadMendsTest, PartialFileLostBetweenRunsIsFetchedAgain)
{
    const std::string content = Pattern(150000, 3);
    // The same run is done twice: once with the partial file deleted, once with it cut to 1000
    // bytes. Separate share ids let both runs share the one store file.
    for (const bool deleteIt : {true, false}) {
        SCOPED_TRACE(deleteIt ? "deleted" : "cut short");
        const ShareId id = Id(deleteIt ? 1 : 2);
        const auto file = Target() / (deleteIt ? "deleted.bin" : "short.bin");
        {
            // The first manager writes 128000 of the 150000 bytes, then goes out of scope with
            // that progress recorded.
            DownloadManager manager(Store());
            ASSERT_TRUE(manager.Create(id, Target().string()));
            manager.SetItemCount(id, 1);
            manager.SetItemInfo(id, 0, kTime, std::int64_t(content.size()), file.filename().string(), false);
            manager.CreateDirectories(id);
            Write(manager, id, 0, 0, content.substr(0, 64000));
            Write(manager, id, 0, 64000, content.substr(64000, 64000));
        }
        if (deleteIt)
            fs::remove(file);
        else
            fs::resize_file(file, 1000);

        // This second manager is never given Create, so it only knows the download from the store
        // the first manager left behind. It must still end with the whole file on disk.
        DownloadManager manager(Store());
        RunLoad(manager, id, {{file.filename().string(), content}});
        ASSERT_TRUE(manager.IsLoaded(id));
        EXPECT_TRUE(manager.IsItemOk(id, 0));
        EXPECT_EQ(ReadFileText(file), content);
    }
}

TEST_F(DownloadMendsTest, LateAnswersAfterAFileFinishedTouchNothing)
{
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    // Item 0 is 5 bytes, item 1 is empty and item 2 is one byte. All three finish before the late
    // answers arrive.
    RunLoad(manager, Id(1), {{"done.txt", "12345"}, {"zero.txt", ""}, {"other", "x"}});
    ASSERT_TRUE(manager.IsLoaded(Id(1)));
    // The user moves the finished files away; late and repeated answers arrive.
    fs::rename(Target() / "done.txt", m_dir / "moved.txt");
    fs::rename(Target() / "zero.txt", m_dir / "moved0.txt");
    // The late answers are an empty block, a block past the end, and a repeat for file 0, plus
    // four bytes for the zero-length file 1.
    Write(manager, Id(1), 0, 0, "");
    Write(manager, Id(1), 0, 5, "67890");
    Write(manager, Id(1), 0, 0, "12345");
    Write(manager, Id(1), 1, 0, "junk");
    // Neither moved file is recreated, the moved copy keeps its bytes, and both items stay ok.
    EXPECT_FALSE(fs::exists(Target() / "done.txt"));
    EXPECT_FALSE(fs::exists(Target() / "zero.txt"));
    EXPECT_EQ(ReadFileText(m_dir / "moved.txt"), "12345");
    EXPECT_TRUE(manager.IsItemOk(Id(1), 0));
    EXPECT_TRUE(manager.IsItemOk(Id(1), 1));
}

TEST_F(DownloadMendsTest, TwoItemsOnOneLocalPathTheLaterFaults)
{
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    // "d\\x.txt" and "d/x.txt" map to the same local path. The first item to claim it wins, so
    // items 2, 3 and 4 fault and the file keeps "first".
    RunLoad(manager, Id(1),
            {{"d", "", true}, {"d\\x.txt", "first"}, {"d/x.txt", "second"}, {"d", "", true}, {"d\\x.txt", "third"}});
    ASSERT_TRUE(manager.IsLoaded(Id(1)));
    const std::vector<bool> ok = {true, true, false, false, false};
    for (std::uint32_t i = 0; i < ok.size(); ++i)
        EXPECT_EQ(manager.IsItemOk(Id(1), i), ok[i]) << i;
    EXPECT_EQ(ReadFileText(Target() / "d" / "x.txt"), "first");
}

TEST_F(DownloadMendsTest, NamedPipeInTheTargetFilesPlaceFaultsWithoutBlocking)
{
    // A FIFO is made at the file's place. Opening a FIFO for writing blocks while it has no
    // reader, so the load must end without waiting and fault the item.
    ASSERT_EQ(::mkfifo((Target() / "pipe").c_str(), 0600), 0);
    DownloadManager manager(Store());
    ASSERT_TRUE(manager.Create(Id(1), Target().string()));
    RunLoad(manager, Id(1), {{"pipe", "data"}});
    EXPECT_TRUE(manager.IsLoaded(Id(1)));
    EXPECT_FALSE(manager.IsItemOk(Id(1), 0));
}

// A late answer that reopened a finished file kept one descriptor per file;
// with 256 descriptors, 2,000 files then fault from about the 250th on.
TEST_F(DownloadMendsTest, TwoThousandFilesWithTheDescriptorLimitAt256)
{
    // Memory-backed when possible: every finished file is flushed to disk.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/qrv-fd-XXXXXX" : (m_dir / "fd-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the path of the folder it
    // created.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    // Removes the folder whenever the parent leaves the test body, including after a failed
    // ASSERT. The child ends with _exit, which runs no destructors, so it never removes the folder
    // itself.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{folder};

    // The descriptor limit is lowered only in the forked child, so the test process keeps its own
    // limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sets both the soft and hard limits to 256 open descriptors. Exit code 10 means the limit
        // could not be set.
        const rlimit limit{256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(10);
        constexpr std::uint32_t kFiles = 2000;
        int failures = 0;
        {
            // The store's folder is missing, so every save fails at once: the
            // test is about descriptors, and 2,000 saves of 2,000 items are slow.
            DownloadManager manager(folder / "missing" / "download");
            manager.Create(Id(1), folder.string());
            manager.SetItemCount(Id(1), kFiles);
            // Every seventh file (f0, f7, f14, ...) is empty, and the others are 3 bytes each.
            for (std::uint32_t i = 0; i < kFiles; ++i)
                manager.SetItemInfo(Id(1), i, kTime, i % 7 == 0 ? 0 : 3, "f" + std::to_string(i), false);
            manager.CreateDirectories(Id(1));
            std::uint32_t index = 0;
            std::int64_t offset = 0;
            std::uint16_t size = 0;
            // NextChunk returns false once nothing is left to ask for. Each block is written and
            // then answered twice more.
            while (manager.NextChunk(Id(1), index, offset, size)) {
                Write(manager, Id(1), index, offset, std::string(size, 'z'));
                // Late answers: an empty one and a repeat of the block.
                Write(manager, Id(1), index, offset, "");
                Write(manager, Id(1), index, offset, std::string(size, 'z'));
            }
            // failures counts the items that faulted, and any non-zero count gives exit code 1.
            for (std::uint32_t i = 0; i < kFiles; ++i)
                failures += manager.IsItemOk(Id(1), i) ? 0 : 1;
            if (!manager.IsLoaded(Id(1)))
                ::_exit(12);
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The exit code tells apart faulted files (1) from a child that could not carry out its run
    // (10 or 12).
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: some files faulted; 10, 12: the child could not run";
}

}  // namespace
}  // namespace qrv
