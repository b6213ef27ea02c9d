#pragma once
// InstanceLock: one client process per data folder. The desktop client and
// the command-line client both take it before they read a store, so that two
// processes never write the same "client", "shares" and "download" files.
// It is an flock(2) on the file "quorvane.lock" in the data folder: the
// system drops it when the process ends, however it ends, so a crash never
// leaves a stale lock. The holder's process id is written into the file for
// the refusal message only.
//
// Threads: created, queried and destroyed on one thread (the front end's
// main thread); no lock of its own. The descriptor is close-on-exec, so
// child processes never inherit the lock.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qrv {

class InstanceLock {
public:
    static constexpr const char* kFileName = "quorvane.lock";

    // Tries once and never waits; Held() tells the outcome.
    explicit InstanceLock(const std::filesystem::path& dataFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    // The process that holds the lock when this one was refused, 0 when unknown.
    pid_t Holder() const { return m_holder; }
    // Why the lock was not taken, naming the folder; empty when Held().
    const std::string& Refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    pid_t m_holder = 0;
    std::string m_refusal;
};

}  // namespace qrv
