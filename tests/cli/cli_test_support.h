#pragma once
// Helpers of the command-line client's tests: real child processes with
// their own environment and captured output, the real quorvane-server on a
// free loopback port, and file trees to share and compare.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace qrv::test {

std::string BinaryPath(const std::string& relative);  // below $QRV_BIN_DIR
std::string CliBinary();
std::string ServerBinary();

// A child process with standard input, output and error on pipes. Killed
// (SIGKILL) when the object goes without a Wait.
class ChildProcess {
public:
    // env: variables set (or, with an empty optional, removed) on top of this process's environment.
    ChildProcess(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& input = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Out();
    std::string Err();
    // Waits until standard output or error holds `text`; false after the limit.
    bool WaitForText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    void Signal(int signal);
    // The exit code, 128 + the signal when a signal ended it, or -1 when it
    // had not ended within the limit (it is killed then).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool Running();

private:
    pid_t m_pid = -1;
    std::thread m_outReader;
    std::thread m_errReader;
    std::mutex m_lock;
    std::string m_out;  // guarded by m_lock
    std::string m_err;  // guarded by m_lock
    int m_status = -1;
};

// The real quorvane-server on 127.0.0.1, its database in a folder of its own.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& folder, std::uint16_t port = 0);
    std::uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // SIGTERM and wait; the database stays.
    int Stop();
    // Starts again on the same port and database.
    void Restart();

private:
    void Launch();
    std::filesystem::path m_folder;
    std::uint16_t m_port;
    std::unique_ptr<ChildProcess> m_process;
};

// The result of one quorvane-cli run.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs quorvane-cli to its end with QUORVANE_HOME and QUORVANE_SERVER set.
CliRun RunCliProcess(const std::vector<std::string>& args, const std::filesystem::path& home, const std::string& server,
                     const std::string& input = "", std::chrono::milliseconds limit = std::chrono::seconds(90));

// Writes a file of `size` bytes of a pattern that differs with `seed`.
void WritePatternFile(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed);
// Empty when both trees hold the same folders and byte-identical files;
// otherwise what differs first.
std::string CompareTrees(const std::filesystem::path& expected, const std::filesystem::path& actual);
std::uint64_t FileSizeOrZero(const std::filesystem::path& path);

}  // namespace qrv::test
