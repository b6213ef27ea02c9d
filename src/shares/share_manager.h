#pragma once
// ShareManager: the shares this client offers and their store file.
//
// Threads: the UI thread (share dialogs) and the transfer thread (serving
// side) call every operation. m_lock, a recursive mutex, guards m_shares and
// is held for each whole operation, including Save's file write and
// ReadBlock's open, read and close. The manager holds no open files.

#include "session/id/share_id.h"
#include "shares/share_item.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qrv {

class ShareManager {
public:
    // An item index in the store at or above this bound is treated as unreadable.
    static constexpr std::uint32_t kMaxStoredIndex = 1'000'000;

    // Reads the store at storePath; a missing or broken store leaves the
    // manager with what was read before the fault (usually nothing).
    explicit ShareManager(std::filesystem::path storePath);
    ShareManager(const ShareManager&) = delete;
    ShareManager& operator=(const ShareManager&) = delete;

    // Writes the whole store; false when it could not be written (the old
    // store then stays as it was).
    bool Save();

    // False when the id is already held. Does not save.
    bool AddShare(const ShareId& id);
    // Appends an item after probing local_file (an item whose probe fails is
    // still added, marked as not existing). False only for an unknown share.
    // Does not save.
    bool AddItem(const ShareId& id, const std::string& target, const std::string& local_file);
    // Erases the share and saves; an unknown id returns true without saving.
    bool RemoveShare(const ShareId& id);

    void ListShares(std::vector<ShareId>& ids) const;
    bool HasShares() const;
    std::uint32_t ItemCount(const ShareId& id) const;
    // Unknown share or index: the outputs stay as they were.
    void GetItem(const ShareId& id, std::uint32_t index, std::int64_t& time_stamp, std::int64_t& file_size,
                 std::string& target, bool& is_directory) const;
    void GetLocalFile(const ShareId& id, std::uint32_t index, bool& is_directory, std::string& local_file) const;
    bool ItemExists(const ShareId& id, std::uint32_t index) const;

    // Reads up to count bytes of the item's local file from offset and
    // appends exactly the bytes read to buffer (none at or past the end), so
    // that an answer's header and data share one allocation. False, with the
    // buffer untouched, for an unknown share or item, a negative offset, a
    // local file that is missing or not a regular file, or a failed read.
    bool ReadBlock(const ShareId& id, std::uint32_t index, std::int64_t offset, std::uint16_t count,
                   std::vector<std::uint8_t>& buffer) const;

private:
    bool Load();
    const ShareItem* FindItem(const ShareId& id, std::uint32_t index) const;

    const std::filesystem::path m_path;
    mutable std::recursive_mutex m_lock;
    std::map<ShareId, std::vector<ShareItem>> m_shares;  // guarded by m_lock
};

}  // namespace qrv
