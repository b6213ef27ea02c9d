// The transfer socket's dispatch of peer messages, on a connection that is
// not connected, in four situations chosen by the input's first byte:
//   0  accepted, nothing selected yet (the peer runs the handshake);
//   1  serving, the share selected: requests are answered from real files;
//   2  downloading, wanted shares sent, waiting for the offer;
//   3  downloading, selected by the share's load: answers are written into
//      a real target folder through the real download manager.
// The real transfer thread, share manager and download manager run behind
// it. After every input nothing may exist outside the target folder but
// what was there before and the stores.
//
// Input: [situation 1][messages as in ForEachMessage].

#include "dispatch_access.h"
#include "downloads/download_manager.h"
#include "fuzz_support.h"
#include "net/message_socket.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "shares/share_manager.h"
#include "transfer/transfer_services.h"
#include "transfer/transfer_socket.h"
#include "transfer/transfer_thread.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

using namespace qrv;
namespace fs = std::filesystem;

const ShareId kServed{{1, 2, 3, 4, 5}};
const ShareId kWanted{{9, 8, 7, 6, 5}};

class Services : public TransferServices {
public:
    std::shared_ptr<SessionConnect> GetSessionConnect() const override { return session; }
    std::shared_ptr<ShareManager> GetShareManager() const override { return shares; }
    std::shared_ptr<DownloadManager> GetDownloadManager() const override { return downloads; }

    std::shared_ptr<SessionConnect> session;
    std::shared_ptr<ShareManager> shares;
    std::shared_ptr<DownloadManager> downloads;
};

std::set<fs::path> Listing(const fs::path& folder)
{
    std::set<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out.insert(entry.path());
    return out;
}

struct World {
    World()
    {
        fs::create_directories(shared / "dir");
        std::ofstream(shared / "a.txt") << "hello, peer";
        std::ofstream big(shared / "dir" / "big.bin", std::ios::binary);
        for (int i = 0; i < 70000; ++i)
            big.put(char(i * 7));
        big.close();
        sharedListing = Listing(shared);

        auto config = std::make_shared<SessionConfiguration>(root / "client");
        config->SetClientId(4242);
        // Nobody listens there: share requests of the load fail quietly.
        services.session = std::make_shared<SessionConnect>(config, ServerAddress{"127.0.0.1", 9});
        services.shares = std::make_shared<ShareManager>(root / "shares");
        services.shares->AddShare(kServed);
        services.shares->AddItem(kServed, "a.txt", (shared / "a.txt").string());
        services.shares->AddItem(kServed, "dir", (shared / "dir").string());
        services.shares->AddItem(kServed, "dir\\big.bin", (shared / "dir" / "big.bin").string());
        services.shares->AddItem(kServed, "gone", (shared / "gone").string());
        services.downloads = std::make_shared<DownloadManager>(root / "download");

        TransferSettings settings;
        settings.scanInterval = std::chrono::hours(1);  // loads are started here, not by the worker
        settings.handshakeDeadline = std::chrono::hours(1);
        settings.listenAddress = "127.0.0.1";
        settings.firstPort = 0;
        settings.advertisedAddresses = std::vector<std::string>{};
        thread = std::make_unique<TransferThread>(services, settings);
        QRV_FUZZ_CHECK(thread->Start());
        thread->ReadyEvent().Wait();
    }

    // Transfer thread: a fresh download of kWanted with its load.
    void RestartDownload()
    {
        thread->EndLoad(kWanted, DownloadManager::ReasonFailed);
        services.downloads->Remove(kWanted);
        fs::remove_all(target);
        fs::create_directory(target);
        QRV_FUZZ_CHECK(services.downloads->Create(kWanted, target.string()));
        thread->StartLoad(kWanted);
        QRV_FUZZ_CHECK(thread->HasLoad(kWanted));
    }

    // Nothing outside the target folder but the stores (and their temporary files).
    void CheckNothingOutsideTarget() const
    {
        static const std::set<std::string> known{"target", "shared", "client", "shares", "download"};
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            bool ok = known.count(name) != 0;
            for (const char* store : {"client.", "shares.", "download."})
                ok = ok || name.rfind(store, 0) == 0;
            if (!ok)
                std::fprintf(stderr, "unexpected entry %s\n", entry.path().c_str());
            QRV_FUZZ_CHECK(ok);
        }
        QRV_FUZZ_CHECK(Listing(shared) == sharedListing);
    }

    const fs::path root = fuzz::ScratchFolder() / "transfer";
    const fs::path shared = root / "shared";
    const fs::path target = root / "target";
    std::set<fs::path> sharedListing;
    Services services;
    std::unique_ptr<TransferThread> thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Lives for the whole run: its threads must not end at exit while the fuzzer still runs.
    static World* world = new World;
    const int situation = data[0] % 4;
    fuzz::RunOn(*world->thread, [&] {
        std::shared_ptr<TransferSocket> socket;
        switch (situation) {
        case 0:
            socket = std::make_shared<TransferSocket>(RoleUndecided, *world->thread);
            break;
        case 1:
            socket = std::make_shared<TransferSocket>(RoleServing, *world->thread);
            socket->Select(kServed);
            break;
        case 2:
            world->RestartDownload();
            socket = std::make_shared<TransferSocket>(RoleDownloading, *world->thread);
            socket->ChangeState(StateConnected);  // sends WantedShares, as a completed connect does
            break;
        default:
            world->RestartDownload();
            socket = std::make_shared<TransferSocket>(RoleDownloading, *world->thread);
            QRV_FUZZ_CHECK(world->thread->AttachSocket(kWanted, socket));
            break;
        }
        fuzz::ForEachMessage(data + 1, size - 1, [&](std::uint8_t type, const std::uint8_t* body, std::uint32_t length) {
            // A dropped connection reads nothing more; one whose answers
            // pile up is not read either (the socket holds receiving back).
            if (socket->GetState() == StateClosed)
                return;
            if (socket->SendQueueBytes() > MessageSocket::kSendQueueLimit)
                return;
            if (!fuzz::DispatchAccess<TransferSocket>::Deliver(*socket, type, body, length))
                socket->Drop();
        });
        socket->Close();
        world->CheckNothingOutsideTarget();
    });
    return 0;
}
