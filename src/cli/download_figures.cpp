/*
 * Derives what the command line shows for one download: a percentage and progress text from the
 * byte totals, and a state word chosen by precedence. ReadDownloadFigures asks the manager for the
 * state, path and totals, then reads each item in turn, counting folders, finished items and
 * failures. While the manager has not yet described every item, the byte totals are replaced by
 * sums over the items read so far.
 */
#include "cli/download_figures.h"

#include <cstdio>

#include "downloads/download_manager.h"

namespace qrv {

double DownloadFigures::Percent() const
{
    if (hasloaded) return 100.0;
    // A zero full size gives 0% instead of dividing by zero; for example, 512 of 2048 bytes gives
    // 25.0.
    return fullsize > 0 ? double(loaded) * 100.0 / double(fullsize) : 0.0;
}

std::string DownloadFigures::ProgressText() const
{
    if (hasloaded) return "Loaded!";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", Percent());
    return text;
}

std::string DownloadFigures::StateText() const
{
    if (!exists) return "unknown";
    if (CompleteWithFailures()) return "complete, " + std::to_string(itemsFailed) + " failed";
    if (hasloaded) return "complete";
    if (paused) return "paused";
    if (problem) return "problem";
    return "active";
}

DownloadFigures ReadDownloadFigures(const DownloadManager& manager, const ShareId& id)
{
    DownloadFigures figures;
    try {
        // An unknown download returns the default figures with exists false.
        if (!manager.GetState(id, figures.hasloaded, figures.paused, figures.problem)) return figures;
        figures.exists = true;
        manager.GetPath(id, figures.path);
        figures.described = manager.GetTotals(id, figures.loaded, figures.fullsize, figures.faulted);
        // If the count cannot be read, the item count is zero and the loop below reads nothing.
        if (!manager.GetItemCount(id, figures.itemCount)) figures.itemCount = 0;
        std::int64_t loadedSoFar = 0;
        std::int64_t fullsizeSoFar = 0;
        for (std::uint32_t index = 0; index < figures.itemCount; ++index) {
            std::string name;
            std::int64_t fullsize = 0;
            std::int64_t loaded = 0;
            bool hasloaded = false;
            bool directory = false;
            manager.GetItem(id, index, name, fullsize, loaded, hasloaded, directory);
            if (directory) {
                ++figures.folderCount;
                if (hasloaded) ++figures.foldersDone;
            }
            // Negative sizes add nothing to the running sums.
            fullsizeSoFar += fullsize > 0 ? fullsize : 0;
            loadedSoFar += loaded > 0 ? loaded : 0;
            if (!hasloaded) continue;
            ++figures.itemsDone;
            // Only finished items are checked for failure, so an unfinished item counts as neither
            // done nor failed.
            if (!manager.IsItemOk(id, index)) {
                ++figures.itemsFailed;
                figures.failedNames.push_back(std::move(name));
            }
        }
        // While files are still being described, progress counts what is known so far.
        if (!figures.described) {
            figures.loaded = loadedSoFar;
            figures.fullsize = fullsizeSoFar;
        }
    } catch (const DownloadException&) {
        // Removed while it was being read.
        figures = DownloadFigures{};
    }
    return figures;
}

}  // namespace qrv
