/*
 * Tests for picking the data folder and parsing the server address. ChooseDataFolder tries, in
 * order, QUORVANE_HOME, a writable program folder, XDG data home and the home folder, creating the
 * one it picks. ParseServerAddress turns a host with an optional port into a ServerAddress and
 * throws SettingsError naming QUORVANE_SERVER on bad input. DataFolder and
 * ServerAddressFromEnvironment read the real environment, which ScopedEnvironment sets for a
 * single test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "session/data_folder.h"
#include "session/server_address.h"
#include "support/temp_dir.h"

namespace qrv {
namespace {

using test::TempDir;
using test::WriteFileText;

// Sets an environment variable for one test and restores it after.
class ScopedEnvironment {
public:
    // The old value is copied, since a later setenv may invalidate the pointer getenv returned; a
    // null value unsets the variable.
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the old value, or unsets a variable that did not exist before; m_name must outlive
    // the object, as string literals do.
    ~ScopedEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class DataFolderTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(DataFolderTest, QuorvaneHomeComesFirstAndIsCreated)
{
    std::filesystem::create_directory(m_dir / "program");
    const auto home = m_dir / "home" / "nested";
    // Nested folders below the home value are created, and the remaining candidates are never
    // looked at.
    const auto chosen = ChooseDataFolder({home.string(), m_dir / "program", "/xdg", "/home/user"});
    EXPECT_EQ(chosen, home);
    EXPECT_TRUE(std::filesystem::is_directory(home));
}

TEST_F(DataFolderTest, RelativeQuorvaneHomeBecomesAbsolute)
{
    const auto previous = std::filesystem::current_path();
    // The current directory is restored before any check, so a failure cannot leave it changed for
    // later tests.
    std::filesystem::current_path(m_dir.Path());
    const auto chosen = ChooseDataFolder({"relative-home", {}, std::nullopt, std::nullopt});
    std::filesystem::current_path(previous);
    EXPECT_EQ(chosen, m_dir / "relative-home");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "relative-home"));
}

TEST_F(DataFolderTest, WritableProgramFolderIsNext)
{
    std::filesystem::create_directory(m_dir / "program");
    // Both an absent and an empty QUORVANE_HOME count as unset.
    for (const auto& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_EQ(ChooseDataFolder({home, m_dir / "program", (m_dir / "xdg").string(), "/home/user"}),
                  m_dir / "program");
    }
    // XDG data home was never created, since the program folder was chosen first.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "xdg"));
}

TEST_F(DataFolderTest, UnusableProgramFolderFallsBackToXdgDataHome)
{
    WriteFileText(m_dir / "program-file", "");
    // An empty path, a regular file and a missing folder all count as unusable; the missing one is
    // not created.
    for (const auto& program : {std::filesystem::path{}, m_dir / "program-file", m_dir / "missing"}) {
        const auto chosen = ChooseDataFolder({std::nullopt, program, (m_dir / "xdg").string(), "/home/user"});
        EXPECT_EQ(chosen, m_dir / "xdg" / "quorvane") << program;
        EXPECT_TRUE(std::filesystem::is_directory(chosen));
    }
}

TEST_F(DataFolderTest, WithoutUsableXdgDataHomeTheHomeFolderServes)
{
    for (const auto& xdg :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/xdg"}}) {
        const auto chosen = ChooseDataFolder({std::nullopt, {}, xdg, m_dir.Path().string()});
        EXPECT_EQ(chosen, m_dir / ".local" / "share" / "quorvane");
        EXPECT_TRUE(std::filesystem::is_directory(chosen));
    }
}

TEST_F(DataFolderTest, NoFolderToChooseOrCreateIsAClearError)
{
    EXPECT_THROW(ChooseDataFolder({std::nullopt, {}, std::nullopt, std::nullopt}), SettingsError);

    WriteFileText(m_dir / "file", "");
    try {
        // Creation fails because the path runs through a regular file, and the message has to name
        // QUORVANE_HOME.
        ChooseDataFolder({(m_dir / "file" / "home").string(), {}, std::nullopt, std::nullopt});
        FAIL() << "no error for a data folder below a file";
    } catch (const SettingsError& error) {
        EXPECT_NE(std::string(error.what()).find("QUORVANE_HOME"), std::string::npos) << error.what();
    }
}

TEST_F(DataFolderTest, DataFolderReadsTheEnvironment)
{
    // The environment value comes first, so the result does not depend on the other variables of
    // the run.
    ScopedEnvironment home("QUORVANE_HOME", (m_dir / "env-home").c_str());
    EXPECT_EQ(DataFolder(), m_dir / "env-home");
}

TEST(ServerAddress, DefaultsToTheBuildsHostAndPort443)
{
    EXPECT_STREQ(ServerAddress::kDefaultHost, "localhost");
    EXPECT_EQ(ParseServerAddress(std::nullopt), (ServerAddress{"localhost", 443}));
    EXPECT_EQ(ParseServerAddress(""), (ServerAddress{"localhost", 443}));
    // The second argument replaces the default host; the port stays 443.
    EXPECT_EQ(ParseServerAddress(std::nullopt, "broker.example"), (ServerAddress{"broker.example", 443}));
}

TEST(ServerAddress, ReadsHostAndPort)
{
    struct Case {
        const char* value;
        ServerAddress expected;
    };
    const Case cases[] = {
        {"broker.example", {"broker.example", 443}},
        {"broker.example:8443", {"broker.example", 8443}},
        {"127.0.0.1:1", {"127.0.0.1", 1}},
        {"h:65535", {"h", 65535}},
        {"h:0443", {"h", 443}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseServerAddress(c.value), c.expected) << c.value;
}

TEST(ServerAddress, BadValuesAreClearErrors)
{
    // Rejects an empty host or port, port 0 and anything above 65535, signs, whitespace, extra
    // colons and an IPv6 literal.
    for (const char* value : {":443", ":", "host:", "host:0", "host:65536", "host:99999999999", "host:abc", "host:+1",
                              "host:-1", "host:44 3", "ho st", " host", "host\t", "a:b:c", "::1"}) {
        try {
            ParseServerAddress(value);
            ADD_FAILURE() << "accepted \"" << value << '"';
        } catch (const SettingsError& error) {
            EXPECT_NE(std::string(error.what()).find("QUORVANE_SERVER"), std::string::npos) << error.what();
        }
    }
}

TEST(ServerAddress, ReadsTheEnvironment)
{
    {
        ScopedEnvironment server("QUORVANE_SERVER", "broker.example:9000");
        EXPECT_EQ(ServerAddressFromEnvironment(), (ServerAddress{"broker.example", 9000}));
    }
    {
        // A null value unsets the variable, so the defaults apply.
        ScopedEnvironment server("QUORVANE_SERVER", nullptr);
        EXPECT_EQ(ServerAddressFromEnvironment(), (ServerAddress{"localhost", 443}));
    }
    ScopedEnvironment server("QUORVANE_SERVER", "host:x");
    EXPECT_THROW(ServerAddressFromEnvironment(), SettingsError);
}

}  // namespace
}  // namespace qrv
