// The real quorvane-server program: command line, signals, log, and a
// restart on the same database.

#include "frame_client.h"
#include "server/message_types.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

// Declared here so posix_spawn can pass the test's own environment on to the server unchanged.
extern char** environ;

namespace qrv::test {
namespace {

namespace Msg = ServerMessage;

// Builds the path from QRV_BIN_DIR, or from the current directory when that variable is unset, so
// without it the test only finds the binary when run from the build root.
std::string ServerBinary()
{
    const char* dir = std::getenv("QRV_BIN_DIR");
    return std::string(dir ? dir : ".") + "/src/server/quorvane-server";
}

// One run of the program with its standard error collected.
class ServerProcess {
public:
    // Stdout and stderr of the child both go into one pipe, and a reader thread drains that pipe
    // into m_output until end of file, so Output always holds both streams interleaved as written.
    explicit ServerProcess(std::vector<std::string> args)
    {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of any other child; dup2 onto descriptors 1 and 2
        // gives the server copies without that flag, so only its standard streams stay attached.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // argv[0] is the binary path itself, and argv holds pointers into the strings of args, so
        // args must stay unchanged until posix_spawn has returned.
        args.insert(args.begin(), ServerBinary());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is already closed, so the reader gets end of file once the
        // server's streams close; on a failed start no thread will own the read end, so it is
        // closed here.
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        // The thread owns the read end and closes it after end of file or a read error.
        m_reader = std::thread([this, fd = fds[0]] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                // Shares m_lock with Output, so a caller always sees whole chunks, never a
                // half-done append.
                std::lock_guard guard(m_lock);
                m_output.append(buf, std::size_t(n));
            }
            ::close(fd);
        });
    }
    // A positive m_pid means no Wait has reaped the child yet, so it is killed and reaped before
    // the reader is joined; otherwise the join alone finishes the cleanup.
    ~ServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_reader.joinable())
            m_reader.join();
    }

    std::string Output()
    {
        std::lock_guard guard(m_lock);
        return m_output;
    }

    // The port from "listening on 127.0.0.1:PORT", 0 when none came.
    std::uint16_t WaitForPort()
    {
        // Takes the first match only and polls every 10 ms for up to 20 s, so a server that dies
        // early still costs the full wait before 0 comes back.
        const std::regex pattern("listening on 127\\.0\\.0\\.1:([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch m;
            const std::string out = Output();
            if (std::regex_search(out, m, pattern))
                return std::uint16_t(std::stoi(m[1]));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // Only meaningful while m_pid names an unreaped child; after Wait it is -1.
    void Signal(int signal) { ::kill(m_pid, signal); }

    // Exit code, or -1 when it did not exit by itself within the time limit.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        // Polls with WNOHANG every 10 ms; past the limit the server is killed and reaped, and
        // m_pid becomes -1 so the destructor does not kill it again, while the reader is left for
        // the destructor to join.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        // Joining after a normal exit means Output from here on holds everything the server wrote.
        if (m_reader.joinable())
            m_reader.join();
        // A death by signal maps to 128 plus its number, so SIGKILL (9) gives 137 and cannot be
        // mistaken for the 0 of a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // -1 whenever there is no child left to reap.
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_output;
};

// Formats the two's-complement bits in lower-case hex without a prefix, so -1 gives sixteen 'f'
// characters and 0x1A2B gives "1a2b".
std::string Hex(std::int64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

TEST(ServerProcessTest, StopsCleanlyOnSignalsAndKeepsIdentitiesAcrossARestart)
{
    TempDir dir;
    // The test never creates the "state" folder, so the first run has to.
    const std::string db = (dir / "state" / "server.db").string();
    std::int64_t ownerId = 0;
    ShareId share;
    std::string log;
    {
        // Port 0 lets the system pick a free port, which WaitForPort then reads back from the log.
        ServerProcess server({"--listen", "127.0.0.1:0", "--db", db});
        const std::uint16_t port = server.WaitForPort();
        ASSERT_NE(port, 0) << server.Output();
        FrameClient owner(port);
        ownerId = owner.RequestClientId();
        share = owner.RegisterShare();
        // SIGTERM arrives while the owner is still connected, so the test also checks that the
        // server closes that connection before exiting with 0.
        server.Signal(SIGTERM);
        EXPECT_TRUE(owner.WaitClosed());
        EXPECT_EQ(server.Wait(), 0) << server.Output();
        // Taken after Wait joined the reader, so this is the whole log of the first run.
        log = server.Output();
    }
    EXPECT_NE(log.find("received SIGTERM"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;

    // Second run on the same database: the greeting with the old identifier and the request for
    // the old share reach the owner only if both survived the restart.
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--max-connections", "100"});
    const std::uint16_t port = server.WaitForPort();
    ASSERT_NE(port, 0) << server.Output();
    FrameClient owner(port);
    owner.Send(Msg::Greeting, Int64Bytes(ownerId));
    FrameClient asker(port);
    // Syncing the owner first makes the greeting handled before the asker's request arrives.
    owner.Sync();
    asker.Send(Msg::ShareRequest, Cat({IdBytes(share), Text("1 10.0.0.9")}));
    owner.Expect(Msg::PeerWanted);
    asker.Close();
    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    log += server.Output();
    EXPECT_NE(log.find("received SIGINT"), std::string::npos) << log;

    // The log tells about the client without giving its identifier away.
    EXPECT_NE(log.find(Hex(ownerId & 0xFFFF)), std::string::npos) << log;
    // Only the low 16 bits may appear, in hex: for an identifier 0x12345 that is "2345"; the full
    // identifier in decimal or hex, and the share's text form, must be absent.
    EXPECT_EQ(log.find(std::to_string(ownerId)), std::string::npos) << log;
    EXPECT_EQ(log.find(Hex(ownerId)), std::string::npos) << log;
    EXPECT_EQ(log.find(FormatShareId(share)), std::string::npos) << log;
}

TEST(ServerProcessTest, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    };
    TempDir dir;
    // Pins the exit codes: 0 for help, 2 for a listen value that is not a usable ADDR:PORT, 105
    // for zero connections and 1 when the database cannot be opened; each case also names a word
    // its output must contain.
    const std::vector<Case> cases{
        {{"--help"}, 0, "--max-connections"},
        {{"--listen", "127.0.0.1"}, 2, "ADDR:PORT"},
        {{"--listen", "::1:80"}, 2, "ADDR:PORT"},
        {{"--max-connections", "0"}, 105, "max-connections"},
        {{"--listen", "127.0.0.1:0", "--db", (dir / "file").string() + "/sub/server.db"}, 1, "database"},
    };
    // The file is written after the cases are built but before the loop, so the last case's
    // database path runs through a regular file and cannot be created.
    WriteFileText(dir / "file", "a file where a folder is expected");
    for (const auto& c : cases) {
        ServerProcess server(c.args);
        const int code = server.Wait();
        // args.back() in the message tells which case failed; a case that hangs shows as -1 after
        // 20 s.
        EXPECT_EQ(code, c.exitCode) << c.args.back() << "\n" << server.Output();
        EXPECT_NE(server.Output().find(c.output), std::string::npos) << server.Output();
    }
}

}  // namespace
}  // namespace qrv::test
