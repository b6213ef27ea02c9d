/*
 * Runs the long-lived serve command. It starts the client, checks that the session, share and
 * download parts exist, and gives one command window the stop relay and two subscriptions: session
 * state and download completion. After printing what it serves and whether it listens on a port,
 * it loops on that window. Each turn waits at most kServedCheck for a message, renews the session
 * once the keep-connected interval has passed, folds the transfer thread's byte counter into
 * bursts, and then acts on the message. Only the stop message leaves the loop, and Detach undoes
 * the subscriptions and the stop window on that return.
 */
#include "cli/serve_command.h"

#include <ostream>

#include "cli/cli_texts.h"
#include "cli/cli_window.h"
#include "cli/connection_watch.h"
#include "cli/download_figures.h"
#include "cli/progress_view.h"
#include "cli/terminal_text.h"
#include "downloads/download_manager.h"
#include "session/session_connect.h"
#include "shares/share_manager.h"
#include "transfer/transfer_connect.h"
#include "transfer/transfer_thread.h"

namespace qrv {
namespace {

// Message numbers that the subscriptions below post to this window; the loop only compares them
// against each message's number.
constexpr std::uint32_t kStateChanged = 1027;
constexpr std::uint32_t kCompleted = 1030;
// Serving is told as one line per burst: a burst ends after this long without a byte served.
constexpr auto kServedQuiet = std::chrono::seconds(3);
// Longest wait for a window message, so the served tally and the keep-connected check run at least
// twice a second even when nothing is posted.
constexpr auto kServedCheck = std::chrono::milliseconds(500);

}  // namespace

int RunServe(CliContext& context)
{
    auto& out = context.io.out;
    ClientRun run(context);
    if (const int started = run.Start(); started != CliExit::Ok) return started;
    Client& client = run.Get();
    auto session = client.GetSessionConnect();
    auto shares = client.GetShareManager();
    auto downloads = client.GetDownloadManager();
    if (!session || !shares || !downloads) {
        context.io.err << "Can't start the client." << std::endl;
        return CliExit::Unavailable;
    }

    CliWindow window;
    const WindowHandle handle = window.Handle();
    // From here a stop signal reaches this window, including one that came in while the client was
    // starting, because SetWindow posts a stop that was already triggered.
    context.stop.SetWindow(handle);
    session->StateSubscribers().Subscribe({handle, kStateChanged, 0, 0});
    downloads->m_completeSubscribers.Subscribe({handle, kCompleted, 0, 0});
    // Declared after the window, so it is destroyed first and unsubscribes while the window still
    // exists; it runs on the only return, the stop case.
    struct Detach {
        CliContext& context;
        SessionConnect& session;
        DownloadManager& downloads;
        WindowHandle window;
        ~Detach()
        {
            downloads.m_completeSubscribers.Unsubscribe(window, kCompleted);
            session.StateSubscribers().Unsubscribe(window, kStateChanged);
            context.stop.SetWindow(0);
        }
    } detach{context, *session, *downloads, handle};

    std::vector<ShareId> ids;
    shares->ListShares(ids);
    std::vector<ShareId> active;
    downloads->List(active, DownloadManager::ListActive);
    out << "Serving from the data folder " << EscapeForTerminal(context.settings.DataFolder().string())
        << " through the server " << ServerText(context.settings.Server()) << ": " << ids.size() << " shares, "
        << active.size() << " active downloads." << std::endl;
    if (ids.empty()) out << "No shares: the server connection is made only for downloads." << std::endl;

    auto transfer = client.GetTransferConnect();
    if (transfer && transfer->Port() != 0)
        out << "Listening for peers on port " << transfer->Port() << "." << std::endl;
    else
        out << "No port to listen on: peers reach this client through the server only." << std::endl;

    // The first connection attempt is made here rather than waiting one keepConnectedInterval for
    // the first loop check.
    client.ConnectSessionIfSharing();
    using Clock = std::chrono::steady_clock;
    auto nextKeepConnected = Clock::now() + context.settings.keepConnectedInterval;
    ConnectionWatch connection;
    // Starts from the thread's current total, so bytes served before this command began are never
    // reported as a burst.
    std::uint64_t servedBefore = transfer ? transfer->Thread().BytesServed() : 0;
    std::uint64_t servedInBurst = 0;
    Clock::time_point lastServed{};
    for (;;) {
        // When no message comes within kServedCheck, the timed work below still runs and the empty
        // result then skips to the next wait.
        const auto message = window.Next(std::chrono::duration_cast<std::chrono::milliseconds>(kServedCheck));
        const auto now = Clock::now();
        if (now >= nextKeepConnected) {
            // Keeps this client reachable while it offers shares.
            client.ConnectSessionIfSharing();
            nextKeepConnected = now + context.settings.keepConnectedInterval;
        }
        if (transfer) {
            const std::uint64_t served = transfer->Thread().BytesServed();
            // Example: the counter goes 0 -> 4000 -> 9000 on two checks half a second apart, so
            // servedInBurst reaches 9000; three quiet seconds after the last change one line
            // reports 9000 bytes and the burst starts again from 0.
            if (served != servedBefore) {
                servedInBurst += served - servedBefore;
                servedBefore = served;
                lastServed = now;
            } else if (servedInBurst > 0 && now - lastServed >= kServedQuiet) {
                out << "Peer served: " << ProgressView::Bytes(std::int64_t(servedInBurst)) << " sent." << std::endl;
                servedInBurst = 0;
            }
        }
        if (!message) continue;
        switch (message->message) {
            case StopRelay::kMessage:
                // A burst still inside its quiet period would otherwise be lost, so it is reported
                // before stopping.
                if (servedInBurst > 0)
                    out << "Peer served: " << ProgressView::Bytes(std::int64_t(servedInBurst)) << " sent." << std::endl;
                out << "Stopping." << std::endl;
                return CliExit::Ok;
            case kStateChanged:
                // Observe turns the raw state into an event; states that yield any other event
                // print nothing.
                switch (connection.Observe(session->CurrentState())) {
                    case ConnectionWatch::Event::Connected:
                        out << "Connected to the server " << ServerText(context.settings.Server()) << "." << std::endl;
                        break;
                    case ConnectionWatch::Event::Lost:
                        out << "Disconnected from the server." << std::endl;
                        break;
                    case ConnectionWatch::Event::CantConnect:
                        out << "Can't connect to the server " << ServerText(context.settings.Server())
                            << "; trying again." << std::endl;
                        break;
                    default:
                        break;
                }
                break;
            case kCompleted: {
                // The id comes from the manager's last completed download, read when this message
                // is handled rather than carried in the message.
                const ShareId id = downloads->GetLastCompleted();
                const DownloadFigures figures = ReadDownloadFigures(*downloads, id);
                std::string done = CliTexts::kShareDownloaded;
                done.replace(done.find("%s"), 2, FormatShareId(id));
                out << done << " " << figures.FileCount() << " files, " << figures.folderCount << " folders in "
                    << EscapeForTerminal(figures.path);
                if (figures.CompleteWithFailures()) out << "; " << figures.itemsFailed << " failed";
                out << "." << std::endl;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace qrv
