// quorvane-cli as users run it: the real program against the real server,
// each client with its own data folder, files compared byte for byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "cli_test_support.h"
#include "downloads/download_manager.h"
#include "server/server_harness.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A share identifier alone on a line, as `share` prints it.
bool IsIdentifierLine(const std::string& out)
{
    return std::regex_match(out, std::regex("[A-Z2-7]{3}-[A-Z2-7]{3}-[A-Z2-7]{3}\n"));
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::int64_t ModificationNs(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The bytes of a file that are on disk: a download sets the file's size
// first and fills it in, so its size says nothing about progress.
std::uint64_t WrittenBytes(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_blocks) * 512 : 0;
}

// True when the download store in `home`, as last saved, counts the first
// `count` files of the download as finished.
bool StoredAsFinished(const fs::path& home, const std::string& idText, std::uint32_t count)
{
    ShareId id;
    if (!ParseShareId(idText, id)) return false;
    const DownloadManager store(home / "download");  // only reads: nothing changes, nothing is saved
    bool complete = false, paused = false, problem = false;
    std::uint32_t items = 0;
    if (!store.GetState(id, complete, paused, problem) || !store.GetItemCount(id, items) || items < count) return false;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name;
        std::int64_t fullsize = 0, loaded = 0;
        bool hasloaded = false, directory = false;
        store.GetItem(id, index, name, fullsize, loaded, hasloaded, directory);
        if (!hasloaded) return false;
    }
    return true;
}

class CliProcessTest : public ::testing::Test {
protected:
    CliProcessTest() : m_server(m_dir / "server") {}

    fs::path Sharer() const { return m_dir / "sharer"; }
    fs::path Receiver() const { return m_dir / "receiver"; }

    CliRun Cli(const fs::path& home, const std::vector<std::string>& args, const std::string& input = "",
               std::chrono::milliseconds limit = 90s)
    {
        return RunCliProcess(args, home, m_server.Address(), input, limit);
    }
    std::unique_ptr<ChildProcess> Start(const fs::path& home, const std::vector<std::string>& args,
                                        const std::string& input = "")
    {
        std::vector<std::string> argv{CliBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv,
            std::map<std::string, std::optional<std::string>>{{"QUORVANE_HOME", home.string()},
                                                              {"QUORVANE_SERVER", m_server.Address()}},
            input);
    }
    // Shares `paths` from the sharer's data folder; the identifier text.
    std::string Share(const std::vector<std::string>& paths)
    {
        std::vector<std::string> args{"share"};
        args.insert(args.end(), paths.begin(), paths.end());
        const CliRun run = Cli(Sharer(), args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(IsIdentifierLine(run.out)) << run.out;
        return Trimmed(run.out);
    }
    std::unique_ptr<ChildProcess> StartServe()
    {
        auto serve = Start(Sharer(), {"serve"});
        EXPECT_TRUE(serve->WaitForText("Connected to the server")) << serve->Out() << serve->Err();
        return serve;
    }
    // Waits until at least `bytes` of `path` are written; false when the limit passed.
    static bool WaitForWritten(const fs::path& path, std::uint64_t bytes, std::chrono::seconds limit = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (WrittenBytes(path) < bytes) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    TempDir m_dir;
    ServerProcess m_server;
};

TEST_F(CliProcessTest, ShareServeGetGivesByteIdenticalFiles)
{
    const fs::path source = m_dir / "photos";
    fs::create_directories(source / "2010" / "empty folder");
    WritePatternFile(source / "zero.bin", 0, 1);
    WritePatternFile(source / "one.bin", 1, 2);
    WritePatternFile(source / "2010" / "block.bin", 64000, 3);
    WritePatternFile(source / "2010" / "block+1.bin", 64001, 4);
    WritePatternFile(source / "large.bin", 3'000'000, 5);
    WritePatternFile(source / "name with spaces and ünïcode.txt", 10, 6);

    const std::string id = Share({source.string()});
    auto serve = StartServe();

    // The identifier comes from standard input, so it never stands in the process list.
    const CliRun get = Cli(Receiver(), {"get", "-", (m_dir / "into").string()}, id + "\n");
    EXPECT_EQ(get.code, 0) << get.err;
    EXPECT_NE(get.out.find("Share '" + id + "' has been downloaded."), std::string::npos) << get.out;
    EXPECT_NE(get.err.find("progress"), std::string::npos) << "plain progress lines when not on a terminal";
    EXPECT_EQ(CompareTrees(source, m_dir / "into" / "photos"), "");

    const CliRun list = Cli(Receiver(), {"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find(id + "  complete  100.0%  " + (m_dir / "into").string()), std::string::npos) << list.out;

    // Running `get` again for a complete download only reports it.
    const CliRun again = Cli(Receiver(), {"get", id, (m_dir / "into").string()});
    EXPECT_EQ(again.code, 0) << again.err;

    serve->Signal(SIGTERM);
    EXPECT_EQ(serve->Wait(), 0);
    EXPECT_NE(serve->Out().find("Peer served:"), std::string::npos) << serve->Out();
}

TEST_F(CliProcessTest, GetKilledInTheMiddleFinishesWithoutFetchingCompletedFilesAgain)
{
    const fs::path source = m_dir / "source";
    WritePatternFile(source / "first.bin", 200'000, 1);
    WritePatternFile(source / "second.bin", 300'000, 2);
    constexpr std::uint64_t kLarge = 160'000'000;
    WritePatternFile(source / "large.bin", kLarge, 3);
    // Listed in this order, the small files come before the large one.
    const std::string id =
        Share({(source / "first.bin").string(), (source / "second.bin").string(), (source / "large.bin").string()});
    auto serve = StartServe();

    const fs::path into = m_dir / "into";
    {
        auto get = Start(Receiver(), {"get", id, into.string()});
        // The sharer is held still once the large file has begun, so that the
        // download is surely in the middle when it is killed, however fast.
        ASSERT_TRUE(WaitForWritten(into / "large.bin", 1)) << get->Err();
        serve->Signal(SIGSTOP);
        // The store is saved at most once a second while files finish: a file
        // is complete for a restart once the store says so.
        ASSERT_TRUE(WaitFor([&] { return StoredAsFinished(Receiver(), id, 2); }, 60s)) << get->Err();
        get->Signal(SIGKILL);
        EXPECT_EQ(get->Wait(), 128 + SIGKILL);
        serve->Signal(SIGCONT);
    }
    ASSERT_LT(WrittenBytes(into / "large.bin"), kLarge * 9 / 10) << "killed too late to prove anything";
    ASSERT_EQ(ReadFileText(into / "first.bin"), ReadFileText(source / "first.bin"));
    const std::int64_t firstTime = ModificationNs(into / "first.bin");
    const std::int64_t secondTime = ModificationNs(into / "second.bin");

    const CliRun rerun = Cli(Receiver(), {"get", id, into.string()});
    EXPECT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_EQ(CompareTrees(source, into), "");
    EXPECT_EQ(ModificationNs(into / "first.bin"), firstTime) << "a completed file was written again";
    EXPECT_EQ(ModificationNs(into / "second.bin"), secondTime) << "a completed file was written again";
}

TEST_F(CliProcessTest, InterruptedGetExitsWith130AndResumesWhenRunAgain)
{
    const fs::path source = m_dir / "source";
    WritePatternFile(source / "a.bin", 100'000, 1);
    const std::string id = Share({source.string()});
    const fs::path into = m_dir / "into";

    // Nobody serves the share yet: the download waits.
    auto get = Start(Receiver(), {"get", id, into.string()});
    ASSERT_TRUE(get->WaitForText("Downloading share " + id)) << get->Err();
    get->Signal(SIGINT);
    EXPECT_EQ(get->Wait(30s), 130) << get->Err();
    EXPECT_NE(get->Err().find("run the same command again to resume"), std::string::npos) << get->Err();

    auto serve = StartServe();
    const CliRun rerun = Cli(Receiver(), {"get", id, into.string()});
    EXPECT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_EQ(CompareTrees(source, into / "source"), "");
}

TEST_F(CliProcessTest, SharerRestartedInTheMiddleStillGivesTheWholeShare)
{
    const fs::path source = m_dir / "source";
    constexpr std::uint64_t kLarge = 160'000'000;
    WritePatternFile(source / "large.bin", kLarge, 7);
    WritePatternFile(source / "after.bin", 5000, 8);
    const std::string id = Share({(source / "large.bin").string(), (source / "after.bin").string()});
    auto serve = StartServe();

    const fs::path into = m_dir / "into";
    auto get = Start(Receiver(), {"get", id, into.string()});
    ASSERT_TRUE(WaitForWritten(into / "large.bin", kLarge / 5)) << get->Err();
    // Held still first, so that the download is surely in the middle however
    // fast it runs; the termination is handled once it goes on.
    serve->Signal(SIGSTOP);
    serve->Signal(SIGTERM);
    serve->Signal(SIGCONT);
    EXPECT_EQ(serve->Wait(), 0) << serve->Err();
    ASSERT_LT(WrittenBytes(into / "large.bin"), kLarge * 9 / 10) << "the sharer stopped too late to prove anything";
    serve = StartServe();

    // The downloader's next scan (10 seconds) finds the sharer again.
    EXPECT_EQ(get->Wait(120s), 0) << get->Err();
    EXPECT_EQ(CompareTrees(source, into), "");
}

TEST_F(CliProcessTest, ServerRestartedInTheMiddleStillGivesTheWholeShare)
{
    const fs::path source = m_dir / "source";
    constexpr std::uint64_t kLarge = 160'000'000;
    WritePatternFile(source / "large.bin", kLarge, 9);
    WritePatternFile(source / "after.bin", 5000, 10);
    const std::string id = Share({(source / "large.bin").string(), (source / "after.bin").string()});
    auto serve = StartServe();

    const fs::path into = m_dir / "into";
    auto get = Start(Receiver(), {"get", id, into.string()});
    ASSERT_TRUE(WaitForWritten(into / "large.bin", kLarge / 5)) << get->Err();
    m_server.Restart();
    ASSERT_LT(WrittenBytes(into / "large.bin"), kLarge * 9 / 10) << "the server restarted too late to prove anything";

    EXPECT_EQ(get->Wait(120s), 0) << get->Err();
    EXPECT_EQ(CompareTrees(source, into), "");
    EXPECT_TRUE(serve->WaitForText("Disconnected from the server")) << serve->Out();
}

TEST_F(CliProcessTest, WrongIdentifierIsRefusedLocally)
{
    // A valid text needs its check symbol, the first one: change it in a real identifier.
    const fs::path source = m_dir / "source";
    WritePatternFile(source / "a.bin", 10, 1);
    std::string id = Share({source.string()});
    id.front() = id.front() == 'A' ? 'B' : 'A';
    for (const std::vector<std::string>& args : {std::vector<std::string>{"get", id, (m_dir / "into").string()},
                                                 {"get", "not an id", "x"},
                                                 {"get", "-", "x"},
                                                 {"pause", id},
                                                 {"unshare", "XYZ"}}) {
        const CliRun run = Cli(Receiver(), args, "BAE-BAG-BA\n");
        EXPECT_EQ(run.code, 2) << args[0] << " " << args[1];
        EXPECT_EQ(run.err, "Need to enter correct share identifier.\n") << args[0] << " " << args[1];
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(Receiver() / "client")) << "nothing is asked of the server for a wrong identifier";
}

TEST_F(CliProcessTest, UnreachableServerGivesAClearMessageAndExitsWithoutHanging)
{
    const fs::path source = m_dir / "source";
    WritePatternFile(source / "a.bin", 10, 1);
    const std::string id = Share({source.string()});  // the sharer now has an identity
    m_server.Stop();
    const std::string gone = m_server.Address();

    // First start: no identity can be obtained.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"share", source.string()}, {"get", id, (m_dir / "into").string()}, {"serve"}}) {
        const CliRun run = RunCliProcess(args, m_dir / ("fresh-" + args[0]), gone, "", 60s);
        EXPECT_EQ(run.code, 3) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find("Client can't be initialized. Check the internet connection."), std::string::npos)
            << run.err;
    }
    // With an identity: the connection attempt fails, and the command says so.
    const CliRun share = RunCliProcess({"share", source.string()}, Sharer(), gone, "", 60s);
    EXPECT_EQ(share.code, 1) << share.err;
    EXPECT_NE(share.err.find("Request to server has been failed."), std::string::npos) << share.err;
    EXPECT_EQ(share.out, "");
    const CliRun get = RunCliProcess({"get", id, (m_dir / "into").string()}, Sharer(), gone, "", 60s);
    EXPECT_EQ(get.code, 3) << get.err;
    EXPECT_NE(get.err.find("Can't connect to the server " + gone), std::string::npos) << get.err;
}

TEST_F(CliProcessTest, SecondClientOnTheSameDataFolderIsRefused)
{
    const fs::path source = m_dir / "source";
    WritePatternFile(source / "a.bin", 10, 1);
    const std::string id = Share({source.string()});
    auto serve = StartServe();

    for (const std::vector<std::string>& args : {std::vector<std::string>{"share", source.string()},
                                                 {"get", id, (m_dir / "into").string()},
                                                 {"serve"},
                                                 {"unshare", id},
                                                 {"pause", id}}) {
        const CliRun run = Cli(Sharer(), args, "", 30s);
        EXPECT_EQ(run.code, 3) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find("is already using the data folder " + Sharer().string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("(process " + std::to_string(serve->Pid()) + ")"), std::string::npos) << run.err;
    }
    // Listing only reads, and says that another client runs.
    const CliRun list = Cli(Sharer(), {"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find(id + "  2 items  0 missing"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("a client is running on this data folder"), std::string::npos) << list.out;

    serve->Signal(SIGINT);
    EXPECT_EQ(serve->Wait(), 0);
    const CliRun unshare = Cli(Sharer(), {"unshare", id});
    EXPECT_EQ(unshare.code, 0) << unshare.err;
}

TEST_F(CliProcessTest, FailedFilesGiveExitOneAndNamesArePrintedEscaped)
{
    const fs::path source = m_dir / "source";
    WritePatternFile(source / "kept.bin", 1000, 1);
    const std::string hostile = "gone\x1b]0;owned\x07\x1b[2J.bin";
    WritePatternFile(source / hostile, 1000, 2);
    const std::string id = Share({source.string()});
    fs::remove(source / hostile);  // gone after registration: the downloader gives it up
    auto serve = StartServe();

    const CliRun get = Cli(Receiver(), {"get", id, (m_dir / "into").string()});
    EXPECT_EQ(get.code, 1) << get.err;
    EXPECT_NE(get.err.find("Failed (1):\n  source\\gone"), std::string::npos) << get.err;
    EXPECT_NE(get.err.find("gone\\x1b]0;owned\\x07\\x1b[2J.bin"), std::string::npos) << get.err;
    EXPECT_EQ(get.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_EQ(ReadFileText(m_dir / "into" / "source" / "kept.bin"), ReadFileText(source / "kept.bin"));

    const CliRun list = Cli(Receiver(), {"list"});
    EXPECT_NE(list.out.find(id + "  complete, 1 failed"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace qrv::test
