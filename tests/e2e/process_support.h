#pragma once
// Helpers of the end-to-end tests that run the real programs: a child
// process with its own environment and log, the server and the command-line
// client started and awaited, memory figures from /proc, and the checks of a
// download store against the files on disk.
//
// Threads: everything runs on the test's thread.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "transfer_e2e_support.h"

extern char** environ;

namespace qrv::test {

// A program of this build (QRV_BIN_DIR/relative); empty when it is not built.
inline fs::path BuiltProgram(const char* relative)
{
    const char* bin = std::getenv("QRV_BIN_DIR");
    if (!bin) return {};
    fs::path path = fs::path(bin) / relative;
    return fs::exists(path) ? path : fs::path();
}

inline fs::path CliProgram()
{
    return BuiltProgram("src/cli/quorvane-cli");
}

inline fs::path ServerProgram()
{
    return BuiltProgram("src/server/quorvane-server");
}

// One run of a program with extra environment (the test's own QUORVANE_
// settings left out), standard output and error appended to a log file.
class ChildProcess {
public:
    ChildProcess(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const fs::path& log)
    {
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (entry.rfind("QUORVANE_", 0) != 0 && entry.rfind("QRV_TEST_", 0) != 0) environment.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0 || m_status; }
    pid_t Pid() const { return m_pid; }
    // The exit code once the program has ended by itself (-1 for a signal).
    std::optional<int> Poll()
    {
        if (m_status) return m_status;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        return m_status;
    }
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        WaitFor([&] { return Poll().has_value(); }, limit);
        return Poll();
    }
    // The signal that ended the program, 0 when it exited by itself.
    int TermSignal() const { return m_signal; }
    bool Running() { return !Poll().has_value() && m_pid > 0; }
    void Kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    int m_signal = 0;
};

// Waits until the part of `log` after `from` matches `pattern`; the first
// group of the match, or nothing.
inline std::optional<std::string> WaitForLogMatch(const fs::path& log, std::size_t from, const std::regex& pattern,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    std::optional<std::string> found;
    WaitFor(
        [&] {
            const std::string text = ReadFileText(log);
            std::smatch m;
            const std::string tail = text.size() > from ? text.substr(from) : std::string();
            if (std::regex_search(tail, m, pattern)) found = m.size() > 1 ? m[1].str() : m[0].str();
            return found.has_value();
        },
        limit);
    return found;
}

inline std::size_t LogSize(const fs::path& log)
{
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    return ec ? 0 : std::size_t(size);
}

// Resident memory of a process in KiB (VmRSS), 0 when it cannot be read.
inline std::uint64_t ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The real quorvane-server on 127.0.0.1 with its database in `folder`; it can
// be killed and started again on the same port with the same database.
class ServerProcess {
public:
    explicit ServerProcess(const fs::path& folder, std::vector<std::string> extra = {})
        : m_folder(folder), m_extra(std::move(extra))
    {
        fs::create_directories(folder);
    }

    // True once it listens (on the former port after a restart).
    bool Start()
    {
        const std::size_t from = LogSize(Log());
        std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(m_port), "--db",
                                      (m_folder / "server.db").string()};
        args.insert(args.end(), m_extra.begin(), m_extra.end());
        m_process = std::make_unique<ChildProcess>(ServerProgram(), args, std::vector<std::string>{}, Log());
        const auto port = WaitForLogMatch(Log(), from, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"));
        if (!port) return false;
        m_port = std::uint16_t(std::stoi(*port));
        return true;
    }
    void Kill() { m_process.reset(); }

    std::uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_process ? m_process->Pid() : -1; }
    bool Running() { return m_process && m_process->Running(); }
    fs::path Log() const { return m_folder / "server.log"; }

private:
    fs::path m_folder;
    std::vector<std::string> m_extra;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

// The environment of a quorvane-cli run: its data folder, the server, and
// the addresses it offers to peers (an empty list: none, so that the relay serves).
inline std::vector<std::string> CliEnvironment(const fs::path& home, std::uint16_t serverPort,
                                               const std::string& advertise = "127.0.0.1")
{
    return {"QUORVANE_HOME=" + home.string(), "QUORVANE_SERVER=127.0.0.1:" + std::to_string(serverPort),
            "QRV_TEST_ADVERTISE=" + advertise};
}

// `quorvane-cli share` of the given paths; the new share's identifier, or
// nothing (with a test failure) when the run did not print one.
inline std::optional<ShareId> CliShare(const std::vector<std::string>& env, const std::vector<fs::path>& paths,
                                       const fs::path& log)
{
    std::vector<std::string> args{"share"};
    for (const fs::path& path : paths) args.push_back(path.string());
    const std::size_t from = LogSize(log);
    ChildProcess share(CliProgram(), args, env, log);
    const auto code = share.Wait(std::chrono::seconds(60));
    if (code != 0) {
        ADD_FAILURE() << "share failed: " << ReadFileText(log);
        return std::nullopt;
    }
    std::istringstream lines(ReadFileText(log).substr(from));
    std::string line;
    ShareId id;
    while (std::getline(lines, line)) {
        if (ParseShareId(line, id)) return id;
    }
    ADD_FAILURE() << "no share identifier in: " << ReadFileText(log);
    return std::nullopt;
}

// `quorvane-cli serve`, waited for until it is connected to the server.
// Returns its listening port through `port` (0 when it has none).
inline std::unique_ptr<ChildProcess> StartServe(const std::vector<std::string>& env, const fs::path& log,
                                                std::uint16_t* port = nullptr)
{
    const std::size_t from = LogSize(log);
    auto serve = std::make_unique<ChildProcess>(CliProgram(), std::vector<std::string>{"serve"}, env, log);
    if (port) {
        const auto text = WaitForLogMatch(log, from, std::regex("Listening for peers on port ([0-9]+)"));
        *port = text ? std::uint16_t(std::stoi(*text)) : 0;
    }
    if (!WaitForLogMatch(log, from, std::regex("Connected to the server")))
        ADD_FAILURE() << "serve did not connect: " << ReadFileText(log);
    return serve;
}

// Bytes of file data written below `folder`. Files are sized in full when
// their first block arrives, so the blocks they occupy tell the progress.
inline std::uint64_t WrittenBelow(const fs::path& folder)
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
inline bool SamePrefix(const fs::path& a, const fs::path& b, std::uint64_t count)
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

// What a download store says of its files.
struct StoredItem {
    std::string name;
    std::int64_t fullsize = 0;
    std::int64_t loaded = 0;
    bool hasloaded = false;
};

// The store loads, and every byte it counts as written is on disk as shared
// (`source` is the shared folder; names in the store begin with its name).
// `items`, when given, receives the store's files.
inline ::testing::AssertionResult StoreMatchesDisk(const fs::path& store, const ShareId& id, const fs::path& source,
                                                   const fs::path& target, std::vector<StoredItem>* items = nullptr)
{
    if (!fs::exists(store)) return ::testing::AssertionSuccess();  // ended before the download was first recorded
    DownloadManager downloads(store);
    if (!downloads.Load()) return ::testing::AssertionFailure() << "the store does not load";
    std::uint32_t count = 0;
    if (!downloads.GetItemCount(id, count)) return ::testing::AssertionSuccess();  // the list is not known yet
    for (std::uint32_t i = 0; i < count; ++i) {
        StoredItem item;
        bool directory = false;
        downloads.GetItem(id, i, item.name, item.fullsize, item.loaded, item.hasloaded, directory);
        if (directory) continue;
        std::replace(item.name.begin(), item.name.end(), '\\', '/');
        if (items) items->push_back(item);
        if (item.loaded <= 0) continue;
        const fs::path written = target / item.name;
        std::error_code ec;
        if (fs::file_size(written, ec) < std::uint64_t(item.loaded) || ec)
            return ::testing::AssertionFailure() << item.name << ": " << item.loaded << " bytes counted, fewer on disk";
        if (!SamePrefix(source.parent_path() / item.name, written, std::uint64_t(item.loaded)))
            return ::testing::AssertionFailure() << item.name << ": the counted bytes differ from the shared ones";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qrv::test
