/*
 * Runs the share command in three stages. First it turns each path into an absolute one and adds
 * it to a ShareListBuilder, reporting each skipped path, all before the client starts. Then it
 * starts the client, sends a registration request through the session and waits on a command
 * window for the reply, the time limit, a lost connection or a stop. On a positive reply
 * StoreShare takes the id the server assigned, records the share and its items, saves the share
 * store and prints the id text. Any failure there removes the share again, so nothing half-stored
 * is offered.
 */
#include "cli/share_command.h"

#include <ostream>

#include "cli/cli_texts.h"
#include "cli/cli_window.h"
#include "cli/terminal_text.h"
#include "net/deferred_call.h"
#include "net/state_socket.h"
#include "session/session_connect.h"
#include "shares/share_list_builder.h"
#include "shares/share_manager.h"

namespace qrv {
namespace {

constexpr std::uint32_t kStateChanged = 1027;

// The list builder splits at the last "/": a path must be absolute. Dots are
// resolved by name, symbolic links are kept as the user wrote them.
std::string LocalPath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    // On an error from absolute() the path is passed on as given. Otherwise ".." is removed
    // textually: with "/data" as the working folder, "docs/../pics" becomes "/data/pics".
    return absolute.lexically_normal().string();
}

std::string Format(const char* pattern, const std::string& value)
{
    std::string text = pattern;
    const auto at = text.find("%s");
    // Only the first "%s" is replaced; a pattern without one is returned unchanged.
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Stores the registered share with every entry of the list.
int StoreShare(CliContext& context, Client& client, const ShareListBuilder& list)
{
    auto& err = context.io.err;
    auto session = client.GetSessionConnect();
    auto shares = client.GetShareManager();
    if (!session || !shares) {
        err << CliTexts::kNoRegistrationServer << std::endl;
        return CliExit::Failed;
    }
    std::string text;
    ShareId id;
    // The id is taken from the session as text and parsed; either step failing means the
    // registration gave nothing usable.
    if (!session->TakeRegisteredShareId(text) || !ParseShareId(text, id)) {
        err << CliTexts::kCantRegister << std::endl;
        return CliExit::Failed;
    }
    if (!shares->AddShare(id)) {
        err << CliTexts::kCantCreateUpload << std::endl;
        return CliExit::Failed;
    }
    // Items are added in the order of Entries(); the first one that fails removes the whole share,
    // so a partial list is never left in the store.
    for (const auto& [number, entry] : list.Entries()) {
        if (!shares->AddItem(id, entry.target, entry.local_path)) {
            shares->RemoveShare(id);
            err << Format(CliTexts::kCantReceiveFileInfo, EscapeForTerminal(entry.target)) << std::endl;
            return CliExit::Failed;
        }
    }
    // A share the server knows but this client forgets could never be served.
    if (!shares->Save()) {
        shares->RemoveShare(id);
        err << "Can't write the share store in " << context.settings.DataFolder().string() << "." << std::endl;
        return CliExit::Failed;
    }
    // The id text is printed alone on standard output, and only after the store was written.
    context.io.out << text << std::endl;
    return CliExit::Ok;
}

}  // namespace

int RunShare(CliContext& context, const std::vector<std::string>& paths)
{
    auto& err = context.io.err;
    ShareListBuilder list;
    for (const std::string& path : paths) {
        const std::string local = LocalPath(path);
        const auto result = list.AddPath(local);
        if (!result.found)
            err << "Skipped '" << EscapeForTerminal(path) << "': no such file or folder." << std::endl;
        else if (result.added.empty() && local == "/")
            err << "Skipped '" << EscapeForTerminal(path) << "': the root folder has no name to offer it under."
                << std::endl;
        else if (result.added.empty())
            err << "Skipped '" << EscapeForTerminal(path) << "': its name is already in the list." << std::endl;
    }
    // Only a call that named paths and kept none stops here; a call without paths goes on and
    // registers an empty list.
    if (!paths.empty() && list.Entries().empty()) {
        err << "Nothing to share." << std::endl;
        return CliExit::BadInput;
    }

    ClientRun run(context);
    if (const int started = run.Start(); started != CliExit::Ok) return started;
    Client& client = run.Get();
    auto session = client.GetSessionConnect();
    if (!session) {
        err << CliTexts::kRequestFailed << std::endl;
        return CliExit::Failed;
    }

    CliWindow window;
    context.stop.SetWindow(window.Handle());
    session->StateSubscribers().Subscribe({window.Handle(), kStateChanged, 0, 0});
    struct Detach {
        CliContext& context;
        SessionConnect& session;
        WindowHandle window;
        ~Detach()
        {
            session.StateSubscribers().Unsubscribe(window, kStateChanged);
            context.stop.SetWindow(0);
        }
    } detach{context, *session, window.Handle()};

    try {
        // A false return and a SessionException are reported alike, and neither leaves a request
        // to wait for.
        if (!session->RegisterShare(window.Handle())) {
            err << CliTexts::kRequestFailed << std::endl;
            return CliExit::Failed;
        }
    } catch (const SessionException&) {
        err << CliTexts::kRequestFailed << std::endl;
        return CliExit::Failed;
    }
    // Destroyed on every way out, which cancels the time limit.
    DefferedCall::CommandManager pending;
    // When the limit passes, a Timeout posts its message to this window and the loop below ends
    // with kNoRegistrationAnswer.
    pending.Schedule(std::int32_t(context.settings.registrationLimit.count()),
                     std::make_shared<Timeout>(window.Handle()));

    for (;;) {
        // The long wait only keeps the loop idle; every way out comes as a posted message.
        const auto message = window.Next(std::chrono::hours(1));
        if (!message) continue;
        switch (message->message) {
            case SessionConnect::kRegistrationReply:
                // Any other wParam is ignored, so the loop keeps waiting until the time limit, a
                // connection loss or a stop ends it.
                if (message->wParam == 1) return StoreShare(context, client, list);
                break;
            case Timeout::kMessage:
                err << CliTexts::kNoRegistrationAnswer << std::endl;
                return CliExit::Failed;
            case kStateChanged: {
                // The request waits in the socket that RegisterShare connected;
                // once that socket has failed or closed, no answer can come.
                const int state = session->CurrentState();
                if (state != StateConnecting && state != StateConnected) {
                    err << CliTexts::kRequestFailed << " (server " << ServerText(context.settings.Server())
                        << " can't be reached)" << std::endl;
                    return CliExit::Failed;
                }
                break;
            }
            case StopRelay::kMessage:
                return CliExit::Interrupted;
            default:
                break;
        }
    }
}

}  // namespace qrv
