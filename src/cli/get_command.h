#pragma once
// `quorvane-cli get ID DIR`: checks the identifier locally, creates the
// download (or continues the one that exists), starts its load at once and
// runs until it is complete, showing progress. Runs on the command's thread.

#include <string>

#include "cli/cli_context.h"

namespace qrv {

int RunGet(CliContext& context, const std::string& idText, const std::string& folder);

}  // namespace qrv
