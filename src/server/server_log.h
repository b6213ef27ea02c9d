#pragma once
// The server's log: one line per event on standard error, with a UTC time
// stamp. Client identifiers are credentials and share identifiers let anyone
// download: the log shows only a short, irreversible hint of either.
// Safe on any thread (one lock around each line).

#include "session/id/share_id.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qrv {

enum class LogLevel { Info, Warning, Error };

void ServerLog(LogLevel level, std::string_view text);
inline void LogInfo(std::string_view text) { ServerLog(LogLevel::Info, text); }
inline void LogWarning(std::string_view text) { ServerLog(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { ServerLog(LogLevel::Error, text); }

// "client …3fa2": the last 16 bits only.
std::string ClientHint(std::int64_t id);
// "share BAE-…": the first three symbols of the text form only.
std::string ShareHint(const ShareId& id);

}  // namespace qrv
