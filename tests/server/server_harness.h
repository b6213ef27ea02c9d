#pragma once
// ServerHarness: a SessionServer running in this test process on
// 127.0.0.1 with a system-chosen port, its database in a temporary folder,
// its event loop on its own thread. Restart keeps the database.

#include "server/session_server.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace qrv::test {

// Options for tests: a generous look-up budget, so that Sync probes are
// never throttled unless a test asks for it.
ServerOptions TestOptions();

class ServerHarness {
public:
    explicit ServerHarness(ServerOptions options = TestOptions());
    ~ServerHarness();

    void Start();
    void Stop();
    void Restart()
    {
        Stop();
        Start();
    }

    std::uint16_t Port() const { return m_port; }
    SessionServer& Server() { return *m_server; }
    // Only while the server runs.
    const ServerCounters& Counters() const { return m_server->Counters(); }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    ServerOptions m_options;
    std::unique_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<SessionServer> m_server;
    std::thread m_thread;
    std::uint16_t m_port = 0;
};

// Waits (polling, generous limit) until `condition` holds; false on timeout.
template <typename F>
bool WaitFor(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qrv::test
