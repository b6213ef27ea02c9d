// Whole shares from one client to another over a direct connection, with
// the real server brokering, every file compared byte for byte.

#include "transfer_e2e_support.h"

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A fresh in-process server and temporary folder for each test; the clients are locals of the test
// body, so they are destroyed before these members.
class DirectTransfer : public ::testing::Test {
protected:
    ServerHarness m_server;
    TempDir m_dir;
};

TEST_F(DirectTransfer, NestedShareWithEdgeSizesArrivesWhole)
{
    const fs::path source = m_dir / "source" / "share";
    // An empty folder, and an empty file deep inside the tree, are checked too: SameTree compares
    // entry counts, so a copy without them fails.
    fs::create_directories(source / "empty folder");
    fs::create_directories(source / "a" / "b" / "c");
    WriteFileText(source / "zero", "");
    WriteFileText(source / "a" / "one", "x");
    // The sizes are zero, one, exactly 64000, 64001 and an odd 1'000'003 bytes, each with its own
    // seed so that no two files share content.
    WriteRandomFile(source / "a" / "b" / "exact", 64000, 2);
    WriteRandomFile(source / "a" / "b" / "c" / "over", 64001, 3);
    WriteRandomFile(source / "a" / "mid", 1'000'003, 4);
    WriteFileText(source / "a" / "b" / "c" / "empty too", "");

    auto sharer = StartClient(TransferClientSettings(m_dir / "sharer", m_server.Port()));
    auto downloader = StartClient(TransferClientSettings(m_dir / "downloader", m_server.Port()));
    const ShareId id = RegisterShare(*sharer, {source});
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitComplete(*downloader, id));
    // The share was built from the folder itself, so the copy lies below the target in a folder of
    // the same name, "share".
    EXPECT_TRUE(SameTree(source, m_dir / "target" / "share"));
}

TEST_F(DirectTransfer, EmptyShareCompletesWithNothing)
{
    auto sharer = StartClient(TransferClientSettings(m_dir / "sharer", m_server.Port()));
    auto downloader = StartClient(TransferClientSettings(m_dir / "downloader", m_server.Port()));
    // A share registered with no paths has zero items.
    const ShareId id = RegisterShare(*sharer, {});
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitComplete(*downloader, id));
    // Preset to 99 so that a call that reports success without writing the count fails the check.
    std::uint32_t count = 99;
    ASSERT_TRUE(downloader->GetDownloadManager()->GetItemCount(id, count));
    EXPECT_EQ(count, 0u);
    // Nothing is created below the target, not even a share folder.
    EXPECT_TRUE(fs::is_empty(m_dir / "target"));
}

}  // namespace
}  // namespace qrv
