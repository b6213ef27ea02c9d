/*
 * Tests for ShareListBuilder, which turns a chosen file or folder into numbered entries. AddPath
 * walks the path and gives each entry a number counting up from 1. Each entry gets a
 * backslash-separated target that starts with the chosen item's own name, plus the local path it
 * came from. Remove drops the entries that a list of targets covers, and IsCovered is the matching
 * rule behind that. Each fixture test starts from a fresh TempDir holding data/photos (a.jpg and
 * 2010/b.jpg) and data/photos2 (c.jpg).
 */
#include "shares/share_list_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qrv {
namespace {

using test::TempDir;
using test::WriteFileText;
namespace fs = std::filesystem;

// Collects targets in the order Entries() yields them; the tests below read that order as
// entry-number order, so targets[0] is entry 1.
std::vector<std::string> Targets(const ShareListBuilder& builder)
{
    std::vector<std::string> targets;
    for (const auto& [number, entry] : builder.Entries())
        targets.push_back(entry.target);
    return targets;
}

// Returns list.size() when the value is absent, because std::find then returns end();
// EXPECT_LT(Position(...), size) therefore asserts only that the value is present.
std::size_t Position(const std::vector<std::string>& list, const std::string& value)
{
    return std::size_t(std::find(list.begin(), list.end(), value) - list.begin());
}

class ShareListBuilderTest : public ::testing::Test {
protected:
    // For data/photos this tree gives four entries: photos, photos\a.jpg, photos\2010 and
    // photos\2010\b.jpg.
    void SetUp() override
    {
        fs::create_directories(m_dir / "data" / "photos" / "2010");
        WriteFileText(m_dir / "data" / "photos" / "a.jpg", "a");
        WriteFileText(m_dir / "data" / "photos" / "2010" / "b.jpg", "b");
        fs::create_directories(m_dir / "data" / "photos2");
        WriteFileText(m_dir / "data" / "photos2" / "c.jpg", "c");
    }
    std::string Path(const std::string& relative) const { return (m_dir / relative).string(); }
    TempDir m_dir;
};

TEST_F(ShareListBuilderTest, FolderAddsItselfThenItsContentsWithBackslashTargets)
{
    ShareListBuilder builder;
    const auto result = builder.AddPath(Path("data/photos"));
    EXPECT_TRUE(result.found);
    // A fresh builder numbers from 1, so the folder and its three descendants get 1 through 4.
    EXPECT_EQ(result.added, (std::vector<std::int32_t>{1, 2, 3, 4}));
    const auto targets = Targets(builder);
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0], "photos");
    // File-system order within a folder; every folder before its contents.
    EXPECT_LT(Position(targets, "photos\\2010"), Position(targets, "photos\\2010\\b.jpg"));
    EXPECT_LT(Position(targets, "photos\\a.jpg"), targets.size());
    // Each local path comes from the target with backslashes turned into '/' under data/, e.g.
    // "photos\2010\b.jpg" gives <temp>/data/photos/2010/b.jpg.
    for (const auto& [number, entry] : builder.Entries()) {
        std::string local = entry.target;
        std::replace(local.begin(), local.end(), '\\', '/');
        EXPECT_EQ(entry.local_path, Path("data/" + local));
    }
}

TEST_F(ShareListBuilderTest, RefusedTargetsAndEverythingInsideThem)
{
    ShareListBuilder builder;
    builder.AddPath(Path("data/photos"));
    // The same folder again: its own target is refused, so nothing inside is added.
    EXPECT_TRUE(builder.AddPath(Path("data/photos")).added.empty());
    // A trailing slash still yields the name "photos", so this path is refused too.
    EXPECT_TRUE(builder.AddPath(Path("data/photos/")).added.empty());

    // Another folder of the same name with different contents adds nothing either.
    fs::create_directories(m_dir / "other" / "photos");
    WriteFileText(m_dir / "other" / "photos" / "new.jpg", "n");
    // Refusal goes by target name alone, so new.jpg inside is never reached.
    EXPECT_TRUE(builder.AddPath(Path("other/photos")).added.empty());

    // Same file name from another folder is refused; the comparison is case-sensitive.
    WriteFileText(m_dir / "x.jpg", "1");
    WriteFileText(m_dir / "other" / "x.jpg", "2");
    WriteFileText(m_dir / "other" / "X.jpg", "3");
    // The count becomes 4 + x.jpg + X.jpg = 6, and the last number handed out is 6.
    EXPECT_EQ(builder.AddPath(Path("x.jpg")).added.size(), 1u);
    EXPECT_TRUE(builder.AddPath(Path("other/x.jpg")).added.empty());
    EXPECT_EQ(builder.AddPath(Path("other/X.jpg")).added.size(), 1u);
    EXPECT_EQ(builder.Entries().size(), 6u);
    EXPECT_EQ(builder.LastEntry(), 6);
}

TEST_F(ShareListBuilderTest, PathsThatAddNothing)
{
    ShareListBuilder builder;
    // A path that does not exist reports found as false, not just an empty added list.
    const auto missing = builder.AddPath(Path("data/none"));
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.added.empty());
    EXPECT_TRUE(builder.AddPath("/").added.empty());  // the root has no name
    EXPECT_TRUE(builder.AddPath("").added.empty());
    EXPECT_TRUE(builder.Entries().empty());
}

TEST_F(ShareListBuilderTest, RemoveTakesTheEntryAndEverythingInsideIt)
{
    ShareListBuilder builder;
    builder.AddPath(Path("data/photos"));
    builder.AddPath(Path("data/photos2"));
    ASSERT_EQ(builder.Entries().size(), 6u);
    // Remove returns the numbers it took: photos (1) and its three contents. photos2 (5, 6) stays,
    // since "photos2" neither equals "photos" nor starts with "photos\".
    const auto removed = builder.Remove({"photos"});
    EXPECT_EQ(removed, (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Targets(builder), (std::vector<std::string>{"photos2", "photos2\\c.jpg"}));
    // An empty list of targets covers nothing, so nothing is removed.
    EXPECT_TRUE(builder.Remove({}).empty());
    // Its targets are free again; numbers are never reused.
    EXPECT_EQ(builder.AddPath(Path("data/photos")).added.front(), 7);
}

TEST_F(ShareListBuilderTest, SymbolicLinksToFoldersAreListedButNotEntered)
{
    // The link points back up to data, so entering it would walk the same tree again without end.
    // Listing it without entering gives 4 + 1 = 5 entries.
    fs::create_directory_symlink(m_dir / "data", m_dir / "data" / "photos" / "loop");
    ShareListBuilder builder;
    builder.AddPath(Path("data/photos"));
    const auto targets = Targets(builder);
    EXPECT_EQ(targets.size(), 5u);
    EXPECT_LT(Position(targets, "photos\\loop"), targets.size());
    for (const auto& target : targets)
        EXPECT_EQ(target.find("photos\\loop\\"), std::string::npos) << target;

    // A chosen path that is itself a link to a folder is followed.
    fs::create_directory_symlink(m_dir / "data" / "photos2", m_dir / "linked");
    // Two entries: the linked folder itself and c.jpg inside it.
    EXPECT_EQ(builder.AddPath(Path("linked")).added.size(), 2u);
}

TEST_F(ShareListBuilderTest, DescendsAt255LevelsBelowTheChosenFolder)
{
    fs::path deep = m_dir / "top";
    // The 260 nested levels are more than the walk enters, so the depth limit, not the tree,
    // decides the count. Each level adds exactly one folder.
    for (int level = 0; level < 260; ++level)
        deep /= "d";
    fs::create_directories(deep);
    ShareListBuilder builder;
    // The folder itself, then 256 levels: entries listed at depth 0 are not entered.
    EXPECT_EQ(builder.AddPath(Path("top")).added.size(), 257u);
}

TEST(ShareListIsCovered, Table)
{
    // A name is covered when it equals a list item or begins with that item followed by a
    // backslash. So "docs\older" is not covered by "docs\old" because the next character is 'e'.
    // The match is case-sensitive, '/' is no separator, and "" is never covered.
    const std::vector<std::string> list{"photos", "docs\\old"};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"photos", true},          {"photos\\a.jpg", true}, {"photos\\2010\\b", true},
        {"photos2", false},        {"Photos", false},       {"docs", false},
        {"docs\\old\\x", true},    {"docs\\older", false},  {"", false},
        {"photos/a.jpg", false},
    };
    for (const auto& [name, covered] : cases)
        EXPECT_EQ(ShareListBuilder::IsCovered(name, list), covered) << name;
    // An empty list covers no name.
    EXPECT_FALSE(ShareListBuilder::IsCovered("photos", {}));
}

}  // namespace
}  // namespace qrv
