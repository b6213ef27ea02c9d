#pragma once
// Helpers of the end-to-end transfer tests: clients with their own data
// folders against the in-process server, shares formed from real folders,
// downloads started and awaited, trees compared byte for byte.

#include "app/client.h"
#include "downloads/download_manager.h"
#include "server/server_harness.h"
#include "session/session_connect.h"
#include "shares/share_list_builder.h"
#include "shares/share_manager.h"
#include "support/temp_dir.h"
#include "transfer/transfer_connect.h"
#include "transfer/transfer_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qrv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Loopback only, a port the system chooses, short scan and time limits.
inline ClientSettings TransferClientSettings(const fs::path& data, std::uint16_t serverPort,
                                             std::optional<std::vector<std::string>> advertised =
                                                 std::vector<std::string>{"127.0.0.1"})
{
    ClientSettings settings{data, ServerAddress{"127.0.0.1", serverPort}};
    settings.transferScanInterval = 200ms;
    settings.transferStallTimeout = 3s;
    settings.transferHandshakeDeadline = 3s;
    settings.transferListenAddress = "127.0.0.1";
    settings.transferFirstPort = 0;
    settings.advertisedAddresses = std::move(advertised);
    return settings;
}

// A client with an identity and its four services running.
inline std::unique_ptr<Client> StartClient(const ClientSettings& settings)
{
    fs::create_directories(settings.dataFolder);
    auto client = std::make_unique<Client>(settings);
    EXPECT_TRUE(client->ObtainIdentity());
    client->StartServices();
    return client;
}

// Registers a new share with the server and fills it with the given paths
// (files, or folders with everything inside them). The client then stays
// connected so that the server can reach it.
inline ShareId RegisterShare(Client& client, const std::vector<fs::path>& paths)
{
    auto session = client.GetSessionConnect();
    auto shares = client.GetShareManager();
    ScopedWindow window([](const WindowMessage&) {});
    session->RegisterShare(window.Handle());
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!session->TakeRegisteredShareId(text)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no share identifier";
            return {};
        }
        std::this_thread::sleep_for(5ms);
    }
    ShareId id;
    EXPECT_TRUE(ParseShareId(text, id));
    EXPECT_TRUE(shares->AddShare(id));
    ShareListBuilder builder;
    for (const fs::path& path : paths)
        builder.AddPath(path.string());
    for (const auto& [number, entry] : builder.Entries())
        EXPECT_TRUE(shares->AddItem(id, entry.target, entry.local_path));
    EXPECT_TRUE(shares->Save());
    client.ConnectSessionIfSharing();
    return id;
}

inline void StartDownload(Client& client, const ShareId& id, const fs::path& target)
{
    fs::create_directories(target);
    ASSERT_TRUE(client.GetDownloadManager()->Create(id, target.string()));
    client.GetTransferConnect()->StartLoadNow(id);
}

inline bool IsComplete(Client& client, const ShareId& id)
{
    bool hasloaded = false, paused = false, problem = false;
    auto downloads = client.GetDownloadManager();
    return downloads && downloads->GetState(id, hasloaded, paused, problem) && hasloaded;
}

inline bool WaitComplete(Client& client, const ShareId& id, std::chrono::milliseconds limit = 60s)
{
    return WaitFor([&] { return IsComplete(client, id); }, limit);
}

// Bytes written so far for the download (0 while the list is unknown).
inline std::int64_t LoadedBytes(Client& client, const ShareId& id)
{
    std::int64_t loaded = 0, fullsize = 0;
    bool faulted = false;
    auto downloads = client.GetDownloadManager();
    if (!downloads || !downloads->GetTotals(id, loaded, fullsize, faulted))
        return 0;
    return loaded;
}

// A file of `size` pseudo-random bytes (seeded, so every run is the same).
inline void WriteRandomFile(const fs::path& path, std::uint64_t size, std::uint32_t seed = 1)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 16);
    while (size > 0) {
        for (auto& word : block)
            word = random();
        const std::uint64_t n = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        size -= n;
    }
}

inline bool SameFile(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y)
        return false;
    std::vector<char> bx(1 << 20), by(1 << 20);
    for (;;) {
        x.read(bx.data(), std::streamsize(bx.size()));
        y.read(by.data(), std::streamsize(by.size()));
        if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
        if (x.gcount() == 0)
            return true;
    }
}

// Every file and folder below `source` exists below `copy` with the same
// bytes, and `copy` holds nothing else.
inline ::testing::AssertionResult SameTree(const fs::path& source, const fs::path& copy)
{
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const fs::path other = copy / fs::relative(entry.path(), source);
        ++count;
        if (entry.is_directory()) {
            if (!fs::is_directory(other))
                return ::testing::AssertionFailure() << other << " is not a folder";
        } else if (!fs::is_regular_file(other) || !SameFile(entry.path(), other)) {
            return ::testing::AssertionFailure() << other << " differs from " << entry.path();
        }
    }
    std::size_t copies = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(copy))
        ++copies;
    if (copies != count)
        return ::testing::AssertionFailure() << copy << " holds " << copies << " entries, not " << count;
    return ::testing::AssertionSuccess();
}

}  // namespace qrv::test
