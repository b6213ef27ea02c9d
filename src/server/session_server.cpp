/*
 * Listens on one io_context and turns each accepted socket into a ServerConnection kept in
 * m_connections under an increasing serial. Start arms the accept loop and a sweep timer that
 * re-arms itself after every run. Connections report back through the ConnectionOwner callbacks,
 * which pass frames to the Broker and drop closed connections from the map. Each sweep runs
 * Broker::Sweep, closes connections whose sends stalled too long and logs the counters every
 * statsInterval. Stop posts Shutdown onto the loop, which closes the acceptor, cancels both timers
 * and closes every connection.
 */
#include "server/session_server.h"

#include "server/server_log.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

namespace qrv {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

std::string EndpointText(const asio::ip::tcp::endpoint& e)
{
    const std::string host = e.address().is_v6() ? "[" + e.address().to_string() + "]" : e.address().to_string();
    return host + ":" + std::to_string(e.port());
}

}  // namespace

// Members are built in declaration order, not in this list's order: m_options is moved in before
// m_store opens its database, and m_counters, m_store and m_connections exist before m_broker
// takes references to them. Every connection is later lent a span over this same 64 KiB m_scratch.
SessionServer::SessionServer(asio::io_context& io, ServerOptions options)
    : m_io(io), m_options(std::move(options)), m_store(m_options.database),
      m_broker(m_store, m_counters, m_connections, m_options.tagLifetime), m_acceptor(io), m_sweepTimer(io),
      m_acceptRetry(io), m_scratch(64 * 1024)
{
    m_acceptor.open(m_options.listen.protocol());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    if (m_options.listen.address().is_v6()) {
        // "[::]" serves IPv4 clients too.
        error_code ec;
        m_acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    m_acceptor.bind(m_options.listen);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    // Read back after bind, so a listen port of 0 is logged and reported as the port actually
    // chosen.
    m_localEndpoint = m_acceptor.local_endpoint();
    LogInfo("listening on " + EndpointText(m_localEndpoint) + ", database " + m_options.database.string() + " (" +
            std::to_string(m_store.ClientCount()) + " clients, " + std::to_string(m_store.ShareCount()) +
            " shares), at most " + std::to_string(m_options.maxConnections) + " connections");
}

SessionServer::~SessionServer() = default;

void SessionServer::Start()
{
    m_lastFigures = Clock::now();
    Accept();
    ScheduleSweep();
}

void SessionServer::Stop()
{
    // Shutdown runs on the loop thread, where all other state is touched. Repeated Stop calls only
    // post more Shutdowns, and each one after the first returns at once.
    asio::post(m_io, [this] { Shutdown(); });
}

void SessionServer::Accept()
{
    m_acceptor.async_accept([this](const error_code& ec, asio::ip::tcp::socket socket) {
        OnAccepted(ec, std::move(socket));
    });
}

void SessionServer::OnAccepted(const error_code& ec, asio::ip::tcp::socket socket)
{
    // Shutdown closes the acceptor, which completes the pending accept with operation_aborted.
    // Returning without calling Accept ends the accept loop.
    if (m_stopping || ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // Out of descriptors or memory: wait a little instead of spinning.
        LogError("accept failed: " + ec.message());
        // No accept is pending during the 100 ms wait. The timer callback re-arms it unless the
        // timer was cancelled or the server is stopping.
        m_acceptRetry.expires_after(std::chrono::milliseconds(100));
        m_acceptRetry.async_wait([this](const error_code& wec) {
            if (!wec && !m_stopping)
                Accept();
        });
        return;
    }
    if (m_connections.size() >= m_options.maxConnections) {
        m_counters.connectionsRefused.fetch_add(1, std::memory_order_relaxed);
        ++m_refusalsUnlogged;
        const auto now = Clock::now();
        // Refusals are logged at most once per second. Those in between are only counted, reported
        // with the next log line, and then the count restarts at zero.
        if (now - m_lastRefusalLog >= std::chrono::seconds(1)) {
            error_code pec;
            const auto peer = socket.remote_endpoint(pec);
            LogWarning("connection from " + (pec ? std::string("?") : EndpointText(peer)) + " refused: " +
                       std::to_string(m_connections.size()) + " open, the limit (" +
                       std::to_string(m_refusalsUnlogged) + " refused since the last report)");
            m_lastRefusalLog = now;
            m_refusalsUnlogged = 0;
        }
        error_code cec;
        socket.close(cec);
        Accept();
        return;
    }
    // Serials start at 1 and only grow, so each connection's map key is unique for this server's
    // lifetime.
    const std::uint64_t serial = m_nextSerial++;
    auto connection = std::make_shared<ServerConnection>(std::move(socket), serial, static_cast<ConnectionOwner&>(*this), std::span<std::uint8_t>(m_scratch), m_options.limits);
    // Inserted before Start, so callbacks from the connection already find it in the map. m_open
    // copies the size for OpenConnections callers on other threads.
    m_connections.emplace(serial, connection);
    m_open.store(m_connections.size(), std::memory_order_relaxed);
    m_counters.connectionsOpened.fetch_add(1, std::memory_order_relaxed);
    LogInfo("connection " + std::to_string(serial) + " opened from " + connection->Peer() + " (" +
            std::to_string(m_connections.size()) + " open)");
    connection->Start();
    Accept();
}

void SessionServer::OnFrame(const std::shared_ptr<ServerConnection>& from, Frame frame)
{
    m_broker.OnFrame(from, std::move(frame));
}

void SessionServer::OnClosed(const std::shared_ptr<ServerConnection>& connection, const std::string& reason)
{
    // The broker is told first, while the connection is still in the map. The caller's shared_ptr
    // keeps the object alive after the erase drops the map's reference.
    m_broker.OnClosed(*connection);
    m_connections.erase(connection->Serial());
    m_open.store(m_connections.size(), std::memory_order_relaxed);
    m_counters.connectionsClosed.fetch_add(1, std::memory_order_relaxed);
    if (reason == "bad frame header")
        m_counters.badHeaders.fetch_add(1, std::memory_order_relaxed);
    std::string who;
    if (connection->ClientId() != 0)
        who = ", " + ClientHint(connection->ClientId());
    LogInfo("connection " + std::to_string(connection->Serial()) + " closed: " + reason + who + " (" +
            std::to_string(m_connections.size()) + " open)");
}

void SessionServer::ScheduleSweep()
{
    m_sweepTimer.expires_after(m_options.sweepInterval);
    m_sweepTimer.async_wait([this](const error_code& ec) {
        // A cancelled timer or a stopping server ends the chain. Otherwise each sweep schedules
        // the next one, a sweepInterval after it finished.
        if (ec || m_stopping)
            return;
        Sweep();
        ScheduleSweep();
    });
}

void SessionServer::Sweep()
{
    const auto now = Clock::now();
    m_broker.Sweep(now);
    // Stalled connections are gathered first so the loop over m_connections ends before any Close.
    // Shutdown copies the map for the same reason, since OnClosed erases from it.
    std::vector<std::shared_ptr<ServerConnection>> stalled;
    for (const auto& [serial, connection] : m_connections) {
        if (connection->SendStalledFor(now) > m_options.sendStallLimit)
            stalled.push_back(connection);
    }
    for (const auto& connection : stalled) {
        m_counters.stalledClosed.fetch_add(1, std::memory_order_relaxed);
        connection->Close("it took no data for too long (" + std::to_string(connection->QueuedBytes()) +
                          " bytes waiting)");
    }
    // With the defaults of 1 s sweeps and a 5 min statsInterval, figures are logged about every
    // 300th sweep.
    if (now - m_lastFigures >= m_options.statsInterval) {
        m_lastFigures = now;
        LogFigures("figures");
    }
}

void SessionServer::LogFigures(const char* what)
{
    const auto& c = m_counters;
    auto n = [](const ServerCounters::Count& v) { return std::to_string(v.load(std::memory_order_relaxed)); };
    LogInfo(std::string(what) + ": " + std::to_string(m_connections.size()) + " open, " +
            std::to_string(m_broker.OnlineClients()) + " clients online, " + std::to_string(m_broker.LiveTags()) +
            " tags; opened " + n(c.connectionsOpened) + ", refused " + n(c.connectionsRefused) + ", bad headers " +
            n(c.badHeaders) + ", ignored " + n(c.ignoredFrames) + ", new clients " + n(c.clientsAssigned) +
            ", new shares " + n(c.sharesRegistered) + ", peers found " + n(c.peersFound) + ", relayed " +
            n(c.relayedRequests) + "/" + n(c.relayedAnswers) + ", unavailable " + n(c.sharesUnavailable) +
            ", forged dropped " + n(c.forgedDropped) + ", undeliverable " + n(c.undeliverable) + ", throttled " +
            n(c.lookupsThrottled) + ", held back " + n(c.readHolds) + ", stalled " + n(c.stalledClosed));
}

void SessionServer::Shutdown()
{
    // m_stopping makes a second Shutdown a no-op and also stops the accept, retry and sweep
    // callbacks that were already queued.
    if (m_stopping)
        return;
    m_stopping = true;
    LogInfo("stopping: closing " + std::to_string(m_connections.size()) + " connections");
    error_code ec;
    m_acceptor.close(ec);
    m_sweepTimer.cancel();
    m_acceptRetry.cancel();
    std::vector<std::shared_ptr<ServerConnection>> all;
    all.reserve(m_connections.size());
    for (const auto& [serial, connection] : m_connections)
        all.push_back(connection);
    for (const auto& connection : all)
        connection->Close("server stopping");
    LogFigures("final figures");
}

}  // namespace qrv
