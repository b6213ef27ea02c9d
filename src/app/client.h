#pragma once
// Client: one installation of Quorvane in one process. It reads the
// configuration, obtains a client identifier on first start, and owns the
// four long-lived services, created in this order and released in reverse:
// SessionConnect, ShareManager, TransferConnect, DownloadManager.
//
// Threads: construction, StartServices, StopServices and destruction run on
// the thread that owns the client (the UI thread of a front end). The
// accessors may be called on any thread; each copies its pointer under
// m_servicesLock and returns an empty reference when the service does not
// exist (not yet created, or already released). Callers keep the reference
// only for one operation so that shutdown is never held up.

#include "session/server_address.h"
#include "transfer/transfer_services.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

class SessionConfiguration;
class SessionConnect;
class ShareManager;
class TransferConnect;
class DownloadManager;

struct ClientSettings {
    std::filesystem::path dataFolder;  // holds "client", "shares" and "download"
    ServerAddress server;              // the session server
    std::chrono::milliseconds transferScanInterval{10000};
    // Transfer timings and listening; tests shorten or move them.
    std::chrono::milliseconds transferStallTimeout{60000};
    std::chrono::milliseconds transferHandshakeDeadline{10000};
    std::string transferListenAddress = "0.0.0.0";
    std::uint16_t transferFirstPort = 1024;  // 0: a port the system chooses
    std::uint16_t transferLastPort = 2047;
    // When set, advertised to peers instead of this machine's addresses
    // (an empty list: no peer can connect directly, so the relay serves).
    std::optional<std::vector<std::string>> advertisedAddresses{};
    // When set, advertised instead of the listening port (benchmarks put a
    // forwarding proxy in front of the listener).
    std::optional<std::uint16_t> advertisedPort{};
    // When set, the requests a download keeps outstanding (benchmarks).
    std::optional<int> requestWindow{};
};

class Client : public TransferServices {
public:
    // Reads the configuration from the data folder; creates no service.
    explicit Client(ClientSettings settings);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientSettings& Settings() const { return m_settings; }
    std::shared_ptr<SessionConfiguration> Configuration() const { return m_config; }
    bool HasIdentity() const;

    // First start without a window: a short-lived session service of its own
    // asks the server for an identifier and waits up to 180 ticks of 300 ms,
    // ending early when its initialisation event is signalled. `onTick`
    // (tick number 1..180) may return false to cancel. True when the
    // configuration now holds an identifier.
    bool ObtainIdentity(const std::function<bool(int tick)>& onTick = {});

    // Creates the services in their order. Raises SessionException when the
    // session thread cannot be started; services created so far stay.
    void StartServices();
    // Releases the services in reverse order; their threads stop first.
    void StopServices();

    std::shared_ptr<SessionConnect> GetSessionConnect() const override;
    std::shared_ptr<ShareManager> GetShareManager() const override;
    std::shared_ptr<TransferConnect> GetTransferConnect() const;
    std::shared_ptr<DownloadManager> GetDownloadManager() const override;

    // Keeps the server connection up while shares exist, so that the server
    // can reach this client: posts a connect request when the share manager
    // holds a share; does nothing otherwise.
    void ConnectSessionIfSharing();

private:
    ClientSettings m_settings;
    std::shared_ptr<SessionConfiguration> m_config;

    mutable std::mutex m_servicesLock;  // guards the four pointers below
    std::shared_ptr<SessionConnect> m_sessionConnect;
    std::shared_ptr<ShareManager> m_shareManager;
    std::shared_ptr<TransferConnect> m_transferConnect;
    std::shared_ptr<DownloadManager> m_downloadManager;
};

}  // namespace qrv
