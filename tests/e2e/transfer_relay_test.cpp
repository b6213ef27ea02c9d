// Downloads through the server when no direct connection comes about, the
// way back to a direct connection, and lost session connections.

#include "session/session_socket.h"
#include "transfer_e2e_support.h"

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

const std::vector<std::string> kNobody{};  // advertise no address: nobody can connect directly

class RelayTransfer : public ::testing::Test {
protected:
    ServerHarness m_server;
    TempDir m_dir;
};

TEST_F(RelayTransfer, UnreachablePeersDownloadThroughTheServer)
{
    const fs::path source = m_dir / "source" / "share";
    fs::create_directories(source / "folder" / "empty");
    WriteFileText(source / "zero", "");
    WriteFileText(source / "folder" / "one", "1");
    WriteRandomFile(source / "folder" / "blocks", 3 * 64000 + 17, 5);

    auto sharer = StartClient(TransferClientSettings(m_dir / "sharer", m_server.Port(), kNobody));
    auto downloader = StartClient(TransferClientSettings(m_dir / "downloader", m_server.Port(), kNobody));
    const ShareId id = RegisterShare(*sharer, {source});
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitComplete(*downloader, id));
    EXPECT_TRUE(SameTree(source, m_dir / "target" / "share"));
    EXPECT_GT(m_server.Counters().relayedAnswers.load(), 0u);
}

TEST_F(RelayTransfer, DirectConnectionThatComesLaterTakesTheLoadBack)
{
    const fs::path source = m_dir / "source" / "big";
    WriteRandomFile(source, 128'000'000, 6);

    auto sharer = StartClient(TransferClientSettings(m_dir / "sharer", m_server.Port(), kNobody));
    auto downloader = StartClient(TransferClientSettings(m_dir / "downloader", m_server.Port(), kNobody));
    const ShareId id = RegisterShare(*sharer, {source});
    StartDownload(*downloader, id, m_dir / "target");
    // Relayed blocks arrive first.
    ASSERT_TRUE(WaitFor([&] { return m_server.Counters().relayedAnswers.load() > 20; }, 60s));
    // Paused, so that a fast relay cannot finish the file before the switch.
    downloader->GetTransferConnect()->PauseLoad(id);
    ASSERT_FALSE(IsComplete(*downloader, id));

    // Now the downloader can be reached: resuming brings the peers together.
    downloader->GetTransferConnect()->SetAdvertisedAddresses(std::vector<std::string>{"127.0.0.1"});
    downloader->GetTransferConnect()->ResumeLoad(id);
    auto& thread = downloader->GetTransferConnect()->Thread();
    ASSERT_TRUE(WaitFor([&] { return thread.HasLiveLoad(id); }, 60s));
    const auto relayedAtSwitch = m_server.Counters().relayedAnswers.load();
    EXPECT_FALSE(IsComplete(*downloader, id));
    ASSERT_TRUE(WaitComplete(*downloader, id, 120s));
    EXPECT_TRUE(SameFile(source, m_dir / "target" / "big"));
    // Once direct, the server carries at most the answers that were already on their way.
    EXPECT_LE(m_server.Counters().relayedAnswers.load(), relayedAtSwitch + 3);
}

TEST_F(RelayTransfer, LostSessionConnectionInTheMiddleStillCompletes)
{
    const fs::path source = m_dir / "source" / "big";
    WriteRandomFile(source, 16'000'000, 7);

    auto sharer = StartClient(TransferClientSettings(m_dir / "sharer", m_server.Port(), kNobody));
    auto downloader = StartClient(TransferClientSettings(m_dir / "downloader", m_server.Port(), kNobody));
    const ShareId id = RegisterShare(*sharer, {source});
    StartDownload(*downloader, id, m_dir / "target");
    ASSERT_TRUE(WaitFor([&] { return LoadedBytes(*downloader, id) > 1'000'000; }, 60s));
    ASSERT_FALSE(IsComplete(*downloader, id));
    // Requests and answers in flight are lost with the connection.
    auto socket = downloader->GetSessionConnect()->EnsureConnected(false);
    ASSERT_TRUE(socket);
    socket->PostClose();
    ASSERT_TRUE(WaitComplete(*downloader, id, 120s));
    EXPECT_TRUE(SameFile(source, m_dir / "target" / "big"));
}

}  // namespace
}  // namespace qrv
