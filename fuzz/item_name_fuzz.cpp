// The check of a name that a sharing peer sent: an accepted name must stay
// below the target folder whatever it holds, and splitting its joined form
// must give the same components back.

#include "downloads/item_name.h"
#include "fuzz_support.h"

#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto components = qrv::SplitItemName(name);
    if (!components)
        return 0;
    QRV_FUZZ_CHECK(!components->empty());
    QRV_FUZZ_CHECK(qrv::IsValidUtf8(name));
    for (const std::string& part : *components) {
        QRV_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
        QRV_FUZZ_CHECK(part.find_first_of("\\/") == std::string::npos);
        QRV_FUZZ_CHECK(part.find('\0') == std::string::npos);
    }
    const std::string joined = qrv::JoinItemName(*components);
    const auto again = qrv::SplitItemName(joined);
    QRV_FUZZ_CHECK(again && *again == *components);

    // Where the download would put it: below the target, never the target itself.
    const std::filesystem::path target = "/target/folder";
    const std::filesystem::path local = (target / joined).lexically_normal();
    const std::filesystem::path relative = local.lexically_relative(target);
    QRV_FUZZ_CHECK(!relative.empty() && relative != "." && *relative.begin() != "..");
    return 0;
}
