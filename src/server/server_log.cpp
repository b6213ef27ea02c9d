/*
 * Formats each log line as an ISO-8601 UTC time with milliseconds, followed by the level and the
 * text. Only the fprintf is under the mutex, so concurrent lines never interleave. The hint
 * helpers reduce identifiers to short fragments.
 */
#include "server/server_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qrv {

void ServerLog(LogLevel level, std::string_view text)
{
    static std::mutex lock;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // This is the millisecond part of the current second, which the whole-second time_t drops.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // gmtime_r gives UTC without touching shared static storage.
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    const char* tag = level == LogLevel::Info ? "info" : level == LogLevel::Warning ? "warning" : "error";
    std::lock_guard guard(lock);
    std::fprintf(stderr, "%s.%03dZ %s: %.*s\n", stamp, int(ms), tag, int(text.size()), text.data());
}

std::string ClientHint(std::int64_t id)
{
    char buf[32];
    // Keeps the low 16 bits as four hex digits; for example, id 0x12343FA2 gives "client …3fa2".
    std::snprintf(buf, sizeof buf, "client \u2026%04x", unsigned(std::uint64_t(id) & 0xFFFF));
    return buf;
}

std::string ShareHint(const ShareId& id)
{
    // Only the first four characters of the text form are kept.
    return "share " + FormatShareId(id).substr(0, 4) + "\u2026";
}

}  // namespace qrv
