/*
 * Checks conversion between Unix time and a count of 100 nanosecond units since 1601-01-01, the
 * clamping of moments outside that range, and reading and setting file modification times in that
 * unit. Each table case is converted both ways; the way back loses only the part below 100 ns.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace qrv {
namespace {

using test::TempDir;
using test::WriteFileText;

TEST(FileTime, ConvertsKnownMoments)
{
    struct Case {
        timespec unix;
        std::uint64_t fileTime;
    };
    // E.g. 2000-01-01 is 946684800 s, which times 10,000,000 units per second is
    // 9,466,848,000,000,000, plus the 1970 offset 116,444,736,000,000,000 gives
    // 125,911,584,000,000,000.
    const Case cases[] = {
        {{0, 0}, 116444736000000000ULL},                  // 1970-01-01
        {{946684800, 0}, 125911584000000000ULL},          // 2000-01-01
        {{946684800, 123456789}, 125911584001234567ULL},  // parts below 100 ns are cut
        {{-11644473600, 0}, 0},                           // 1601-01-01, the origin
        {{-1, 999999999}, 116444735999999999ULL},         // just before 1970
        {{4102444800, 0}, 157469184000000000ULL},         // 2100-01-01
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnixTimeToFileTime(c.unix), c.fileTime) << c.unix.tv_sec;
        const timespec back = FileTimeToUnixTime(c.fileTime);
        EXPECT_EQ(back.tv_sec, c.unix.tv_sec);
        // The round trip truncates nanoseconds to whole 100s, e.g. 123456789 becomes 123456700.
        EXPECT_EQ(back.tv_nsec, c.unix.tv_nsec / 100 * 100);
    }
}

TEST(FileTime, MomentsOutsideTheRangeAreClamped)
{
    // One second before the origin clamps to 0, and the largest second count to UINT64_MAX.
    EXPECT_EQ(UnixTimeToFileTime({-11644473601, 0}), 0u);
    EXPECT_EQ(UnixTimeToFileTime({INT64_MAX, 0}), UINT64_MAX);
}

// The modification time as another tool sets it.
TEST(FileTime, ReadsTheModificationTimeOfAFile)
{
    TempDir dir;
    const auto file = dir / "file";
    WriteFileText(file, "content");
    // The fraction .1234567 s is 1,234,567 units, the same moment as the third table case.
    const std::string touch = "touch -d '2000-01-01 00:00:00.1234567 UTC' '" + file.string() + "'";
    ASSERT_EQ(std::system(touch.c_str()), 0);
    EXPECT_EQ(ModificationFileTime(file), 125911584001234567ULL);
}

TEST(FileTime, SetsAndReadsBackFilesAndFolders)
{
    TempDir dir;
    WriteFileText(dir / "file", "");
    std::filesystem::create_directory(dir / "folder");
    for (const auto& path : {dir / "file", dir / "folder"}) {
        // The value ends in 1234567 units, so the part below a second must survive setting and
        // reading, for a folder as well as a file.
        ASSERT_TRUE(SetModificationFileTime(path, 133000000001234567ULL)) << path;
        EXPECT_EQ(ModificationFileTime(path), 133000000001234567ULL) << path;
    }
}

TEST(FileTime, MissingFileHasNoTime)
{
    TempDir dir;
    // A missing path gives no time, and setting its time fails.
    EXPECT_FALSE(ModificationFileTime(dir / "missing").has_value());
    EXPECT_FALSE(SetModificationFileTime(dir / "missing", 133000000000000000ULL));
}

}  // namespace
}  // namespace qrv
