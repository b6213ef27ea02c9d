/*
 * Tests for SessionConfiguration, which keeps a client identifier in memory and in an XML file at
 * a given path. SetClientId writes the file with the declaration and a single client element, mode
 * 0600. Loading reads the identifier back, accepting only a client root element holding one signed
 * decimal integer. A failed Load or Save never clears an identifier already held in memory.
 */
#include "session/session_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace qrv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// Written before the root element and expected byte for byte, with one newline.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Masks 07777 so only permission bits and the setuid, setgid and sticky bits are compared, not the
// file type.
unsigned Mode(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SessionConfiguration, SetClientIdWritesTheFileByteForByte)
{
    TempDir dir;
    SessionConfiguration config(dir / "client");
    EXPECT_FALSE(config.HasClientId());
    config.SetClientId(123);
    EXPECT_TRUE(config.HasClientId());
    EXPECT_EQ(config.GetClientId(), 123);
    EXPECT_EQ(ReadFileText(dir / "client"), kDeclaration + "<client>123</client>");
    EXPECT_EQ(Mode(dir / "client"), 0600u);
}

TEST(SessionConfiguration, IdentifierRoundTripsThroughTheFile)
{
    // Covers zero, negatives and both int64 limits; each value goes through a fresh object that
    // must read the file.
    for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9876543210}, INT64_MIN, INT64_MAX}) {
        TempDir dir;
        SessionConfiguration(dir / "client").SetClientId(id);
        SessionConfiguration again(dir / "client");
        ASSERT_TRUE(again.HasClientId()) << id;
        EXPECT_EQ(again.GetClientId(), id);
        EXPECT_EQ(ReadFileText(dir / "client"), kDeclaration + "<client>" + std::to_string(id) + "</client>");
    }
}

TEST(SessionConfiguration, ReadsIdentifiersAsWrittenByHandOrOtherTools)
{
    struct Case {
        const char* content;
        std::int64_t id;
    };
    // CRLF line ends, whitespace around the number, a leading plus, a comment before the root and
    // elements after it are all accepted.
    const Case cases[] = {
        {"<client>-42</client>", -42},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<client>77</client>\r\n", 77},
        {"<client>\n  12\n</client>", 12},
        {"<client>+8</client>", 8},
        {"<client>5</client><other>x</other>", 5},  // extra elements are ignored
        {"<!-- note --><client>6</client>", 6},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFileText(dir / "client", c.content);
        SessionConfiguration config(dir / "client");
        ASSERT_TRUE(config.HasClientId()) << c.content;
        EXPECT_EQ(config.GetClientId(), c.id) << c.content;
    }
}

TEST(SessionConfiguration, EveryBadFileGivesNoIdentity)
{
    // Among others: trailing text after the root, a nested client element, an empty value, hex, a
    // fraction, and values just past the int64 range.
    const char* contents[] = {
        "",
        "   \n",
        "not xml at all",
        "<client>5</client",
        "<client>5</client>trailing junk",
        "<other>5</other>",
        "<config><client>5</client></config>",
        "<client></client>",
        "<client>abc</client>",
        "<client>5abc</client>",
        "<client>1 2</client>",
        "<client>0x10</client>",
        "<client>99999999999999999999</client>",
        "<client>-9223372036854775809</client>",
        "<client>3.5</client>",
    };
    for (const char* content : contents) {
        TempDir dir;
        WriteFileText(dir / "client", content);
        std::unique_ptr<SessionConfiguration> config;
        // Neither a bad file nor a missing one makes the constructor throw; it only leaves no
        // identifier.
        ASSERT_NO_THROW(config = std::make_unique<SessionConfiguration>(dir / "client")) << content;
        EXPECT_FALSE(config->HasClientId()) << '"' << content << '"';
        EXPECT_FALSE(config->Load()) << '"' << content << '"';
    }
}

TEST(SessionConfiguration, MissingOrUnreadableFileGivesNoIdentity)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    for (const auto& path : {dir / "missing", dir / "folder"}) {
        SessionConfiguration config(path);
        EXPECT_FALSE(config.HasClientId()) << path;
    }
}

TEST(SessionConfiguration, ReplacesTheFileAndKeepsItPrivate)
{
    TempDir dir;
    WriteFileText(dir / "client", "<client>1</client><other/>");
    ::chmod((dir / "client").c_str(), 0644);
    SessionConfiguration config(dir / "client");
    config.SetClientId(2);
    EXPECT_EQ(ReadFileText(dir / "client"), kDeclaration + "<client>2</client>");
    EXPECT_EQ(Mode(dir / "client"), 0600u);
}

TEST(SessionConfiguration, UnsavedIdentifierStillHoldsForThisRun)
{
    TempDir dir;
    WriteFileText(dir / "not-a-folder", "");
    // The parent is a regular file, so Save fails, but the identifier still holds for this run.
    SessionConfiguration config(dir / "not-a-folder" / "client");
    config.SetClientId(55);
    EXPECT_FALSE(config.Save());
    EXPECT_TRUE(config.HasClientId());
    EXPECT_EQ(config.GetClientId(), 55);
}

TEST(SessionConfiguration, BadFileLaterDoesNotTakeTheIdentityAway)
{
    TempDir dir;
    SessionConfiguration config(dir / "client");
    config.SetClientId(31);
    WriteFileText(dir / "client", "<client>garbage</client>");
    // Load fails on the corrupted file and keeps the 31 already in memory.
    EXPECT_FALSE(config.Load());
    EXPECT_TRUE(config.HasClientId());
    EXPECT_EQ(config.GetClientId(), 31);
}

}  // namespace
}  // namespace qrv
