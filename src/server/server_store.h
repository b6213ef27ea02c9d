#pragma once
// ServerStore: the server's durable memory in one SQLite file: every client
// identifier ever assigned and, for every share, the client that offers it.
// Only prepared statements touch the data. Not thread-safe: the server's
// event-loop thread is the only caller.

#include "session/id/share_id.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace qrv {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ServerStore {
public:
    // Opens or creates the database (mode 0600: client identifiers are the
    // clients' only credential). Throws StoreError.
    explicit ServerStore(const std::filesystem::path& file);
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // false when the identifier is already taken; throws StoreError.
    bool AddClient(std::int64_t id);
    bool HasClient(std::int64_t id);
    // false when the share identifier is already taken; throws StoreError.
    bool AddShare(const ShareId& id, std::int64_t owner);
    std::optional<std::int64_t> ShareOwner(const ShareId& id);

    std::int64_t ClientCount();
    std::int64_t ShareCount();

private:
    class Statement {
    public:
        Statement() = default;
        Statement(sqlite3* db, const char* sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        Statement& operator=(Statement&& other) noexcept;
        sqlite3_stmt* get() const { return m_stmt; }

    private:
        sqlite3_stmt* m_stmt = nullptr;
    };
    // Resets the statement and clears its bindings when the step is done.
    class Use;

    void FinalizeAll();
    void Exec(const char* sql);
    [[noreturn]] void Fail(const std::string& what);
    std::int64_t Count(Statement& stmt);

    sqlite3* m_db = nullptr;
    Statement m_addClient, m_hasClient, m_addShare, m_shareOwner, m_clientCount, m_shareCount;
};

}  // namespace qrv
