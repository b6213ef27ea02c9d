#pragma once
// Drivers for tests on MessageThread: a started thread that quits with the
// object, running a function on it and waiting for its result, and waiting
// for a condition with a generous limit (never a timing assertion).

#include "platform/message_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>

namespace qrv::test {

inline constexpr auto kWaitLimit = std::chrono::seconds(20);

class TestThread : public MessageThread {
public:
    TestThread()
    {
        Start();
        ReadyEvent().Wait();
    }
    ~TestThread() override
    {
        PostQuitMessage();
        Join();
    }
};

// Runs `fn` on `thread` and returns its result once it has run.
template <class F>
auto RunOn(MessageThread& thread, F fn) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    if (!thread.Post(std::move(task))) {
        ADD_FAILURE() << "the thread no longer runs";
        throw std::runtime_error("post failed");
    }
    if (result.wait_for(kWaitLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the thread did not run the function in time";
        throw std::runtime_error("thread stuck");
    }
    return result.get();
}

// True once `condition` holds; false when it did not within the limit.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until every handler posted to `thread` before this call has run.
inline void Drain(MessageThread& thread)
{
    RunOn(thread, [] {});
}

}  // namespace qrv::test
