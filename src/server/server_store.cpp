#include "server/server_store.h"

#include <sqlite3.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace qrv {

namespace {

std::int64_t NowSeconds()
{
    // Creation times are stored as whole wall-clock seconds since the epoch.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ServerStore::Statement::Statement(sqlite3* db, const char* sql)
{
    // PERSISTENT tells SQLite the statement will be reused for the store's lifetime. A length of
    // -1 reads the SQL up to its NUL.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK)
        throw StoreError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
}

ServerStore::Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

ServerStore::Statement& ServerStore::Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The held statement is finalized before another is taken; the self check keeps it from
        // finalizing its own statement.
        sqlite3_finalize(m_stmt);
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

class ServerStore::Use {
public:
    explicit Use(Statement& s) : m_stmt(s.get()) {}
    ~Use()
    {
        // Resetting after every step lets the next call start fresh. Clearing bindings drops the
        // SQLITE_STATIC pointer into the caller's ShareId.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    sqlite3_stmt* operator*() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt;
};

ServerStore::ServerStore(const std::filesystem::path& file)
{
    // Create the file ourselves so that it never exists with wider rights.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The 0600 mode applies only when the file is created; an existing file keeps its own mode.
    if (fd < 0)
        throw StoreError("cannot open database file " + file.string());
    ::close(fd);

    // Without SQLITE_OPEN_CREATE, this relies on the file created above. NOMUTEX drops SQLite's
    // per-connection locking, matching the single-thread caller.
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // On allocation failure m_db may be null, and sqlite3_close accepts null.
        const std::string msg = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw StoreError("cannot open database " + file.string() + ": " + msg);
    }
    try {
        // Waits up to 5000 ms for a lock held by another connection instead of failing at once.
        sqlite3_busy_timeout(m_db, 5000);
        // WAL keeps readers and the writer apart; FULL makes an identifier
        // durable before the client is told about it.
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
        // Foreign keys are enabled per connection. With them on, AddShare for an owner missing
        // from clients fails its step and throws.
        Exec("PRAGMA foreign_keys=ON");
        // The id > 0 check matches the range RandomClientId produces.
        Exec("CREATE TABLE IF NOT EXISTS clients ("
             " id INTEGER PRIMARY KEY CHECK (id > 0),"
             " created INTEGER NOT NULL)");
        // The length(id) = 5 check matches kShareIdSize. WITHOUT ROWID makes the blob key itself
        // the table's index.
        Exec("CREATE TABLE IF NOT EXISTS shares ("
             " id BLOB PRIMARY KEY CHECK (length(id) = 5),"
             " owner INTEGER NOT NULL REFERENCES clients(id),"
             " created INTEGER NOT NULL) WITHOUT ROWID");
        // OR IGNORE turns a duplicate id into zero changes rather than an error, which AddClient
        // and AddShare report as false.
        m_addClient = Statement(m_db, "INSERT OR IGNORE INTO clients (id, created) VALUES (?1, ?2)");
        m_hasClient = Statement(m_db, "SELECT 1 FROM clients WHERE id = ?1");
        m_addShare = Statement(m_db, "INSERT OR IGNORE INTO shares (id, owner, created) VALUES (?1, ?2, ?3)");
        m_shareOwner = Statement(m_db, "SELECT owner FROM shares WHERE id = ?1");
        m_clientCount = Statement(m_db, "SELECT count(*) FROM clients");
        m_shareCount = Statement(m_db, "SELECT count(*) FROM shares");
    } catch (...) {
        // Statements are finalized before sqlite3_close, which refuses to close a connection with
        // live statements.
        FinalizeAll();
        sqlite3_close(m_db);
        throw;
    }
}

void ServerStore::FinalizeAll()
{
    // Assigning an empty Statement finalizes the one it replaces.
    for (Statement* s : {&m_addClient, &m_hasClient, &m_addShare, &m_shareOwner, &m_clientCount, &m_shareCount})
        *s = Statement();
}

ServerStore::~ServerStore()
{
    // The order matters: statements first, then the connection.
    FinalizeAll();
    sqlite3_close(m_db);
}

void ServerStore::Exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message from sqlite3_exec is preferred, since it describes this statement;
        // sqlite3_free accepts null.
        const std::string msg = err ? err : sqlite3_errmsg(m_db);
        sqlite3_free(err);
        throw StoreError(std::string("database setup failed: ") + msg);
    }
}

void ServerStore::Fail(const std::string& what)
{
    throw StoreError(what + ": " + sqlite3_errmsg(m_db));
}

bool ServerStore::AddClient(std::int64_t id)
{
    Use s(m_addClient);
    sqlite3_bind_int64(*s, 1, id);
    sqlite3_bind_int64(*s, 2, NowSeconds());
    if (sqlite3_step(*s) != SQLITE_DONE)
        Fail("cannot store client");
    // sqlite3_changes counts the insert just stepped: 1 when stored, 0 when ignored as a
    // duplicate.
    return sqlite3_changes(m_db) == 1;
}

bool ServerStore::HasClient(std::int64_t id)
{
    Use s(m_hasClient);
    sqlite3_bind_int64(*s, 1, id);
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail("cannot look up client");
    return false;
}

bool ServerStore::AddShare(const ShareId& id, std::int64_t owner)
{
    Use s(m_addShare);
    // SQLITE_STATIC means no copy is made, so id must outlive the step; Use clears the binding
    // before returning.
    sqlite3_bind_blob(*s, 1, id.bytes.data(), int(id.bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int64(*s, 2, owner);
    sqlite3_bind_int64(*s, 3, NowSeconds());
    if (sqlite3_step(*s) != SQLITE_DONE)
        Fail("cannot store share");
    return sqlite3_changes(m_db) == 1;
}

std::optional<std::int64_t> ServerStore::ShareOwner(const ShareId& id)
{
    Use s(m_shareOwner);
    sqlite3_bind_blob(*s, 1, id.bytes.data(), int(id.bytes.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(*s, 0);
    if (rc != SQLITE_DONE)
        Fail("cannot look up share");
    return std::nullopt;
}

std::int64_t ServerStore::Count(Statement& stmt)
{
    Use s(stmt);
    // count(*) always yields exactly one row, so anything else is an error.
    if (sqlite3_step(*s) != SQLITE_ROW)
        Fail("cannot count");
    return sqlite3_column_int64(*s, 0);
}

std::int64_t ServerStore::ClientCount()
{
    return Count(m_clientCount);
}

std::int64_t ServerStore::ShareCount()
{
    return Count(m_shareCount);
}

}  // namespace qrv
