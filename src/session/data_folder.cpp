/*
 * Picks the data folder by a fixed precedence: QUORVANE_HOME, then the program's folder if it is
 * writable, then an absolute XDG_DATA_HOME plus "quorvane", then HOME/.local/share/quorvane. The
 * chosen path goes through Prepare, which makes it absolute and creates it, so a returned path
 * exists as a directory. DataFolder feeds this process's environment into ChooseDataFolder.
 */
#include "session/data_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/program_path.h"

namespace qrv {
namespace {

bool IsSet(const std::optional<std::string>& value)
{
    // A variable set to an empty string counts as unset, so an empty QUORVANE_HOME falls through
    // to the next choice.
    return value && !value->empty();
}

std::optional<std::string> Environment(const char* name)
{
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

bool IsWritableFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    // Needs write and search permission on an existing directory, so an empty or unknown program
    // folder is never chosen.
    return !folder.empty() && std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::filesystem::path Prepare(const std::filesystem::path& folder, const char* origin)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) throw SettingsError(std::string("data folder ") + origin + " \"" + folder.string() + "\": " + ec.message());
    std::filesystem::create_directories(absolute, ec);
    // When creation reports no error, is_directory resets ec. A path that exists but is no
    // directory then gives the "not a folder" message.
    if (ec || !std::filesystem::is_directory(absolute, ec))
        throw SettingsError(std::string("cannot create the data folder ") + origin + " \"" + absolute.string() +
                            "\": " + (ec ? ec.message() : "not a folder"));
    return absolute;
}

}  // namespace

std::filesystem::path ChooseDataFolder(const DataFolderInputs& inputs)
{
    if (IsSet(inputs.quorvaneHome)) return Prepare(*inputs.quorvaneHome, "from QUORVANE_HOME");
    if (IsWritableFolder(inputs.programFolder)) return Prepare(inputs.programFolder, "beside the program");
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (IsSet(inputs.xdgDataHome) && std::filesystem::path(*inputs.xdgDataHome).is_absolute())
        return Prepare(std::filesystem::path(*inputs.xdgDataHome) / "quorvane", "from XDG_DATA_HOME");
    if (IsSet(inputs.home))
        return Prepare(std::filesystem::path(*inputs.home) / ".local" / "share" / "quorvane", "under HOME");
    throw SettingsError(
        "no data folder: the program's folder is not writable and neither QUORVANE_HOME, "
        "XDG_DATA_HOME nor HOME is set");
}

std::filesystem::path DataFolder()
{
    return ChooseDataFolder(DataFolderInputs{Environment("QUORVANE_HOME"), ProgramFolder(),
                                             Environment("XDG_DATA_HOME"), Environment("HOME")});
}

}  // namespace qrv
