/*
 * Keeps every download's record and item list in memory under one recursive lock, loads them from
 * the "loads" XML store at construction and writes them back on Save or destruction whenever
 * something changed. Dialog-side calls create, remove, list, pause and read downloads.
 * Transfer-side calls follow a fixed order: SetItemCount, then FirstUndescribed and SetItemInfo
 * for each item, CreateDirectories, then NextChunk to hand out block requests and WriteChunk to
 * write the answers, faulting items on any error. CheckComplete marks a record finished when every
 * item is finished. The cursors finishedBefore and describedBefore shorten those scans, and
 * firstIndexByPath is rebuilt lazily whenever names change.
 */
#include "downloads/download_manager.h"

#include "downloads/item_name.h"
#include "platform/xml_store.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {
namespace {

namespace pt = boost::property_tree;
using Lock = std::lock_guard<std::recursive_mutex>;

// A stored index or count: a decimal within 0 .. UINT32_MAX. Reading it as
// unsigned would wrap "-1" round to a huge number.
std::optional<std::uint32_t> ReadUnsigned(const pt::ptree& node, const char* key)
{
    // Read as a signed 64-bit number first: "-1" gives -1 and is rejected, and "4294967296"
    // exceeds UINT32_MAX and is rejected too.
    const auto value = node.get_optional<std::int64_t>(key);
    if (!value || *value < 0 || *value > std::int64_t(UINT32_MAX))
        return std::nullopt;
    return std::uint32_t(*value);
}

// One stored item; nothing when a required value is missing or unreadable.
std::optional<std::pair<std::uint32_t, DownloadItem>> ReadItem(const pt::ptree& node)
{
    const auto index = ReadUnsigned(node, "index");
    const auto name = node.get_optional<std::string>("name");
    const auto loaded = node.get_optional<std::int64_t>("loaded");
    const auto fullsize = node.get_optional<std::int64_t>("fullsize");
    const auto hasloaded = node.get_optional<bool>("hasloaded");
    const auto timestamp = node.get_optional<std::int64_t>("timestamp");
    const auto paused = node.get_optional<bool>("paused");
    const auto directory = node.get_optional<bool>("directory");
    if (!index || !name || !loaded || !fullsize || !hasloaded || !timestamp || !paused || !directory)
        return std::nullopt;
    // A missing "loadfaulted" reads as false, but one that is present and unreadable rejects the
    // whole item.
    bool loadfaulted = false;
    if (node.get_child_optional("loadfaulted")) {
        const auto value = node.get_optional<bool>("loadfaulted");
        if (!value)
            return std::nullopt;
        loadfaulted = *value;
    }
    DownloadItem item;
    item.name = *name;
    item.loaded = *loaded;
    // The request mark is not stored, so after loading, requests start again at the last byte on
    // disk.
    item.requested = *loaded;
    item.fullsize = *fullsize;
    item.hasloaded = *hasloaded;
    item.loadfaulted = loadfaulted;
    item.timestamp = *timestamp;
    item.paused = *paused;
    item.directory = *directory;
    return std::make_pair(*index, std::move(item));
}

// Collects the store's downloads as the store is read, with the rules of a
// walk over the whole document: a record's values are its first elements of
// each name, wherever they stand. Items are placed as they come when the
// record's "amount" came before them (as this program writes it); otherwise
// they wait for the record's end.
class DownloadStoreReader : public XmlStoreVisitor {
public:
    std::map<ShareId, DownloadRecord> downloads;
    bool stopped = false;  // a missing or unreadable value ended loading

    // Each record starts with no placed, waiting or ended items, so nothing carries over from the
    // record before.
    void RecordStarted() override
    {
        m_itemsEnded = false;
        m_placed.reset();
        m_waiting.clear();
    }

    void ItemsStarted(const pt::ptree& fields) override
    {
        if (!fields.get_child_optional("amount"))
            return;
        const auto amount = ReadUnsigned(fields, "amount");
        // An unreadable or too large "amount" makes the record's items irrelevant: RecordEnded
        // sees the same value and stops loading.
        if (amount && *amount <= DownloadManager::kMaxItemCount)
            m_placed.emplace(*amount);
        else
            m_itemsEnded = true;  // the record ends loading; its items do not matter
    }

    void Item(const pt::ptree& node) override
    {
        if (stopped || m_itemsEnded)
            return;
        auto stored = ReadItem(node);
        if (!stored) {
            m_itemsEnded = true;  // the items read so far stay; the rest are described again
            return;
        }
        // Without an amount yet, items wait for RecordEnded. With one, an index past the amount is
        // dropped, as is a waiting item whose index is not below the record's amount.
        if (!m_placed)
            m_waiting.push_back(std::move(*stored));
        else if (stored->first < m_placed->size())
            (*m_placed)[stored->first] = std::move(stored->second);
    }

    void RecordEnded(const pt::ptree& load) override
    {
        if (stopped)
            return;
        const auto text = load.get_optional<std::string>("share");
        if (!text) {
            stopped = true;
            return;
        }
        ShareId id;
        // An unparsable share id skips only this record, but a missing one ends loading.
        if (!ParseShareId(*text, id))
            return;
        const auto path = load.get_optional<std::string>("path");
        const auto hasloaded = load.get_optional<bool>("hasloaded");
        const auto paused = load.get_optional<bool>("paused");
        const auto directoryCreated = load.get_optional<bool>("directory_created");
        if (!path || !hasloaded || !paused || !directoryCreated) {
            stopped = true;  // an unreadable value ends loading like a missing one
            return;
        }
        std::optional<std::uint32_t> amount;
        if (load.get_child_optional("amount")) {
            amount = ReadUnsigned(load, "amount");
            if (!amount || *amount > DownloadManager::kMaxItemCount) {
                stopped = true;
                return;
            }
        }
        auto [it, inserted] = downloads.try_emplace(id);
        if (!inserted)
            return;  // the first one wins
        DownloadRecord& record = it->second;
        record.path = *path;
        record.hasloaded = *hasloaded;
        record.paused = *paused;
        record.directory_created = *directoryCreated;
        record.itemsKnown = amount.has_value();
        if (!amount)
            return;
        if (m_placed) {
            record.items = std::move(*m_placed);  // placed against this same first "amount"
            m_placed.reset();
            return;
        }
        // Indices without a stored item stay default items with timestamp 0, so they are described
        // again.
        record.items.resize(*amount);
        for (auto& [index, item] : m_waiting) {
            if (index < *amount)
                record.items[index] = std::move(item);
        }
        m_waiting.clear();
    }

private:
    bool m_itemsEnded = false;                                   // an unreadable item ended the record's items
    std::optional<std::vector<DownloadItem>> m_placed;           // items placed against an early "amount"
    std::vector<std::pair<std::uint32_t, DownloadItem>> m_waiting;  // items read before any "amount"
};

int Depth(const std::string& name)
{
    // Counts both separators: "a/b\c" has depth 2.
    return int(std::count_if(name.begin(), name.end(), [](char c) { return c == '\\' || c == '/'; }));
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    // pwrite may write less than asked; the loop goes on from the new offset. It retries after
    // EINTR and treats a zero-byte write as failure, so it cannot spin.
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

DownloadManager::DownloadManager(std::filesystem::path storePath) : m_path(std::move(storePath))
{
    Load();
}

DownloadManager::~DownloadManager()
{
    Save();
}

// ---------------------------------------------------------------- store

bool DownloadManager::Load()
{
    Lock guard(m_lock);
    // An unreadable store leaves no downloads; a store without its root or one that stopped early
    // keeps what was read but returns false with m_changed untouched.
    m_downloads.clear();
    DownloadStoreReader reader;
    const XmlStoreRead read = ReadXmlStore(m_path, "loads", reader);
    if (read == XmlStoreRead::Unreadable)
        return false;
    m_downloads = std::move(reader.downloads);
    if (read == XmlStoreRead::NoRoot || reader.stopped)
        return false;
    m_changed = false;
    return true;
}

bool DownloadManager::Save()
{
    Lock guard(m_lock);
    // An unchanged manager returns true without touching the disk.
    if (!m_changed)
        return true;
    // As when the file is opened before the document is built: a store whose
    // folder is gone fails at once instead of after the work.
    struct stat folder {};
    const std::filesystem::path parent = m_path.has_parent_path() ? m_path.parent_path() : ".";
    if (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    // The store must never count bytes that are only in the page cache.
    for (auto& [id, record] : m_downloads) {
        for (auto& item : record.items) {
            if (item.file.IsOpen())
                ::fdatasync(item.file.Descriptor());
        }
    }
    for (const std::string& folder : m_unsyncedFolders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;  // the folder is gone, and its files with it
        const bool synced = ::syncfs(fd) == 0;
        ::close(fd);
        // A failed sync returns before writing and keeps m_unsyncedFolders, so the next Save syncs
        // those folders again.
        if (!synced)
            return false;
    }
    m_unsyncedFolders.clear();
    // Set before the write, so SaveSoon waits its interval even after a failed commit.
    m_lastSave = std::chrono::steady_clock::now();
    XmlStoreWriter writer;
    if (!m_downloads.empty()) {
        writer.Open("loads");
        pt::ptree node;  // one element at a time: a tree of every item would cost far more than the text
        for (const auto& [id, record] : m_downloads) {
            writer.Open("load");
            writer.Element("share", pt::ptree(FormatShareId(id)));
            writer.Element("path", pt::ptree(record.path));
            node.clear();
            node.put_value(record.hasloaded);
            writer.Element("hasloaded", node);
            node.put_value(record.paused);
            writer.Element("paused", node);
            node.put_value(record.directory_created);
            writer.Element("directory_created", node);
            // "amount" and "items" are written only for records whose items are known; Load reads
            // a record without "amount" back as not known.
            if (record.itemsKnown) {
                node.put_value(std::uint32_t(record.items.size()));
                writer.Element("amount", node);
                if (!record.items.empty()) {
                    writer.Open("items");
                    for (std::size_t i = 0; i < record.items.size(); ++i) {
                        const DownloadItem& item = record.items[i];
                        node.clear();
                        node.put("index", std::uint32_t(i));
                        node.put("name", item.name);
                        node.put("loaded", item.loaded);
                        node.put("fullsize", item.fullsize);
                        node.put("hasloaded", item.hasloaded);
                        node.put("loadfaulted", item.loadfaulted);
                        node.put("timestamp", item.timestamp);
                        node.put("paused", item.paused);
                        node.put("directory", item.directory);
                        writer.Element("item", node);
                    }
                    writer.Close("items");
                }
            }
            writer.Close("load");
        }
        writer.Close("loads");
    }
    if (!writer.Commit(m_path))
        return false;  // still changed: the next Save tries again
    m_changed = false;
    return true;
}

bool DownloadManager::SaveSoon()
{
    Lock guard(m_lock);
    // Inside the interval nothing is written and m_changed stays set, so a later call writes the
    // change.
    if (std::chrono::steady_clock::now() - m_lastSave < kSaveInterval)
        return true;
    return Save();
}

// ---------------------------------------------------------------- lookups

DownloadRecord& DownloadManager::FindRecord(const ShareId& id)
{
    const auto it = m_downloads.find(id);
    if (it == m_downloads.end())
        throw DownloadException();
    return it->second;
}

const DownloadRecord& DownloadManager::FindRecord(const ShareId& id) const
{
    const auto it = m_downloads.find(id);
    if (it == m_downloads.end())
        throw DownloadException();
    return it->second;
}

// Throws for a record whose item count has not been set as well as for an index out of range.
DownloadItem& DownloadManager::FindItem(DownloadRecord& record, std::uint32_t index)
{
    if (!record.itemsKnown || index >= record.items.size())
        throw DownloadException();
    return record.items[index];
}

const DownloadItem& DownloadManager::FindItem(const DownloadRecord& record, std::uint32_t index) const
{
    if (!record.itemsKnown || index >= record.items.size())
        throw DownloadException();
    return record.items[index];
}

// ---------------------------------------------------------------- windows

bool DownloadManager::Create(const ShareId& id, const std::string& path)
{
    Lock guard(m_lock);
    auto [it, inserted] = m_downloads.try_emplace(id);
    // An existing id is left untouched and false is returned; otherwise the result is that of the
    // immediate Save.
    if (!inserted)
        return false;
    it->second.path = path;
    m_changed = true;
    m_listSubscribers.Notify();
    return Save();
}

bool DownloadManager::Remove(const ShareId& id)
{
    Lock guard(m_lock);
    // An unknown id is not an error: there is nothing to remove.
    if (m_downloads.erase(id) == 0)
        return true;
    m_changed = true;
    m_listSubscribers.Notify();
    return Save();
}

void DownloadManager::List(std::vector<ShareId>& ids, unsigned flags) const
{
    ids.clear();
    Lock guard(m_lock);
    for (const auto& [id, record] : m_downloads) {
        // Active means neither paused nor finished.
        const bool match = ((flags & ListActive) && !record.paused && !record.hasloaded) ||
                           ((flags & ListPaused) && record.paused) || ((flags & ListLoaded) && record.hasloaded);
        if (match)
            ids.push_back(id);
    }
}

bool DownloadManager::GetState(const ShareId& id, bool& hasloaded, bool& paused, bool& problem) const
{
    Lock guard(m_lock);
    const auto it = m_downloads.find(id);
    if (it == m_downloads.end())
        return false;
    hasloaded = it->second.hasloaded;
    paused = it->second.paused;
    problem = it->second.problem;
    return true;
}

bool DownloadManager::GetTotals(const ShareId& id, std::int64_t& loaded, std::int64_t& fullsize, bool& faulted) const
{
    Lock guard(m_lock);
    const auto it = m_downloads.find(id);
    if (it == m_downloads.end() || !it->second.itemsKnown)
        return false;
    std::int64_t loadedSum = 0;
    std::int64_t fullSum = 0;
    faulted = false;
    for (const DownloadItem& item : it->second.items) {
        // Totals are given only once every item is described. Example: items of 200 bytes with 100
        // loaded and one of size -1 give loaded 100, fullsize 200 and faulted true.
        if (item.timestamp == 0)
            return false;
        if (item.fullsize < 0 || item.loaded < 0) {
            faulted = true;
            continue;
        }
        loadedSum += item.loaded;
        fullSum += item.fullsize;
        if (item.loadfaulted)
            faulted = true;
    }
    loaded = loadedSum;
    fullsize = fullSum;
    return true;
}

bool DownloadManager::GetItemCount(const ShareId& id, std::uint32_t& count) const
{
    Lock guard(m_lock);
    // FindRecord throws for an unknown id; only unknown items give false.
    const DownloadRecord& record = FindRecord(id);
    if (!record.itemsKnown)
        return false;
    count = std::uint32_t(record.items.size());
    return true;
}

void DownloadManager::GetItem(const ShareId& id, std::uint32_t index, std::string& name, std::int64_t& fullsize,
                              std::int64_t& loaded, bool& hasloaded, bool& directory) const
{
    Lock guard(m_lock);
    const DownloadItem& item = FindItem(FindRecord(id), index);
    name = item.name;
    fullsize = item.fullsize;
    loaded = item.loaded;
    hasloaded = item.hasloaded;
    directory = item.directory;
}

bool DownloadManager::IsItemOk(const ShareId& id, std::uint32_t index) const
{
    Lock guard(m_lock);
    return !FindItem(FindRecord(id), index).loadfaulted;
}

void DownloadManager::GetPath(const ShareId& id, std::string& path) const
{
    Lock guard(m_lock);
    path = FindRecord(id).path;
}

void DownloadManager::SetPaused(const ShareId& id, bool paused)
{
    Lock guard(m_lock);
    FindRecord(id).paused = paused;
    m_changed = true;
    // The result of Save is not checked; a failed write leaves m_changed set for the next Save.
    Save();
    m_listSubscribers.Notify();
}

ShareId DownloadManager::GetLastCompleted() const
{
    std::lock_guard guard(m_lastCompletedLock);
    return m_lastCompleted;
}

// ---------------------------------------------------------------- transfer side

bool DownloadManager::IsLoaded(const ShareId& id) const
{
    Lock guard(m_lock);
    return FindRecord(id).hasloaded;
}

void DownloadManager::SetItemCount(const ShareId& id, std::uint32_t count)
{
    Lock guard(m_lock);
    DownloadRecord& record = FindRecord(id);
    if (count > kMaxItemCount)
        throw DownloadException();
    // Resizing keeps the items below count, but the cursors and the path index are reset because
    // they describe the old list.
    record.items.resize(count);
    record.itemsKnown = true;
    record.pathsIndexed = false;
    record.finishedBefore = 0;
    record.describedBefore = 0;
    m_changed = true;
    m_listSubscribers.Notify();
}

bool DownloadManager::FirstUndescribed(const ShareId& id, std::uint32_t& index, std::uint32_t from) const
{
    Lock guard(m_lock);
    const DownloadRecord& record = FindRecord(id);
    if (!record.itemsKnown)
        throw DownloadException();
    // The cursor only moves when the scan began at or before it. Example: with the cursor at 3, a
    // scan from 5 that finds 7 leaves it at 3, since items 3 and 4 were not checked; a scan from 0
    // starts at 3 and moves it to 7.
    const bool fromMark = from <= record.describedBefore;
    for (std::size_t i = std::max<std::size_t>(from, record.describedBefore); i < record.items.size(); ++i) {
        if (record.items[i].timestamp == 0) {
            if (fromMark)
                record.describedBefore = i;
            index = std::uint32_t(i);
            return true;
        }
    }
    if (fromMark)
        record.describedBefore = record.items.size();
    return false;
}

void DownloadManager::SetItemInfo(const ShareId& id, std::uint32_t index, std::int64_t timestamp,
                                  std::int64_t fullsize, const std::string& name, bool directory)
{
    Lock guard(m_lock);
    DownloadRecord& record = FindRecord(id);
    DownloadItem& item = FindItem(record, index);
    item.timestamp = timestamp;
    if (timestamp == 0)
        record.describedBefore = std::min<std::size_t>(record.describedBefore, index);
    item.fullsize = fullsize;
    if (name.size() > kMaxItemNameBytes)
        item.name.clear();
    else
        item.name = name;
    item.directory = directory;
    // Names may have changed, so the path index is rebuilt on the next ItemPath.
    record.pathsIndexed = false;
    m_changed = true;
    m_listSubscribers.Notify();
}

bool DownloadManager::IsDirectoryCreated(const ShareId& id) const
{
    Lock guard(m_lock);
    const auto it = m_downloads.find(id);
    return it != m_downloads.end() && it->second.directory_created;
}

std::filesystem::path DownloadManager::ItemPath(DownloadRecord& record, std::uint32_t index) const
{
    const auto components = SplitItemName(record.items[index].name);
    if (!components)
        throw DownloadException();
    if (!record.pathsIndexed) {
        record.firstIndexByPath.clear();
        for (std::size_t i = 0; i < record.items.size(); ++i) {
            if (const auto parts = SplitItemName(record.items[i].name))
                record.firstIndexByPath.emplace(JoinItemName(*parts), std::uint32_t(i));
        }
        record.pathsIndexed = true;
    }
    const auto first = record.firstIndexByPath.find(JoinItemName(*components));
    // Example: items 2 and 5 whose names split into the same components both map to index 2, so
    // ItemPath throws for item 5 and only item 2 writes that file.
    if (first != record.firstIndexByPath.end() && first->second != index)
        throw DownloadException();  // an earlier item owns this path
    std::filesystem::path path(record.path);
    for (const std::string& part : *components)
        path /= part;
    return path;
}

void DownloadManager::CreateDirectories(const ShareId& id)
{
    Lock guard(m_lock);
    const auto it = m_downloads.find(id);
    if (it == m_downloads.end())
        return;
    DownloadRecord& record = it->second;
    std::vector<std::uint32_t> folders;
    for (std::size_t i = 0; i < record.items.size(); ++i) {
        if (record.items[i].directory)
            folders.push_back(std::uint32_t(i));
    }
    // Shallower folders come first, so a parent exists before its children; stable_sort keeps list
    // order at equal depth.
    std::stable_sort(folders.begin(), folders.end(), [&](std::uint32_t a, std::uint32_t b) {
        return Depth(record.items[a].name) < Depth(record.items[b].name);
    });
    for (const std::uint32_t index : folders) {
        if (record.hasloaded)
            continue;
        DownloadItem& item = record.items[index];
        item.loadfaulted = false;
        try {
            // The name is checked before anything is created.
            const std::filesystem::path path = ItemPath(record, index);
            if (::mkdir(path.c_str(), 0777) != 0) {
                struct stat info {};
                // An existing folder is fine; anything else at that path, or any other mkdir
                // error, faults the item.
                if (errno != EEXIST || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                    item.loadfaulted = true;
            }
        } catch (const DownloadException&) {
            item.loadfaulted = true;
        }
        // Every folder ends finished, failed or not, so NextChunk and CheckComplete never wait on
        // it.
        item.hasloaded = true;
        m_changed = true;
    }
    record.directory_created = true;
    m_changed = true;
    Save();
}

bool DownloadManager::NextChunk(const ShareId& id, std::uint32_t& index, std::int64_t& offset, std::uint16_t& size)
{
    Lock guard(m_lock);
    DownloadRecord& record = FindRecord(id);
    if (!record.itemsKnown)
        throw DownloadException();
    if (record.paused)
        return false;
    if (m_changed)
        SaveSoon();  // a running load keeps the store at most a second behind
    // finishedBefore only moves across a run of finished items that begins at the cursor, so a
    // finished item after an unfinished one is checked again next time.
    for (std::size_t i = record.finishedBefore; i < record.items.size(); ++i) {
        DownloadItem& item = record.items[i];
        // A negative described size can never be loaded, so the item is finished as failed instead
        // of asked for.
        if (item.fullsize < 0 && !item.hasloaded) {
            item.hasloaded = true;
            item.loadfaulted = true;
        }
        if (item.hasloaded) {
            if (i == record.finishedBefore)
                ++record.finishedBefore;
            continue;
        }
        index = std::uint32_t(i);
        offset = item.requested;
        const std::int64_t rest = item.fullsize > item.requested ? item.fullsize - item.requested : 0;
        // Example: requested 0 on a file larger than kMaxChunk asks for kMaxChunk bytes at offset
        // 0 and moves requested forward by that much; an empty file gets a block of size 0, which
        // WriteBlock treats as the whole file.
        size = std::uint16_t(std::min<std::int64_t>(rest, kMaxChunk));
        item.requested += size;
        return true;
    }
    return false;
}

void DownloadManager::ResetRequested(const ShareId& id)
{
    Lock guard(m_lock);
    for (DownloadItem& item : FindRecord(id).items) {
        // Unfinished items go back to their first missing byte, so blocks that were asked for but
        // never answered are asked for again.
        if (!item.hasloaded)
            item.requested = item.loaded;
    }
}

bool DownloadManager::IsItemDescribed(const ShareId& id, std::uint32_t index) const
{
    Lock guard(m_lock);
    return FindItem(FindRecord(id), index).timestamp != 0;
}

void DownloadManager::OpenItemFile(DownloadRecord& record, std::uint32_t index)
{
    DownloadItem& item = record.items[index];
    if (item.file.IsOpen())
        return;
    const std::filesystem::path path = ItemPath(record, index);
    if (item.loaded > 0) {
        // Resume only over the bytes that are really there; a file that was
        // deleted or cut short since is fetched again from the start.
        struct stat info {};
        // Example: loaded 8192 but the file on disk is 4096 bytes long, so loaded and requested go
        // back to 0 and the file is truncated below.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < item.loaded) {
            item.loaded = 0;
            item.requested = 0;
            m_changed = true;
        }
    }
    // Without blocking, and only a regular file: a pipe put in the file's
    // place must not stall the thread under m_lock.
    ItemFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file.IsOpen())
        throw DownloadException();
    struct stat info {};
    if (::fstat(file.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode))
        throw DownloadException();
    // A new start sets the length whether or not the file existed, so no
    // tail of an older, longer file survives a shorter download.
    if (item.loaded == 0 && ::ftruncate(file.Descriptor(), off_t(item.fullsize)) != 0)
        throw DownloadException();
    item.file = std::move(file);
}

void DownloadManager::WriteBlock(const ShareId& id, DownloadRecord& record, std::uint32_t index,
                                 std::int64_t offset, const std::uint8_t* data, std::uint16_t size)
{
    DownloadItem& item = record.items[index];
    // Whether the block is written is decided before any file is touched: a
    // late answer must not reopen, recreate or extend a finished file.
    if (item.hasloaded)
        return;
    if (item.fullsize < 0)
        throw DownloadException();
    if (item.fullsize > 0) {
        if (size == 0)
            return;
        // Example: with loaded 4096, a block at 8192 sets requested back to 4096 so the gap is
        // asked for again, and a block at 0 is a repeat and is dropped; either way nothing is
        // written.
        if (offset != item.loaded) {
            if (offset > item.loaded)
                item.requested = item.loaded;  // ask for the gap again
            return;
        }
        if (std::int64_t(size) > item.fullsize - item.loaded)
            throw DownloadException();  // more data than the described size
    }
    const std::int64_t loadedBefore = item.loaded;
    OpenItemFile(record, index);
    if (item.loaded != loadedBefore) {
        // The file lost its bytes and starts again from 0; this block is past it.
        m_progressSubscribers.Notify();
        return;
    }
    if (item.fullsize > 0) {
        if (!WriteAll(item.file.Descriptor(), data, size, offset))
            throw DownloadException();
        item.loaded += size;
    }
    // An item of size 0 writes nothing and finishes here because 0 >= 0.
    item.hasloaded = item.loaded >= item.fullsize;
    if (item.hasloaded) {
        item.loadfaulted = item.loaded != item.fullsize;
        // On disk before the store that records the file as finished: the
        // next save syncs the folder's file system first.
        m_unsyncedFolders.insert(record.path);
        item.file.Close();
    }
    m_changed = true;
    m_progressSubscribers.Notify();
    if (item.hasloaded) {
        CheckComplete(id);
        SaveSoon();
    }
}

void DownloadManager::WriteChunk(const ShareId& id, std::uint32_t index, std::int64_t offset,
                                 const std::uint8_t* data, std::uint16_t size)
{
    Lock guard(m_lock);
    DownloadRecord& record = FindRecord(id);
    // Called outside the try, so an unknown id or index throws to the caller instead of faulting
    // an item.
    FindItem(record, index);
    try {
        WriteBlock(id, record, index, offset, data, size);
    } catch (const DownloadException&) {
        FaultItem(id, index);
    }
}

void DownloadManager::FaultItem(const ShareId& id, std::uint32_t index)
{
    Lock guard(m_lock);
    DownloadItem& item = FindItem(FindRecord(id), index);
    // Finished and failed, so NextChunk skips the item and the download can still complete.
    item.file.Close();
    item.loadfaulted = true;
    item.hasloaded = true;
    m_changed = true;
    m_progressSubscribers.Notify();
    CheckComplete(id);
    SaveSoon();
}

void DownloadManager::CheckComplete(const ShareId& id)
{
    Lock guard(m_lock);
    DownloadRecord& record = FindRecord(id);
    if (!record.itemsKnown || record.hasloaded)
        return;
    // The loop advances finishedBefore itself, so the next check resumes at the first unfinished
    // item.
    for (std::size_t& i = record.finishedBefore; i < record.items.size(); ++i) {
        if (!record.items[i].hasloaded)
            return;
    }
    record.hasloaded = true;
    {
        // m_lastCompleted has its own lock, so GetLastCompleted can read it without m_lock.
        std::lock_guard last(m_lastCompletedLock);
        m_lastCompleted = id;
    }
    m_changed = true;
    Save();
    m_listSubscribers.Notify();
    m_completeSubscribers.Notify();
}

void DownloadManager::ReportState(const ShareId& id, int reason)
{
    Lock guard(m_lock);
    DownloadRecord& record = FindRecord(id);
    // Only these two reasons set problem, and only ClearProblem resets it; Save never writes it,
    // so it does not outlast this manager.
    if (reason == ReasonUnavailable || reason == ReasonFailed)
        record.problem = true;
    m_listSubscribers.Notify();
}

void DownloadManager::ClearProblem(const ShareId& id)
{
    Lock guard(m_lock);
    FindRecord(id).problem = false;
    m_listSubscribers.Notify();
}

}  // namespace qrv
