// Ten thousand idle connections held open on the real quorvane-server while
// a relayed download runs through it: the download ends byte-identical and
// the server closes none of the idle connections.

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "process_support.h"

namespace qrv {
namespace {

using namespace test;

// Sizes everything below: the test's own open-file limit gets 512 descriptors beyond it and the
// server's connection cap 100 beyond it, so the idle sockets alone never reach either bound.
constexpr std::size_t kIdle = 10000;

// The test process's own descriptors: the idle connections and some to spare.
bool RaiseFileLimit(rlim_t wanted, std::string& why)
{
    // Only the soft limit is raised when the hard one already allows `wanted`; with soft 1024,
    // hard 524288 and wanted 10512, just rlim_cur becomes 10512. Raising the hard limit needs
    // privilege, so setrlimit fails for an unprivileged run and the test is skipped with `why`.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = "getrlimit failed";
        return false;
    }
    if (limit.rlim_cur >= wanted) return true;
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (raised.rlim_max < wanted) raised.rlim_max = wanted;  // root may raise the hard limit too
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        why = "the open-file limit is " + std::to_string(limit.rlim_cur) + " (hard " + std::to_string(limit.rlim_max) +
              ") and cannot be raised to " + std::to_string(wanted);
        return false;
    }
    return true;
}

// Owns every descriptor it created, including one whose connect failed, since each is stored
// before connecting; all are closed when it goes out of scope.
class IdleSockets {
public:
    ~IdleSockets()
    {
        for (int fd : m_fds) ::close(fd);
    }
    // Stops at the first socket or connect failure; Count then reports how many descriptors were
    // created, the last of which may be unconnected.
    bool Open(std::uint16_t port, std::size_t count)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            m_fds.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        }
        return true;
    }
    // Connections the server has closed (readable with nothing to read, or failed).
    std::size_t Closed() const
    {
        std::vector<pollfd> polls;
        for (int fd : m_fds) polls.push_back({fd, POLLIN, 0});
        ::poll(polls.data(), polls.size(), 0);
        std::size_t closed = 0;
        for (const pollfd& p : polls) {
            if (p.revents & (POLLHUP | POLLERR))
                ++closed;
            else if (p.revents & POLLIN) {
                char byte;
                // MSG_PEEK leaves any byte unread so later checks see the same state; 0 means an
                // orderly close and a negative result an error, while a readable byte counts as
                // still open.
                if (::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++closed;
            }
        }
        return closed;
    }
    std::size_t Count() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

// Counts the entries under /proc/<pid>/fd; if the folder cannot be read it returns what was
// counted so far, 0 when it cannot be opened at all.
std::size_t OpenDescriptors(pid_t pid)
{
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

TEST(IdleConnectionsTest, TenThousandIdleConnectionsStayOpenWhileARelayedDownloadRuns)
{
    if (CliProgram().empty() || ServerProgram().empty()) GTEST_SKIP() << "quorvane-cli or quorvane-server is not built";
    std::string why;
    // Fewer descriptors than kIdle plus spare would make Open fail partway, so the test skips
    // rather than fails.
    if (!RaiseFileLimit(kIdle + 512, why)) GTEST_SKIP() << why;

    TempDir dir;
    // The server inherits the raised limit and raises its own to the hard one.
    ServerProcess server(dir / "server", {"--max-connections", std::to_string(kIdle + 100)});
    ASSERT_TRUE(server.Start()) << ReadFileText(server.Log());
    const std::uint64_t memoryBefore = ResidentKiB(server.Pid());

    const auto started = std::chrono::steady_clock::now();
    IdleSockets idle;
    ASSERT_TRUE(idle.Open(server.Port(), kIdle)) << "only " << idle.Count() << " connections: " << std::strerror(errno);
    // connect can complete in the kernel before the server accepts, so the test waits until the
    // server process itself holds at least kIdle descriptors.
    ASSERT_TRUE(WaitFor([&] { return OpenDescriptors(server.Pid()) >= kIdle; }, std::chrono::seconds(60)))
        << "the server holds " << OpenDescriptors(server.Pid()) << " descriptors";
    const auto opened = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Neither client offers an address: everything goes through the server.
    const fs::path source = dir / "source" / "share";
    WriteRandomFile(source / "large.bin", 24ull << 20, 41);
    for (std::uint32_t i = 0; i < 4; ++i)
        WriteRandomFile(source / ("small-" + std::to_string(i)), 9000 + i * 5003, 500 + i);
    fs::create_directories(dir / "sharer");
    fs::create_directories(dir / "getter");
    const auto sharerEnv = CliEnvironment(dir / "sharer", server.Port(), "");
    const auto id = CliShare(sharerEnv, {source}, dir / "serve.log");
    ASSERT_TRUE(id.has_value());
    auto serve = StartServe(sharerEnv, dir / "serve.log");
    ASSERT_FALSE(HasFailure());
    const auto transferStarted = std::chrono::steady_clock::now();
    ChildProcess get(CliProgram(), {"get", FormatShareId(*id), (dir / "target").string()},
                     CliEnvironment(dir / "getter", server.Port(), ""), dir / "get.log");
    std::uint64_t memoryPeak = 0;
    std::optional<int> code;
    // Each round samples the server's memory and polls get; if 90 s pass first, code stays empty
    // and the assertion below reports the log.
    WaitFor(
        [&] {
            memoryPeak = std::max(memoryPeak, ResidentKiB(server.Pid()));
            code = get.Poll();
            return code.has_value();
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(code.has_value()) << "get did not end: " << ReadFileText(dir / "get.log");
    EXPECT_EQ(*code, 0) << ReadFileText(dir / "get.log");
    EXPECT_TRUE(SameTree(source, dir / "target" / "share"));
    const auto transfer = std::chrono::duration<double>(std::chrono::steady_clock::now() - transferStarted).count();

    // Checked only after the download, so a connection closed at any point during the transfer is
    // counted.
    EXPECT_EQ(idle.Closed(), 0u) << "the server closed idle connections";
    EXPECT_TRUE(server.Running());
    EXPECT_GE(OpenDescriptors(server.Pid()), kIdle);
    RecordProperty("server_kib_before", std::to_string(memoryBefore));
    RecordProperty("server_kib_peak", std::to_string(memoryPeak));
    std::printf(
        "%zu idle connections opened in %.1f s; relayed download took %.1f s; server resident memory "
        "%llu KiB before, %llu KiB at the peak\n",
        idle.Count(), opened, transfer, static_cast<unsigned long long>(memoryBefore),
        static_cast<unsigned long long>(memoryPeak));
}

}  // namespace
}  // namespace qrv
