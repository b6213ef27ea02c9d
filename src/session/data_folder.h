#pragma once
// The data folder, where "client", "shares" and "download" live:
// $QUORVANE_HOME when set; otherwise the program's own folder when it is
// writable; otherwise $XDG_DATA_HOME/quorvane (default ~/.local/share/quorvane).
// The folder is created when missing. Safe on any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "session/settings_error.h"

namespace qrv {

// What the choice depends on; unset variables are empty optionals.
struct DataFolderInputs {
    std::optional<std::string> quorvaneHome;
    std::filesystem::path programFolder;  // empty when unknown
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
};

// Chooses the folder, creates it when missing and returns its absolute path.
// Throws SettingsError when no folder can be chosen or created.
std::filesystem::path ChooseDataFolder(const DataFolderInputs& inputs);

// ChooseDataFolder with this process's environment and program folder.
std::filesystem::path DataFolder();

}  // namespace qrv
