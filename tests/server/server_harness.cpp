/*
 * Runs a SessionServer for tests on its own io_context and thread, and stops it in an order that
 * lets the thread finish before the objects it uses are freed.
 */
#include "server_harness.h"

namespace qrv::test {

ServerOptions TestOptions()
{
    ServerOptions options;
    // Port 0 lets the system pick a free port, which Start reads back.
    options.listen = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
    options.limits.lookupBurst = 100000;
    options.limits.lookupsPerSecond = 100000;
    options.sweepInterval = std::chrono::milliseconds(50);
    return options;
}

ServerHarness::ServerHarness(ServerOptions options) : m_options(std::move(options))
{
    m_options.database = m_dir / "server.db";
    Start();
}

ServerHarness::~ServerHarness()
{
    Stop();
}

void ServerHarness::Start()
{
    m_io = std::make_unique<boost::asio::io_context>(1);
    m_server = std::make_unique<SessionServer>(*m_io, m_options);
    m_port = m_server->LocalEndpoint().port();
    m_server->Start();
    m_thread = std::thread([io = m_io.get()] { io->run(); });
}

void ServerHarness::Stop()
{
    // This guard makes Stop harmless after an earlier Stop, as happens in the destructor.
    if (!m_server)
        return;
    m_server->Stop();
    // Joined before the server and io_context are freed, because the loop thread may still be
    // using them.
    m_thread.join();
    m_server.reset();
    m_io.reset();
}

}  // namespace qrv::test
