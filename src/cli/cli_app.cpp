/*
 * Parses the words into exactly one subcommand and runs it. Each subcommand's callback only stores
 * a closure in `command`, which runs after parsing and settings succeed, so help and parse errors
 * end before any environment lookup or store access. Settings handed in by the caller replace the
 * environment lookup.
 */
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/get_command.h"
#include "cli/serve_command.h"
#include "cli/share_command.h"
#include "cli/store_commands.h"
#include "session/data_folder.h"

namespace qrv {
namespace {

// QRV_DEFAULT_SERVER_HOST is spliced in by string-literal concatenation.
constexpr const char* kFooter =
    "Settings:\n"
    "  QUORVANE_HOME    data folder (files client, shares, download); otherwise the program's folder when\n"
    "                   writable, else $XDG_DATA_HOME/quorvane (~/.local/share/quorvane)\n"
    "  QUORVANE_SERVER  session server as HOST or HOST:PORT (port 443, host " QRV_DEFAULT_SERVER_HOST
    " by default)\n"
    "One client runs per data folder: the desktop client and quorvane-cli refuse to share one.\n"
    "Exit codes: 0 done; 1 failed (get: complete with failed files); 2 bad input; 3 no client could run\n"
    "(data folder in use, no identity, server unreachable); 130 interrupted.";

// Reads the data folder and server first. A SettingsError from these lookups is printed to `err`
// and yields nullopt, which RunCli turns into a bad-input exit.
std::optional<CliSettings> SettingsFromEnvironment(std::ostream& err)
{
    try {
        CliSettings settings;
        settings.client.dataFolder = DataFolder();
        settings.client.server = ServerAddressFromEnvironment();
        // Test and benchmark hook, deliberately left out of the help: the addresses
        // offered to peers, comma-separated ("127.0.0.1" inside a loopback-only
        // namespace; empty: none, so no peer can connect directly and the relay serves).
        if (const char* advertise = std::getenv("QRV_TEST_ADVERTISE")) {
            std::vector<std::string> addresses;
            std::string list = advertise;
            for (std::size_t start = 0; start < list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start)
                    addresses.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
            settings.client.advertisedAddresses = std::move(addresses);
        }
        // Benchmark hook: the port offered to peers (a delaying proxy in front
        // of the listener).
        if (const char* port = std::getenv("QRV_TEST_ADVERTISE_PORT")) {
            // atoi gives 0 for non-numbers, so "abc", "0" and 70000 are all ignored.
            const int value = std::atoi(port);
            if (value > 0 && value < 65536)
                settings.client.advertisedPort = std::uint16_t(value);
        }
        // Benchmark hook: requests a download keeps outstanding.
        if (const char* window = std::getenv("QRV_TEST_REQUEST_WINDOW")) {
            const int value = std::atoi(window);
            // Only 1 to 256 is accepted; anything else keeps the transfer default.
            if (value > 0 && value <= 256)
                settings.client.requestWindow = value;
        }
        return settings;
    } catch (const SettingsError& error) {
        err << error.what() << std::endl;
        return std::nullopt;
    }
}

}  // namespace

int RunCli(const std::vector<std::string>& args, CliIo io, StopRelay& stop, std::optional<CliSettings> settings)
{
    CLI::App app{
        "quorvane-cli: share files and download shares through a Quorvane session server, without a "
        "display.",
        "quorvane-cli"};
    app.footer(kFooter);
    // Zero or several subcommands make a parse error.
    app.require_subcommand(1);

    // Filled by the chosen subcommand's callback during parse and run only afterwards, once the
    // option variables it reads hold their values.
    std::function<int(CliContext&)> command;

    std::vector<std::string> sharePaths;
    auto* share = app.add_subcommand(
        "share",
        "Register a new share of the given files and folders (folders with everything inside them) and print "
        "its identifier alone on standard output. Run `serve` afterwards so that peers can download it.");
    share->add_option("PATH", sharePaths, "files and folders to offer")->required();
    share->callback([&] { command = [&](CliContext& c) { return RunShare(c, sharePaths); }; });

    auto* serve = app.add_subcommand(
        "serve",
        "Run the client until SIGINT or SIGTERM: stay reachable for the server while shares exist, serve every "
        "peer, and carry on every active download. One line per event.");
    serve->callback([&] { command = [&](CliContext& c) { return RunServe(c); }; });

    std::string getId;
    std::string getDir;
    auto* get = app.add_subcommand(
        "get",
        "Download a share into DIR (created when missing), or continue its download, and wait until it is "
        "complete. Exit 0 when complete, 1 when complete with failed files, 2 for bad input, 130 when "
        "interrupted (run it again to resume).");
    get->add_option("ID", getId, "the share identifier, or - to read it from standard input")->required();
    get->add_option("DIR", getDir, "the folder to download into")->required();
    get->callback([&] { command = [&](CliContext& c) { return RunGet(c, getId, getDir); }; });

    auto* list = app.add_subcommand(
        "list",
        "Show the shares (identifier, items, items missing on disk) and the downloads (identifier, state, "
        "percentage, target folder).");
    list->callback([&] { command = [&](CliContext& c) { return RunList(c); }; });

    std::string editId;
    // The four identifier-only commands share editId, which is harmless since only one subcommand
    // runs. `run` is copied into the lambdas because it belongs to this helper, which returns
    // before they run.
    const auto addIdCommand = [&](const char* name, const char* help, int (*run)(CliContext&, const std::string&)) {
        auto* sub = app.add_subcommand(name, help);
        sub->add_option("ID", editId, "the share identifier, or - to read it from standard input")->required();
        sub->callback([&, run] { command = [&, run](CliContext& c) { return run(c, editId); }; });
    };
    addIdCommand("unshare", "Stop offering a share of this client.", &RunUnshare);
    addIdCommand("pause", "Pause a download.", &RunPause);
    addIdCommand("resume", "Resume a paused download; `serve` or `get` carries it on.", &RunResume);
    addIdCommand("remove", "Forget a download; the files it has written stay where they are.", &RunRemove);

    // The parser expects a program name first. argv points into `words`, which outlives the parse.
    std::vector<std::string> words{"quorvane-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        // app.exit prints help or the error and returns 0 for a help request, so --help exits Ok
        // and a real parse error exits BadInput.
        const int code = app.exit(error, io.out, io.err);
        return code == 0 ? CliExit::Ok : CliExit::BadInput;
    }
    if (!command) return CliExit::BadInput;
    // A caller that passes settings skips the environment entirely.
    if (!settings) {
        settings = SettingsFromEnvironment(io.err);
        if (!settings) return CliExit::BadInput;
    }
    CliContext context{*settings, io, stop};
    return command(context);
}

}  // namespace qrv
