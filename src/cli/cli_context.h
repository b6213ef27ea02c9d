#pragma once
// What every command of the command-line client works with: the settings,
// the streams, the interruption relay, and the client it opens.
//
// Threads: everything here runs on the command's thread (the main thread of
// quorvane-cli, or a test's thread); the services' own threads reach the
// command only through its CliWindow.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/client.h"
#include "app/instance_lock.h"
#include "cli/stop_relay.h"
#include "session/id/share_id.h"
#include "session/server_address.h"

namespace qrv {

// Exit codes of every command.
namespace CliExit {
inline constexpr int Ok = 0;
inline constexpr int Failed = 1;       // the request failed; `get`: complete with failed files
inline constexpr int BadInput = 2;     // a wrong identifier, path or command line
inline constexpr int Unavailable = 3;  // no client could run: folder in use, no identity, server unreachable
inline constexpr int Interrupted = 130;
}  // namespace CliExit

struct CliSettings {
    ClientSettings client;  // data folder, server, and the transfer side's timings
    // The system's limits; tests shorten them.
    std::chrono::milliseconds registrationLimit{60000};
    std::chrono::milliseconds keepConnectedInterval{60000};

    const std::filesystem::path& DataFolder() const { return client.dataFolder; }
    const ServerAddress& Server() const { return client.server; }
};

struct CliIo {
    std::istream& in;
    std::ostream& out;              // results: identifiers, lists, outcomes, serve's events
    std::ostream& err;              // messages and progress
    bool progressTerminal = false;  // err is a terminal that can redraw a line
};

struct CliContext {
    CliSettings settings;
    CliIo io;
    StopRelay& stop;
};

// The client of one command run: the data folder's lock, the identity
// obtained on first start, the four services. Stops the services and
// releases the lock when destroyed.
class ClientRun {
public:
    explicit ClientRun(CliContext& context) : m_context(context) {}
    ~ClientRun();
    ClientRun(const ClientRun&) = delete;
    ClientRun& operator=(const ClientRun&) = delete;

    // Takes the lock, obtains an identity when there is none, starts the
    // services. CliExit::Ok when the client runs; otherwise the message has
    // been printed and the exit code is returned.
    int Start();
    Client& Get() { return *m_client; }

private:
    CliContext& m_context;
    std::unique_ptr<InstanceLock> m_lock;
    std::unique_ptr<Client> m_client;
};

// Takes the data folder's lock for a command that only edits the stores;
// prints the refusal and returns null when another client holds it.
std::unique_ptr<InstanceLock> LockDataFolder(CliContext& context);

// Reads the identifier text: "-" means the first line of standard input.
// Prints "Need to enter correct share identifier." and returns false when
// it is not a valid identifier.
bool ReadShareIdArgument(CliContext& context, const std::string& text, ShareId& id);

std::string ServerText(const ServerAddress& server);

}  // namespace qrv
