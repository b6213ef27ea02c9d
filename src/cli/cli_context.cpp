/*
 * Shared helpers for the commands: formatting a server as host:port, taking the data folder's
 * lock, reading a share identifier from an argument or from standard input, and starting and
 * ending a ClientRun. Start takes the lock first, then builds the client, obtains an identity when
 * the client has none, and starts the services. The destructor undoes these steps in reverse.
 */
#include "cli/cli_context.h"

#include <istream>
#include <ostream>

#include "cli/cli_texts.h"
#include "session/session_exception.h"

namespace qrv {

std::string ServerText(const ServerAddress& server)
{
    return server.host + ":" + std::to_string(server.port);
}

std::unique_ptr<InstanceLock> LockDataFolder(CliContext& context)
{
    auto lock = std::make_unique<InstanceLock>(context.settings.DataFolder());
    // The lock object is kept only when it actually holds the folder; otherwise its refusal is
    // printed and the object is dropped, so nothing stays locked.
    if (lock->Held()) return lock;
    context.io.err << lock->Refusal() << std::endl;
    return nullptr;
}

bool ReadShareIdArgument(CliContext& context, const std::string& text, ShareId& id)
{
    std::string value = text;
    if (text == "-") {
        // The identifier is the key to a share: read from standard input, it
        // never stands in the process list.
        if (!std::getline(context.io.in, value)) value.clear();
    }
    if (ParseShareId(value, id)) return true;
    context.io.err << CliTexts::kWrongShareId << std::endl;
    return false;
}

ClientRun::~ClientRun()
{
    // Services stop while the client still exists, and the lock goes only after the client is
    // destroyed, so another run cannot open the folder while this one still uses it.
    if (m_client) m_client->StopServices();
    m_client.reset();
    m_lock.reset();
}

int ClientRun::Start()
{
    m_lock = LockDataFolder(m_context);
    if (!m_lock) return CliExit::Unavailable;
    const ClientSettings& settings = m_context.settings.client;
    m_client = std::make_unique<Client>(settings);
    if (!m_client->HasIdentity()) {
        m_context.io.err << "First start: asking the server " << ServerText(settings.server)
                         << " for a client identifier..." << std::endl;
        // The callback returns false once an interruption is triggered, which tells the identity
        // request to stop trying.
        const bool obtained = m_client->ObtainIdentity([this](int) { return !m_context.stop.Triggered(); });
        // The interruption is checked before the result, so a stop during the request exits with
        // Interrupted rather than with a failure.
        if (m_context.stop.Triggered()) return CliExit::Interrupted;
        if (!obtained) {
            m_context.io.err << CliTexts::kClientInitFailed << " (server " << ServerText(settings.server) << ")"
                             << std::endl;
            return CliExit::Unavailable;
        }
    }
    try {
        m_client->StartServices();
    } catch (const SessionException&) {
        m_context.io.err << "Can't start the client: " << SessionException().what() << "." << std::endl;
        return CliExit::Unavailable;
    }
    return CliExit::Ok;
}

}  // namespace qrv
