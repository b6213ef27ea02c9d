// The other ends of a download killed with SIGKILL while it runs: the
// sharing client (`quorvane-cli serve`) at random moments, and the server,
// on a direct and on a relayed transfer, each started again at once (the
// server on its port and with its database). The downloading `get` is never
// touched: it carries on by its own retries and ends byte-identical.

#include <cstdio>
#include <random>

#include "process_support.h"

namespace qrv {
namespace {

using namespace test;

// A sharing client and a download of its share, all real processes.
class PeerKillTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kLarge = 64ull << 20;

    void SetUp() override
    {
        if (CliProgram().empty() || ServerProgram().empty())
            GTEST_SKIP() << "quorvane-cli or quorvane-server is not built";
        m_server = std::make_unique<ServerProcess>(m_dir / "server");
        ASSERT_TRUE(m_server->Start()) << ReadFileText(m_server->Log());
        WriteRandomFile(m_source / "large.bin", kLarge, 11);
        for (std::uint32_t i = 0; i < 8; ++i)
            WriteRandomFile(m_source / "small" / ("part-" + std::to_string(i)), 3000 + i * 4099, 200 + i);
    }

    // Registers the share and starts serving it; `advertise` as QRV_TEST_ADVERTISE of both clients.
    void StartSharing(const std::string& advertise)
    {
        m_advertise = advertise;
        fs::create_directories(m_dir / "sharer");
        fs::create_directories(m_dir / "getter");
        const auto id = CliShare(SharerEnv(), {m_source}, ServeLog());
        ASSERT_TRUE(id.has_value());
        m_id = *id;
        m_serve = StartServe(SharerEnv(), ServeLog());
    }

    std::unique_ptr<ChildProcess> StartGet()
    {
        return std::make_unique<ChildProcess>(
            CliProgram(), std::vector<std::string>{"get", FormatShareId(m_id), Target().string()},
            CliEnvironment(m_dir / "getter", m_server->Port(), m_advertise), GetLog());
    }

    std::vector<std::string> SharerEnv() const
    {
        return CliEnvironment(m_dir / "sharer", m_server->Port(), m_advertise);
    }
    fs::path Target() const { return m_dir / "target"; }
    fs::path ServeLog() const { return m_dir / "serve.log"; }
    fs::path GetLog() const { return m_dir / "get.log"; }

    // Waits for the download's end: exit 0, the files byte-identical, the store in step with them.
    void ExpectCompletes(ChildProcess& get, std::chrono::seconds limit)
    {
        const auto code = get.Wait(limit);
        ASSERT_TRUE(code.has_value()) << "get did not end\n" << ReadFileText(GetLog()) << ReadFileText(ServeLog());
        EXPECT_EQ(*code, 0) << ReadFileText(GetLog());
        EXPECT_TRUE(SameTree(m_source, Target() / "share"));
        EXPECT_TRUE(StoreMatchesDisk(m_dir / "getter" / "download", m_id, m_source, Target()));
    }

    TempDir m_dir;
    fs::path m_source = m_dir / "source" / "share";
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<ChildProcess> m_serve;
    std::string m_advertise;
    ShareId m_id;
};

TEST_F(PeerKillTest, SharingClientKilledAtRandomMomentsAndRestarted)
{
    StartSharing("127.0.0.1");
    ASSERT_FALSE(HasFailure());
    const auto started = std::chrono::steady_clock::now();
    auto get = StartGet();

    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kKills = 4;
    int kills = 0;
    for (; kills < kKills; ++kills) {
        // A random moment: after a random share of what is left, or a random
        // time after the restart (handshakes, relayed requests), whichever comes first.
        const std::uint64_t before = WrittenBelow(Target());
        const std::uint64_t threshold = before + std::uniform_int_distribution<std::uint64_t>(
                                                     1 << 20, (kLarge - before) / (kKills + 1 - kills))(random);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(std::uniform_int_distribution(300, 8000)(random));
        WaitFor([&] { return std::chrono::steady_clock::now() >= deadline || WrittenBelow(Target()) >= threshold; },
                std::chrono::seconds(30));
        if (get->Poll()) break;  // ended before this kill
        m_serve->Kill();
        ASSERT_TRUE(get->Running()) << "get ended when its peer was killed: " << ReadFileText(GetLog());
        m_serve = StartServe(SharerEnv(), ServeLog());
        ASSERT_FALSE(HasFailure());
    }
    RecordProperty("kills", kills);
    std::printf("sharing client killed %d times, %llu of %llu bytes written at the last kill\n", kills,
                static_cast<unsigned long long>(WrittenBelow(Target())), static_cast<unsigned long long>(kLarge));
    EXPECT_EQ(kills, kKills) << "the download ended before every kill";
    ExpectCompletes(*get, std::chrono::seconds(90));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("download_seconds", std::to_string(seconds));
    std::printf("download with %d kills of the sharing client took %.1f s\n", kills, seconds);
}

// The server killed while the download runs (the peers talk directly, or
// through the server only), and started again on its port with its database.
class ServerKillTest : public PeerKillTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerKillTest, ServerKilledDuringTheTransferAndRestarted)
{
    StartSharing(GetParam());
    ASSERT_FALSE(HasFailure());
    const auto started = std::chrono::steady_clock::now();
    auto get = StartGet();
    ASSERT_TRUE(WaitFor([&] { return WrittenBelow(Target()) >= kLarge / 8 || get->Poll(); }, std::chrono::seconds(60)))
        << ReadFileText(GetLog());
    ASSERT_FALSE(get->Poll()) << "the download ended before the kill: " << ReadFileText(GetLog());
    const std::uint64_t atKill = WrittenBelow(Target());
    m_server->Kill();
    ASSERT_TRUE(m_server->Start()) << ReadFileText(m_server->Log());
    ExpectCompletes(*get, std::chrono::seconds(150));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("download_seconds", std::to_string(seconds));
    std::printf("%s download, server killed at %llu of %llu bytes: %.1f s\n", *GetParam() ? "direct" : "relayed",
                static_cast<unsigned long long>(atKill), static_cast<unsigned long long>(kLarge), seconds);
    EXPECT_TRUE(m_serve->Running());
}

INSTANTIATE_TEST_SUITE_P(Paths, ServerKillTest, ::testing::Values("127.0.0.1", ""),
                         [](const auto& info) { return std::string(*info.param ? "Direct" : "Relayed"); });

}  // namespace
}  // namespace qrv
