#pragma once
// Writing a store so that a crash or a full disk never loses it: the content
// goes to a temporary file beside the target, is flushed to disk, and is
// renamed over the target. Files are created readable and writable by their
// owner only, because they hold the client's credential and its shares.

#include <filesystem>
#include <string_view>

namespace qrv {

// False when any step fails; the old file then stays as it was.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace qrv
