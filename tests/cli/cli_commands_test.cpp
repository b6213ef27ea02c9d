// The commands of quorvane-cli in this process, against the in-process
// server, with the limits that only tests shorten.

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "cli/cli_app.h"
#include "downloads/download_manager.h"
#include "server/server_harness.h"
#include "shares/share_manager.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the exit code and both output streams of one RunCli call; the code stays -1 only if RunCli
// was never reached.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Each test gets a fresh temporary folder, an in-process server and one StopRelay that every Run
// call shares, so a test can stop a command that another thread is running.
class CliCommandsTest : public ::testing::Test {
protected:
    CliSettings Settings(const fs::path& home, std::uint16_t port) const
    {
        CliSettings settings;
        settings.client.dataFolder = home;
        settings.client.server = ServerAddress{"127.0.0.1", port};
        settings.client.transferScanInterval = 200ms;
        settings.client.transferListenAddress = "127.0.0.1";
        settings.client.transferFirstPort = 0;
        settings.client.advertisedAddresses = std::vector<std::string>{"127.0.0.1"};
        settings.registrationLimit = 1500ms;
        return settings;
    }
    Outcome Run(const std::vector<std::string>& args, std::optional<CliSettings> settings = std::nullopt,
                const std::string& input = "")
    {
        // Without explicit settings the run uses the fixture's home and the live server's port;
        // the data folder is created first in either case.
        if (!settings) settings = Settings(m_home, m_server.Port());
        fs::create_directories(settings->DataFolder());
        // The input text becomes standard input, which commands read when an identifier is given
        // as "-".
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        Outcome outcome;
        outcome.code = RunCli(args, CliIo{in, out, err, false}, m_stop, settings);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }
    std::string ShareText(const std::vector<std::string>& paths)
    {
        std::vector<std::string> args{"share"};
        args.insert(args.end(), paths.begin(), paths.end());
        const Outcome run = Run(args);
        EXPECT_EQ(run.code, 0) << run.err;
        // Drops the last character, the newline after the identifier: "XXX-XXX-XXX\n" has 12
        // characters and gives the 11-character identifier; empty output stays empty.
        return run.out.empty() ? "" : run.out.substr(0, run.out.size() - 1);
    }

    TempDir m_dir;
    // Declared after m_dir, so it is initialised after the folder it lies in.
    fs::path m_home = m_dir / "home";
    ServerHarness m_server;
    StopRelay m_stop;
};

// The photos folder gives four items (itself, a.jpg, 2010 and 2010/b.jpg) and data/other.txt one,
// 5 in all; the second other.txt is refused for its name and the missing path for its absence.
TEST_F(CliCommandsTest, ShareFormsTheListAsTheDialogDoesAndPrintsOnlyTheIdentifier)
{
    const fs::path data = m_dir / "data";
    fs::create_directories(data / "photos" / "2010");
    WriteFileText(data / "photos" / "a.jpg", "a");
    WriteFileText(data / "photos" / "2010" / "b.jpg", "b");
    WriteFileText(data / "other.txt", "o");
    fs::create_directories(m_dir / "elsewhere");
    WriteFileText(m_dir / "elsewhere" / "other.txt", "second with the same name");

    // A relative path with dots works like the absolute one.
    const fs::path relative = fs::relative(data / "photos" / ".", fs::current_path());
    const Outcome run = Run({"share", relative.string() + "/", (data / "other.txt").string(),
                             (m_dir / "elsewhere" / "other.txt").string(), (data / "missing").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // 12 is the 11-character identifier plus its newline: everything else, including the skip
    // notes, goes to standard error.
    ASSERT_EQ(run.out.size(), 12u) << run.out;
    ShareId id;
    ASSERT_TRUE(ParseShareId(run.out.substr(0, 11), id)) << run.out;
    EXPECT_NE(run.err.find("Skipped '" + (m_dir / "elsewhere" / "other.txt").string() +
                           "': its name is already in the list."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Skipped '" + (data / "missing").string() + "': no such file or folder."), std::string::npos)
        << run.err;

    ShareManager shares(m_home / "shares");
    ASSERT_EQ(shares.ItemCount(id), 5u);
    // A multiset, because the order in which the share stores its items is not checked; targets
    // use backslashes while local paths use this system's separators.
    std::multiset<std::pair<std::string, std::string>> items;
    for (std::uint32_t i = 0; i < 5; ++i) {
        std::int64_t time = 0, size = 0;
        std::string target;
        bool folder = false;
        shares.GetItem(id, i, time, size, target, folder);
        std::string local;
        shares.GetLocalFile(id, i, folder, local);
        items.emplace(target, local);
    }
    const std::string base = data.string();
    const std::multiset<std::pair<std::string, std::string>> expected{
        {"photos", base + "/photos"},
        {"photos\\a.jpg", base + "/photos/a.jpg"},
        {"photos\\2010", base + "/photos/2010"},
        {"photos\\2010\\b.jpg", base + "/photos/2010/b.jpg"},
        {"other.txt", base + "/other.txt"}};
    EXPECT_EQ(items, expected);
}

TEST_F(CliCommandsTest, NothingToShareWhenEveryPathIsMissing)
{
    // Neither argument gives an item, so the command fails with code 2 before any client state is
    // created.
    const Outcome run = Run({"share", (m_dir / "missing").string(), "/"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("Nothing to share."), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(m_home / "client")) << "the server is not asked";
}

TEST_F(CliCommandsTest, RegistrationWithoutAnswerEndsAtTheTimeLimit)
{
    WriteFileText(m_dir / "a.txt", "a");
    // The first share against the real server leaves an identity in the data folder, so the next
    // run gets as far as registration.
    ASSERT_FALSE(ShareText({(m_dir / "a.txt").string()}).empty());  // an identity from the real server

    // A server that accepts the connection and never answers.
    const RawSocket silent = RawSocket::Listen();
    const auto started = std::chrono::steady_clock::now();
    // The silent socket accepts and never answers, so the command can only end through
    // registrationLimit (1500ms): exit 1, nothing on stdout, and the share store still holds just
    // the first share.
    const Outcome run = Run({"share", (m_dir / "a.txt").string()}, Settings(m_home, silent.Port()));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Server hasn't response for registration.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    std::vector<ShareId> ids;
    ShareManager(m_home / "shares").ListShares(ids);
    EXPECT_EQ(ids.size(), 1u) << "nothing stored for the unanswered registration";
}

TEST_F(CliCommandsTest, RefusedConnectionFailsTheRegistrationAtOnce)
{
    WriteFileText(m_dir / "a.txt", "a");
    ASSERT_FALSE(ShareText({(m_dir / "a.txt").string()}).empty());
    // A bound socket that does not listen refuses the connection; the limit is raised to 60s so
    // that ending under 30s shows the failure did not wait for it.
    const RawSocket refusing = RawSocket::BoundNotListening();
    CliSettings settings = Settings(m_home, refusing.Port());
    settings.registrationLimit = 60s;
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = Run({"share", (m_dir / "a.txt").string()}, settings);
    EXPECT_EQ(run.code, 1);
    // rfind with position 0 equals 0 only when the text starts with the message.
    EXPECT_EQ(run.err.rfind("Request to server has been failed.", 0), 0u) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "not left to the time limit";
}

TEST_F(CliCommandsTest, StoreCommandsEditTheDownloadAndShareStores)
{
    WriteFileText(m_dir / "a.txt", "a");
    const std::string shareText = ShareText({(m_dir / "a.txt").string()});
    ShareId download;
    ASSERT_TRUE(ParseShareId("BAE-BAG-BAF", download));
    // The download is created straight in the store under the home folder, without a server, so
    // only the store commands act on it.
    ASSERT_TRUE(DownloadManager(m_home / "download").Create(download, (m_dir / "into").string()));

    // Finds the line that starts with the identifier and two spaces (11 + 2 = 13 characters) and
    // returns the column up to the next double space, or "gone" when the download is not listed.
    const auto state = [&] {
        const Outcome list = Run({"list"});
        EXPECT_EQ(list.code, 0);
        const auto at = list.out.find("BAE-BAG-BAF  ");
        return at == std::string::npos ? std::string("gone")
                                       : list.out.substr(at + 13, list.out.find("  ", at + 13) - at - 13);
    };
    EXPECT_EQ(state(), "active");
    // The lowercase form with spaces names the same download.
    EXPECT_EQ(Run({"pause", "bae bag baf"}).code, 0);
    EXPECT_EQ(state(), "paused");
    EXPECT_EQ(Run({"resume", "-"}, std::nullopt, "BAE-BAG-BAF\n").code, 0);
    EXPECT_EQ(state(), "active");
    const Outcome remove = Run({"remove", "BAE-BAG-BAF"});
    EXPECT_EQ(remove.code, 0);
    EXPECT_NE(remove.out.find("its files stay in " + (m_dir / "into").string()), std::string::npos) << remove.out;
    EXPECT_EQ(state(), "gone");

    // Valid identifiers that name nothing here.
    for (const char* command : {"pause", "resume", "remove", "unshare"}) {
        const Outcome run = Run({command, "BAE-BAG-BAF"});
        EXPECT_EQ(run.code, 1) << command;
        EXPECT_NE(run.err.find("There is no"), std::string::npos) << command << ": " << run.err;
    }

    EXPECT_NE(Run({"list"}).out.find(shareText + "  1 items  0 missing"), std::string::npos);
    fs::remove(m_dir / "a.txt");
    // Deleting the shared file leaves the item in the share and counts it as missing.
    EXPECT_NE(Run({"list"}).out.find(shareText + "  1 items  1 missing"), std::string::npos);
    EXPECT_EQ(Run({"unshare", shareText}).code, 0);
    EXPECT_NE(Run({"list"}).out.find("Shares: 0"), std::string::npos);
}

TEST_F(CliCommandsTest, ADataFolderInUseIsRefusedByName)
{
    fs::create_directories(m_home);
    // This process holds the folder's lock, so each command below must exit 3, name the folder,
    // and create nothing in it.
    const InstanceLock held(m_home);
    ASSERT_TRUE(held.Held());
    WriteFileText(m_dir / "a.txt", "a");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"share", (m_dir / "a.txt").string()},
                                                 {"get", "BAE-BAG-BAF", (m_dir / "into").string()},
                                                 {"serve"},
                                                 {"pause", "BAE-BAG-BAF"}}) {
        const Outcome run = Run(args);
        EXPECT_EQ(run.code, 3) << args[0];
        EXPECT_NE(run.err.find("is already using the data folder " + m_home.string()), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(m_home / "client")) << "refused before anything was read or asked";
}

TEST_F(CliCommandsTest, CommandLineMistakesAreBadInputAndHelpIsNot)
{
    // No command, an unknown one, a missing target folder and share without paths are all input
    // errors with code 2.
    EXPECT_EQ(Run({}).code, 2);
    EXPECT_EQ(Run({"fetch"}).code, 2);
    EXPECT_EQ(Run({"get", "BAE-BAG-BAF"}).code, 2);
    EXPECT_EQ(Run({"share"}).code, 2);
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("QUORVANE_HOME"), std::string::npos);
    for (const char* command : {"share", "serve", "get", "list", "unshare", "pause", "resume", "remove"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
        EXPECT_EQ(Run({command, "--help"}).code, 0) << command;
    }
}

TEST_F(CliCommandsTest, GetAndServeEndWhenStopped)
{
    // The share exists on the server, but its owner does not serve it: `get` waits.
    WriteFileText(m_dir / "a.txt", "a");
    const std::string id = ShareText({(m_dir / "a.txt").string()});
    auto get = std::async(std::launch::async, [&] {
        return Run({"get", id, (m_dir / "into").string()}, Settings(m_dir / "receiver", m_server.Port()));
    });
    // Nobody serves the share, so get is still running after one second.
    ASSERT_EQ(get.wait_for(1s), std::future_status::timeout);
    m_stop.Trigger(2);
    ASSERT_EQ(get.wait_for(30s), std::future_status::ready);
    const Outcome got = get.get();
    // 130 is 128 plus the 2 passed to Trigger.
    EXPECT_EQ(got.code, 130) << got.err;

    StopRelay serveStop;
    // Triggered before the command starts; the stop waits until serve can receive it, after which
    // serve says "Stopping." and exits 0.
    serveStop.Trigger(15);  // kept until the command has its window
    std::istringstream in;
    std::ostringstream out, err;
    const CliSettings settings = Settings(m_home, m_server.Port());
    EXPECT_EQ(RunCli({"serve"}, CliIo{in, out, err, false}, serveStop, settings), 0) << err.str();
    EXPECT_NE(out.str().find("Stopping."), std::string::npos) << out.str();
}

TEST_F(CliCommandsTest, GetDownloadsInThisProcessToo)
{
    fs::create_directories(m_dir / "src" / "sub");
    WriteFileText(m_dir / "src" / "sub" / "b.txt", std::string(200000, 'b'));
    const std::string id = ShareText({(m_dir / "src").string()});
    StopRelay serveStop;
    std::istringstream in;
    std::ostringstream serveOut, serveErr;
    auto serve = std::async(std::launch::async, [&] {
        return RunCli({"serve"}, CliIo{in, serveOut, serveErr, false}, serveStop, Settings(m_home, m_server.Port()));
    });
    // The receiver uses its own data folder: sharing m_home with the running serve would be
    // refused by the folder lock.
    const Outcome got = Run({"get", id, (m_dir / "into").string()}, Settings(m_dir / "receiver", m_server.Port()));
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(ReadFileText(m_dir / "into" / "src" / "sub" / "b.txt"), std::string(200000, 'b'));
    serveStop.Trigger(15);
    ASSERT_EQ(serve.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(serve.get(), 0);
}

}  // namespace
}  // namespace qrv::test
