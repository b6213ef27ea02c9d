#pragma once
// Helpers shared by the fuzz targets: the message list that several targets
// read their input as, a scratch folder for files, running a call on a
// message thread, and a check that fails loudly under any build.
//
// Everything here runs on the fuzzer's thread, one input at a time.

#include "platform/event.h"
#include "platform/message_thread.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qrv::fuzz {

// A broken property: abort, so that libFuzzer and the replay both report it.
#define QRV_FUZZ_CHECK(condition)                                                                \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// Input read as a list of messages, each [type 1][length 2, little-endian]
// [body], the length cut to what is left. The targets wrap every message in
// a valid frame, so the fuzzer spends its time on bodies, not on headers.
template <class Fn>
void ForEachMessage(const std::uint8_t* data, std::size_t size, Fn&& fn)
{
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t type = data[at];
        std::size_t length = std::size_t(data[at + 1] | data[at + 2] << 8);
        at += 3;
        if (length > size - at)
            length = size - at;
        fn(type, length ? data + at : nullptr, std::uint32_t(length));
        at += length;
    }
}

// One folder for the whole run, below $QRV_FUZZ_SCRATCH when set (the fuzz
// script removes it afterwards: libFuzzer does not always end through
// exit), else on a memory file system when there is one (the stores sync
// what they write). Removed when the process ends normally.
inline const std::filesystem::path& ScratchFolder()
{
    static const std::filesystem::path folder = [] {
        const char* given = std::getenv("QRV_FUZZ_SCRATCH");
        std::string base = given && *given                          ? std::string(given)
                           : std::filesystem::exists("/dev/shm") ? "/dev/shm"
                                                                   : std::filesystem::temp_directory_path().string();
        std::string pattern = base + "/qrv-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

inline void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Runs fn on `thread` and waits for it: the code under test expects its
// owning thread. The event is shared: the thread may still be inside Set
// when the wait has returned.
template <class Fn>
void RunOn(MessageThread& thread, Fn&& fn)
{
    auto done = std::make_shared<Event>(Event::Reset::Manual);
    const bool posted = thread.Post([&fn, done] {
        fn();
        done->Set();
    });
    QRV_FUZZ_CHECK(posted);
    QRV_FUZZ_CHECK(done->WaitFor(std::chrono::seconds(60)));
}

}  // namespace qrv::fuzz
