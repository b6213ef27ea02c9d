/*
 * Implements the store-only commands. Each one opens the share or download store straight from the
 * data folder instead of starting a client. List reads both stores, lock or not, and reports per
 * share the items whose local file can no longer be probed, and per download its state and
 * percentage. The editing commands first parse the id and take the data folder's lock.
 * EditDownload then loads the download store fresh, checks that the download exists and runs the
 * edit while the lock is still held. ReportSaved turns the result of the store write into the exit
 * code and the printed line.
 */
#include "cli/store_commands.h"

#include <algorithm>
#include <ostream>

#include "cli/download_figures.h"
#include "cli/terminal_text.h"
#include "downloads/download_manager.h"
#include "shares/probe_file.h"
#include "shares/share_manager.h"

namespace qrv {
namespace {

std::filesystem::path SharesStore(const CliContext& context)
{
    return context.settings.DataFolder() / "shares";
}

std::filesystem::path DownloadStore(const CliContext& context)
{
    return context.settings.DataFolder() / "download";
}

std::uint32_t MissingItems(const ShareManager& shares, const ShareId& id)
{
    // An item counts as missing when its local path is empty or ProbeFile can't read it; size,
    // time and the folder flag are read only to make the call.
    std::uint32_t missing = 0;
    const std::uint32_t count = shares.ItemCount(id);
    for (std::uint32_t index = 0; index < count; ++index) {
        bool isDirectory = false;
        std::string local;
        shares.GetLocalFile(id, index, isDirectory, local);
        std::int64_t size = 0;
        std::int64_t time = 0;
        bool folder = false;
        if (local.empty() || !ProbeFile(local, size, time, folder)) ++missing;
    }
    return missing;
}

// Runs `edit` on the download store under the data folder's lock.
template <class Edit>
int EditDownload(CliContext& context, const std::string& idText, Edit edit)
{
    ShareId id;
    if (!ReadShareIdArgument(context, idText, id)) return CliExit::BadInput;
    // The lock lives until this function returns, so the edit and the manager's own save both
    // happen under it.
    auto lock = LockDataFolder(context);
    if (!lock) return CliExit::Unavailable;
    DownloadManager downloads(DownloadStore(context));
    bool hasloaded = false;
    bool paused = false;
    bool problem = false;
    // GetState is used only to learn whether the id exists, so the edit's FindRecord calls can't
    // throw for an unknown download.
    if (!downloads.GetState(id, hasloaded, paused, problem)) {
        context.io.err << "There is no download of share " << FormatShareId(id) << "." << std::endl;
        return CliExit::Failed;
    }
    return edit(downloads, id);
}

int ReportSaved(CliContext& context, DownloadManager& downloads, const std::string& done)
{
    if (!downloads.Save()) {
        context.io.err << "Can't write the download store in " << context.settings.DataFolder().string() << "."
                       << std::endl;
        return CliExit::Failed;
    }
    context.io.out << done << std::endl;
    return CliExit::Ok;
}

}  // namespace

int RunList(CliContext& context)
{
    auto& out = context.io.out;
    // Only reads: a running client keeps its lock, and its stores as last saved are shown.
    const InstanceLock probe(context.settings.DataFolder());
    out << "Data folder: " << EscapeForTerminal(context.settings.DataFolder().string()) << std::endl;
    // When the probe fails to take the lock, another client holds it and the stores shown are what
    // that client last wrote.
    if (!probe.Held()) out << "(a client is running on this data folder: as last saved)" << std::endl;

    const ShareManager shares(SharesStore(context));
    std::vector<ShareId> shareIds;
    shares.ListShares(shareIds);
    out << "Shares: " << shareIds.size() << std::endl;
    for (const ShareId& id : shareIds) {
        out << "  " << FormatShareId(id) << "  " << shares.ItemCount(id) << " items  " << MissingItems(shares, id)
            << " missing" << std::endl;
    }

    const DownloadManager downloads(DownloadStore(context));
    std::vector<ShareId> downloadIds;
    // A record that is both paused and loaded is listed once, because List checks each record once
    // against all the flags.
    downloads.List(downloadIds,
                   DownloadManager::ListActive | DownloadManager::ListPaused | DownloadManager::ListLoaded);
    out << "Downloads: " << downloadIds.size() << std::endl;
    for (const ShareId& id : downloadIds) {
        const DownloadFigures figures = ReadDownloadFigures(downloads, id);
        // Records whose figures can't be read are counted in the total above but get no line.
        if (!figures.exists) continue;
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f%%", figures.Percent());
        out << "  " << FormatShareId(id) << "  " << figures.StateText() << "  " << percent << "  "
            << EscapeForTerminal(figures.path) << std::endl;
    }
    return CliExit::Ok;
}

int RunUnshare(CliContext& context, const std::string& idText)
{
    ShareId id;
    if (!ReadShareIdArgument(context, idText, id)) return CliExit::BadInput;
    auto lock = LockDataFolder(context);
    if (!lock) return CliExit::Unavailable;
    ShareManager shares(SharesStore(context));
    std::vector<ShareId> ids;
    shares.ListShares(ids);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        context.io.err << "There is no share " << FormatShareId(id) << "." << std::endl;
        return CliExit::Failed;
    }
    // A false return from RemoveShare is reported as a failure to write the share store.
    if (!shares.RemoveShare(id)) {
        context.io.err << "Can't write the share store in " << context.settings.DataFolder().string() << "."
                       << std::endl;
        return CliExit::Failed;
    }
    context.io.out << "Share " << FormatShareId(id) << " is no longer offered." << std::endl;
    return CliExit::Ok;
}

int RunPause(CliContext& context, const std::string& idText)
{
    return EditDownload(context, idText, [&](DownloadManager& downloads, const ShareId& id) {
        downloads.SetPaused(id, true);
        return ReportSaved(context, downloads, "Download " + FormatShareId(id) + " paused.");
    });
}

int RunResume(CliContext& context, const std::string& idText)
{
    return EditDownload(context, idText, [&](DownloadManager& downloads, const ShareId& id) {
        downloads.SetPaused(id, false);
        return ReportSaved(context, downloads,
                           "Download " + FormatShareId(id) + " resumed; `serve` or `get` carries it on.");
    });
}

int RunRemove(CliContext& context, const std::string& idText)
{
    return EditDownload(context, idText, [&](DownloadManager& downloads, const ShareId& id) {
        std::string path;
        // The path is read before Remove, because afterwards the record and its path are gone;
        // Remove deletes no files.
        downloads.GetPath(id, path);
        if (!downloads.Remove(id)) {
            context.io.err << "Can't write the download store in " << context.settings.DataFolder().string() << "."
                           << std::endl;
            return CliExit::Failed;
        }
        context.io.out << "Download " << FormatShareId(id) << " removed; its files stay in " << EscapeForTerminal(path)
                       << "." << std::endl;
        return CliExit::Ok;
    });
}

}  // namespace qrv
