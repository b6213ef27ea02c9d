#pragma once
// Where the running program lives, for the rule that keeps the store files
// beside it. Safe on any thread.

#include <filesystem>

namespace qrv {

// Full path of the running program (from /proc/self/exe); empty when the
// system does not tell it.
std::filesystem::path ProgramPath();

// The folder of the program file; empty when the program path is unknown.
std::filesystem::path ProgramFolder();

}  // namespace qrv
