#pragma once
// DownloadManager: every download of this client, its file list and
// per-file progress, the writing of received blocks into the target files,
// and the download store file that lets downloads resume after a restart.
// A passive store: it opens no connections.
//
// Threads: the UI thread (Create, Remove, List, the getters, SetPaused,
// subscriptions), the transfer thread, its scanning worker and the session
// socket thread (the transfer side: IsLoaded .. ClearProblem) call it at the
// same time. Locks: m_lock (recursive) guards m_downloads, every record and
// m_changed, and is held for each whole operation, including file creation,
// block writes and the store write it triggers. m_lastCompletedLock guards
// m_lastCompleted alone. Both the subscriber sets' own locks and
// m_lastCompletedLock are taken only inside m_lock or alone, never the other
// way round. Messages are posted, so no window code runs under m_lock.

#include "downloads/download_exception.h"
#include "downloads/download_record.h"
#include "net/window_subscribers.h"
#include "session/id/share_id.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qrv {

class DownloadManager {
public:
    // List flags.
    static constexpr unsigned ListActive = 1;  // neither paused nor complete
    static constexpr unsigned ListPaused = 2;  // paused, complete or not
    static constexpr unsigned ListLoaded = 4;  // complete
    // Reasons given to ReportState.
    static constexpr int ReasonFinished = 1;
    static constexpr int ReasonPaused = 2;
    static constexpr int ReasonUnavailable = 3;
    static constexpr int ReasonFailed = 4;
    // Largest block NextChunk hands out: it must fit a peer message's 16-bit size.
    static constexpr std::uint16_t kMaxChunk = 64000;
    // Largest file count a peer may describe; more is refused before anything is allocated.
    static constexpr std::uint32_t kMaxItemCount = 1'000'000;

    // Reads the store at storePath; a failed read leaves what was read before it.
    explicit DownloadManager(std::filesystem::path storePath);
    // Saves, then closes every open file.
    virtual ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Replaces every download with the store's content; false for a missing,
    // unreadable or malformed store, or one that stops early.
    bool Load();
    // Writes the store when it differs from the file; true when nothing had to
    // be written or the write succeeded. A failed write keeps the old file.
    bool Save();
    // Saves when the last save is at least kSaveInterval old; otherwise the
    // change waits for the next save (a scan of the transfer worker, the
    // download's completion or the manager's end). Rewriting the whole store
    // after every finished file would make a share of many small files cost
    // quadratic time.
    bool SaveSoon();
    static constexpr std::chrono::milliseconds kSaveInterval{1000};

    // --- windows (UI thread) ---
    // False, changing nothing, when the id has a download already; else the save's result.
    bool Create(const ShareId& id, const std::string& path);
    // Closes the download's open files, leaves the files on disk; true for an unknown id.
    bool Remove(const ShareId& id);
    void List(std::vector<ShareId>& ids, unsigned flags) const;
    bool GetState(const ShareId& id, bool& hasloaded, bool& paused, bool& problem) const;
    bool GetTotals(const ShareId& id, std::int64_t& loaded, std::int64_t& fullsize, bool& faulted) const;
    bool GetItemCount(const ShareId& id, std::uint32_t& count) const;
    void GetItem(const ShareId& id, std::uint32_t index, std::string& name, std::int64_t& fullsize,
                 std::int64_t& loaded, bool& hasloaded, bool& directory) const;
    bool IsItemOk(const ShareId& id, std::uint32_t index) const;
    void GetPath(const ShareId& id, std::string& path) const;
    void SetPaused(const ShareId& id, bool paused);
    ShareId GetLastCompleted() const;

    // --- transfer side ---
    bool IsLoaded(const ShareId& id) const;
    // Raises DownloadException for a count above kMaxItemCount.
    void SetItemCount(const ShareId& id, std::uint32_t count);
    // The first item without a description at or after `from`.
    bool FirstUndescribed(const ShareId& id, std::uint32_t& index, std::uint32_t from = 0) const;
    // A name longer than kMaxItemNameBytes is not kept: the item is left with
    // an empty name, which faults it when its file or folder is created.
    void SetItemInfo(const ShareId& id, std::uint32_t index, std::int64_t timestamp, std::int64_t fullsize,
                     const std::string& name, bool directory);
    bool IsDirectoryCreated(const ShareId& id) const;
    void CreateDirectories(const ShareId& id);
    bool NextChunk(const ShareId& id, std::uint32_t& index, std::int64_t& offset, std::uint16_t& size);
    // Every unfinished item asks again from what is written: requests that
    // were lost with a connection no longer count as asked for.
    void ResetRequested(const ShareId& id);
    // The item has a description (a non-zero time). DownloadException for an
    // unknown download or item.
    bool IsItemDescribed(const ShareId& id, std::uint32_t index) const;
    void WriteChunk(const ShareId& id, std::uint32_t index, std::int64_t offset, const std::uint8_t* data,
                    std::uint16_t size);
    void FaultItem(const ShareId& id, std::uint32_t index);
    void CheckComplete(const ShareId& id);
    void ReportState(const ShareId& id, int reason);
    void ClearProblem(const ShareId& id);

    // Told when downloads are added or removed, a state or the file list
    // changes, and a download completes (Downloads window, 1025).
    WindowSubscribers m_listSubscribers;
    // Told when data was written or an item failed (Downloads window, 1026).
    WindowSubscribers m_progressSubscribers;
    // Told when a download completes (Quick Start window, 1027).
    WindowSubscribers m_completeSubscribers;

private:
    DownloadRecord& FindRecord(const ShareId& id);
    const DownloadRecord& FindRecord(const ShareId& id) const;
    DownloadItem& FindItem(DownloadRecord& record, std::uint32_t index);
    const DownloadItem& FindItem(const DownloadRecord& record, std::uint32_t index) const;
    // The local path of an item, or DownloadException when its name is
    // refused or an earlier item of the download has the same path.
    std::filesystem::path ItemPath(DownloadRecord& record, std::uint32_t index) const;
    // Opens the item's target file for writing; restarts the item from 0 when
    // its file lost the bytes that `loaded` counts. DownloadException on failure.
    void OpenItemFile(DownloadRecord& record, std::uint32_t index);
    void WriteBlock(const ShareId& id, DownloadRecord& record, std::uint32_t index, std::int64_t offset,
                    const std::uint8_t* data, std::uint16_t size);

    std::map<ShareId, DownloadRecord> m_downloads;  // guarded by m_lock
    mutable std::recursive_mutex m_lock;
    const std::filesystem::path m_path;
    bool m_changed = false;  // guarded by m_lock
    std::chrono::steady_clock::time_point m_lastSave{};  // guarded by m_lock
    // Target folders holding finished files whose data may still be only in
    // the page cache; synced before the store that records them is written.
    std::set<std::string> m_unsyncedFolders;  // guarded by m_lock

    ShareId m_lastCompleted{};       // guarded by m_lastCompletedLock
    mutable std::mutex m_lastCompletedLock;
};

}  // namespace qrv
