// A download that runs out of room: the downloading `quorvane-cli get`
// writes into a full file system (a 4 MiB tmpfs that also holds its data
// folder and store) or under a file-size limit (RLIMIT_FSIZE with SIGXFSZ
// ignored, so that the write fails instead of ending the process). The file
// that does not fit faults, the store counts no byte that is not on disk and
// still loads, and get reports the failed file and exits by itself.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "process_support.h"

namespace qrv {
namespace {

using namespace test;

// Where get runs out of room, and whether its own store shares that room.
struct Room {
    const char* name;
    bool tmpfs;        // a 4 MiB tmpfs; otherwise a 4 MiB file-size limit
    bool storeInRoom;  // the data folder with the store on the tmpfs too
};

// The tmpfs, unmounted when the test ends (lazily, should a file still be open).
class TmpfsMount {
public:
    explicit TmpfsMount(const fs::path& folder) : m_folder(folder)
    {
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    ~TmpfsMount()
    {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

private:
    fs::path m_folder;
    bool m_mounted = false;
    std::string m_error;
};

class DiskFullTest : public ::testing::TestWithParam<Room> {};

constexpr Room kRooms[] = {
    {"SmallTmpfs", true, false},
    {"SmallTmpfsHoldingTheStore", true, true},
    {"FileSizeLimit", false, false},
};

TEST_P(DiskFullTest, FileFaultsStoreCountsOnlyWhatIsOnDiskAndGetEndsReportingIt)
{
    if (CliProgram().empty() || ServerProgram().empty()) GTEST_SKIP() << "quorvane-cli or quorvane-server is not built";
    TempDir dir;
    const Room& param = GetParam();
    const fs::path room = dir / "room";
    std::unique_ptr<TmpfsMount> mount;
    if (param.tmpfs) {
        mount = std::make_unique<TmpfsMount>(room);
        if (!mount->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root or CAP_SYS_ADMIN): " << mount->Error();
    }
    // A few small files that fit, and one that cannot: 4 MiB of room (or a
    // 4 MiB file-size limit) for 16 MiB.
    const fs::path source = dir / "source" / "share";
    constexpr std::uint64_t kLarge = 16ull << 20;
    WriteRandomFile(source / "big.bin", kLarge, 21);
    for (std::uint32_t i = 0; i < 6; ++i)
        WriteRandomFile(source / ("small-" + std::to_string(i)), 20000 + i * 3001, 300 + i);

    ServerProcess server(dir / "server");
    ASSERT_TRUE(server.Start()) << ReadFileText(server.Log());
    fs::create_directories(dir / "sharer");
    const auto sharerEnv = CliEnvironment(dir / "sharer", server.Port());
    const auto id = CliShare(sharerEnv, {source}, dir / "serve.log");
    ASSERT_TRUE(id.has_value());
    auto serve = StartServe(sharerEnv, dir / "serve.log");
    ASSERT_FALSE(HasFailure());

    const fs::path home = (param.storeInRoom ? room : dir / "home") / "getter";
    const fs::path target = room / "target";
    fs::create_directories(home);
    const fs::path log = dir / "get.log";
    const std::vector<std::string> getArgs{"get", FormatShareId(*id), target.string()};
    std::unique_ptr<ChildProcess> get;
    if (param.tmpfs) {
        get = std::make_unique<ChildProcess>(CliProgram(), getArgs, CliEnvironment(home, server.Port()), log);
    } else {
        // dash's ulimit -f counts 512-byte blocks; an ignored signal stays
        // ignored across exec, so the write fails with EFBIG instead.
        std::vector<std::string> args{"-c", "trap '' XFSZ; ulimit -f 8192; exec \"$0\" \"$@\"", CliProgram().string()};
        args.insert(args.end(), getArgs.begin(), getArgs.end());
        get = std::make_unique<ChildProcess>("/bin/sh", args, CliEnvironment(home, server.Port()), log);
    }
    const auto code = get->Wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "get did not end: " << ReadFileText(log);
    EXPECT_EQ(get->TermSignal(), 0) << "get was ended by a signal";
    EXPECT_EQ(*code, 1) << "get should end as complete with a failed file: " << ReadFileText(log);
    const std::string output = ReadFileText(log);
    EXPECT_NE(output.find("Failed (1):"), std::string::npos) << output;
    EXPECT_NE(output.find("big.bin"), std::string::npos) << output;

    std::vector<StoredItem> items;
    EXPECT_TRUE(StoreMatchesDisk(home / "download", *id, source, target, &items));
    // A store on the full tmpfs may be older than the last blocks (it could
    // not be written itself); it names every file once the list is known.
    ASSERT_EQ(items.size(), 7u);
    for (const StoredItem& item : items) {
        std::error_code ec;
        const auto onDisk = fs::file_size(target / item.name, ec);
        if (item.name.ends_with("big.bin")) {
            EXPECT_LT(item.loaded, item.fullsize);
            // Sized in full at once on a tmpfs: its blocks fill the room until a write fails.
            if (param.tmpfs && !param.storeInRoom) EXPECT_GT(item.loaded, 0);
            EXPECT_LE(std::uint64_t(item.loaded), ec ? 0 : onDisk);
            RecordProperty("big_loaded", std::to_string(item.loaded));
            std::printf("%s: the large file faulted at %lld of %lld bytes\n", param.name,
                        static_cast<long long>(item.loaded), static_cast<long long>(item.fullsize));
        } else if (!param.tmpfs) {
            // Only the large file is over the limit: the others arrive whole.
            EXPECT_TRUE(SameFile(source.parent_path() / item.name, target / item.name)) << item.name;
        }
    }
    EXPECT_TRUE(serve->Running()) << "the sharing client ended";
}

INSTANTIATE_TEST_SUITE_P(Rooms, DiskFullTest, ::testing::ValuesIn(kRooms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qrv
