/*
 * Tests the deferred command scheduler: commands wrapped in Call go to a CommandManager with a
 * delay in milliseconds, and they must run on its worker thread in due-time order. Each test
 * records runs in a Journal, whose mutex and condition variable let the test thread wait, up to
 * kPatience, until a given number of entries exist. A manager is declared after its Journal or
 * destroyed early through DestroyWithin, so no worker can run a command after the journal it
 * writes to is gone.
 */
#include "net/deferred_call.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qrv {
namespace {

using namespace std::chrono_literals;
using DefferedCall::Command;
using DefferedCall::CommandManager;

// Bounds every wait here; a wait that runs out makes WaitFor return false and the test fail rather
// than block.
constexpr auto kPatience = 10s;  // generous: the machine may be loaded

// What ran, in order, and on which thread.
class Journal {
public:
    void Add(std::string entry)
    {
        {
            std::lock_guard guard(m_lock);
            m_entries.push_back(std::move(entry));
            m_threads.push_back(std::this_thread::get_id());
        }
        // Notifies after the lock is released so a woken waiter can take the mutex at once; the
        // entry is already visible because it was stored under the lock.
        m_changed.notify_all();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock guard(m_lock);
        // The predicate is checked before waiting and after each wakeup, so entries added before
        // the call count and spurious wakeups are ignored; false means fewer than count entries
        // after kPatience.
        return m_changed.wait_for(guard, kPatience, [&] { return m_entries.size() >= count; });
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard guard(m_lock);
        return m_entries;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
    std::vector<std::thread::id> m_threads;
};

// Adapts any callable to the Command interface so each test can write its command inline; Run
// invokes the body on whichever thread the manager runs it.
class Call : public Command {
public:
    explicit Call(std::function<void()> body) : m_body(std::move(body)) {}
    void Run() override { m_body(); }

private:
    std::function<void()> m_body;
};

std::shared_ptr<Command> Note(Journal& journal, std::string entry)
{
    // The journal is captured by reference, so it must outlive the command; the entry is copied
    // into the lambda.
    return std::make_shared<Call>([&journal, entry] { journal.Add(entry); });
}

// Destroys the manager on another thread, so that a worker that never ends
// fails the test instead of hanging it.
void DestroyWithin(std::unique_ptr<CommandManager> manager)
{
    // The lambda is mutable because reset changes its captured unique_ptr, so the manager's
    // destructor runs on the async thread and the future is ready only once it returns.
    auto done = std::async(std::launch::async, [m = std::move(manager)]() mutable { m.reset(); });
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready) << "the worker did not end";
}

TEST(DeferredCall, RunsCommandsInDueTimeOrderEachOnce)
{
    Journal journal;
    auto manager = std::make_unique<CommandManager>();
    // Submitted as 600, 200, 400, so running in submission order would give third, first, second
    // and fail the check.
    manager->Schedule(600, Note(journal, "third"));
    manager->Schedule(200, Note(journal, "first"));
    manager->Schedule(400, Note(journal, "second"));
    ASSERT_TRUE(journal.WaitFor(3));
    DestroyWithin(std::move(manager));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(DeferredCall, RunsNoSoonerThanItsDelay)
{
    Journal journal;
    CommandManager manager;
    const auto scheduled = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran;
    // `ran` is written on the worker and read here; the journal's mutex orders the two, since the
    // write precedes Add and the read follows WaitFor.
    manager.Schedule(300, std::make_shared<Call>([&] {
                         ran = std::chrono::steady_clock::now();
                         journal.Add("ran");
                     }));
    ASSERT_TRUE(journal.WaitFor(1));
    EXPECT_GE(ran - scheduled, 300ms);
}

TEST(DeferredCall, EarlierScheduleWakesTheWorkerAndRunsFirst)
{
    Journal journal;
    auto manager = std::make_unique<CommandManager>();
    manager->Schedule(60000, Note(journal, "late"));
    std::this_thread::sleep_for(50ms);  // let the worker settle into its long wait
    // If Schedule did not wake the worker, it would sleep toward the 60-second deadline and
    // WaitFor(1) would time out.
    manager->Schedule(10, Note(journal, "early"));
    ASSERT_TRUE(journal.WaitFor(1));
    DestroyWithin(std::move(manager));
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"early"});
}

TEST(DeferredCall, ZeroDelayRunsOnTheWorkerThread)
{
    Journal journal;
    CommandManager manager;
    manager.Schedule(0, Note(journal, "now"));
    ASSERT_TRUE(journal.WaitFor(1));
    // A different thread id shows a zero-delay Schedule hands the command to the worker instead of
    // running it inline.
    EXPECT_NE(journal.Threads().at(0), std::this_thread::get_id());
}

TEST(DeferredCall, DestroyingTheManagerDropsPendingCommandsUnrun)
{
    Journal journal;
    auto manager = std::make_unique<CommandManager>();
    auto pending = Note(journal, "never");
    // Moving `pending` in leaves the manager as its only owner, so an expired weak_ptr afterwards
    // proves the manager released it.
    std::weak_ptr<Command> watch = pending;
    manager->Schedule(60000, std::move(pending));
    manager->Schedule(30000, Note(journal, "never either"));
    DestroyWithin(std::move(manager));
    EXPECT_TRUE(watch.expired()) << "the manager still holds a dropped command";
    EXPECT_TRUE(journal.Entries().empty());
}

TEST(DeferredCall, ThrowingCommandDoesNotStopTheNext)
{
    Journal journal;
    CommandManager manager;
    // One throw derives from std::exception and the other is a plain int, so the worker must
    // survive both kinds.
    manager.Schedule(0, std::make_shared<Call>([] { throw std::runtime_error("failed"); }));
    manager.Schedule(0, std::make_shared<Call>([] { throw 42; }));
    manager.Schedule(0, Note(journal, "same pass"));
    manager.Schedule(100, Note(journal, "later pass"));
    // Both entries show the worker went on within the same pass and still served a later timed
    // command.
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"same pass", "later pass"}));
}

TEST(DeferredCall, CommandMayScheduleAnother)
{
    Journal journal;
    CommandManager manager;
    manager.Schedule(0, std::make_shared<Call>([&] {
                         journal.Add("outer");
                         // Schedule is called on the worker from inside Run; if it blocked on
                         // anything the running worker holds, WaitFor(2) would time out.
                         manager.Schedule(0, Note(journal, "inner"));
                     }));
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"outer", "inner"}));
}

TEST(DeferredCall, TimeoutPostsItsMessageFromTheWorker)
{
    std::mutex lock;
    std::vector<WindowMessage> received;
    std::thread::id poster;
    Journal journal;
    ScopedWindow window([&](const WindowMessage& message) {
        std::lock_guard guard(lock);
        received.push_back(message);
        poster = std::this_thread::get_id();
    });
    CommandManager manager;
    // Due before the note at 20 ms, so once the note has run, due-time order means the Timeout has
    // run too.
    manager.Schedule(0, std::make_shared<Timeout>(window.Handle()));
    manager.Schedule(20, Note(journal, "after"));
    ASSERT_TRUE(journal.WaitFor(1));

    std::lock_guard guard(lock);
    ASSERT_EQ(received.size(), 1u);
    // The test expects message number 1026 with both parameters zero, and the callback to run on a
    // thread other than the test's.
    EXPECT_EQ(received[0].message, 1026u);
    EXPECT_EQ(received[0].wParam, 0u);
    EXPECT_EQ(received[0].lParam, 0);
    EXPECT_NE(poster, std::this_thread::get_id());
}

TEST(DeferredCall, TimeoutToAWindowThatIsGoneDoesNothing)
{
    WindowHandle gone = 0;
    {
        // Destroyed at the end of this block, leaving only its old handle; any delivery to it
        // reports a failure.
        ScopedWindow window([](const WindowMessage&) { ADD_FAILURE() << "posted to a closed window"; });
        gone = window.Handle();
    }
    Journal journal;
    CommandManager manager;
    manager.Schedule(0, std::make_shared<Timeout>(gone));
    // A zero handle is tried as well; the test passes when the later note runs with no failure
    // reported.
    manager.Schedule(0, std::make_shared<Timeout>(WindowHandle{0}));
    manager.Schedule(20, Note(journal, "after"));
    ASSERT_TRUE(journal.WaitFor(1));
}

}  // namespace
}  // namespace qrv
