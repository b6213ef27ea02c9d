#pragma once
// Helpers of the download tests: a window that records its messages, and a
// stand-in for the transfer side that feeds a download from in-memory files.

#include "downloads/download_manager.h"
#include "platform/window_handle.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qrv::test {

class RecordingWindow {
public:
    RecordingWindow()
        : m_window([this](const WindowMessage& message) {
              std::lock_guard guard(m_lock);
              m_messages.push_back(message.message);
          })
    {
    }
    WindowHandle Handle() const { return m_window.Handle(); }
    std::vector<std::uint32_t> Take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_messages, {});
    }
    // Subscribes to the three sets with the messages the windows use.
    void SubscribeAll(DownloadManager& manager)
    {
        manager.m_listSubscribers.Subscribe({Handle(), 1025});
        manager.m_progressSubscribers.Subscribe({Handle(), 1026});
        manager.m_completeSubscribers.Subscribe({Handle(), 1027});
    }

private:
    std::mutex m_lock;
    std::vector<std::uint32_t> m_messages;
    ScopedWindow m_window;
};

constexpr std::int64_t kTime = 132000000000000000;

inline ShareId Id(std::uint8_t n)
{
    return ShareId{{n, 1, 2, 3, 4}};
}

inline std::string Pattern(std::size_t size, int seed = 0)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char((i * 31 + std::size_t(seed) * 7) % 251);
    return data;
}

// What a sharing peer offers: per index a name, a folder flag and the content.
struct PeerFile {
    std::string name;
    std::string content;
    bool directory = false;
};

// Runs a load the way the transfer side does, answering every request at
// once: count, descriptions, folders, then blocks until nothing is left.
inline void RunLoad(DownloadManager& manager, const ShareId& id, const std::vector<PeerFile>& files)
{
    std::uint32_t count = 0;
    if (!manager.GetItemCount(id, count))
        manager.SetItemCount(id, std::uint32_t(files.size()));
    std::uint32_t index = 0;
    while (manager.FirstUndescribed(id, index)) {
        const PeerFile& file = files[index];
        manager.SetItemInfo(id, index, kTime, file.directory ? 0 : std::int64_t(file.content.size()), file.name,
                            file.directory);
    }
    if (!manager.IsDirectoryCreated(id))
        manager.CreateDirectories(id);
    std::int64_t offset = 0;
    std::uint16_t size = 0;
    int emptyRequests = 0;
    while (manager.NextChunk(id, index, offset, size)) {
        if (size == 0 && ++emptyRequests > 3)
            break;  // the peer can't supply the rest; a load would give up here
        const std::string& content = files[index].content;
        const std::size_t begin = std::min(content.size(), std::size_t(offset));
        const std::size_t n = std::min<std::size_t>(size, content.size() - begin);
        manager.WriteChunk(id, index, offset, reinterpret_cast<const std::uint8_t*>(content.data() + begin),
                           std::uint16_t(n));
    }
    manager.CheckComplete(id);
}

inline void Write(DownloadManager& manager, const ShareId& id, std::uint32_t index, std::int64_t offset,
                  const std::string& data)
{
    manager.WriteChunk(id, index, offset, reinterpret_cast<const std::uint8_t*>(data.data()),
                       std::uint16_t(data.size()));
}

}  // namespace qrv::test
