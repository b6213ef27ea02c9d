/*
 * Checks messages posted to a window's registered handle. Posts from another thread arrive as
 * custom events on the UI thread, in posting order and with their parameters. Once the window is
 * destroyed, posts to its handle are refused. The about window shows its version and closes as
 * accepted. RecordingWindow registers itself through its ScopedWindow member and logs each message
 * event.
 */
#include "gui/window_message_event.h"

#include "gui/about_dlg.h"
#include "gui/dialog_functions.h"
#include "gui/resource_ids.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qrv {
namespace {

// A window that records the numbered messages it receives.
class RecordingWindow : public QWidget {
public:
    // Messages are kept in arrival order; receivedOn holds the thread of the latest delivery.
    std::vector<WindowMessage> received;
    Qt::HANDLE receivedOn = nullptr;
    WindowHandle Handle() const { return m_window.Handle(); }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == WindowMessageEvent::EventType()) {
            received.push_back(static_cast<WindowMessageEvent*>(event)->Message());
            receivedOn = QThread::currentThreadId();
        }
    }

private:
    ScopedWindow m_window{MakeWindowPoster(this)};  // last: unregistered first
};

TEST(WindowMessageEvent, PostsFromAnyThreadArriveInOrderOnTheUiThread)
{
    RecordingWindow window;
    const WindowHandle handle = window.Handle();
    ASSERT_NE(handle, 0u);
    // Posts messages 1025 to 1029 with wParam i and lParam -i. Each Post returns true because the
    // window still exists.
    std::thread poster([handle] {
        for (std::uint32_t i = 0; i < 5; ++i)
            EXPECT_TRUE(WindowRegistry::Post(handle, 1025 + i, i, -static_cast<std::intptr_t>(i)));
    });
    poster.join();
    // Waits up to 10 seconds while processing events, because delivery happens only in this
    // thread's event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.received.size() == 5; }, 10000));
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(window.received[i].message, 1025 + i);
        EXPECT_EQ(window.received[i].wParam, i);
        EXPECT_EQ(window.received[i].lParam, -static_cast<std::intptr_t>(i));
    }
    // The events were handled on the test's own thread, not on the poster thread.
    EXPECT_EQ(window.receivedOn, QThread::currentThreadId());
}

TEST(WindowMessageEvent, PostsToADestroyedWindowFailQuietly)
{
    WindowHandle handle = 0;
    {
        RecordingWindow window;
        handle = window.Handle();
        // Queued but never delivered: the window goes first.
        EXPECT_TRUE(WindowRegistry::Post(handle, 1026));
    }
    // After the window is destroyed its handle is no longer registered, so Post returns false.
    EXPECT_FALSE(WindowRegistry::Post(handle, 1026));
    QCoreApplication::processEvents();  // the discarded event must not reach freed memory
}

TEST(CAboutDlg, ShowsTheVersionAndClosesWithOk)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quorvane"));
    bool hasVersion = false;
    for (QLabel* label : about.findChildren<QLabel*>())
        hasVersion |= label->text() == QStringLiteral("Quorvane, Version 1.1");
    EXPECT_TRUE(hasVersion);
    // The Ok button is found by its resource id.
    auto* ok = qobject_cast<QAbstractButton*>(GetDlgItem(&about, res::kIdOk));
    ASSERT_NE(ok, nullptr);
    about.show();
    ok->click();
    // Clicking Ok accepts the dialog and hides it.
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace qrv
