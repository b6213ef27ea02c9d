#pragma once
// The command line of quorvane-cli: git-style subcommands with their help,
// the settings from the environment, and the exit code. The executable's
// main is a thin wrapper; the tests call RunCli directly.
// Runs on the calling thread, which is the command's thread.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_context.h"

namespace qrv {

// args: the words after the program's name. Settings come from the
// environment (QUORVANE_HOME, QUORVANE_SERVER) unless given.
int RunCli(const std::vector<std::string>& args, CliIo io, StopRelay& stop,
           std::optional<CliSettings> settings = std::nullopt);

}  // namespace qrv
