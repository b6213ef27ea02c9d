/*
 * Checks that ProgramPath gives the absolute path of the running test program, named
 * qrv_platform_tests, and ProgramFolder its folder.
 */
#include "platform/program_path.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

TEST(ProgramPath, IsThisTestProgram)
{
    const auto path = ProgramPath();
    ASSERT_TRUE(path.is_absolute()) << path;
    EXPECT_EQ(path.filename(), "qrv_platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(ProgramFolder(), path.parent_path());
    EXPECT_TRUE(std::filesystem::is_directory(ProgramFolder()));
}

}  // namespace
}  // namespace qrv
