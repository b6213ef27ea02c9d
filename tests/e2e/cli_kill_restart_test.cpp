// The downloading command-line client killed with SIGKILL at random moments
// of one large download (during start-up, the handshake, block writes and
// store writes) and started again each time. After every kill its store
// must load and count no byte that is not on disk with the right content;
// in the end the files are byte-identical to the shared ones.

#include "transfer_e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

extern char** environ;

namespace qrv {
namespace {

using namespace test;

// One run of a program with extra environment, output to a log file.
class ChildProcess {
public:
    ChildProcess(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const fs::path& log)
    {
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).rfind("QUORVANE_", 0) != 0)
                environment.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit code once the program has ended by itself (-1 for a signal).
    std::optional<int> Poll()
    {
        if (m_status)
            return m_status;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_status;
    }
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        WaitFor([&] { return Poll().has_value(); }, limit);
        return Poll();
    }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Bytes of file data written below `folder`. Files are sized in full when
// their first block arrives, so the blocks they occupy tell the progress.
std::uint64_t WrittenBelow(const fs::path& folder)
{
    std::error_code ec;
    std::uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat info {};
        if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += std::uint64_t(info.st_blocks) * 512;
    }
    return total;
}

// The first `count` bytes of both files are the same.
bool SamePrefix(const fs::path& a, const fs::path& b, std::uint64_t count)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (count > 0) {
        const auto n = std::streamsize(std::min<std::uint64_t>(count, bx.size()));
        if (!x.read(bx.data(), n) || !y.read(by.data(), n) || !std::equal(bx.begin(), bx.begin() + n, by.begin()))
            return false;
        count -= std::uint64_t(n);
    }
    return true;
}

// The store loads, and every byte it counts as written is on disk as shared.
::testing::AssertionResult StoreMatchesDisk(const fs::path& store, const ShareId& id, const fs::path& source,
                                            const fs::path& target)
{
    if (!fs::exists(store))
        return ::testing::AssertionSuccess();  // killed before the download was first recorded
    DownloadManager downloads(store);
    if (!downloads.Load())
        return ::testing::AssertionFailure() << "the store does not load";
    std::uint32_t count = 0;
    if (!downloads.GetItemCount(id, count))
        return ::testing::AssertionSuccess();  // the list is not known yet
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::int64_t fullsize = 0, loaded = 0;
        bool hasloaded = false, directory = false;
        downloads.GetItem(id, i, name, fullsize, loaded, hasloaded, directory);
        if (directory || loaded <= 0)
            continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        const fs::path written = target / name;
        std::error_code ec;
        if (fs::file_size(written, ec) < std::uint64_t(loaded) || ec)
            return ::testing::AssertionFailure() << name << ": " << loaded << " bytes counted, fewer on disk";
        if (!SamePrefix(source.parent_path() / name, written, std::uint64_t(loaded)))
            return ::testing::AssertionFailure() << name << ": the counted bytes differ from the shared ones";
    }
    return ::testing::AssertionSuccess();
}

TEST(CliKillRestart, DownloadKilledTwentyTimesAtRandomMomentsEndsByteIdentical)
{
    const char* bin = std::getenv("QRV_BIN_DIR");
    const fs::path cli = bin ? fs::path(bin) / "src" / "cli" / "quorvane-cli" : fs::path();
    if (cli.empty() || !fs::exists(cli))
        GTEST_SKIP() << "quorvane-cli is not built";

    ServerHarness server;
    TempDir dir;
    // One large file and many small ones: block writes and frequent store writes.
    const fs::path source = dir / "source" / "share";
    constexpr std::uint64_t kLarge = 96ull << 20;
    WriteRandomFile(source / "large.bin", kLarge, 7);
    for (std::uint32_t i = 0; i < 40; ++i)
        WriteRandomFile(source / "small" / ("part-" + std::to_string(i)), 1000 + i * 977, 100 + i);
    auto sharer = StartClient(TransferClientSettings(dir / "sharer", server.Port()));
    const ShareId id = RegisterShare(*sharer, {source});
    ASSERT_FALSE(HasFailure());

    const fs::path home = dir / "getter";
    const fs::path target = dir / "target";
    fs::create_directories(home);
    const std::vector<std::string> env{"QUORVANE_HOME=" + home.string(),
                                       "QUORVANE_SERVER=127.0.0.1:" + std::to_string(server.Port())};
    const std::vector<std::string> args{"get", FormatShareId(id), target.string()};
    const fs::path log = dir / "get.log";

    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint64_t> step(0, kLarge / 24);
    std::uniform_int_distribution<int> pause(20, 2500);

    int kills = 0;
    std::uint64_t killedAt = 0;
    while (kills < 20) {
        ChildProcess get(cli, args, env, log);
        ASSERT_TRUE(get.Started());
        // A random moment: a random time after the start or a random amount
        // of data further on, whichever comes first, so that the kills fall
        // into start-up and handshakes as well as block and store writes,
        // however fast the transfer is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause(random));
        const std::uint64_t threshold = killedAt + step(random);
        WaitFor([&] { return std::chrono::steady_clock::now() >= deadline || WrittenBelow(target) >= threshold; },
                std::chrono::seconds(30));
        if (get.Poll()) {
            ASSERT_EQ(*get.Poll(), 0) << "get ended on its own: " << ReadFileText(log);
            break;  // finished before this kill; the checks below still hold
        }
        get.Kill();
        ++kills;
        killedAt = WrittenBelow(target);
        ASSERT_TRUE(StoreMatchesDisk(home / "download", id, source, target)) << "after kill " << kills;
    }
    RecordProperty("kills", kills);
    RecordProperty("bytes_at_last_kill", std::to_string(killedAt));
    std::printf("%d kills, %llu of %llu bytes written at the last one\n", kills,
                static_cast<unsigned long long>(killedAt), static_cast<unsigned long long>(kLarge));
    EXPECT_GE(kills, 20) << "the download ended before twenty kills";

    ChildProcess last(cli, args, env, log);
    const auto code = last.Wait(std::chrono::minutes(3));
    ASSERT_TRUE(code.has_value()) << "the last run did not end";
    EXPECT_EQ(*code, 0) << ReadFileText(log);
    EXPECT_TRUE(SameTree(source, target / "share"));
    EXPECT_TRUE(StoreMatchesDisk(home / "download", id, source, target));
}

}  // namespace
}  // namespace qrv
