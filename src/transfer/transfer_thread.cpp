/*
 * Runs the transfer side on its own message thread, plus a worker thread that calls Scan every
 * scanInterval. Callers on other threads post messages that OnThreadMessage dispatches: connect to
 * an address list, start a load, purge sockets, release loads or quit. The loads map, keyed by
 * share id, is guarded by m_loadLock and the socket list by m_socketLock, since the worker and the
 * sockets reach both. Ended loads move to m_finishedLoads and are destroyed later from a
 * kReleaseLoads message. Shutdown goes in stages through repeated kQuit messages, and ExitInstance
 * stops the worker before closing sockets and dropping loads.
 */
#include "transfer/transfer_thread.h"

#include "downloads/download_manager.h"
#include "platform/ipv4_adapters.h"
#include "session/session_connect.h"
#include "transfer/address_list.h"
#include "transfer/single_load.h"
#include "transfer/transfer_listen_socket.h"
#include "transfer/transfer_socket.h"

namespace qrv {

namespace Tm = TransferMessages;

namespace {

struct AddressListPayload : MessagePayload {
    std::string text;
};

struct ShareIdPayload : MessagePayload {
    ShareId id;
};

}  // namespace

TransferThread::TransferThread(TransferServices& services, TransferSettings settings)
    : m_services(services), m_settings(std::move(settings)), m_advertised(m_settings.advertisedAddresses)
{
}

TransferThread::~TransferThread()
{
    QuitAndJoin();
}

void TransferThread::QuitAndJoin()
{
    // The exchange lets only the first call post kQuit and join; a later call, such as the
    // destructor's after TransferConnect's, returns at once.
    if (m_joined.exchange(true))
        return;
    PostThreadMessage(Tm::kQuit);
    Join();
}

std::uint16_t TransferThread::Port() const
{
    return m_port.load();
}

std::string TransferThread::BuildAddressList() const
{
    std::vector<std::string> addresses;
    {
        std::lock_guard guard(m_advertisedLock);
        // Advertised addresses, when set, replace the adapters' IPv4 addresses; the port is the
        // configured advertised one, or else the listening port, which is 0 when nothing is bound.
        if (m_advertised)
            addresses = *m_advertised;
        else
            addresses = Ipv4Addresses();
    }
    return FormatAddressList(m_settings.advertisedPort.value_or(Port()), addresses);
}

void TransferThread::SetAdvertisedAddresses(std::optional<std::vector<std::string>> addresses)
{
    std::lock_guard guard(m_advertisedLock);
    m_advertised = std::move(addresses);
}

bool TransferThread::PostConnect(const std::string& addressList, bool serving)
{
    auto payload = std::make_unique<AddressListPayload>();
    payload->text = addressList;
    // The serving flag travels in the message parameter as 1 or 0, and OnThreadMessage reads it
    // back by comparing with 1.
    return PostThreadMessage(Tm::kConnectPeers, payload, serving ? 1 : 0);
}

bool TransferThread::PostStartLoad(const ShareId& id)
{
    auto payload = std::make_unique<ShareIdPayload>();
    payload->id = id;
    return PostThreadMessage(Tm::kStartLoad, payload);
}

// ---------------------------------------------------------------- thread

bool TransferThread::InitInstance()
{
    {
        // Clears any loads, binds the listener, then starts the worker; returning true lets the
        // thread run even when no port was bound.
        std::lock_guard guard(m_loadLock);
        m_loads.clear();
    }
    m_listenSocket = std::make_shared<TransferListenSocket>(*this);
    // Without a free port the thread still connects out; its lists carry port 0.
    if (m_listenSocket->Open(m_settings.listenAddress, m_settings.firstPort, m_settings.lastPort))
        m_port = m_listenSocket->Port();
    m_worker = std::thread([this] { WorkerMain(); });
    return true;
}

void TransferThread::OnThreadMessage(ThreadMessage& message)
{
    switch (message.number) {
    case Tm::kConnectPeers:
        // A message whose payload is not the expected type does nothing.
        if (auto* payload = dynamic_cast<AddressListPayload*>(message.payload.get()))
            ConnectToList(payload->text, message.param == 1);
        break;
    case Tm::kPurgeSockets:
        PurgeSockets();
        break;
    case Tm::kReleaseLoads:
        ReleaseLoads();
        break;
    case Tm::kStartLoad:
        if (auto* payload = dynamic_cast<ShareIdPayload*>(message.payload.get()))
            StartLoad(payload->id);
        break;
    case Tm::kQuit:
        Quit();
        break;
    default:
        break;
    }
}

void TransferThread::Quit()
{
    // Quitting goes in three stages, each from its own kQuit message: close the listening socket,
    // then close attempts still connecting, and only when neither was needed end the message loop.
    // Setting m_quitting first makes later connect requests do nothing.
    m_quitting = true;
    if (m_listenSocket && m_listenSocket->Listening()) {
        m_listenSocket->Close();
        PostThreadMessage(Tm::kQuit);
        return;
    }
    // Attempts still in progress are closed rather than waited for: one to
    // an address that never answers would hold shutdown for minutes.
    bool closed = false;
    for (const auto& socket : Sockets()) {
        if (socket->GetState() == StateConnecting) {
            socket->Close();
            closed = true;
        }
    }
    if (closed)
        PostThreadMessage(Tm::kQuit);
    else
        PostQuitMessage();
}

void TransferThread::ExitInstance()
{
    // The worker is stopped and joined first, so no scan posts starts or drops sockets while they
    // are being closed.
    m_stopEvent.Set();
    if (m_worker.joinable())
        m_worker.join();
    for (const auto& socket : Sockets())
        socket->Close();
    // The loads are taken out under the lock and destroyed outside it.
    std::map<ShareId, std::shared_ptr<SingleLoad>> loads;
    {
        std::lock_guard guard(m_loadLock);
        loads.swap(m_loads);
    }
    loads.clear();  // loads that still hold a connection drop it
    if (m_listenSocket)
        m_listenSocket->Close();
}

void TransferThread::ConnectToList(const std::string& addressList, bool serving)
{
    // Nothing is dialled once quitting; an address list that does not parse is ignored.
    if (Quitting())
        return;
    const auto list = ParseAddressList(addressList);
    if (!list)
        return;
    for (const auto& address : list->addresses) {
        // One socket per listed address, all to the list's single port. The deadline is set and
        // the socket registered before connecting, so an attempt that never finishes its handshake
        // is dropped by Scan and purged like any other.
        auto socket = std::make_shared<TransferSocket>(serving ? RoleServing : RoleDownloading, *this);
        socket->SetDeadline(m_settings.handshakeDeadline);
        AddSocket(socket);
        socket->Create();
        socket->Connect(address.to_string(), list->port);
    }
}

void TransferThread::PurgeSockets()
{
    std::vector<std::shared_ptr<TransferSocket>> released;
    {
        std::lock_guard guard(m_socketLock);
        // Compacts the list in place: failed, closed and null entries move to `released`, the rest
        // shift forward to `keep` in order, and the tail is erased. For example, [open, closed,
        // open] leaves [open, open] with one socket released.
        auto keep = m_sockets.begin();
        for (auto& socket : m_sockets) {
            const SocketState state = socket ? socket->GetState() : StateClosed;
            if (state == StateFailed || state == StateClosed)
                released.push_back(std::move(socket));
            else
                *keep++ = std::move(socket);
        }
        m_sockets.erase(keep, m_sockets.end());
    }
    for (auto& socket : released) {
        if (socket)
            socket->Close();
    }
}  // released here, outside the lock

void TransferThread::ReleaseLoads()
{
    std::vector<std::shared_ptr<SingleLoad>> released;
    {
        std::lock_guard guard(m_loadLock);
        // Swapping the list out lets the loads' destructors run when `released` goes out of scope,
        // after m_loadLock is no longer held.
        released.swap(m_finishedLoads);
    }
    // Destroyed here, on the thread's own queue, never inside one of their operations.
}

// ---------------------------------------------------------------- worker

void TransferThread::WorkerMain()
{
    // Each timeout without the stop event runs one scan; setting the event in ExitInstance ends
    // the loop.
    while (!m_stopEvent.WaitFor(m_settings.scanInterval))
        Scan();
}

void TransferThread::Scan()
{
    // Runs on the worker thread, so starts are posted to the transfer thread rather than run here.
    // Each active download without a live load (missing, relayed, disconnected or stalled) gets a
    // start.
    if (auto downloads = m_services.GetDownloadManager()) {
        // What the last second of a load changed is saved even when no
        // request follows (a stalled peer): completed files stay completed
        // for a restart.
        downloads->SaveSoon();
        std::vector<ShareId> active;
        downloads->List(active, DownloadManager::ListActive);
        for (const ShareId& id : active) {
            if (!HasLiveLoad(id))
                PostStartLoad(id);
        }
    }
    // Unfinished handshakes go whether or not anything is being downloaded.
    const auto now = std::chrono::steady_clock::now();
    // Expired sockets are gathered under the lock and dropped after it; Drop from this thread
    // posts the close to the owning thread.
    std::vector<std::shared_ptr<TransferSocket>> expired;
    {
        std::lock_guard guard(m_socketLock);
        for (const auto& socket : m_sockets) {
            if (socket && socket->DeadlinePassed(now))
                expired.push_back(socket);
        }
    }
    for (const auto& socket : expired)
        socket->Drop();
}

// ---------------------------------------------------------------- sockets and loads

std::vector<ShareId> TransferThread::GetLoadIds() const
{
    std::lock_guard guard(m_loadLock);
    // A snapshot in the map's key order, which may be out of date as soon as the lock is released.
    std::vector<ShareId> ids;
    ids.reserve(m_loads.size());
    for (const auto& [id, load] : m_loads)
        ids.push_back(id);
    return ids;
}

void TransferThread::AddSocket(const std::shared_ptr<TransferSocket>& socket)
{
    std::lock_guard guard(m_socketLock);
    m_sockets.push_back(socket);
}

std::vector<std::shared_ptr<TransferSocket>> TransferThread::Sockets() const
{
    std::lock_guard guard(m_socketLock);
    return m_sockets;
}

std::shared_ptr<SingleLoad> TransferThread::FindLoad(const ShareId& id) const
{
    std::lock_guard guard(m_loadLock);
    const auto it = m_loads.find(id);
    return it == m_loads.end() ? nullptr : it->second;
}

std::size_t TransferThread::LoadCount() const
{
    std::lock_guard guard(m_loadLock);
    return m_loads.size();
}

bool TransferThread::HasLoad(const ShareId& id) const
{
    return FindLoad(id) != nullptr;
}

bool TransferThread::HasLiveLoad(const ShareId& id) const
{
    std::lock_guard guard(m_loadLock);
    // Live means a direct, connected load that has not gone stallTimeout without answers. A
    // relayed load never counts, so each scan posts a start for it, and StartLoad then asks the
    // session again.
    const auto load = FindLoad(id);
    return load && !load->IsRelay() && load->IsConnected() &&
           !load->Stalled(std::chrono::steady_clock::now(), m_settings.stallTimeout);
}

void TransferThread::StepLoad(const std::shared_ptr<SingleLoad>& load)
{
    std::lock_guard guard(m_loadLock);
    // Step returns whether the load goes on and sets `finished` when the download is complete; a
    // stop ends the load as finished or failed, and a DownloadException ends it as failed.
    bool finished = false;
    bool going = false;
    try {
        going = load->Step(finished);
    } catch (const DownloadException&) {
        going = false;  // the download is gone: the load ends
    }
    if (!going)
        EndLoad(load->Id(), finished ? DownloadManager::ReasonFinished : DownloadManager::ReasonFailed);
}

bool TransferThread::AttachSocket(const ShareId& id, const std::shared_ptr<TransferSocket>& socket)
{
    // False only when no load exists for the id, which makes the socket drop itself; a load that
    // declines the socket still yields true. After an attach the outstanding requests are reset
    // and the load is stepped at once over the new connection.
    std::lock_guard guard(m_loadLock);
    const auto load = FindLoad(id);
    if (!load)
        return false;
    if (!load->Attach(socket))
        return true;
    // Requests of the former path are forgotten: what they covered is asked for again.
    try {
        if (auto downloads = m_services.GetDownloadManager())
            downloads->ResetRequested(id);
    } catch (const DownloadException&) {
        EndLoad(id, DownloadManager::ReasonFailed);
        return true;
    }
    StepLoad(load);
    return true;
}

void TransferThread::ContinueLoad(const ShareId& id)
{
    std::lock_guard guard(m_loadLock);
    if (const auto load = FindLoad(id))
        StepLoad(load);
}

void TransferThread::RequestDone(const ShareId& id)
{
    std::lock_guard guard(m_loadLock);
    if (const auto load = FindLoad(id))
        load->RequestDone();
}

void TransferThread::AnswerArrived(const ShareId& id)
{
    std::lock_guard guard(m_loadLock);
    if (const auto load = FindLoad(id))
        load->NoteAnswer();
}

bool TransferThread::IsLoadSocket(const ShareId& id, const TransferSocket* socket) const
{
    std::lock_guard guard(m_loadLock);
    const auto load = FindLoad(id);
    return load && load->HoldsSocket(socket);
}

void TransferThread::EndLoad(const ShareId& id, int reason)
{
    // State is reported before the lock is taken, even for an id with no load. The load is then
    // moved to m_finishedLoads rather than destroyed here, and a kReleaseLoads message frees it
    // later.
    if (auto downloads = m_services.GetDownloadManager()) {
        try {
            downloads->ReportState(id, reason);
        } catch (const DownloadException&) {
            // a removed download: its load goes all the same
        }
    }
    std::lock_guard guard(m_loadLock);
    const auto it = m_loads.find(id);
    if (it == m_loads.end())
        return;
    m_finishedLoads.push_back(std::move(it->second));
    m_loads.erase(it);
    PostThreadMessage(Tm::kReleaseLoads);
}

void TransferThread::StartLoad(const ShareId& id)
{
    // Without a session nothing happens. A new id gets a load, and its download's problem is
    // cleared. An existing load on a live direct connection is left alone. One whose direct path
    // is lost, or any stalled load, switches to relay with its requests reset and is stepped. A
    // relayed load still answering is kept as is. Every case that gets this far asks the session
    // for the share with this client's address list.
    auto session = m_services.GetSessionConnect();
    if (!session)
        return;
    std::lock_guard guard(m_loadLock);
    try {
        auto load = FindLoad(id);
        if (!load) {
            load = std::make_shared<SingleLoad>(*this, id);
            m_loads.emplace(id, load);
            if (auto downloads = m_services.GetDownloadManager())
                downloads->ClearProblem(id);
        } else {
            const bool stalled = load->Stalled(std::chrono::steady_clock::now(), m_settings.stallTimeout);
            if (!load->IsRelay() && load->IsConnected() && !stalled)
                return;  // a live direct connection serves it
            if (!load->IsRelay() || stalled) {
                // Lost or silent path: through the server, asking again for
                // everything that was outstanding.
                load->SetRelay();
                if (auto downloads = m_services.GetDownloadManager())
                    downloads->ResetRequested(id);
                StepLoad(load);
            }
        }
        session->RequestShare(id, BuildAddressList());
    } catch (const DownloadException&) {
        EndLoad(id, DownloadManager::ReasonFailed);
    } catch (const SessionException&) {
        // no session thread: the next scan tries again
    }
}

void TransferThread::PauseLoad(const ShareId& id)
{
    auto downloads = m_services.GetDownloadManager();
    if (!downloads)
        return;
    // The load ends as paused even if the download could not be marked paused.
    try {
        downloads->SetPaused(id, true);
    } catch (const DownloadException&) {
    }
    EndLoad(id, DownloadManager::ReasonPaused);
}

void TransferThread::ResumeLoad(const ShareId& id)
{
    auto downloads = m_services.GetDownloadManager();
    if (!downloads)
        return;
    // A download that cannot be unpaused is not started.
    try {
        downloads->SetPaused(id, false);
    } catch (const DownloadException&) {
        return;
    }
    PostStartLoad(id);
}

}  // namespace qrv
