/*
 * Checks Event, a signal with manual or automatic reset. A manual event stays set through waits
 * until ResetEvent and releases every waiter, while an automatic one is taken by a single
 * successful wait and releases one waiter per Set. kPatience bounds waits that must succeed, so a
 * hang fails instead of blocking the run.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qrv {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr auto kBrief = 30ms;  // only ever waited for when the event must stay unsignalled

TEST(Event, SignalGivenBeforeTheWaitIsKept)
{
    for (const auto mode : {Event::Reset::Manual, Event::Reset::Auto}) {
        Event event(mode);
        event.Set();
        // A Set made before anyone waits is not lost in either mode.
        EXPECT_TRUE(event.WaitFor(kPatience));
    }
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    Event event(Event::Reset::Manual);
    event.Set();
    // Waiting does not clear a manual event.
    event.Wait();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.WaitFor(kBrief));
    event.ResetEvent();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(kBrief));
}

TEST(Event, AutoResetIsTakenByOneWait)
{
    Event event(Event::Reset::Auto);
    event.Set();
    event.Set();  // signals do not add up
    // One wait takes the signal; the next one times out.
    EXPECT_TRUE(event.WaitFor(kBrief));
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(kBrief));
}

TEST(Event, InitiallySignalledEventIsSet)
{
    // The second argument makes the event start signalled.
    Event event(Event::Reset::Auto, true);
    EXPECT_TRUE(event.WaitFor(kBrief));
}

TEST(Event, SignalFromAnotherThreadWakesTheWaiter)
{
    for (const auto mode : {Event::Reset::Manual, Event::Reset::Auto}) {
        Event event(mode);
        std::thread signaller([&] {
            // The delay makes it likely the waiter is already blocked when Set arrives.
            std::this_thread::sleep_for(20ms);
            event.Set();
        });
        EXPECT_TRUE(event.WaitFor(kPatience));
        signaller.join();
    }
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal)
{
    Event event(Event::Reset::Auto);
    std::atomic<int> woken{0};
    std::thread a([&] { event.Wait(), ++woken; });
    std::thread b([&] { event.Wait(), ++woken; });
    event.Set();
    // Waits up to kPatience for the first wake, then 50 ms more so that a wrongly released second
    // waiter would have time to show in the count.
    for (auto end = std::chrono::steady_clock::now() + kPatience; woken == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken, 1);
    // The second Set releases the other waiter, so both joins return.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    Event event(Event::Reset::Manual);
    std::thread a([&] { event.Wait(); });
    std::thread b([&] { event.Wait(); });
    event.Set();
    a.join();
    b.join();
    // Releasing both waiters does not reset a manual event.
    EXPECT_TRUE(event.IsSet());
}

}  // namespace
}  // namespace qrv
