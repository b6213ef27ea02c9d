// The download store "download" as anything at all: loading keeps what it
// could read, reading the loaded downloads back never fails, and what was
// kept survives a save and a second load unchanged. Loading touches no file
// but the store.

#include "downloads/download_exception.h"
#include "downloads/download_manager.h"
#include "fuzz_support.h"
#include "session/id/share_id.h"

#include <tuple>
#include <vector>

namespace {

using Item = std::tuple<std::string, std::int64_t, std::int64_t, bool, bool>;
struct Download {
    qrv::ShareId id;
    std::string path;
    bool hasloaded, paused, problem;
    std::int64_t loaded, fullsize;
    bool faulted;
    bool totalsKnown;
    bool itemsKnown;
    std::vector<Item> items;
    bool operator==(const Download&) const = default;
};

std::vector<Download> Describe(const qrv::DownloadManager& downloads)
{
    std::vector<Download> out;
    std::vector<qrv::ShareId> ids;
    downloads.List(ids, qrv::DownloadManager::ListActive | qrv::DownloadManager::ListPaused | qrv::DownloadManager::ListLoaded);
    for (const qrv::ShareId& id : ids) {
        Download d{};
        d.id = id;
        downloads.GetPath(id, d.path);
        QRV_FUZZ_CHECK(downloads.GetState(id, d.hasloaded, d.paused, d.problem));
        d.totalsKnown = downloads.GetTotals(id, d.loaded, d.fullsize, d.faulted);
        std::uint32_t count = 0;
        d.itemsKnown = downloads.GetItemCount(id, count);
        for (std::uint32_t i = 0; d.itemsKnown && i < count; ++i) {
            Item item;
            auto& [name, fullsize, loaded, hasloaded, directory] = item;
            downloads.GetItem(id, i, name, fullsize, loaded, hasloaded, directory);
            d.items.push_back(std::move(item));
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto folder = qrv::fuzz::ScratchFolder() / "downloads";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const auto path = folder / "download";
    qrv::fuzz::WriteFile(path, data, size);
    std::vector<Download> loaded;
    {
        qrv::DownloadManager downloads(path);
        loaded = Describe(downloads);
        if (loaded.empty())
            return 0;
        // One change, taken back, so that the save really writes.
        downloads.SetPaused(loaded[0].id, !loaded[0].paused);
        downloads.SetPaused(loaded[0].id, loaded[0].paused);
        QRV_FUZZ_CHECK(downloads.Save());
    }
    // Nothing but the store itself was created.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        QRV_FUZZ_CHECK(entry.path() == path);
    qrv::DownloadManager again(path);
    QRV_FUZZ_CHECK(Describe(again) == loaded);
    return 0;
}
