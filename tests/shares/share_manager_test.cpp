/*
 * Tests for ShareManager and ProbeFile. ShareManager keeps shares keyed by ShareId, each holding
 * an indexed list of items with target, local file, time, size and folder flag. The constructor
 * loads an XML store file if present, AddShare and AddItem change memory only, and Save rewrites
 * the whole store; RemoveShare also saves. GetItem, GetLocalFile, ItemExists and ReadBlock read
 * one item by share and index and leave their outputs alone when it is not there. Each test uses a
 * fresh TempDir with the store file named "shares".
 */
#include "platform/file_time.h"
#include "shares/probe_file.h"
#include "shares/share_manager.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Builds a ShareId straight from its five bytes.
ShareId MakeId(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4)
{
    return ShareId{{b0, b1, b2, b3, b4}};
}

// Orders after kLow: equal byte 0, larger bytes 1..4 read little-endian.
const ShareId kLow = MakeId(7, 0xFF, 0, 0, 0);
const ShareId kHigh = MakeId(7, 0, 0, 0, 1);

class ShareManagerTest : public ::testing::Test {
protected:
    // The store path; the file exists only once something saves it.
    std::filesystem::path Store() const { return m_dir / "shares"; }
    TempDir m_dir;
};

TEST_F(ShareManagerTest, MissingStoreStartsWithNoShares)
{
    ShareManager manager(Store());
    EXPECT_FALSE(manager.HasShares());
    std::vector<ShareId> ids{kLow};
    // ListShares replaces what the vector held: kLow put there beforehand is gone afterwards.
    manager.ListShares(ids);
    EXPECT_TRUE(ids.empty());
}

TEST_F(ShareManagerTest, StoreIsWrittenByteExactInShareIdOrder)
{
    // The '&', '<', '>' and spaces in this name check XML escaping in both the target and the
    // local path.
    const auto file = m_dir / "a&b <c>.txt";
    WriteFileText(file, "hello");
    const std::uint64_t fileTime = 133000000000000000ULL;  // a time in 2022
    ASSERT_TRUE(SetModificationFileTime(file, fileTime));
    const auto folder = m_dir / "photos \xC3\xBC";
    std::filesystem::create_directory(folder);
    // The folder is 10'000'000 units newer than the file, so the two stamps can be told apart:
    // 133000000010000000 against 133000000000000000.
    ASSERT_TRUE(SetModificationFileTime(folder, fileTime + 10'000'000));
    // Never created, so its item is written with time_stamp 1 and file_size -1.
    const auto missing = m_dir / "gone.bin";

    ShareManager manager(Store());
    // Shares are added high first; Save still writes kLow before kHigh, so the store follows
    // ShareId order, not insertion order.
    ASSERT_TRUE(manager.AddShare(kHigh));
    ASSERT_TRUE(manager.AddShare(kLow));
    // A duplicate share is refused.
    EXPECT_FALSE(manager.AddShare(kLow));
    ASSERT_TRUE(manager.AddItem(kHigh, "photos \xC3\xBC", folder.string()));
    ASSERT_TRUE(manager.AddItem(kHigh, "photos \xC3\xBC\\a&b <c>.txt", file.string()));
    ASSERT_TRUE(manager.AddItem(kHigh, "gone.bin", missing.string()));
    // Adding an item to a share that was never added fails.
    EXPECT_FALSE(manager.AddItem(MakeId(1, 2, 3, 4, 5), "x", file.string()));
    ASSERT_TRUE(manager.Save());

    // The whole store is the declaration line and then elements with no whitespace between them. A
    // share without items has no <items> element, and indexes follow the order of AddItem (0, 1,
    // 2). A folder's file_size is 0.
    const std::string expected =
        kDeclaration + "<shares><share><identificator>" + FormatShareId(kLow) +
        "</identificator></share><share><identificator>" + FormatShareId(kHigh) +
        "</identificator><items>"
        "<item><index>0</index><target>photos \xC3\xBC</target><local_file>" + folder.string() +
        "</local_file><time_stamp>133000000010000000</time_stamp><file_size>0</file_size>"
        "<is_directory>true</is_directory></item>"
        "<item><index>1</index><target>photos \xC3\xBC\\a&amp;b &lt;c&gt;.txt</target><local_file>" +
        (m_dir / "a&amp;b &lt;c&gt;.txt").string() +
        "</local_file><time_stamp>133000000000000000</time_stamp><file_size>5</file_size>"
        "<is_directory>false</is_directory></item>"
        "<item><index>2</index><target>gone.bin</target><local_file>" + missing.string() +
        "</local_file><time_stamp>1</time_stamp><file_size>-1</file_size>"
        "<is_directory>false</is_directory></item>"
        "</items></share></shares>";
    EXPECT_EQ(ReadFileText(Store()), expected);

    struct stat info {};
    // The store is written with mode 0600: read and write for the owner only.
    ASSERT_EQ(::stat(Store().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Read back: same content, every item marked as existing, and the same document again.
    ShareManager reread(Store());
    EXPECT_EQ(reread.ItemCount(kHigh), 3u);
    EXPECT_EQ(reread.ItemCount(kLow), 0u);
    EXPECT_TRUE(reread.ItemExists(kHigh, 2));
    EXPECT_FALSE(manager.ItemExists(kHigh, 2));
    std::int64_t time = 0, size = 0;
    std::string target;
    bool folderFlag = true;
    // Index 1 is the text file: its time, its 5 bytes and the target read back unescaped.
    reread.GetItem(kHigh, 1, time, size, target, folderFlag);
    EXPECT_EQ(time, std::int64_t(fileTime));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(target, "photos \xC3\xBC\\a&b <c>.txt");
    EXPECT_FALSE(folderFlag);
    std::string local;
    reread.GetLocalFile(kHigh, 1, folderFlag, local);
    EXPECT_EQ(local, file.string());
    // Saving the reloaded data after deleting the store reproduces the document byte for byte, so
    // loading and saving round-trip.
    std::filesystem::remove(Store());
    ASSERT_TRUE(reread.Save());
    EXPECT_EQ(ReadFileText(Store()), expected);
}

TEST_F(ShareManagerTest, NoSharesWritesOnlyTheDeclaration)
{
    ShareManager manager(Store());
    ASSERT_TRUE(manager.Save());
    // With no shares not even a <shares> element is written, and reloading that gives no shares.
    EXPECT_EQ(ReadFileText(Store()), kDeclaration);
    ShareManager reread(Store());
    EXPECT_FALSE(reread.HasShares());
}

// name labels the case in failure output; document is what follows the declaration. The expected
// shares are listed in ListShares order.
struct LoadCase {
    const char* name;
    std::string document;
    // Expected: per share, its text form and item targets ("" for a gap).
    std::vector<std::pair<ShareId, std::vector<std::string>>> shares;
};

// Builds one item element with local_file "/x/" + target and time_stamp 5. Passing "" as size
// drops the file_size element, which makes a missing value.
std::string Item(int index, const std::string& target, const std::string& flag = "false",
                 const std::string& size = "<file_size>3</file_size>")
{
    return "<item><index>" + std::to_string(index) + "</index><target>" + target + "</target><local_file>/x/" +
           target + "</local_file><time_stamp>5</time_stamp>" + size + "<is_directory>" + flag +
           "</is_directory></item>";
}

// Leaves out <items> when there are none, as Save does for a share without items.
std::string Share(const ShareId& id, const std::string& items)
{
    return "<share><identificator>" + FormatShareId(id) + "</identificator>" +
           (items.empty() ? "" : "<items>" + items + "</items>") + "</share>";
}

TEST_F(ShareManagerTest, LoadingRules)
{
    const ShareId a = MakeId(1, 0, 0, 0, 0), b = MakeId(2, 0, 0, 0, 0), c = MakeId(3, 0, 0, 0, 0);
    // The cases trace each rule. A repeated identificator keeps the first share ("one"). Item
    // indexes 0 and 5 give six slots with four gaps. A missing or unreadable value keeps the
    // earlier items of that share and goes on with the next share. A share with no identificator
    // stops loading, so b never appears. An unparsable identificator skips only its own share.
    const std::vector<LoadCase> cases = {
        {"first identificator wins",
         "<shares>" + Share(a, Item(0, "one")) + Share(a, Item(0, "two")) + "</shares>", {{a, {"one"}}}},
        {"index beyond the others grows the list",
         "<shares>" + Share(a, Item(0, "zero") + Item(5, "five")) + "</shares>",
         {{a, {"zero", "", "", "", "", "five"}}}},
        {"later item with the same index replaces", "<shares>" + Share(a, Item(0, "x") + Item(0, "y")) + "</shares>",
         {{a, {"y"}}}},
        {"missing value ends that share's items only",
         "<shares>" + Share(a, Item(0, "keep") + Item(1, "drop", "false", "") + Item(2, "after")) +
             Share(b, Item(0, "next")) + "</shares>",
         {{a, {"keep"}}, {b, {"next"}}}},
        {"unreadable number ends that share's items",
         "<shares>" + Share(a, Item(0, "keep") + Item(1, "bad", "false", "<file_size>3x</file_size>")) +
             "</shares>",
         {{a, {"keep"}}}},
        {"missing identificator ends loading",
         "<shares>" + Share(a, "") + "<share><items/></share>" + Share(b, "") + "</shares>", {{a, {}}}},
        {"unparsable identificator skips the share",
         "<shares><share><identificator>!!!</identificator></share>" + Share(c, "") + "</shares>", {{c, {}}}},
        {"any element name counts as a share or an item",
         "<shares><x><identificator>" + FormatShareId(a) + "</identificator><items>" +
             "<y><index>0</index><target>t</target><local_file>/t</local_file><time_stamp>1</time_stamp>"
             "<file_size>0</file_size><is_directory>1</is_directory></y></items></x></shares>",
         {{a, {"t"}}}},
        {"index too large to grow to ends the share's items",
         "<shares>" + Share(a, Item(0, "keep") + Item(2000000000, "huge")) + "</shares>", {{a, {"keep"}}}},
        {"no shares element", "<other/>", {}},
        {"not well-formed", "<shares><share>", {}},
    };
    // Each case overwrites the store and builds a fresh manager, so no state carries over between
    // cases.
    for (const LoadCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WriteFileText(Store(), kDeclaration + testCase.document);
        ShareManager manager(Store());
        std::vector<ShareId> ids;
        manager.ListShares(ids);
        ASSERT_EQ(ids.size(), testCase.shares.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(ids[i], testCase.shares[i].first);
            const auto& targets = testCase.shares[i].second;
            ASSERT_EQ(manager.ItemCount(ids[i]), targets.size());
            for (std::uint32_t k = 0; k < targets.size(); ++k) {
                // Sentinel values make sure GetItem really writes its outputs, including for gaps.
                std::int64_t time = -7, size = -7;
                std::string target = "unset";
                bool folder = false;
                manager.GetItem(ids[i], k, time, size, target, folder);
                EXPECT_EQ(target, targets[k]);
                if (targets[k].empty()) {
                    // A gap reads like an item whose probe failed.
                    EXPECT_EQ(time, kMissingFileTime);
                    EXPECT_EQ(size, kMissingFileSize);
                    EXPECT_FALSE(manager.ItemExists(ids[i], k));
                }
            }
        }
    }
}

TEST_F(ShareManagerTest, GapsAreRenumberedDenselyOnSave)
{
    const ShareId a = MakeId(1, 0, 0, 0, 0);
    // The loaded list has six slots: 0, four gaps and 5.
    WriteFileText(Store(), kDeclaration + "<shares>" + Share(a, Item(0, "zero") + Item(5, "five", "1")) + "</shares>");
    ShareManager manager(Store());
    ASSERT_TRUE(manager.Save());
    const std::string text = ReadFileText(Store());
    // Save writes an item for every slot, gaps included, with indexes 0 through 5.
    for (int i = 0; i <= 5; ++i)
        EXPECT_NE(text.find("<index>" + std::to_string(i) + "</index>"), std::string::npos) << i;
    // "1" was read as true and is written as "true".
    EXPECT_NE(text.find("<target>five</target><local_file>/x/five</local_file><time_stamp>5</time_stamp>"
                        "<file_size>3</file_size><is_directory>true</is_directory>"),
              std::string::npos);
}

TEST_F(ShareManagerTest, RemoveShareSavesAndUnknownIdLeavesTheStoreAlone)
{
    ShareManager manager(Store());
    // Removing an unknown id still returns true, and it writes no store file.
    EXPECT_TRUE(manager.RemoveShare(kLow));
    EXPECT_FALSE(std::filesystem::exists(Store()));

    ASSERT_TRUE(manager.AddShare(kLow));
    ASSERT_TRUE(manager.AddShare(kHigh));
    ASSERT_TRUE(manager.Save());
    // Removing a known share saves at once: the store now holds only kHigh.
    EXPECT_TRUE(manager.RemoveShare(kLow));
    EXPECT_EQ(ReadFileText(Store()),
              kDeclaration + "<shares><share><identificator>" + FormatShareId(kHigh) + "</identificator></share></shares>");
    EXPECT_TRUE(manager.HasShares());
}

TEST_F(ShareManagerTest, FailedSaveKeepsTheOldStore)
{
    ShareManager manager(Store());
    ASSERT_TRUE(manager.AddShare(kLow));
    ASSERT_TRUE(manager.Save());
    const std::string before = ReadFileText(Store());
    // 200 items make the document much larger than the 1024-byte limit set below, so the write is
    // sure to fail.
    for (int i = 0; i < 200; ++i)
        manager.AddItem(kLow, "file number " + std::to_string(i), "/nowhere/" + std::to_string(i));

    // A full disk, as root cannot bypass it: a file size limit in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, SIGXFSZ is ignored so that passing the limit makes the write return an error
    // instead of killing the process. The exit code is 0 exactly when Save reports failure.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(manager.Save() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Save should report the failed write";
    // After the failed Save the store still holds the earlier content, not a cut-off document.
    EXPECT_EQ(ReadFileText(Store()), before);
}

TEST_F(ShareManagerTest, GetItemOutOfRangeLeavesOutputs)
{
    ShareManager manager(Store());
    manager.AddShare(kLow);
    manager.AddItem(kLow, "x", (m_dir / "x").string());
    // Index 1 is past the one item in kLow, and kHigh was never added. Both cases must leave every
    // output untouched and report the item as not existing.
    for (const auto& [id, index] : std::vector<std::pair<ShareId, std::uint32_t>>{{kLow, 1}, {kHigh, 0}}) {
        std::int64_t time = 42, size = 43;
        std::string target = "keep";
        bool folder = true;
        manager.GetItem(id, index, time, size, target, folder);
        EXPECT_EQ(time, 42);
        EXPECT_EQ(size, 43);
        EXPECT_EQ(target, "keep");
        EXPECT_TRUE(folder);
        std::string local = "keep";
        manager.GetLocalFile(id, index, folder, local);
        EXPECT_EQ(local, "keep");
        EXPECT_FALSE(manager.ItemExists(id, index));
    }
}

TEST_F(ShareManagerTest, ProbeFile)
{
    WriteFileText(m_dir / "f", "12345678");
    std::filesystem::create_directory(m_dir / "d");
    std::int64_t size = -5, time = -5;
    bool folder = true;
    // A regular file gives its byte count and a modification time equal to ModificationFileTime; a
    // folder gives size 0 and the folder flag.
    ASSERT_TRUE(ProbeFile((m_dir / "f").string(), size, time, folder));
    EXPECT_EQ(size, 8);
    EXPECT_FALSE(folder);
    EXPECT_EQ(std::uint64_t(time), *ModificationFileTime(m_dir / "f"));
    ASSERT_TRUE(ProbeFile((m_dir / "d").string(), size, time, folder));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(folder);
    size = time = -5;
    // When the path is missing, ProbeFile returns false and leaves size and time unchanged.
    EXPECT_FALSE(ProbeFile((m_dir / "none").string(), size, time, folder));
    EXPECT_EQ(size, -5);
    EXPECT_EQ(time, -5);
}

TEST_F(ShareManagerTest, ReadBlock)
{
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 251);
    WriteFileText(m_dir / "data", content);
    std::filesystem::create_directory(m_dir / "folder");
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    WriteFileText(m_dir / "deleted", "x");

    ShareManager manager(Store());
    manager.AddShare(kLow);
    manager.AddItem(kLow, "data", (m_dir / "data").string());
    manager.AddItem(kLow, "folder", (m_dir / "folder").string());
    manager.AddItem(kLow, "pipe", (m_dir / "pipe").string());
    manager.AddItem(kLow, "deleted", (m_dir / "deleted").string());
    // The item is added while the file exists and deleted afterwards, so only the read itself can
    // notice it is gone.
    std::filesystem::remove(m_dir / "deleted");

    struct Case {
        const char* name;
        ShareId id;
        std::uint32_t index;
        std::int64_t offset;
        std::uint16_t count;
        bool ok;
        std::size_t bytes;
    };
    // count is 16 bits, so 65535 is the largest block. The tail case reads 100000 - 99990 = 10
    // bytes. Any offset at or past the end, up to INT64_MAX, succeeds with no bytes. A negative
    // offset, a folder, a pipe, a deleted file and unknown indexes or shares all fail.
    const std::vector<Case> cases = {
        {"whole block", kLow, 0, 1000, 65535, true, 65535},
        {"tail", kLow, 0, 99990, 64000, true, 10},
        {"count 0", kLow, 0, 10, 0, true, 0},
        {"at the end", kLow, 0, 100000, 100, true, 0},
        {"past the end", kLow, 0, 500000, 100, true, 0},
        {"largest offset", kLow, 0, INT64_MAX, 100, true, 0},
        {"negative offset", kLow, 0, -1, 100, false, 0},
        {"folder", kLow, 1, 0, 100, false, 0},
        {"named pipe", kLow, 2, 0, 100, false, 0},
        {"deleted file", kLow, 3, 0, 100, false, 0},
        {"unknown index", kLow, 4, 0, 100, false, 0},
        {"unknown share", kHigh, 0, 0, 100, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts with three bytes: a success must append after them, and a failure must
        // leave them untouched.
        std::vector<std::uint8_t> buffer{9, 9, 9};
        EXPECT_EQ(manager.ReadBlock(c.id, c.index, c.offset, c.count, buffer), c.ok);
        if (!c.ok) {
            EXPECT_EQ(buffer, (std::vector<std::uint8_t>{9, 9, 9}));
            continue;
        }
        // The bytes read follow what the buffer held.
        ASSERT_EQ(buffer.size(), 3 + c.bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 3), (std::vector<std::uint8_t>{9, 9, 9}));
        if (c.bytes > 0) {
            EXPECT_EQ(std::string(buffer.begin() + 3, buffer.end()), content.substr(std::size_t(c.offset), c.bytes));
        }
    }
}

}  // namespace
}  // namespace qrv
