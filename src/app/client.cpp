/*
 * Holds the configuration and the four service pointers. ObtainIdentity runs a temporary session
 * service of its own. StartServices creates session, shares, transfer (when built with it) and
 * downloads in that order, publishing each under m_servicesLock as soon as it exists, so accessors
 * on other threads may see a partial set. StopServices empties the pointers in reverse order, and
 * the destructor repeats it.
 */
#include "app/client.h"

#include "downloads/download_manager.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "shares/share_manager.h"
#ifdef QRV_HAVE_TRANSFER
#include "transfer/transfer_connect.h"
#endif

#include <chrono>

namespace qrv {

namespace {
constexpr int kIdentityTicks = 180;
constexpr auto kIdentityTick = std::chrono::milliseconds(300);
}  // namespace

// m_config may read m_settings only because m_settings is declared first and so is already
// initialised here.
Client::Client(ClientSettings settings)
    : m_settings(std::move(settings)),
      m_config(std::make_shared<SessionConfiguration>(m_settings.dataFolder / "client"))
{
}

Client::~Client()
{
    // Calling StopServices twice does no harm: after the first call every pointer is already
    // empty.
    StopServices();
}

bool Client::HasIdentity() const
{
    return m_config->HasClientId();
}

bool Client::ObtainIdentity(const std::function<bool(int tick)>& onTick)
{
    if (HasIdentity())
        return true;
    // A short-lived session service of its own: it connects and asks for an
    // identifier; its initialisation event ends the wait early.
    auto session = std::make_shared<SessionConnect>(m_config, m_settings.server);
    // At most 180 waits of 300 ms, about 54 seconds. onTick is called after every wait, including
    // the one whose event ended it, and a false return stops waiting at once.
    for (int tick = 1; tick <= kIdentityTicks; ++tick) {
        const bool ended = session->InitEvent().WaitFor(kIdentityTick);
        if (onTick && !onTick(tick))
            break;
        if (ended)
            break;
    }
    // The result comes from the configuration, not from the event, so a cancelled wait still
    // reports an identifier the service already stored.
    return HasIdentity();
}

void Client::StartServices()
{
    auto session = std::make_shared<SessionConnect>(m_config, m_settings.server);
    {
        std::lock_guard guard(m_servicesLock);
        // Published before the rest are created, so a thread calling GetSessionConnect during
        // startup already gets it.
        m_sessionConnect = session;
    }
    auto shares = std::make_shared<ShareManager>(m_settings.dataFolder / "shares");
    {
        std::lock_guard guard(m_servicesLock);
        m_shareManager = std::move(shares);
    }
#ifdef QRV_HAVE_TRANSFER
    TransferSettings transferSettings;
    transferSettings.scanInterval = m_settings.transferScanInterval;
    transferSettings.stallTimeout = m_settings.transferStallTimeout;
    transferSettings.handshakeDeadline = m_settings.transferHandshakeDeadline;
    transferSettings.listenAddress = m_settings.transferListenAddress;
    transferSettings.firstPort = m_settings.transferFirstPort;
    transferSettings.lastPort = m_settings.transferLastPort;
    transferSettings.advertisedAddresses = m_settings.advertisedAddresses;
    transferSettings.advertisedPort = m_settings.advertisedPort;
    // Without the override, the window keeps its TransferSettings default.
    if (m_settings.requestWindow)
        transferSettings.requestWindow = *m_settings.requestWindow;
    // TransferConnect gets this client as its TransferServices, so it reaches the other services
    // only through the locked accessors and finds downloads empty until the next block runs.
    auto transfer = std::make_shared<TransferConnect>(*this, std::move(transferSettings));
    session->SetPeerHandler(transfer);
    {
        std::lock_guard guard(m_servicesLock);
        m_transferConnect = std::move(transfer);
    }
#endif
    auto downloads = std::make_shared<DownloadManager>(m_settings.dataFolder / "download");
    {
        std::lock_guard guard(m_servicesLock);
        m_downloadManager = std::move(downloads);
    }
}

void Client::StopServices()
{
    // Each release happens outside the lock: a service's destructor may wait
    // for its thread, which may be asking for another service meanwhile.
    auto release = [this](auto& service) {
        // The pointer is moved out under the lock, so accessors return empty from then on. The
        // possible destruction happens after unlock.
        std::unique_lock guard(m_servicesLock);
        auto last = std::move(service);
        service.reset();
        guard.unlock();
        last.reset();
    };
    release(m_downloadManager);
    release(m_transferConnect);
    release(m_shareManager);
    release(m_sessionConnect);
}

std::shared_ptr<SessionConnect> Client::GetSessionConnect() const
{
    std::lock_guard guard(m_servicesLock);
    return m_sessionConnect;
}

std::shared_ptr<ShareManager> Client::GetShareManager() const
{
    std::lock_guard guard(m_servicesLock);
    return m_shareManager;
}

std::shared_ptr<TransferConnect> Client::GetTransferConnect() const
{
    std::lock_guard guard(m_servicesLock);
    return m_transferConnect;
}

std::shared_ptr<DownloadManager> Client::GetDownloadManager() const
{
    std::lock_guard guard(m_servicesLock);
    return m_downloadManager;
}

void Client::ConnectSessionIfSharing()
{
    // Copies keep both services alive for this call, even if StopServices runs meanwhile.
    auto shares = GetShareManager();
    auto session = GetSessionConnect();
    if (!shares || !session || !shares->HasShares())
        return;
    // A SessionException from EnsureConnected is swallowed, so callers carry on without a
    // connection.
    try {
        session->EnsureConnected(true);
    } catch (const SessionException&) {
    }
}

}  // namespace qrv
