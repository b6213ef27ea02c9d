/*
 * Starts test programs as child processes and captures what they print, runs the server on a
 * loopback port, and writes and compares file trees. ChildProcess spawns a program with pipes on
 * the three standard streams and feeds standard input once. Two reader threads drain output and
 * error into strings guarded by one mutex. Wait or Running reaps the child and records its status,
 * and the m_status checks keep it from being reaped twice. ServerProcess wraps one ChildProcess
 * and learns the real port from the server's error output, while RunCliProcess runs one
 * ChildProcess from spawn to exit.
 */
#include "cli_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace qrv::test {

namespace fs = std::filesystem;

// With QRV_BIN_DIR unset, "src/cli/quorvane-cli" becomes "./src/cli/quorvane-cli", which is
// relative to the current directory.
std::string BinaryPath(const std::string& relative)
{
    const char* dir = std::getenv("QRV_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + relative;
}

std::string CliBinary()
{
    return BinaryPath("src/cli/quorvane-cli");
}

std::string ServerBinary()
{
    return BinaryPath("src/server/quorvane-server");
}

namespace {

// Reads fd until end of file or an error, appending each piece to `into` under `lock`, then closes
// fd. End of file comes only once every write end of the pipe is closed. A read interrupted by a
// signal is retried.
std::thread Reader(int fd, std::mutex& lock, std::string& into)
{
    return std::thread([fd, &lock, &into] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard guard(lock);
            into.append(buf, std::size_t(n));
        }
        ::close(fd);
    });
}

}  // namespace

// Inherited variables are copied into a sorted map, so an entry in `env` replaces or removes one
// by name, and the child's environment comes out sorted by name.
ChildProcess::ChildProcess(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& env,
                           const std::string& input)
{
    std::map<std::string, std::string> variables;
    // Entries without '=' are dropped.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    // envText must stay alive until posix_spawn, since envp points into its strings. args is taken
    // by value for the same reason, because argv points into it.
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Every end is close-on-exec so that no pipe leaks into this or any later child. The dup2
    // actions give the child plain descriptors 0, 1 and 2 without that flag.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A fresh process group: a signal for the test never reaches it by accident.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // argv[0] is used as a path, because posix_spawn does no PATH search.
    const int rc = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    // Once the spawn is tried, the parent closes the child's ends. Without that, the readers would
    // never see end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        // An m_pid of -1 makes the destructor and Signal leave the object alone.
        m_pid = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    // The whole input is written before the readers start. The write end is then closed, so the
    // child reads end of file after the input.
    if (!input.empty()) {
        [[maybe_unused]] const ssize_t written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    // Both readers share m_lock with Out, Err and WaitForText.
    m_outReader = Reader(out[0], m_lock, m_out);
    m_errReader = Reader(err[0], m_lock, m_err);
}

// Only a child not yet reaped is killed. Wait then reaps it and joins the readers. The joins below
// cover a child that Running already reaped.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
}

std::string ChildProcess::Out()
{
    std::lock_guard guard(m_lock);
    return m_out;
}

std::string ChildProcess::Err()
{
    std::lock_guard guard(m_lock);
    return m_err;
}

// Polls both buffers every 20 ms. A zero limit returns false without looking.
bool ChildProcess::WaitForText(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(m_lock);
            if (m_out.find(text) != std::string::npos || m_err.find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ChildProcess::Signal(int signal)
{
    if (m_pid > 0 && m_status < 0) ::kill(m_pid, signal);
}

// Reaps the child without blocking when it has ended, keeping its status for Wait.
bool ChildProcess::Running()
{
    if (m_status >= 0) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        return false;
    }
    return true;
}

// Polls every 10 ms. Past the limit it sends SIGKILL once and keeps polling until the child is
// reaped, so it never returns while the child lives.
int ChildProcess::Wait(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    while (m_status < 0) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = status;
            break;
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joining the readers here means Out and Err hold the complete output once Wait returns.
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
    if (killed) return -1;
    // A child ended by SIGTERM (15) gives 128 + 15 = 143, and one that called exit(3) gives 3.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
}

// create_directories also succeeds when the folder already exists.
ServerProcess::ServerProcess(const fs::path& folder, std::uint16_t port) : m_folder(folder), m_port(port)
{
    fs::create_directories(folder);
    Launch();
}

void ServerProcess::Launch()
{
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{ServerBinary(), "--listen", "127.0.0.1:" + std::to_string(m_port), "--db",
                                 (m_folder / "server.db").string()},
        std::map<std::string, std::optional<std::string>>{});
    // Rechecks the whole error text every 10 ms for up to 20 seconds, since the line may arrive in
    // pieces.
    const std::regex pattern("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        const std::string err = m_process->Err();
        if (std::regex_search(err, m, pattern)) {
            m_port = std::uint16_t(std::stoi(m[1]));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the server did not start: " + m_process->Err());
}

// Returns -1 when there is no process. Otherwise it returns Wait's code: 0 or another exit code if
// the server exits on SIGTERM, 143 if the signal ends it, or -1 if it had to be killed after 20
// seconds.
int ServerProcess::Stop()
{
    if (!m_process) return -1;
    m_process->Signal(SIGTERM);
    const int code = m_process->Wait(std::chrono::seconds(20));
    m_process.reset();
    return code;
}

// Stop's code is ignored, and Launch reuses the port learned at the first start.
void ServerProcess::Restart()
{
    Stop();
    Launch();
}

CliRun RunCliProcess(const std::vector<std::string>& args, const fs::path& home, const std::string& server,
                     const std::string& input, std::chrono::milliseconds limit)
{
    std::vector<std::string> argv{CliBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The two variables are set on top of this process's environment, and nothing else is removed.
    ChildProcess process(argv, {{"QUORVANE_HOME", home.string()}, {"QUORVANE_SERVER", server}}, input);
    CliRun run;
    // Out and Err are read only after Wait, whose joins make them complete. A run that hit the
    // limit has code -1.
    run.code = process.Wait(limit);
    run.out = process.Out();
    run.err = process.Err();
    return run;
}

// The same seed always gives the same bytes, and a shorter size gives a prefix of a longer one.
// The byte layout follows the host's byte order because whole words are written.
void WritePatternFile(const fs::path& path, std::uint64_t size, std::uint32_t seed)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // 16384 words make a 131072-byte block, filled afresh from the running state each round. For
    // size 200000 the file gets 131072 bytes, then the first 68928 bytes of the next block.
    std::vector<std::uint64_t> block(1 << 14);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    std::uint64_t left = size;
    while (left > 0) {
        for (std::uint64_t& word : block) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            word = state ^ (state >> 29);
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t)));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        left -= n;
    }
}

namespace {

// Compares in 1 MiB chunks. A missing or unopenable file counts as different. Files of different
// lengths differ at the first read that returns fewer bytes from one of them.
bool SameContent(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    if (!x || !y) return false;
    std::vector<char> bx(1 << 20), by(1 << 20);
    for (;;) {
        x.read(bx.data(), std::streamsize(bx.size()));
        y.read(by.data(), std::streamsize(by.size()));
        if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
        // Both reads returned nothing after equal chunks, so the files match.
        if (x.gcount() == 0) return true;
    }
}

}  // namespace

// The first walk checks that each folder and file under expected exists in actual with the same
// kind and bytes. The second walk reports any entry of actual with no counterpart, using
// symlink_status so that a dangling link in expected still counts as present.
std::string CompareTrees(const fs::path& expected, const fs::path& actual)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(expected, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), expected);
        const fs::path other = actual / relative;
        if (it->is_directory()) {
            if (!fs::is_directory(other)) return "missing folder " + relative.string();
            continue;
        }
        if (!fs::is_regular_file(other)) return "missing file " + relative.string();
        if (!SameContent(it->path(), other)) return "different content in " + relative.string();
    }
    for (auto it = fs::recursive_directory_iterator(actual, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), actual);
        if (!fs::exists(fs::symlink_status(expected / relative))) return "unexpected " + relative.string();
    }
    return ec ? "cannot walk: " + ec.message() : "";
}

// A missing path, a folder or any other error gives 0, so 0 does not tell an empty file apart from
// these cases.
std::uint64_t FileSizeOrZero(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace qrv::test
