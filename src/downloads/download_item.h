#pragma once
// DownloadItem: one entry of a download's file list (a file or a folder of
// the share) with its progress. Held and changed under the download
// manager's lock only.

#include "downloads/item_file.h"

#include <cstdint>
#include <string>

namespace qrv {

struct DownloadItem {
    std::string name;            // relative path as the peer described it ("\" or "/" separators)
    std::int64_t loaded = 0;     // bytes on disk from offset 0 without gaps
    std::int64_t requested = 0;  // offset up to which blocks were asked for; not stored
    std::int64_t fullsize = 0;   // described size; 0 for folders
    bool hasloaded = false;      // finished: written, created as a folder, or given up
    bool loadfaulted = false;    // finished but failed
    std::int64_t timestamp = 0;  // described file time; 0 while not described
    bool paused = false;         // reserved: stored and read back, used by nothing
    bool directory = false;
    ItemFile file;               // open while the file is being written; not stored
};

}  // namespace qrv
