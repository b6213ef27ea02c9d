// The configuration file "client" as anything at all: loading must end in
// an identifier or none, and a loaded identifier must survive a save and a
// second load unchanged.

#include "fuzz_support.h"
#include "session/session_configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = qrv::fuzz::ScratchFolder() / "client";
    qrv::fuzz::WriteFile(path, data, size);
    qrv::SessionConfiguration config(path);
    if (!config.HasClientId())
        return 0;
    const std::int64_t id = config.GetClientId();
    const auto copy = qrv::fuzz::ScratchFolder() / "client-copy";
    qrv::SessionConfiguration saved(copy);
    saved.SetClientId(id);
    qrv::SessionConfiguration reloaded(copy);
    QRV_FUZZ_CHECK(reloaded.HasClientId() && reloaded.GetClientId() == id);
    return 0;
}
