// The downloading command-line client killed with SIGKILL at random moments
// of one large download (during start-up, the handshake, block writes and
// store writes) and started again each time. After every kill its store
// must load and count no byte that is not on disk with the right content;
// in the end the files are byte-identical to the shared ones.

#include <cstdio>
#include <random>

#include "process_support.h"

namespace qrv {
namespace {

using namespace test;

TEST(CliKillRestart, DownloadKilledTwentyTimesAtRandomMomentsEndsByteIdentical)
{
    const fs::path cli = CliProgram();
    if (cli.empty()) GTEST_SKIP() << "quorvane-cli is not built";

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
    // Small steps: a fast transfer overshoots each threshold before the kill lands.
    std::uniform_int_distribution<std::uint64_t> step(0, kLarge / 64);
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
