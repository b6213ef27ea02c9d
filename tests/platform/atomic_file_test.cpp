/*
 * Checks WriteFileAtomically: content written byte for byte with mode 0600, an existing file
 * replaced and its looser mode tightened, and failures that leave the old target whole. Mode reads
 * a path's permission bits and EntryCount counts a folder's entries, which shows that no temporary
 * file stays behind next to the target.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "support/temp_dir.h"

namespace qrv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// e.g. a regular file with st_mode 0100600 gives 0600.
unsigned Mode(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::size_t EntryCount(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    // Any temporary left next to the target would raise this count above the number of expected
    // entries.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(WriteFileAtomically, WritesExactlyTheContentOwnerOnly)
{
    TempDir dir;
    // The explicit length 14 keeps the embedded zero byte and what follows it, which a plain C
    // string would cut off.
    const std::string content("line\n\0binary\r\n", 14);
    ASSERT_TRUE(WriteFileAtomically(dir / "store", content));
    EXPECT_EQ(ReadFileText(dir / "store"), content);
    EXPECT_EQ(Mode(dir / "store"), 0600u);
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(WriteFileAtomically, ReplacesAnExistingFileAndItsLooserMode)
{
    TempDir dir;
    WriteFileText(dir / "store", "old content that is longer");
    ::chmod((dir / "store").c_str(), 0644);
    ASSERT_TRUE(WriteFileAtomically(dir / "store", "new"));
    EXPECT_EQ(ReadFileText(dir / "store"), "new");
    EXPECT_EQ(Mode(dir / "store"), 0600u);
    // Empty content still replaces the file, leaving it empty.
    ASSERT_TRUE(WriteFileAtomically(dir / "store", ""));
    EXPECT_EQ(ReadFileText(dir / "store"), "");
}

TEST(WriteFileAtomically, FolderThatIsAFileFails)
{
    TempDir dir;
    WriteFileText(dir / "folder", "a file");
    // The parent path is a regular file, so nothing can be created under it; that file stays as it
    // was.
    EXPECT_FALSE(WriteFileAtomically(dir / "folder" / "store", "content"));
    EXPECT_EQ(ReadFileText(dir / "folder"), "a file");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(WriteFileAtomically, TargetThatIsAFolderStaysAndNoTemporaryRemains)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "store");
    WriteFileText(dir / "store" / "inside", "kept");
    // The target is a folder, so the replace fails and the folder keeps its contents.
    EXPECT_FALSE(WriteFileAtomically(dir / "store", "content"));
    EXPECT_EQ(ReadFileText(dir / "store" / "inside"), "kept");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

// A write that fails half-way (here: the file size limit, which root cannot
// bypass) leaves the old file whole and removes the temporary file.
TEST(WriteFileAtomically, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    WriteFileText(dir / "store", "old");

    // The file size limit drops to 1024 bytes with SIGXFSZ ignored, so writing 64 KiB fails with
    // an error instead of killing the process; the limit and the handler are put back right after
    // the write, before any check.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteFileAtomically(dir / "store", std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFileText(dir / "store"), "old");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

}  // namespace
}  // namespace qrv
