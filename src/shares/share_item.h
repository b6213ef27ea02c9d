#pragma once
// ShareItem: one file or folder offered in a share. Plain value type; the
// share manager keeps items under its lock and hands out copies.

#include <cstdint>
#include <string>

namespace qrv {

struct ShareItem {
    // Name offered to downloaders: relative, "\" between components.
    std::string target;
    // Full local path ("/" separators); blocks are read from it.
    std::string local_file;
    std::int64_t file_size = 0;   // bytes, as probed when the item was added
    std::int64_t time_stamp = 0;  // Windows file time, as probed when the item was added
    bool is_directory = false;
    bool exists = false;  // the probe found the entry; not stored, set for every stored item
};

}  // namespace qrv
