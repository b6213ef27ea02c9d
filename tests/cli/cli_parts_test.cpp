// The small parts of quorvane-cli: terminal-safe names, the data folder's
// lock, connection events and progress figures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "app/instance_lock.h"
#include "cli/cli_window.h"
#include "cli/connection_watch.h"
#include "cli/download_figures.h"
#include "cli/progress_view.h"
#include "cli/terminal_text.h"
#include "downloads/download_manager.h"
#include "net/state_socket.h"
#include "support/temp_dir.h"

namespace qrv::test {
namespace {

using namespace std::chrono_literals;

TEST(TerminalText, EscapesWhatCouldRewriteTheTerminal)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"photos\\2010\\a.jpg", "photos\\2010\\a.jpg"},
        {"ünïcode – 写真.jpg", "ünïcode – 写真.jpg"},
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"csi \xc2\x9b 31m", "csi \\u009b 31m"},                // C1 control as UTF-8
        {"raw \x9b 31m", "raw \\x9b 31m"},                      // a lone C1 byte
        {"bidi \xe2\x80\xae gpj.exe", "bidi \\u202e gpj.exe"},  // right-to-left override
        {"cut \xe2\x80", "cut \\xe2\\x80"},                     // truncated sequence
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.in;
}

TEST(InstanceLockTest, OneHolderPerFolderUntilItGoes)
{
    TempDir dir;
    {
        InstanceLock first(dir.Path());
        ASSERT_TRUE(first.Held()) << first.Refusal();
        // Refused inside the same process, with the holder reported as this process's id and the
        // folder named in the refusal.
        InstanceLock second(dir.Path());
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.Holder(), ::getpid());
        EXPECT_NE(second.Refusal().find(dir.Path().string()), std::string::npos) << second.Refusal();
    }
    // The first lock is destroyed at the end of the block, so the folder can be taken again.
    InstanceLock again(dir.Path());
    EXPECT_TRUE(again.Held()) << "released with its holder";
}

TEST(InstanceLockTest, AKilledHolderLeavesNoStaleLock)
{
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child takes the lock and reports through the pipe, then pauses until it is killed, so
    // the parent checks only while the lock is surely held.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock(dir.Path());
        const char c = lock.Held() ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    {
        InstanceLock refused(dir.Path());
        EXPECT_FALSE(refused.Held());
        EXPECT_EQ(refused.Holder(), child);
        EXPECT_NE(refused.Refusal().find("(process " + std::to_string(child) + ")"), std::string::npos);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Killing the holder without any cleanup still frees the folder.
    InstanceLock taken(dir.Path());
    EXPECT_TRUE(taken.Held()) << taken.Refusal();
}

TEST(InstanceLockTest, AFolderThatCannotHoldTheLockFileIsNamed)
{
    TempDir dir;
    WriteFileText(dir / "file", "not a folder");
    // The path is a regular file, so no lock can be made inside it and the refusal names that
    // path.
    InstanceLock lock(dir / "file");
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.Refusal().find((dir / "file").string()), std::string::npos) << lock.Refusal();
}

TEST(CliWindowTest, MessagesComeInOrderAndOneStillWaitingIsNotQueuedAgain)
{
    using namespace std::chrono_literals;
    CliWindow window;
    // Posts to the window's handle through the registry; a failed post ends the test at once.
    const auto post = [&](std::uint32_t message, std::uintptr_t w = 0) {
        ASSERT_TRUE(WindowRegistry::Post(window.Handle(), message, w, 0));
    };
    post(1);
    post(2);
    post(1);     // the first is still waiting
    post(1, 7);  // other parameters: another message
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> seen;
    while (auto message = window.Next(0ms))
        seen.emplace_back(message->message, message->wParam);
    // The third post matched a message still queued with the same parameters and was dropped; the
    // fourth differs in wParam and is kept.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uintptr_t>>{{1, 0}, {2, 0}, {1, 7}}));
    post(1);  // taken already: queued again
    ASSERT_TRUE(window.Next(0ms).has_value());
    EXPECT_FALSE(window.Next(0ms).has_value());
}

TEST(ConnectionWatchTest, TellsEachChangeOnce)
{
    using Event = ConnectionWatch::Event;
    // Each state maps to the event expected at that step: "never connects" reports CantConnect
    // once, and "lost and back" gives Lost, then CantConnect on the next unconnected state, then
    // Connected again.
    const struct {
        const char* name;
        std::vector<int> states;
        std::vector<Event> events;
    } cases[] = {
        {"connects", {StateConnecting, StateConnected, StateConnected}, {Event::None, Event::Connected, Event::None}},
        {"never connects",
         {StateConnecting, StateCreated, StateConnecting, StateCreated},
         {Event::None, Event::CantConnect, Event::None, Event::None}},
        {"lost and back",
         {StateConnected, StateCreated, StateCreated, StateConnected},
         {Event::Connected, Event::Lost, Event::CantConnect, Event::Connected}},
        {"failed, then lost again",
         {StateClosed, StateConnected, StateFailed},
         {Event::CantConnect, Event::Connected, Event::Lost}},
    };
    for (const auto& c : cases) {
        ConnectionWatch watch;
        for (std::size_t i = 0; i < c.states.size(); ++i)
            EXPECT_EQ(watch.Observe(c.states[i]), c.events[i]) << c.name << " step " << i;
    }
}

TEST(ProgressViewTest, FiguresAndLines)
{
    // Below 1024 counts are whole bytes; 1536 is 1536/1024 = 1.5 KiB.
    EXPECT_EQ(ProgressView::Bytes(0), "0 B");
    EXPECT_EQ(ProgressView::Bytes(1023), "1023 B");
    EXPECT_EQ(ProgressView::Bytes(1536), "1.5 KiB");
    EXPECT_EQ(ProgressView::Bytes(200LL * 1024 * 1024), "200.0 MiB");

    DownloadFigures figures;
    figures.exists = true;
    figures.loaded = 512;
    figures.fullsize = 2048;
    figures.itemCount = 4;
    figures.itemsDone = 1;
    // 512 of 2048 bytes is 25.0%, and the rate passed in, 100.0, prints as 100 B/s.
    EXPECT_EQ(ProgressView::Line(figures, 100.0), " 25.0%  512 B / 2.0 KiB  100 B/s  files 1/4");

    // Plain lines: only when something moved, at most once a second.
    std::ostringstream err;
    ProgressView plain(err, false);
    const auto t0 = ProgressView::Clock::now();
    plain.Update(figures, t0);
    plain.Update(figures, t0 + 2s);
    figures.loaded = 1024;
    plain.Update(figures, t0 + 2100ms);
    plain.Update(figures, t0 + 3s);  // nothing moved since
    EXPECT_EQ(err.str(),
              "progress  25.0%  512 B / 2.0 KiB  0 B/s  files 1/4\n"
              "progress  50.0%  1.0 KiB / 2.0 KiB  243 B/s  files 1/4\n");

    // A terminal: one line drawn again in place, ended once.
    std::ostringstream tty;
    // One line, redrawn after a carriage return with a 24-cell bar (12 filled at 50%) and cleared
    // to the end; Message clears it, prints the note and ends the line, and Finish writes nothing
    // more.
    ProgressView terminal(tty, true);
    terminal.Update(figures, t0);
    terminal.Message("note");
    terminal.Finish();
    EXPECT_EQ(tty.str(),
              "\r[############............]  50.0%  1.0 KiB / 2.0 KiB  0 B/s  files 1/4\x1b[K\r\x1b[Knote\n");
}

TEST(DownloadFiguresTest, StatesOfTheDownloadsWindow)
{
    TempDir dir;
    DownloadManager downloads(dir / "download");
    ShareId id;
    ASSERT_TRUE(ParseShareId("BAE-BAG-BAF", id));
    // A download not in the store reads as not existing.
    EXPECT_FALSE(ReadDownloadFigures(downloads, id).exists);
    ASSERT_TRUE(downloads.Create(id, "/into"));
    DownloadFigures figures = ReadDownloadFigures(downloads, id);
    EXPECT_EQ(figures.StateText(), "active");
    EXPECT_EQ(figures.ProgressText(), "0.0%");
    EXPECT_EQ(figures.path, "/into");
    downloads.ReportState(id, DownloadManager::ReasonUnavailable);
    // ReasonUnavailable turns the state into problem; pausing then shows paused over the problem.
    EXPECT_EQ(ReadDownloadFigures(downloads, id).StateText(), "problem");
    downloads.SetPaused(id, true);
    EXPECT_EQ(ReadDownloadFigures(downloads, id).StateText(), "paused");
}

}  // namespace
}  // namespace qrv::test
