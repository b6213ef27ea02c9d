/*
 * Reads the /proc/self/exe link; on any error the path is empty, and so is the folder.
 */
#include "platform/program_path.h"

#include <system_error>

namespace qrv {

std::filesystem::path ProgramPath()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return path;
}

std::filesystem::path ProgramFolder()
{
    return ProgramPath().parent_path();
}

}  // namespace qrv
