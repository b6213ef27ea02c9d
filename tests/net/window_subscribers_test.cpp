/*
 * Checks a set of window subscriptions, each a window handle, a message number and two parameters,
 * whose Notify posts every subscribed message to its window. RecordingWindow wraps a ScopedWindow
 * whose callback appends each posted message, and since posts arrive synchronously the tests read
 * what Notify delivered right after the call. The tests cover duplicates, order by message number
 * within a window, null entries, unsubscribing and a window destroyed while still subscribed.
 */
#include "net/window_subscribers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qrv {
namespace {

// A window that records what is posted to it (posts arrive synchronously).
class RecordingWindow {
public:
    // The callback captures this and appends to m_received, which is declared before m_window, so
    // it is built first and destroyed after the window.
    RecordingWindow() : m_window([this](const WindowMessage& m) { m_received.push_back(m); }) {}
    WindowHandle Handle() const { return m_window.Handle(); }
    std::vector<std::uint32_t> Messages() const
    {
        std::vector<std::uint32_t> numbers;
        for (const auto& m : m_received) numbers.push_back(m.message);
        return numbers;
    }
    const std::vector<WindowMessage>& Received() const { return m_received; }

private:
    std::vector<WindowMessage> m_received;
    // Declared last so the window is destroyed before the vector its callback writes to.
    ScopedWindow m_window;
};

TEST(WindowSubscribers, SameWindowAndMessageTwiceKeepsTheFirstEntry)
{
    RecordingWindow window;
    WindowSubscribers set;
    set.Subscribe({window.Handle(), 1026, 7, -7});
    // Same window and message as the previous entry: this subscription is dropped, so the post
    // carries wParam 7 and lParam -7 from the first one.
    set.Subscribe({window.Handle(), 1026, 9, 9});
    set.Notify();
    ASSERT_EQ(window.Received().size(), 1u);
    EXPECT_EQ(window.Received()[0].message, 1026u);
    EXPECT_EQ(window.Received()[0].wParam, 7u);
    EXPECT_EQ(window.Received()[0].lParam, -7);
}

TEST(WindowSubscribers, EveryMessageOfAWindowIsPostedInOrder)
{
    RecordingWindow window;
    RecordingWindow other;
    WindowSubscribers set;
    set.Subscribe({window.Handle(), 1027});
    set.Subscribe({other.Handle(), 1025});
    set.Subscribe({window.Handle(), 1025});
    set.Notify();
    // 1027 was subscribed first, yet the expected order is by message number: 1025 before 1027.
    EXPECT_EQ(window.Messages(), (std::vector<std::uint32_t>{1025, 1027}));
    // The other window's 1025 goes only to that window.
    EXPECT_EQ(other.Messages(), std::vector<std::uint32_t>{1025});
}

TEST(WindowSubscribers, WindowZeroOrMessageZeroIsNeverPosted)
{
    RecordingWindow window;
    WindowSubscribers set;
    // A zero handle and a zero message are both accepted by Subscribe, but Notify posts neither.
    set.Subscribe({0, 1026});
    set.Subscribe({window.Handle(), 0});
    set.Notify();
    EXPECT_TRUE(window.Received().empty());

    // The null entries stay in the set without disturbing real ones.
    set.Subscribe({window.Handle(), 1026});
    set.Notify();
    EXPECT_EQ(window.Messages(), std::vector<std::uint32_t>{1026});
}

TEST(WindowSubscribers, UnsubscribedMessageIsNoLongerPosted)
{
    RecordingWindow window;
    WindowSubscribers set;
    set.Subscribe({window.Handle(), 1025});
    set.Subscribe({window.Handle(), 1026});
    set.Unsubscribe(window.Handle(), 1025);
    // Removing the last subscription: the list stays at the earlier single 1026, so the second
    // Notify posted nothing.
    set.Unsubscribe(window.Handle(), 4242);  // not subscribed: nothing happens
    set.Notify();
    EXPECT_EQ(window.Messages(), std::vector<std::uint32_t>{1026});

    set.Unsubscribe(window.Handle(), 1026);
    set.Notify();
    EXPECT_EQ(window.Messages(), std::vector<std::uint32_t>{1026});
}

TEST(WindowSubscribers, ClosedWindowOnlyMakesItsPostFail)
{
    RecordingWindow staying;
    WindowSubscribers set;
    {
        // The window is destroyed at the end of this block while its handle stays subscribed.
        RecordingWindow closed;
        set.Subscribe({closed.Handle(), 1026});
    }
    set.Subscribe({staying.Handle(), 1026});
    // The post to the destroyed window fails without stopping the post to the window that remains.
    set.Notify();
    EXPECT_EQ(staying.Messages(), std::vector<std::uint32_t>{1026});
}

}  // namespace
}  // namespace qrv
