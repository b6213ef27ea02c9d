#pragma once
// `quorvane-cli serve`: runs the client until SIGINT or SIGTERM. It keeps
// the server connection up while shares exist (a check every 60 seconds),
// serves every peer, carries on every active download, and writes one line
// per event worth knowing on standard output. Runs on the command's thread.

#include "cli/cli_context.h"

namespace qrv {

int RunServe(CliContext& context);

}  // namespace qrv
