/*
 * Runs the get command. It first checks the identifier and the target folder, then starts a
 * ClientRun and creates the download or continues the existing one. It then loops on a CliWindow
 * until the download completes, is removed, cannot connect at first, or is interrupted. Session
 * state, list, progress and completion notifications are posted to the window. The Detach guard
 * unsubscribes them and clears the stop relay's window before the window is destroyed. Each pass
 * waits up to 200 ms for a message and handles a stop or a state change. It also keeps the session
 * connected and rereads the figures at most every 100 ms, or at once on completion.
 */
#include "cli/get_command.h"

#include <ostream>

#include "cli/cli_texts.h"
#include "cli/cli_window.h"
#include "cli/connection_watch.h"
#include "cli/download_figures.h"
#include "cli/progress_view.h"
#include "cli/terminal_text.h"
#include "downloads/download_manager.h"
#include "session/session_connect.h"
#include "transfer/transfer_connect.h"

namespace qrv {
namespace {

// Message numbers this command subscribes with and then tests for in its loop, one for each kind
// of notification.
constexpr std::uint32_t kStateChanged = 1027;
constexpr std::uint32_t kListChanged = 1028;
constexpr std::uint32_t kProgress = 1029;
constexpr std::uint32_t kCompleted = 1030;
// At most this many failed names are printed; the rest are only counted.
constexpr std::size_t kFailedNamesShown = 20;

// The target folder as an absolute path, created when missing; empty with a
// message when it cannot be used.
std::string TargetFolder(CliContext& context, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Relative folders resolve against the current directory, and lexically_normal removes dot
    // segments, so 'a/./b' becomes '<cwd>/a/b'.
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    // create_directories runs only when absolute succeeded; a folder that already exists is not an
    // error.
    if (!ec) fs::create_directories(absolute, ec);
    if (ec || !fs::is_directory(absolute, ec)) {
        context.io.err << "Can't use the folder '" << EscapeForTerminal(folder)
                       << "': " << (ec ? ec.message() : "not a folder") << "." << std::endl;
        return {};
    }
    // Trailing slashes are stripped but a lone '/' is kept, so '/tmp/x/' and '/tmp/x' give the
    // same text for the comparison with an existing download's path.
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

int Outcome(CliContext& context, ProgressView& progress, const ShareId& id, const DownloadFigures& figures)
{
    // The forced update draws the final figures even inside the throttle period, and Finish ends
    // the bar's line before the result goes to standard output.
    progress.Update(figures, ProgressView::Clock::now(), true);
    progress.Finish();
    std::string done = CliTexts::kShareDownloaded;
    // The shared text's '%s' is replaced with the identifier directly rather than through printf.
    done.replace(done.find("%s"), 2, FormatShareId(id));
    context.io.out << done << " " << figures.FileCount() << " files, " << figures.folderCount << " folders, "
                   << ProgressView::Bytes(figures.fullsize) << " in " << EscapeForTerminal(figures.path) << std::endl;
    // A download that is complete but has failed items still prints the summary above, then lists
    // the failures and exits with Failed.
    if (!figures.CompleteWithFailures()) return CliExit::Ok;
    context.io.err << "Failed (" << figures.itemsFailed << "):" << std::endl;
    for (std::size_t i = 0; i < figures.failedNames.size() && i < kFailedNamesShown; ++i)
        context.io.err << "  " << EscapeForTerminal(figures.failedNames[i]) << std::endl;
    if (figures.failedNames.size() > kFailedNamesShown)
        context.io.err << "  ... and " << figures.failedNames.size() - kFailedNamesShown << " more" << std::endl;
    return CliExit::Failed;
}

}  // namespace

int RunGet(CliContext& context, const std::string& idText, const std::string& folder)
{
    auto& err = context.io.err;
    ShareId id;
    // Both arguments are checked before any client starts, so a bad identifier or folder never
    // takes the data folder's lock.
    if (!ReadShareIdArgument(context, idText, id)) return CliExit::BadInput;
    const std::string target = TargetFolder(context, folder);
    if (target.empty()) return CliExit::BadInput;

    // run is declared before the window and the Detach guard, so those are destroyed first and the
    // services stop only after this command has unsubscribed.
    ClientRun run(context);
    if (const int started = run.Start(); started != CliExit::Ok) return started;
    Client& client = run.Get();
    auto downloads = client.GetDownloadManager();
    auto session = client.GetSessionConnect();
    if (!downloads || !session) {
        err << "Can't start the client." << std::endl;
        return CliExit::Unavailable;
    }

    DownloadFigures figures = ReadDownloadFigures(*downloads, id);
    // The paused state is captured before anything changes, so that the load below is resumed
    // rather than started anew.
    const bool wasPaused = figures.exists && figures.paused;
    if (figures.exists) {
        // An existing download keeps its own folder; the requested target is only compared with
        // it.
        if (figures.path != target)
            err << "Share " << FormatShareId(id) << " is already being downloaded into '"
                << EscapeForTerminal(figures.path) << "'; continuing there." << std::endl;
    } else if (!downloads->Create(id, target)) {
        err << "Can't write the download store in " << context.settings.DataFolder().string()
            << "; the download will not resume after an interruption." << std::endl;
    }
    // Read again so that the figures reflect the download just created or found.
    figures = ReadDownloadFigures(*downloads, id);
    ProgressView progress(err, context.io.progressTerminal);
    // A download that is already complete prints its outcome without connecting to the server.
    if (figures.hasloaded) return Outcome(context, progress, id, figures);

    // The window is registered before any subscription, so messages posted from service threads
    // always have a queue to land in.
    CliWindow window;
    const WindowHandle handle = window.Handle();
    context.stop.SetWindow(handle);
    session->StateSubscribers().Subscribe({handle, kStateChanged, 0, 0});
    downloads->m_listSubscribers.Subscribe({handle, kListChanged, 0, 0});
    downloads->m_progressSubscribers.Subscribe({handle, kProgress, 0, 0});
    downloads->m_completeSubscribers.Subscribe({handle, kCompleted, 0, 0});
    struct Detach {
        CliContext& context;
        SessionConnect& session;
        DownloadManager& downloads;
        WindowHandle window;
        // Runs on every return path after this point, removing each subscription and the relay's
        // window before the window's destructor unregisters the handle.
        ~Detach()
        {
            downloads.m_completeSubscribers.Unsubscribe(window, kCompleted);
            downloads.m_progressSubscribers.Unsubscribe(window, kProgress);
            downloads.m_listSubscribers.Unsubscribe(window, kListChanged);
            session.StateSubscribers().Unsubscribe(window, kStateChanged);
            context.stop.SetWindow(0);
        }
    } detach{context, *session, *downloads, handle};

    err << "Downloading share " << FormatShareId(id) << " into '" << EscapeForTerminal(figures.path)
        << "' through the server " << ServerText(context.settings.Server()) << "." << std::endl;
    try {
        // If the session cannot connect, the command ends with Unavailable before any load starts.
        session->EnsureConnected(true);
    } catch (const SessionException&) {
        err << CliTexts::kRequestFailed << std::endl;
        return CliExit::Unavailable;
    }
    client.ConnectSessionIfSharing();
    // As resuming a download does: the load starts now, not at the next scan.
    if (auto transfer = client.GetTransferConnect()) {
        // Without a transfer connection, a paused download is only marked unpaused, and a new one
        // is not started from here.
        if (wasPaused)
            transfer->ResumeLoad(id);
        else
            transfer->StartLoadNow(id);
    } else if (wasPaused) {
        downloads->SetPaused(id, false);
    }

    ConnectionWatch connection;
    bool problemShown = false;
    // The first keep-connected call comes one interval after the loop starts.
    auto nextKeepConnected = ProgressView::Clock::now() + context.settings.keepConnectedInterval;
    // lastRead starts at the clock's epoch, so the first pass reads the figures at once.
    ProgressView::Clock::time_point lastRead{};
    for (;;) {
        // The 200 ms timeout bounds how late the keep-connected timer and the last coalesced
        // change are noticed when no message arrives.
        const auto message = window.Next(std::chrono::milliseconds(200));
        const auto now = ProgressView::Clock::now();
        // The stop is checked first, so an interruption is never delayed by reading the figures.
        if (message && message->message == StopRelay::kMessage) {
            progress.Finish();
            err << "Interrupted; run the same command again to resume." << std::endl;
            return CliExit::Interrupted;
        }
        if (message && message->message == kStateChanged) {
            // The current state is read rather than taken from the message, so several queued
            // changes collapse into one observation.
            switch (connection.Observe(session->CurrentState())) {
                case ConnectionWatch::Event::CantConnect:
                    // A failure before any successful connection ends the command; after one
                    // success, the loop keeps waiting.
                    if (!connection.EverConnected()) {
                        progress.Finish();
                        err << "Can't connect to the server " << ServerText(context.settings.Server())
                            << ". Check the internet connection." << std::endl;
                        return CliExit::Unavailable;
                    }
                    break;
                case ConnectionWatch::Event::Lost:
                    progress.Message("Lost the connection to the server; the download goes on when it is back.");
                    break;
                default:
                    break;
            }
        }
        // This is checked on every pass, message or timeout, so the interval is kept to within
        // about 200 ms.
        if (now >= nextKeepConnected) {
            client.ConnectSessionIfSharing();
            nextKeepConnected = now + context.settings.keepConnectedInterval;
        }
        // Progress and list notifications come per block and per file, and reading
        // the figures walks every file: read them a few times a second at most
        // (the 200 ms wait above brings the last change in), at once on completion.
        const bool completed = message && message->message == kCompleted;
        // For example, a progress message 40 ms after the last read is skipped; the next pass, at
        // most 200 ms later, reads the change.
        if (!completed && now - lastRead < std::chrono::milliseconds(100)) continue;
        lastRead = now;
        figures = ReadDownloadFigures(*downloads, id);
        // ReadDownloadFigures reports exists false both for a missing download and for one removed
        // while it was being read, and either case ends the command with Failed.
        if (!figures.exists) {
            progress.Finish();
            err << "The download has been removed." << std::endl;
            return CliExit::Failed;
        }
        if (figures.hasloaded) return Outcome(context, progress, id, figures);
        // The message prints only on the change into the problem state; a return to normal prints
        // nothing but re-arms the message.
        if (figures.problem != problemShown) {
            problemShown = figures.problem;
            if (problemShown)
                progress.Message("Share " + FormatShareId(id) +
                                 " is not available now: its client is not connected to the server, or no such "
                                 "share exists. Trying again.");
        }
        // Figures are read more often than the terminal bar is drawn, because Update applies its
        // own throttle.
        progress.Update(figures, now);
    }
}

}  // namespace qrv
