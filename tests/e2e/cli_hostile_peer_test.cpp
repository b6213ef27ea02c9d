// Hostile peers against the real programs: connections that dribble one
// byte at a time into the sharing client's peer port and into the server,
// and connections that pipeline valid requests (data requests after a proper
// share selection; share look-ups and relayed data requests to the server)
// and never read. The resident memory of `quorvane-cli serve` and of
// `quorvane-server` stays bounded, and a normal `get` completes meanwhile.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "process_support.h"
#include "server/message_types.h"
#include "transfer/peer_messages.h"

namespace qrv {
namespace {

using namespace test;

constexpr std::uint64_t kMiB = 1 << 20;
// Generous: a queue bound that did not hold would grow by hundreds of MiB here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own bookkeeping (ASan keeps freed blocks in a quarantine of
// up to 256 MB) swamps the figure; the bound shows a leak only in a plain build.
constexpr std::uint64_t kGrowthLimitKiB = 1024 * 1024;
#else
constexpr std::uint64_t kGrowthLimitKiB = 64 * 1024;
#endif

std::vector<std::uint8_t> Frame(std::uint8_t type, const std::vector<std::uint8_t>& body)
{
    const auto length = std::uint16_t(ConnectSettings::MessageHeader::kSize + body.size());
    std::vector<std::uint8_t> bytes{1, 0, std::uint8_t(length), std::uint8_t(length >> 8), type};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<std::uint8_t> Bytes(const ShareId& id)
{
    return {id.bytes.begin(), id.bytes.end()};
}

void Append(std::vector<std::uint8_t>& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A test's raw end of one loopback connection, with a small receive buffer
// so that the kernel takes little for it while it does not read.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { ::close(m_fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return m_connected; }

    // Sends all of `bytes` unless the peer stops taking them for `limit`; false then.
    bool Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit = std::chrono::seconds(2))
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, int(limit.count())) <= 0) return false;
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            sent += std::size_t(n);
        }
        return true;
    }

    // Reads one whole frame (type and body), nothing on timeout or close.
    std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Receive(
        std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::vector<std::uint8_t> header(5);
        if (!Read(header, limit)) return std::nullopt;
        std::vector<std::uint8_t> body(std::size_t(header[2] | header[3] << 8) - 5);
        if (!Read(body, limit)) return std::nullopt;
        return std::make_pair(header[4], std::move(body));
    }

private:
    bool Read(std::vector<std::uint8_t>& out, std::chrono::milliseconds limit)
    {
        std::size_t got = 0;
        while (got < out.size()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(limit.count())) <= 0) return false;
            const ssize_t n = ::recv(m_fd, out.data() + got, out.size() - got, 0);
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};

// Peak resident memory of one process, sampled while a test runs.
struct MemoryWatch {
    pid_t pid = -1;
    std::uint64_t startKiB = 0;
    std::uint64_t peakKiB = 0;

    void Start(pid_t process)
    {
        pid = process;
        startKiB = peakKiB = ResidentKiB(pid);
    }
    void Sample() { peakKiB = std::max(peakKiB, ResidentKiB(pid)); }
    std::uint64_t GrowthKiB() const { return peakKiB > startKiB ? peakKiB - startKiB : 0; }
};

// A server, a sharing client with two shares (one attacked, one downloaded
// normally meanwhile) and the figures of both processes.
class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (CliProgram().empty() || ServerProgram().empty())
            GTEST_SKIP() << "quorvane-cli or quorvane-server is not built";
        m_server = std::make_unique<ServerProcess>(m_dir / "server");
        ASSERT_TRUE(m_server->Start()) << ReadFileText(m_server->Log());
        // The attacked share is one file, so that its index is 0.
        WriteRandomFile(m_dir / "attacked" / "attacked.bin", 32 * kMiB, 31);
        WriteRandomFile(m_source / "large.bin", 48 * kMiB, 32);
        for (std::uint32_t i = 0; i < 4; ++i)
            WriteRandomFile(m_source / ("small-" + std::to_string(i)), 5000 + i * 7001, 400 + i);
        fs::create_directories(m_dir / "sharer");
        fs::create_directories(m_dir / "getter");
        const auto env = CliEnvironment(m_dir / "sharer", m_server->Port());
        const auto attacked = CliShare(env, {m_dir / "attacked" / "attacked.bin"}, ServeLog());
        const auto normal = CliShare(env, {m_source}, ServeLog());
        ASSERT_TRUE(attacked && normal);
        m_attacked = *attacked;
        m_normal = *normal;
        m_serve = StartServe(env, ServeLog(), &m_servePort);
        ASSERT_FALSE(HasFailure());
        ASSERT_NE(m_servePort, 0);
        m_serveMemory.Start(m_serve->Pid());
        m_serverMemory.Start(m_server->Pid());
    }

    std::unique_ptr<ChildProcess> StartGet()
    {
        return std::make_unique<ChildProcess>(
            CliProgram(), std::vector<std::string>{"get", FormatShareId(m_normal), Target().string()},
            CliEnvironment(m_dir / "getter", m_server->Port()), m_dir / "get.log");
    }

    // Samples both processes' memory while `step` runs, until `done` holds or the limit passes.
    template <typename Step, typename Done>
    void Watch(Step step, Done done, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            step();
            m_serveMemory.Sample();
            m_serverMemory.Sample();
        }
    }

    void ExpectBoundedAndReport(const char* what)
    {
        m_serveMemory.Sample();
        m_serverMemory.Sample();
        for (const auto& [name, watch] : {std::pair{"serve", &m_serveMemory}, std::pair{"server", &m_serverMemory}}) {
            RecordProperty(std::string(name) + "_start_kib", std::to_string(watch->startKiB));
            RecordProperty(std::string(name) + "_peak_kib", std::to_string(watch->peakKiB));
            std::printf("%s: %s resident memory %llu KiB at the start, %llu KiB at the peak\n", what, name,
                        static_cast<unsigned long long>(watch->startKiB),
                        static_cast<unsigned long long>(watch->peakKiB));
            EXPECT_LT(watch->GrowthKiB(), kGrowthLimitKiB) << name;
        }
        EXPECT_TRUE(m_serve->Running()) << "serve ended: " << ReadFileText(ServeLog());
        EXPECT_TRUE(m_server->Running()) << "the server ended: " << ReadFileText(m_server->Log());
    }

    void ExpectGetCompleted(ChildProcess& get)
    {
        const auto code = get.Wait(std::chrono::seconds(60));
        ASSERT_TRUE(code.has_value()) << "get did not end: " << ReadFileText(m_dir / "get.log");
        EXPECT_EQ(*code, 0) << ReadFileText(m_dir / "get.log");
        EXPECT_TRUE(SameTree(m_source, Target() / "share"));
    }

    fs::path Target() const { return m_dir / "target"; }
    fs::path ServeLog() const { return m_dir / "serve.log"; }

    TempDir m_dir;
    fs::path m_source = m_dir / "source" / "share";
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<ChildProcess> m_serve;
    std::uint16_t m_servePort = 0;
    ShareId m_attacked;
    ShareId m_normal;
    MemoryWatch m_serveMemory;
    MemoryWatch m_serverMemory;
};

TEST_F(HostilePeerTest, PeersSendingOneByteAtATimeNeitherGrowMemoryNorHoldUpADownload)
{
    // Each sends a valid frame byte by byte: a share selection to the
    // client, a share look-up to the server.
    constexpr int kEach = 50;
    const auto toClient = Frame(PeerMessages::SelectShare, Bytes(m_attacked));
    std::vector<std::uint8_t> lookup = Bytes(m_attacked);
    const std::string list = "1";
    lookup.insert(lookup.end(), list.begin(), list.end());
    const auto toServer = Frame(ServerMessage::ShareRequest, lookup);
    std::vector<std::unique_ptr<RawPeer>> slow;
    for (int i = 0; i < kEach; ++i) {
        slow.push_back(std::make_unique<RawPeer>(m_servePort));
        slow.push_back(std::make_unique<RawPeer>(m_server->Port()));
    }
    for (const auto& peer : slow) ASSERT_TRUE(peer->Connected());

    auto get = StartGet();
    std::size_t at = 0;
    int dribbles = 0;
    const auto started = std::chrono::steady_clock::now();
    // One byte per connection every 250 ms for 8 s, and the get meanwhile.
    Watch(
        [&] {
            for (std::size_t i = 0; i < slow.size(); ++i) {
                const auto& frame = i % 2 == 0 ? toClient : toServer;
                slow[i]->Send({frame[at % frame.size()]}, std::chrono::milliseconds(10));
            }
            ++at;
            ++dribbles;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        },
        [&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(8); }, std::chrono::seconds(40));
    ExpectGetCompleted(*get);
    ExpectBoundedAndReport("one byte every 250 ms");
    std::printf("%zu slow connections, %d bytes each\n", slow.size(), dribbles);
}

TEST_F(HostilePeerTest, PeersPipeliningRequestsWithoutReadingNeitherGrowMemoryNorHoldUpADownload)
{
    // To the sharing client: a proper handshake, then data requests for
    // 64000 bytes each, far more than the answers that fit any buffer.
    RawPeer direct(m_servePort);
    ASSERT_TRUE(direct.Connected());
    ASSERT_TRUE(direct.Send(Frame(PeerMessages::WantedShares, Bytes(m_attacked))));
    const auto offer = direct.Receive();
    ASSERT_TRUE(offer.has_value());
    ASSERT_EQ(offer->first, PeerMessages::OfferedShares);
    ASSERT_TRUE(direct.Send(Frame(PeerMessages::SelectShare, Bytes(m_attacked))));

    // To the server: share look-ups for the attacked share (each answered
    // with the owner's addresses) and relayed data requests.
    RawPeer relayed(m_server->Port());
    ASSERT_TRUE(relayed.Connected());

    constexpr int kBatch = 64;
    std::uint64_t directRequests = 0, relayedRequests = 0;
    std::uint64_t offset = 0;
    auto get = StartGet();
    Watch(
        [&] {
            std::vector<std::uint8_t> directBatch, relayedBatch;
            for (int i = 0; i < kBatch; ++i) {
                std::vector<std::uint8_t> request;
                Append(request, 0, 4);
                Append(request, offset, 8);
                Append(request, PeerMessages::kMaxDataCount, 2);
                offset = (offset + PeerMessages::kMaxDataCount) % (32 * kMiB - PeerMessages::kMaxDataCount);
                const auto frame = Frame(PeerMessages::DataRequest, request);
                directBatch.insert(directBatch.end(), frame.begin(), frame.end());
                std::vector<std::uint8_t> body = Bytes(m_attacked);
                body.insert(body.end(), request.begin(), request.end());
                const auto data = Frame(ServerMessage::DataRequest, body);
                relayedBatch.insert(relayedBatch.end(), data.begin(), data.end());
                std::vector<std::uint8_t> lookup = Bytes(m_attacked);
                lookup.push_back('1');
                const auto ask = Frame(ServerMessage::ShareRequest, lookup);
                relayedBatch.insert(relayedBatch.end(), ask.begin(), ask.end());
            }
            // Each side stops taking requests once its answers are not read:
            // then the sends fail after their short wait, and the loop goes on.
            if (direct.Send(directBatch, std::chrono::milliseconds(50))) directRequests += kBatch;
            if (relayed.Send(relayedBatch, std::chrono::milliseconds(50))) relayedRequests += kBatch;
        },
        [&] { return get->Poll().has_value(); }, std::chrono::seconds(40));
    ExpectGetCompleted(*get);
    ExpectBoundedAndReport("requests pipelined and never read");
    std::printf("requests taken before the peers stopped reading: %llu direct, %llu relayed (with as many look-ups)\n",
                static_cast<unsigned long long>(directRequests), static_cast<unsigned long long>(relayedRequests));
    RecordProperty("direct_requests", std::to_string(directRequests));
    RecordProperty("relayed_requests", std::to_string(relayedRequests));
}

}  // namespace
}  // namespace qrv
