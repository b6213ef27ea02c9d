#pragma once
// DownloadRecord: one download, its target folder and file list. Held and
// changed under the download manager's lock only.

#include "downloads/download_item.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qrv {

struct DownloadRecord {
    std::string path;  // target folder as the user chose it
    std::vector<DownloadItem> items;
    bool hasloaded = false;          // every item finished
    bool paused = false;             // paused by the user
    bool directory_created = false;  // the folder items have been created
    bool itemsKnown = false;         // the file count arrived; stored as the presence of "amount"
    bool problem = false;            // the last load ended without completing; not stored

    // The lowest index of each local path (components joined with "/"), so
    // that a later item landing on an earlier one's path faults. Rebuilt on
    // demand after the list or a name changed; not stored.
    std::map<std::string, std::uint32_t> firstIndexByPath;
    bool pathsIndexed = false;

    // Every item below these indexes is finished / described: the searches
    // for the next block and the next description start there, so that a
    // share of many files costs no scan of the whole list per request. Not
    // stored; an item only ever becomes finished, and a description that
    // takes one back to "undescribed" moves the mark down.
    mutable std::size_t finishedBefore = 0;
    mutable std::size_t describedBefore = 0;
};

}  // namespace qrv
