// quorvane-server: the brokering session server. See README, "Running the server".

#include "platform/allocator.h"
#include "server/listen_address.h"
#include "server/server_log.h"
#include "server/session_server.h"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::filesystem::path DefaultDatabase()
{
    // systemd's StateDirectory= hands the service its own folder.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string first(state);
        // The variable may list several folders separated by colons; only the first is used, so
        // "/a:/b" gives "/a".
        first = first.substr(0, first.find(':'));
        return std::filesystem::path(first) / "quorvane-server.db";
    }
    return "/var/lib/quorvane/quorvane-server.db";
}

// Raises the open-file limit as far as allowed; returns the limit in force.
rlim_t RaiseFileLimit()
{
    rlimit limit{};
    // When the limit cannot be read, 1024 is assumed.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // The soft limit is raised to the hard limit; if setrlimit fails, the old soft limit is
        // reported.
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return raised.rlim_cur;
    }
    return limit.rlim_cur;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace qrv;
    ConfigureAllocator();

    std::string listen = "0.0.0.0:443";
    std::string database = DefaultDatabase().string();
    std::size_t maxConnections = 20000;

    CLI::App app{"quorvane-server: brokers and relays between Quorvane clients"};
    app.add_option("--listen", listen, "ADDR:PORT to listen on; [::]:PORT for IPv6 and IPv4")
        ->capture_default_str();
    app.add_option("--db", database, "SQLite database with client and share identifiers")->capture_default_str();
    app.add_option("--max-connections", maxConnections, "connections held at once; more are refused")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // The macro returns from main for --help or for invalid options.
    CLI11_PARSE(app, argc, argv);

    ServerOptions options;
    if (!ParseListenAddress(listen, options.listen)) {
        LogError("--listen: expected ADDR:PORT (for example 0.0.0.0:443 or [::]:443), got \"" + listen + "\"");
        // Exit status 2 marks a usage error; runtime failures below exit with 1.
        return 2;
    }
    options.database = database;
    options.maxConnections = maxConnections;

    // Every connection is a descriptor; keep some for the database and the listener.
    const rlim_t files = RaiseFileLimit();
    constexpr rlim_t kReserve = 32;
    // With a limit of 1024, 992 descriptors remain for connections, so the default 20000 is
    // lowered to 992; a limit of 32 or less leaves 1.
    if (files <= kReserve || options.maxConnections > files - kReserve) {
        const std::size_t fits = files > kReserve ? std::size_t(files - kReserve) : 1;
        const std::string text = "open-file limit " + std::to_string(files) + " allows " + std::to_string(fits) +
                                 " connections; raise it (LimitNOFILE=) to hold " +
                                 std::to_string(options.maxConnections);
        // This is a warning only when the count was asked for on the command line; otherwise the
        // lowered default is merely noted.
        if (app.count("--max-connections") > 0)
            LogWarning(text);
        else
            LogInfo(text);
        options.maxConnections = fits;
    }

    try {
        const auto parent = options.database.parent_path();
        // A bare file name has an empty parent, so there is no folder to create.
        if (!parent.empty())
            std::filesystem::create_directories(parent);
    } catch (const std::exception& e) {
        LogError(std::string("cannot create the database folder: ") + e.what() + "; choose one with --db");
        return 1;
    }

    try {
        // The concurrency hint of 1 matches the single event-loop thread the broker relies on.
        boost::asio::io_context io(1);
        LogInfo("starting");
        SessionServer server(io, options);
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int signal) {
            // An error code here means the wait was cancelled rather than a signal received, so
            // nothing is stopped.
            if (ec)
                return;
            LogInfo(std::string("received ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
            server.Stop();
        });
        server.Start();
        // run returns only when the loop has no pending work left.
        io.run();
        LogInfo("stopped");
        return 0;
    } catch (const std::exception& e) {
        // Exceptions from constructing or starting the server or from the loop end the program
        // with status 1.
        LogError(e.what());
        return 1;
    }
}
