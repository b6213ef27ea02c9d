#pragma once
// SessionConfiguration: this installation's identity, the client identifier
// that the server assigned on first contact, kept in the small XML file
// "client" in the data folder.
//
// Threads: constructed (and Load run) on the UI thread; SetClientId runs on
// the session thread; HasClientId and GetClientId on any thread.
// Locks: m_lock guards m_clientId and serialises the file operations;
// m_hasClientId is atomic because the UI thread reads it after the session
// thread set it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace qrv {

class SessionConfiguration {
public:
    // path: full path of the configuration file. Reads it at once; the caller
    // asks HasClientId for the outcome.
    explicit SessionConfiguration(std::filesystem::path path);
    SessionConfiguration(const SessionConfiguration&) = delete;
    SessionConfiguration& operator=(const SessionConfiguration&) = delete;

    // True when the file held an identifier. A file that is missing or bad in
    // any way gives false and leaves the identity as it was.
    bool Load();
    // True when the file was written. Replaces the file in one step, readable
    // and writable by its owner only: the identifier is the client's credential.
    bool Save();

    bool HasClientId() const { return m_hasClientId; }
    std::int64_t GetClientId() const;
    // Keeps the identifier for this run even when it cannot be saved.
    void SetClientId(std::int64_t id);

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::int64_t m_clientId = 0;  // m_lock; meaningful once m_hasClientId
    const std::filesystem::path m_path;
    mutable std::mutex m_lock;
    std::atomic<bool> m_hasClientId{false};
};

}  // namespace qrv
