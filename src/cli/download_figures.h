#pragma once
// DownloadFigures: what the command-line client shows about one download,
// read from the download manager in one pass (state, sizes, file counts),
// with the Downloads window's rules: a failed file counts only once the
// whole file list is described; the state is complete-with-failures,
// complete, paused, problem or active, in that order of precedence.
// Runs on the caller's thread; each getter takes the manager's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "session/id/share_id.h"

namespace qrv {

class DownloadManager;

struct DownloadFigures {
    bool exists = false;
    bool hasloaded = false;
    bool paused = false;
    bool problem = false;
    bool described = false;  // every item described: the totals below are whole
    std::int64_t loaded = 0;
    std::int64_t fullsize = 0;
    bool faulted = false;
    std::uint32_t itemCount = 0;  // files and folders; 0 until the count arrives
    std::uint32_t itemsDone = 0;
    std::uint32_t itemsFailed = 0;
    std::uint32_t folderCount = 0;  // described folders among the items
    std::uint32_t foldersDone = 0;
    std::uint32_t FileCount() const { return itemCount - folderCount; }
    std::uint32_t FilesDone() const { return itemsDone - foldersDone; }
    std::string path;
    std::vector<std::string> failedNames;  // as the peer sent them; escape before printing

    // "complete", "complete, 2 failed", "paused", "problem" or "active".
    std::string StateText() const;
    // "Loaded!" when complete, else the percentage as "%.1f%%".
    std::string ProgressText() const;
    double Percent() const;
    bool CompleteWithFailures() const { return hasloaded && described && (faulted || itemsFailed > 0); }
};

// Reads every figure; exists is false for an unknown download.
DownloadFigures ReadDownloadFigures(const DownloadManager& manager, const ShareId& id);

}  // namespace qrv
