/*
 * Checks MessageThread, a worker that runs InitInstance, then handles numbered messages (with an
 * optional payload and parameter) and posted closures in posting order, then ExitInstance.
 * RecordingThread logs each hook under a mutex so the test can read the log from its own thread.
 * The tests cover order and thread of execution, posts before Start and after the end failing with
 * the payload left to the caller, a throwing handler not stopping the loop, and a failed
 * InitInstance still signalling ready.
 */
#include "platform/message_thread.h"

#include "support/test_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qrv {
namespace {

struct TextPayload : MessagePayload {
    explicit TextPayload(std::string t) : text(std::move(t)) {}
    std::string text;
};

class RecordingThread : public MessageThread {
public:
    explicit RecordingThread(bool initialise = true) : m_initialise(initialise) {}
    // Posting quit and joining here keeps the thread from running hooks after this object's log
    // and mutex are gone.
    ~RecordingThread() override
    {
        PostQuitMessage();
        Join();
    }
    std::vector<std::string> Log() const
    {
        std::lock_guard guard(m_lock);
        return m_log;
    }
    void Note(std::string entry)
    {
        std::lock_guard guard(m_lock);
        m_log.push_back(std::move(entry));
    }

protected:
    bool InitInstance() override
    {
        Note("init");
        // Returning false ends the thread without handling messages, as the last test shows.
        return m_initialise;
    }
    void OnThreadMessage(ThreadMessage& message) override
    {
        // A missing payload or one of another type gives null here, logged as "-".
        auto* text = dynamic_cast<TextPayload*>(message.payload.get());
        Note(std::to_string(message.number) + "/" + std::to_string(message.param) + "/" + (text ? text->text : "-"));
    }
    void ExitInstance() override { Note("exit"); }

private:
    const bool m_initialise;
    mutable std::mutex m_lock;
    std::vector<std::string> m_log;
};

TEST(MessageThread, RunsMessagesAndClosuresInPostingOrderOnItsOwnThread)
{
    RecordingThread thread;
    auto payload = std::make_unique<TextPayload>("hello");
    // Posting before Start fails and leaves the payload with the caller.
    EXPECT_FALSE(thread.PostThreadMessage(1025, payload, 1));  // not started yet
    ASSERT_TRUE(thread.Start());
    // A second Start on a running thread returns false.
    EXPECT_FALSE(thread.Start());
    // Posts made before the loop runs wait in the queue.
    ASSERT_TRUE(thread.PostThreadMessage(1025, payload, 1));
    // A successful post takes ownership of the payload, leaving the caller's pointer null.
    EXPECT_EQ(payload, nullptr);
    ASSERT_TRUE(thread.PostThreadMessage(1027));
    ASSERT_TRUE(thread.Post([&] { thread.Note(thread.IsCurrentThread() ? "on thread" : "elsewhere"); }));
    ASSERT_TRUE(thread.PostThreadMessage(36864, 5));
    EXPECT_FALSE(thread.IsCurrentThread());
    // Waits for InitInstance to finish, then drains, so every post above has run before the log is
    // read.
    ASSERT_TRUE(thread.ReadyEvent().WaitFor(test::kWaitLimit));
    test::Drain(thread);
    // "on thread" shows the closure ran on the worker while the poster itself was not on it.
    EXPECT_EQ(thread.Log(), (std::vector<std::string>{"init", "1025/1/hello", "1027/0/-", "on thread", "36864/5/-"}));
}

TEST(MessageThread, PostAfterTheThreadEndedFailsAndThePayloadStaysWithThePoster)
{
    RecordingThread thread;
    thread.Start();
    // Quit, then join, so the thread has fully ended before the later posts.
    ASSERT_TRUE(thread.PostQuitMessage());
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
    auto payload = std::make_unique<TextPayload>("kept");
    EXPECT_FALSE(thread.PostThreadMessage(1028, payload));
    // A failed post leaves the payload intact with the caller.
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->text, "kept");
    EXPECT_FALSE(thread.Post([] {}));
    EXPECT_EQ(thread.Log().back(), "exit");
}

TEST(MessageThread, AHandlerThatThrowsDoesNotEndTheThread)
{
    test::TestThread thread;
    ASSERT_TRUE(thread.Post([] { throw std::runtime_error("handler failure"); }));
    // A closure posted after the throwing one still runs and returns its value, so the loop went
    // on.
    EXPECT_EQ(test::RunOn(thread, [] { return 42; }), 42);
    EXPECT_TRUE(thread.IsRunning());
}

TEST(MessageThread, FailedInitialisationSignalsReadyAndEndsTheThread)
{
    RecordingThread thread(false);
    thread.Start();
    // ReadyEvent is signalled even when InitInstance fails, so a caller waiting for it does not
    // hang.
    ASSERT_TRUE(thread.ReadyEvent().WaitFor(test::kWaitLimit));
    thread.Join();
    EXPECT_FALSE(thread.PostThreadMessage(1025));
    // Only the two hooks ran: the message posted after the end was refused, and ExitInstance still
    // ran after the failed init.
    EXPECT_EQ(thread.Log(), (std::vector<std::string>{"init", "exit"}));
}

}  // namespace
}  // namespace qrv
