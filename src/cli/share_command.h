#pragma once
// `quorvane-cli share PATH...`: forms the list as the share creation dialog
// does, registers it with the server within the registration time limit,
// stores the share, and prints the identifier text alone on standard output.
// Runs on the command's thread.

#include <string>
#include <vector>

#include "cli/cli_context.h"

namespace qrv {

int RunShare(CliContext& context, const std::vector<std::string>& paths);

}  // namespace qrv
