// The share store "shares" as anything at all: loading keeps what it could
// read, and what it kept survives a save and a second load unchanged.

#include "fuzz_support.h"
#include "session/id/share_id.h"
#include "shares/share_manager.h"

#include <tuple>
#include <vector>

namespace {

using Item = std::tuple<std::int64_t, std::int64_t, std::string, bool, std::string>;
using Snapshot = std::vector<std::pair<qrv::ShareId, std::vector<Item>>>;

// Flattens the store into comparable values: every share from ListShares, each with items 0 to
// ItemCount-1, holding time, size, target name, directory flag and local path.
Snapshot Describe(const qrv::ShareManager& shares)
{
    Snapshot out;
    std::vector<qrv::ShareId> ids;
    shares.ListShares(ids);
    for (const qrv::ShareId& id : ids) {
        std::vector<Item> items;
        const std::uint32_t count = shares.ItemCount(id);
        for (std::uint32_t i = 0; i < count; ++i) {
            Item item;
            // The bindings refer into the tuple, so the getters fill `item` in place.
            auto& [time, size, target, directory, local] = item;
            shares.GetItem(id, i, time, size, target, directory);
            bool localDirectory = false;
            shares.GetLocalFile(id, i, localDirectory, local);
            // Both getters report the directory flag, and they must agree.
            QRV_FUZZ_CHECK(localDirectory == directory);
            items.push_back(std::move(item));
        }
        out.emplace_back(id, std::move(items));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = qrv::fuzz::ScratchFolder() / "shares";
    qrv::fuzz::WriteFile(path, data, size);
    Snapshot loaded;
    {
        // Scoped so this manager is destroyed before the second one opens the same file.
        qrv::ShareManager shares(path);
        loaded = Describe(shares);
        // An empty snapshot means nothing readable was kept, so there is nothing to round-trip.
        if (loaded.empty())
            return 0;
        QRV_FUZZ_CHECK(shares.HasShares());
        QRV_FUZZ_CHECK(shares.Save());
    }
    qrv::ShareManager again(path);
    // The whole snapshot, order included, must match what the first load kept.
    QRV_FUZZ_CHECK(Describe(again) == loaded);
    return 0;
}
