#include "shares/share_manager.h"

#include "platform/xml_store.h"
#include "shares/probe_file.h"

#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {
namespace {

namespace pt = boost::property_tree;

// One item of the store; nothing when a value is missing or unreadable.
struct StoredItem {
    std::uint32_t index = 0;
    ShareItem item;
};

std::optional<StoredItem> ReadItem(const pt::ptree& node)
{
    const auto index = node.get_optional<std::int64_t>("index");
    const auto target = node.get_optional<std::string>("target");
    const auto local = node.get_optional<std::string>("local_file");
    const auto time = node.get_optional<std::int64_t>("time_stamp");
    const auto size = node.get_optional<std::int64_t>("file_size");
    const auto folder = node.get_optional<bool>("is_directory");  // "true"/"false" and "1"/"0"
    if (!index || !target || !local || !time || !size || !folder)
        return std::nullopt;
    if (*index < 0 || *index >= ShareManager::kMaxStoredIndex)
        return std::nullopt;
    StoredItem stored;
    stored.index = std::uint32_t(*index);
    stored.item = ShareItem{*target, *local, *size, *time, *folder, true};
    return stored;
}

// Filler for a gap in the stored indexes: it reads like an item whose probe
// failed, so a downloader gives it up instead of asking for it forever.
ShareItem GapItem()
{
    ShareItem item;
    item.file_size = kMissingFileSize;
    item.time_stamp = kMissingFileTime;
    return item;
}

// Collects the store's shares as the store is read. A share's items are
// placed as they come; the share is kept when it ends, once its identificator
// is known.
class ShareStoreReader : public XmlStoreVisitor {
public:
    std::map<ShareId, std::vector<ShareItem>> shares;
    bool stopped = false;  // a share without identificator ended loading

    void RecordStarted() override
    {
        m_sequence.clear();
        m_itemsEnded = false;
    }

    void Item(const pt::ptree& node) override
    {
        if (stopped || m_itemsEnded)
            return;
        auto stored = ReadItem(node);
        if (!stored) {
            m_itemsEnded = true;  // the share keeps the items placed so far
            return;
        }
        if (stored->index >= m_sequence.size())
            m_sequence.resize(std::size_t(stored->index) + 1, GapItem());
        m_sequence[stored->index] = std::move(stored->item);
    }

    void RecordEnded(const pt::ptree& share) override
    {
        if (stopped)
            return;
        const auto text = share.get_optional<std::string>("identificator");
        if (!text) {
            stopped = true;
            return;
        }
        ShareId id;
        if (!ParseShareId(*text, id))
            return;
        shares.emplace(id, std::move(m_sequence));  // the first occurrence wins
        m_sequence.clear();
    }

private:
    std::vector<ShareItem> m_sequence;  // the current share's items
    bool m_itemsEnded = false;          // an unreadable item ended the current share's items
};

}  // namespace

ShareManager::ShareManager(std::filesystem::path storePath) : m_path(std::move(storePath))
{
    Load();
}

bool ShareManager::Load()
{
    ShareStoreReader reader;
    const XmlStoreRead read = ReadXmlStore(m_path, "shares", reader);
    if (read == XmlStoreRead::Unreadable)
        return false;
    std::lock_guard guard(m_lock);
    m_shares = std::move(reader.shares);
    return read == XmlStoreRead::Read && !reader.stopped;
}

bool ShareManager::Save()
{
    // The lock is held across the write, so that two saves can never put an
    // older document over a newer one.
    std::lock_guard guard(m_lock);
    XmlStoreWriter writer;
    if (!m_shares.empty()) {
        writer.Open("shares");
        pt::ptree node;  // one element at a time: a tree of every item would cost far more than the text
        for (const auto& [id, sequence] : m_shares) {
            writer.Open("share");
            writer.Element("identificator", pt::ptree(FormatShareId(id)));
            if (!sequence.empty()) {
                writer.Open("items");
                for (std::size_t i = 0; i < sequence.size(); ++i) {
                    const ShareItem& item = sequence[i];
                    node.clear();
                    node.put("index", std::uint32_t(i));
                    node.put("target", item.target);
                    node.put("local_file", item.local_file);
                    node.put("time_stamp", item.time_stamp);
                    node.put("file_size", item.file_size);
                    node.put("is_directory", item.is_directory);
                    writer.Element("item", node);
                }
                writer.Close("items");
            }
            writer.Close("share");
        }
        writer.Close("shares");
    }
    return writer.Commit(m_path);
}

bool ShareManager::AddShare(const ShareId& id)
{
    std::lock_guard guard(m_lock);
    return m_shares.emplace(id, std::vector<ShareItem>{}).second;
}

bool ShareManager::AddItem(const ShareId& id, const std::string& target, const std::string& local_file)
{
    std::lock_guard guard(m_lock);
    const auto it = m_shares.find(id);
    if (it == m_shares.end())
        return false;
    ShareItem item;
    item.target = target;
    item.local_file = local_file;
    item.file_size = kMissingFileSize;
    item.time_stamp = kMissingFileTime;
    item.exists = ProbeFile(local_file, item.file_size, item.time_stamp, item.is_directory);
    it->second.push_back(std::move(item));
    return true;
}

bool ShareManager::RemoveShare(const ShareId& id)
{
    std::lock_guard guard(m_lock);
    if (m_shares.erase(id) == 0)
        return true;
    return Save();
}

void ShareManager::ListShares(std::vector<ShareId>& ids) const
{
    ids.clear();
    std::lock_guard guard(m_lock);
    for (const auto& entry : m_shares)
        ids.push_back(entry.first);
}

bool ShareManager::HasShares() const
{
    std::lock_guard guard(m_lock);
    return !m_shares.empty();
}

std::uint32_t ShareManager::ItemCount(const ShareId& id) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_shares.find(id);
    return it == m_shares.end() ? 0 : std::uint32_t(it->second.size());
}

const ShareItem* ShareManager::FindItem(const ShareId& id, std::uint32_t index) const
{
    const auto it = m_shares.find(id);
    if (it == m_shares.end() || index >= it->second.size())
        return nullptr;
    return &it->second[index];
}

void ShareManager::GetItem(const ShareId& id, std::uint32_t index, std::int64_t& time_stamp, std::int64_t& file_size,
                           std::string& target, bool& is_directory) const
{
    std::lock_guard guard(m_lock);
    if (const ShareItem* item = FindItem(id, index)) {
        time_stamp = item->time_stamp;
        file_size = item->file_size;
        target = item->target;
        is_directory = item->is_directory;
    }
}

void ShareManager::GetLocalFile(const ShareId& id, std::uint32_t index, bool& is_directory,
                                std::string& local_file) const
{
    std::lock_guard guard(m_lock);
    if (const ShareItem* item = FindItem(id, index)) {
        is_directory = item->is_directory;
        local_file = item->local_file;
    }
}

bool ShareManager::ItemExists(const ShareId& id, std::uint32_t index) const
{
    std::lock_guard guard(m_lock);
    const ShareItem* item = FindItem(id, index);
    return item && item->exists;
}

bool ShareManager::ReadBlock(const ShareId& id, std::uint32_t index, std::int64_t offset, std::uint16_t count,
                             std::vector<std::uint8_t>& buffer) const
{
    std::lock_guard guard(m_lock);
    const ShareItem* item = FindItem(id, index);
    if (!item || offset < 0 || item->local_file.empty())
        return false;
    // Whatever now sits at local_file is opened without blocking and read only
    // when it is a regular file: a pipe or a device must not stall the
    // transfer thread under this lock.
    const int fd = ::open(item->local_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // No file reaches this far; reading there would overflow the offset.
    if (offset > std::numeric_limits<off_t>::max() - std::int64_t(count))
        count = 0;
    // Read straight behind what the buffer holds: the answer's header.
    const std::size_t start = buffer.size();
    buffer.resize(start + count);
    std::uint8_t* const data = buffer.data() + start;
    std::size_t done = 0;
    bool ok = true;
    while (done < count) {
        const ssize_t n = ::pread(fd, data + done, count - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    buffer.resize(ok ? start + done : start);
    return ok;
}

}  // namespace qrv
