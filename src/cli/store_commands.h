#pragma once
// The commands that only read or edit the stores, without the server:
// `list`, `unshare ID`, `pause ID`, `resume ID`, `remove ID`. The editing
// ones take the data folder's lock; `list` only reads, so it also runs
// beside a running client and then shows what that client last saved.
// Run on the command's thread.

#include <string>

#include "cli/cli_context.h"

namespace qrv {

int RunList(CliContext& context);
int RunUnshare(CliContext& context, const std::string& idText);
int RunPause(CliContext& context, const std::string& idText);
int RunResume(CliContext& context, const std::string& idText);
int RunRemove(CliContext& context, const std::string& idText);

}  // namespace qrv
