/*
 * Checks the XML store file that DownloadManager keeps at its path. The tests cover its exact
 * bytes and 0600 mode, reading it back and rewriting the same bytes, and which missing, repeated
 * or unreadable elements Load skips or stops at. They also check that a process killed while
 * saving leaves a store holding every completed save. Expected documents are built from string
 * helpers and compared with the bytes on disk, and a second manager on the same path reads them
 * back.
 */
#include "download_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrv {
namespace {

using test::Id;
using test::kTime;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// With no downloads left, the store holds only this declaration line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

class DownloadStoreTest : public ::testing::Test {
protected:
    std::filesystem::path Store() const { return m_dir / "download"; }
    TempDir m_dir;
};

// Builds one item element in the writer's field order, with booleans as "true" or "false" and
// paused always false.
std::string ItemXml(int index, const std::string& name, std::int64_t loaded, std::int64_t fullsize, bool hasloaded,
                    bool faulted, std::int64_t timestamp, bool directory)
{
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    return "<item><index>" + std::to_string(index) + "</index><name>" + name + "</name><loaded>" +
           std::to_string(loaded) + "</loaded><fullsize>" + std::to_string(fullsize) + "</fullsize><hasloaded>" +
           b(hasloaded) + "</hasloaded><loadfaulted>" + b(faulted) + "</loadfaulted><timestamp>" +
           std::to_string(timestamp) + "</timestamp><paused>false</paused><directory>" + b(directory) +
           "</directory></item>";
}

// Downloads are created in the order 3, 1, 2 but written in share-id order. Id 1 has no count, so
// it has no amount element. Id 2 has a count of 0, so it has an amount but no items. Item 2 of Id
// 3 was never described, so it has an empty name and timestamp 0.
TEST_F(DownloadStoreTest, StoreIsWrittenByteExact)
{
    const auto target = m_dir / "target";
    std::filesystem::create_directory(target);
    {
        DownloadManager manager(Store());
        ASSERT_TRUE(manager.Create(Id(3), target.string()));
        ASSERT_TRUE(manager.Create(Id(1), "/waiting & <list>"));
        ASSERT_TRUE(manager.Create(Id(2), "/empty"));
        manager.SetItemCount(Id(2), 0);
        manager.SetItemCount(Id(3), 3);
        manager.SetItemInfo(Id(3), 0, kTime, 0, "d\xC3\xBC", true);
        manager.SetItemInfo(Id(3), 1, kTime + 1, 10, "d\xC3\xBC\\a&b.txt", false);
        manager.CreateDirectories(Id(3));
        test::Write(manager, Id(3), 1, 0, "12345");
        manager.SetPaused(Id(1), true);
    }  // the destructor saves the unsaved progress of item 1

    std::string expected =
        kDeclaration + "<loads>" +
        "<load><share>" + FormatShareId(Id(1)) +
        "</share><path>/waiting &amp; &lt;list&gt;</path><hasloaded>false</hasloaded><paused>true</paused>"
        "<directory_created>false</directory_created></load>" +
        "<load><share>" + FormatShareId(Id(2)) +
        "</share><path>/empty</path><hasloaded>false</hasloaded><paused>false</paused>"
        "<directory_created>false</directory_created><amount>0</amount></load>" +
        "<load><share>" + FormatShareId(Id(3)) + "</share><path>" + target.string() +
        "</path><hasloaded>false</hasloaded><paused>false</paused>"
        "<directory_created>true</directory_created><amount>3</amount><items>" +
        ItemXml(0, "d\xC3\xBC", 0, 0, true, false, kTime, true) +
        ItemXml(1, "d\xC3\xBC\\a&amp;b.txt", 5, 10, false, false, kTime + 1, false) +
        ItemXml(2, "", 0, 0, false, false, 0, false) + "</items></load></loads>";
    // The writer closes an element without text as "<name/>".
    const std::string emptyName = "<name></name>";
    // Only the first empty name element is replaced, which is the one for item 2.
    expected.replace(expected.find(emptyName), emptyName.size(), "<name/>");
    EXPECT_EQ(ReadFileText(Store()), expected);
    struct stat info {};
    ASSERT_EQ(::stat(Store().c_str(), &info), 0);
    // Only the owner may read or write the store.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Read back and written again: the same bytes.
    DownloadManager reread(Store());
    // Each flag starts at the opposite of the expected value, so GetState has to set it.
    bool hasloaded = true, paused = false, problem = true;
    ASSERT_TRUE(reread.GetState(Id(1), hasloaded, paused, problem));
    EXPECT_TRUE(paused);
    EXPECT_FALSE(problem);
    // Id 1 never had a count, so GetItemCount returns false. Id 2's stored count of 0 comes back
    // as known.
    std::uint32_t count = 9;
    EXPECT_FALSE(reread.GetItemCount(Id(1), count));
    ASSERT_TRUE(reread.GetItemCount(Id(2), count));
    EXPECT_EQ(count, 0u);
    reread.SetPaused(Id(1), true);  // marks the store changed
    // Rewriting after the read-back must give the same bytes, so every field written also survives
    // being read.
    EXPECT_EQ(ReadFileText(Store()), expected);
}

// Removing the last download rewrites the store down to the bare declaration. Load then returns
// false and nothing is listed.
TEST_F(DownloadStoreTest, NoDownloadsWritesOnlyTheDeclarationAndLoadsNothing)
{
    {
        DownloadManager manager(Store());
        ASSERT_TRUE(manager.Create(Id(1), "/t"));
        ASSERT_TRUE(manager.Remove(Id(1)));
        EXPECT_EQ(ReadFileText(Store()), kDeclaration);
    }
    DownloadManager reread(Store());
    EXPECT_FALSE(reread.Load());
    std::vector<ShareId> ids;
    reread.List(ids, DownloadManager::ListActive | DownloadManager::ListPaused | DownloadManager::ListLoaded);
    EXPECT_TRUE(ids.empty());
}

TEST_F(DownloadStoreTest, RemoveOfUnknownIdDoesNotWriteTheStore)
{
    DownloadManager manager(Store());
    // Remove returns true for an unknown id without ever creating the store file.
    EXPECT_TRUE(manager.Remove(Id(9)));
    EXPECT_FALSE(std::filesystem::exists(Store()));
}

// Builds a load element whose paused and directory_created values are written as 0 and 1, to check
// that numeric booleans are accepted. rest is appended before the closing tag.
std::string Load(const ShareId& id, const std::string& rest)
{
    return "<load><share>" + FormatShareId(id) +
           "</share><path>/p</path><hasloaded>false</hasloaded><paused>0</paused><directory_created>1"
           "</directory_created>" +
           rest + "</load>";
}

// Each item reports loaded 4 and fullsize 8. The loadfaulted element can be left out or given any
// text.
std::string ShortItem(int index, const std::string& name, bool withFaulted = true, const std::string& faulted = "true")
{
    return "<item><index>" + std::to_string(index) + "</index><name>" + name +
           "</name><loaded>4</loaded><fullsize>8</fullsize><hasloaded>0</hasloaded>" +
           (withFaulted ? "<loadfaulted>" + faulted + "</loadfaulted>" : "") +
           "<timestamp>7</timestamp><paused>false</paused><directory>false</directory></item>";
}

// For each case, the document is written as the store and read by a fresh manager. The test then
// compares Load's result, the listed ids in order, and every item's name, fault flag, sizes and
// hasloaded, which always reads back false.
TEST_F(DownloadStoreTest, LoadingRules)
{
    struct Expected {
        ShareId id;
        std::vector<std::string> names;  // "" for an item no element filled
        std::vector<bool> faulted;
    };
    struct Case {
        const char* name;
        std::string document;
        bool loadResult;
        std::vector<Expected> downloads;
    };
    // A load missing its share or path, or holding an unreadable boolean, makes Load return false
    // but keeps the loads read before it. A share that cannot be parsed skips only that load, and
    // Load still returns true.
    const std::vector<Case> cases = {
        {"first identifier wins",
         Load(Id(1), "<amount>1</amount><items>" + ShortItem(0, "first") + "</items>") +
             Load(Id(1), "<amount>1</amount><items>" + ShortItem(0, "second") + "</items>"),
         true, {{Id(1), {"first"}, {true}}}},
        {"index not below amount is ignored; gaps stay empty",
         Load(Id(1), "<amount>3</amount><items>" + ShortItem(2, "two") + ShortItem(3, "three") + "</items>"), true,
         {{Id(1), {"", "", "two"}, {false, false, true}}}},
        {"missing item value ends that download's items",
         Load(Id(1), "<amount>3</amount><items>" + ShortItem(0, "a") + "<item><index>1</index></item>" +
                         ShortItem(2, "c") + "</items>") +
             Load(Id(2), "<amount>1</amount><items>" + ShortItem(0, "b") + "</items>"),
         true, {{Id(1), {"a", "", ""}, {true, false, false}}, {Id(2), {"b"}, {true}}}},
        {"loadfaulted is optional; 1 and 0 read as booleans",
         Load(Id(1), "<amount>2</amount><items>" + ShortItem(0, "a", false) + ShortItem(1, "b", true, "1") +
                         "</items>"),
         true, {{Id(1), {"a", "b"}, {false, true}}}},
        {"missing items element keeps empty items",
         Load(Id(1), "<amount>2</amount>"), true, {{Id(1), {"", ""}, {false, false}}}},
        {"missing share ends loading",
         Load(Id(1), "") + "<load><path>/p</path></load>" + Load(Id(2), ""), false, {{Id(1), {}, {}}}},
        {"missing path ends loading",
         Load(Id(1), "") + "<load><share>" + FormatShareId(Id(2)) + "</share></load>" + Load(Id(3), ""), false,
         {{Id(1), {}, {}}}},
        {"unparsable share is skipped",
         "<load><share>not-an-id</share></load>" + Load(Id(2), ""), true, {{Id(2), {}, {}}}},
        {"unreadable boolean ends loading", Load(Id(1), "") +
             "<load><share>" + FormatShareId(Id(2)) +
             "</share><path>/p</path><hasloaded>maybe</hasloaded><paused>0</paused>"
             "<directory_created>0</directory_created></load>",
         false, {{Id(1), {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileText(Store(), kDeclaration + "<loads>" + c.document + "</loads>");
        DownloadManager manager(Store());
        EXPECT_EQ(manager.Load(), c.loadResult);
        std::vector<ShareId> ids;
        manager.List(ids, DownloadManager::ListActive | DownloadManager::ListPaused | DownloadManager::ListLoaded);
        ASSERT_EQ(ids.size(), c.downloads.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const Expected& expected = c.downloads[i];
            EXPECT_EQ(ids[i], expected.id);
            std::uint32_t count = 0;
            // A download with no amount element has no count, and it is compared as having zero
            // items.
            if (!manager.GetItemCount(ids[i], count))
                count = 0;
            ASSERT_EQ(count, expected.names.size());
            for (std::uint32_t k = 0; k < count; ++k) {
                std::string name;
                std::int64_t fullsize = 0, loaded = 0;
                // Both flags start true so that GetItem has to clear hasloaded.
                bool hasloaded = true, directory = true;
                manager.GetItem(ids[i], k, name, fullsize, loaded, hasloaded, directory);
                EXPECT_EQ(name, expected.names[k]) << k;
                // An item counts as faulted here exactly when IsItemOk is false.
                EXPECT_EQ(!manager.IsItemOk(ids[i], k), expected.faulted[k]) << k;
                EXPECT_FALSE(hasloaded);
                if (!name.empty()) {
                    EXPECT_EQ(loaded, 4);
                    EXPECT_EQ(fullsize, 8);
                }
            }
        }
    }
}

// A child saving in a loop is killed at random moments; whatever it left
// behind loads at least as many downloads as the last save it completed.
TEST_F(DownloadStoreTest, KillDuringStoreWriteNeverLosesCompletedWrites)
{
    // Memory-backed when possible: the test is about the order of the steps,
    // and a disk's flushes would make each round slow.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qrv-kill-XXXXXX"
                                                                     : (m_dir / "kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path store = folder / "download";
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    // Six rounds, each with a later kill point: killAfter runs from 30 in round 0 to 85 in round
    // 5.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Each round starts without a store, so the count read back belongs to this round only.
        std::filesystem::remove(store);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            DownloadManager manager(store);
            for (std::uint32_t n = 1;; ++n) {
                // Each n gets its own id from its three low bytes followed by zeros. Every Create
                // saves the store, and n is reported on the pipe only after Create has returned.
                const ShareId id{{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), 0, 0}};
                // The long path makes the store bigger, so each save takes longer and a kill is
                // more likely to land inside one.
                if (!manager.Create(id, "/a/rather/long/target/folder/to/make/the/store/bigger/" + std::to_string(n)))
                    ::_exit(2);
                if (::write(pipeEnds[1], &n, sizeof n) != sizeof n)
                    ::_exit(3);
            }
        }
        ::close(pipeEnds[1]);
        std::uint32_t completed = 0, n = 0;
        const std::uint32_t killAfter = 30 + std::uint32_t(round) * 11;
        // Waits until the child has reported killAfter completed saves, or until the pipe closes.
        while (completed < killAfter && ::read(pipeEnds[0], &n, sizeof n) == sizeof n)
            completed = n;
        // Let the child run on for a while so that the kill lands anywhere in its loop.
        ::usleep(useconds_t(150 + round * 370));
        ::kill(child, SIGKILL);
        // After the kill, the rest of the pipe is read, so completed ends at the last save the
        // child reported.
        while (::read(pipeEnds[0], &n, sizeof n) == sizeof n)
            completed = n;
        ::close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child loops forever, so it can only have ended from the signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << status;

        DownloadManager reread(store);
        EXPECT_TRUE(reread.Load());
        std::vector<ShareId> ids;
        reread.List(ids, DownloadManager::ListActive);
        // At least every reported save must load. One more is allowed, since a save can finish
        // before the child reports it on the pipe.
        EXPECT_GE(ids.size(), completed);
        EXPECT_LE(ids.size(), completed + 1);
    }
}

}  // namespace
}  // namespace qrv
