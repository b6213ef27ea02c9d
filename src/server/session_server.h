#pragma once
// SessionServer: the brokering server. It listens, accepts up to its
// connection limit, owns every open connection and hands their frames to the
// Broker; a periodic sweep forgets old requester tags, closes connections
// that stopped taking their data, and logs figures.
//
// Threads: the constructor and Start run before the event loop runs (or on
// its thread); Stop, Counters and OpenConnections are safe on any thread;
// everything else runs on the one thread that runs the io_context.

#include "server/broker.h"
#include "server/server_connection.h"
#include "server/server_counters.h"
#include "server/server_store.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace qrv {

struct ServerOptions {
    boost::asio::ip::tcp::endpoint listen{boost::asio::ip::address_v4::any(), 443};
    std::filesystem::path database;
    std::size_t maxConnections = 20000;
    ConnectionLimits limits;
    std::chrono::steady_clock::duration tagLifetime = std::chrono::minutes(10);
    std::chrono::steady_clock::duration sendStallLimit = std::chrono::seconds(120);
    std::chrono::steady_clock::duration sweepInterval = std::chrono::seconds(1);
    std::chrono::steady_clock::duration statsInterval = std::chrono::minutes(5);
};

class SessionServer : private ConnectionOwner {
public:
    // Opens the database and the listening socket; throws StoreError or
    // boost::system::system_error.
    SessionServer(boost::asio::io_context& io, ServerOptions options);
    ~SessionServer();

    void Start();
    // Stops accepting and closes every connection; the event loop then runs
    // out of work. Safe on any thread, any number of times.
    void Stop();

    boost::asio::ip::tcp::endpoint LocalEndpoint() const { return m_localEndpoint; }
    const ServerCounters& Counters() const { return m_counters; }
    std::size_t OpenConnections() const { return m_open.load(std::memory_order_relaxed); }

private:
    void Accept();
    void OnAccepted(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void ScheduleSweep();
    void Sweep();
    void LogFigures(const char* what);
    void Shutdown();

    void OnFrame(const std::shared_ptr<ServerConnection>& from, Frame frame) override;
    void OnClosed(const std::shared_ptr<ServerConnection>& connection, const std::string& reason) override;

    boost::asio::io_context& m_io;
    ServerOptions m_options;
    ServerCounters m_counters;
    ServerStore m_store;
    Broker::Connections m_connections;
    Broker m_broker;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::tcp::endpoint m_localEndpoint;
    boost::asio::steady_timer m_sweepTimer;
    boost::asio::steady_timer m_acceptRetry;
    std::vector<std::uint8_t> m_scratch;
    std::uint64_t m_nextSerial = 1;
    std::atomic<std::size_t> m_open{0};
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_lastFigures;
    std::chrono::steady_clock::time_point m_lastRefusalLog;
    std::uint64_t m_refusalsUnlogged = 0;
};

}  // namespace qrv
