// The two calls the transfer side uses to recover lost requests and to leave
// an already described item alone.

#include "download_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

using test::Id;
using test::kTime;

// File 0 is 100000 bytes. Its first block of 64000 is written, and the second block, asked for at
// offset 64000, never gets an answer.
TEST(ResetRequested, LostRequestsAreAskedForAgainFromWhatIsWritten)
{
    test::TempDir dir;
    DownloadManager manager(dir / "download");
    const ShareId id = Id(1);
    ASSERT_TRUE(manager.Create(id, (dir / "target").string()));
    std::filesystem::create_directories(dir / "target");
    manager.SetItemCount(id, 2);
    manager.SetItemInfo(id, 0, kTime, 100000, "a", false);
    manager.SetItemInfo(id, 1, kTime, 10, "b", false);
    manager.CreateDirectories(id);

    std::uint32_t index = 0;
    std::int64_t offset = 0;
    std::uint16_t size = 0;
    ASSERT_TRUE(manager.NextChunk(id, index, offset, size));
    test::Write(manager, id, 0, 0, test::Pattern(64000));
    ASSERT_TRUE(manager.NextChunk(id, index, offset, size));
    EXPECT_EQ(offset, 64000);
    // The block at 64000 was lost: everything of file 0 counts as asked for.
    ASSERT_TRUE(manager.NextChunk(id, index, offset, size));
    // A size of 0 means there is nothing left to ask for, although file 0 is still incomplete.
    EXPECT_EQ(size, 0);

    // ResetRequested forgets the outstanding requests and asks again from what was written. That
    // gives offset 64000 and 100000 − 64000 = 36000 bytes, which fits the 16-bit size.
    manager.ResetRequested(id);
    ASSERT_TRUE(manager.NextChunk(id, index, offset, size));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(offset, 64000);
    EXPECT_EQ(size, 36000);

    // An id that was never created throws.
    EXPECT_THROW(manager.ResetRequested(Id(9)), DownloadException);
}

// IsItemDescribed throws until a count exists and for any index at or above the count. Item 0
// stays undescribed because only item 1 got SetItemInfo.
TEST(IsItemDescribed, TellsDescribedFromUndescribedAndRefusesUnknownItems)
{
    test::TempDir dir;
    DownloadManager manager(dir / "download");
    const ShareId id = Id(2);
    ASSERT_TRUE(manager.Create(id, (dir / "target").string()));
    EXPECT_THROW(manager.IsItemDescribed(id, 0), DownloadException);  // no count yet
    manager.SetItemCount(id, 2);
    manager.SetItemInfo(id, 1, kTime, 5, "b", false);
    EXPECT_FALSE(manager.IsItemDescribed(id, 0));
    EXPECT_TRUE(manager.IsItemDescribed(id, 1));
    EXPECT_THROW(manager.IsItemDescribed(id, 2), DownloadException);
    EXPECT_THROW(manager.IsItemDescribed(Id(9), 0), DownloadException);
}

}  // namespace
}  // namespace qrv
