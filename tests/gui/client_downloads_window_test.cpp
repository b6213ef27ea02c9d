// The Downloads window and the download start dialog against a real client
// whose download manager is driven directly: what rows show for each state,
// the file list of the clicked download, the identifier check, the resize
// anchoring, and the coalescing of progress notifications.
#include "app/client.h"
#include "client_downloads_support.h"
#include "downloads/download_manager.h"
#include "server/server_harness.h"
#include "session/session_configuration.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QMessageBox>

#include <atomic>
#include <thread>

namespace qrv {
namespace {

using namespace std::chrono_literals;
using test::RowView;

constexpr std::int64_t kTime = 133'000'000'000'000'000;  // any non-zero file time

// Identifiers differ only in their first byte, the seed. The state test expects row i to carry
// seed i, so the rows' order must follow the seeds.
ShareId SampleId(std::uint8_t seed)
{
    return ShareId{{seed, 0x11, 0x22, 0x33, 0x44}};
}

// A client with a saved identity and started services, talking to a loopback server harness. Each
// test drives the client's download manager directly and opens the Downloads window over the same
// client.
class DownloadsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration is saved before the Client is built, so the client starts with this
        // identifier. ASSERT_TRUE ends SetUp at once if the save fails.
        SessionConfiguration config(m_data / "client");
        config.SetClientId(4711);
        ASSERT_TRUE(config.Save());
        ClientSettings settings;
        settings.dataFolder = m_data.Path();
        // The harness listens on loopback, and the client is pointed at the port the harness
        // picked.
        settings.server = ServerAddress{"127.0.0.1", m_server.Port()};
        // No scan during a test: these downloads have no sharer.
        settings.transferScanInterval = 1h;
        // Transfers are bound to loopback only.
        settings.transferListenAddress = "127.0.0.1";
        settings.transferFirstPort = 0;
        m_client = std::make_unique<Client>(settings);
        m_client->StartServices();
        // The test keeps the same manager that the window reads, so changes made here reach the
        // window through the manager's own notifications.
        m_downloads = m_client->GetDownloadManager();
    }
    void TearDown() override
    {
        // The window goes first, while the client's services still run. The manager reference is
        // dropped before StopServices, so the test holds no share of it.
        m_window.reset();
        m_downloads.reset();
        m_client->StopServices();
    }
    // Each call builds a new window and replaces any earlier one. Tests create their downloads
    // first, so the first view already lists them.
    DownloadsDlg& Open()
    {
        m_window = std::make_unique<DownloadsDlg>(*m_client);
        m_window->show();
        return *m_window;
    }
    // A download with described files of the given sizes, named f0, f1, ...
    void Describe(const ShareId& id, const std::vector<std::int64_t>& sizes)
    {
        // Every described download writes into the fixture's one target folder. The count is set
        // before the per-item info, whose indexes run from 0 to count-1. An empty sizes list gives
        // count 0 and no items, which the empty-share case relies on.
        ASSERT_TRUE(m_downloads->Create(id, m_target.Path().string()));
        m_downloads->SetItemCount(id, std::uint32_t(sizes.size()));
        for (std::size_t i = 0; i < sizes.size(); ++i)
            m_downloads->SetItemInfo(id, std::uint32_t(i), kTime, sizes[i], "f" + std::to_string(i), false);
        // The folders must exist before any Write puts bytes into the files.
        m_downloads->CreateDirectories(id);
    }
    // Writes `size` bytes of file `index` at what it holds so far, as a load would.
    void Write(const ShareId& id, std::uint32_t index, std::int64_t offset, std::uint16_t size)
    {
        // The size is a uint16_t, so one call writes at most 65535 bytes. Every byte is 'x': for
        // example, Write(a, 0, 0, 5) leaves "xxxxx", which the remove test reads back.
        const std::vector<std::uint8_t> data(size, 'x');
        m_downloads->WriteChunk(id, index, offset, data.data(), size);
    }
    // This counts top-level rows, which means one per download.
    std::size_t Rows() const { return std::size_t(m_window->DownloadList()->topLevelItemCount()); }

    // The harness is declared first, so it is destroyed last, after the client that connects to
    // it. The temporary folders also outlive the client.
    test::ServerHarness m_server;
    test::TempDir m_data;
    test::TempDir m_target;
    std::unique_ptr<Client> m_client;
    std::shared_ptr<DownloadManager> m_downloads;
    std::unique_ptr<DownloadsDlg> m_window;
};

TEST_F(DownloadsWindowTest, RowsShowEachStateWithItsTextAndImage)
{
    // Each case names a state, builds a download in that state from an identifier, and gives the
    // row text and image it expects.
    struct Case {
        const char* what;
        std::function<void(const ShareId&)> make;
        RowView expected;
    };
    const std::vector<Case> cases{
        {"file list not yet known", [&](const ShareId& id) { ASSERT_TRUE(m_downloads->Create(id, "/tmp")); },
         {"no info", DownloadsDlg::kImageInProgress}},
        {"paused before the list came",
         [&](const ShareId& id) {
             ASSERT_TRUE(m_downloads->Create(id, "/tmp"));
             m_downloads->SetPaused(id, true);
         },
         {"no info", DownloadsDlg::kImagePaused}},
        {"share unavailable",
         [&](const ShareId& id) {
             ASSERT_TRUE(m_downloads->Create(id, "/tmp"));
             // A reported unavailable reason changes only the image. The text stays "no info"
             // because no file list has arrived.
             m_downloads->ReportState(id, DownloadManager::ReasonUnavailable);
         },
         {"no info", DownloadsDlg::kImageProblem}},
        {"nothing arrived yet", [&](const ShareId& id) { Describe(id, {1000}); }, {"0.0%", DownloadsDlg::kImageInProgress}},
        {"a quarter arrived",
         [&](const ShareId& id) {
             // 250 bytes written out of 600+400=1000 gives 25.0%. The percentage counts bytes over
             // all files, not finished files.
             Describe(id, {600, 400});
             Write(id, 0, 0, 250);
         },
         {"25.0%", DownloadsDlg::kImageInProgress}},
        {"a third, paused",
         [&](const ShareId& id) {
             // 1000 of 3000 bytes shows as 33.3%, rounded to one decimal. Pausing keeps the
             // percentage and changes only the image.
             Describe(id, {3000});
             Write(id, 0, 0, 1000);
             m_downloads->SetPaused(id, true);
         },
         {"33.3%", DownloadsDlg::kImagePaused}},
        {"empty share, complete",
         [&](const ShareId& id) {
             // A share with zero files: CheckComplete marks it complete although nothing was
             // written.
             Describe(id, {});
             m_downloads->CheckComplete(id);
         },
         {"Loaded!", DownloadsDlg::kImageComplete}},
        {"complete, then paused",
         [&](const ShareId& id) {
             // The single 10-byte file is written in full, so the row shows complete even after
             // the pause. Completion wins over pause.
             Describe(id, {10});
             Write(id, 0, 0, 10);
             m_downloads->SetPaused(id, true);
         },
         {"Loaded!", DownloadsDlg::kImageComplete}},
        {"complete with a failed file",
         [&](const ShareId& id) {
             // File 0 is written in full and file 1 is faulted. The download still reads
             // "Loaded!", but its image is the failed one.
             Describe(id, {10, 20});
             Write(id, 0, 0, 10);
             m_downloads->FaultItem(id, 1);
         },
         {"Loaded!", DownloadsDlg::kImageFailed}},
    };
    // Case i gets seed i, so the cases are created in the order the rows should appear.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].make(SampleId(std::uint8_t(i)));

    // The window opens only after every case exists, so all nine rows are there from the start.
    DownloadsDlg& window = Open();
    ASSERT_EQ(Rows(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const ShareId id = SampleId(std::uint8_t(i));
        // Rows come in identifier order, each named by the identifier's text.
        EXPECT_EQ(window.DownloadList()->topLevelItem(int(i))->text(0), QString::fromStdString(FormatShareId(id)));
        EXPECT_EQ(test::ViewOf(window, id), cases[i].expected);
    }
    // The seven images sit in the image list in their order; "none" is no image.
    for (int image = 0; image < DownloadsDlg::kImageNone; ++image)
        EXPECT_EQ(window.StateImageIndex(DownloadsDlg::StateImage(image)), image);
    EXPECT_EQ(window.StateImageIndex(DownloadsDlg::kImageNone), -1);
    EXPECT_EQ(window.DownloadList()->headerItem()->text(0), QStringLiteral("Share"));
    EXPECT_EQ(window.DownloadList()->headerItem()->text(1), QStringLiteral("Progress"));
}

TEST_F(DownloadsWindowTest, ClickShowsTheFilesAndTheirProgress)
{
    const ShareId first = SampleId(1), second = SampleId(2);
    // Three files: 1000 bytes with 250 written, an empty file, and 500 bytes untouched. The second
    // download exists so that the click has a row to choose.
    Describe(first, {1000, 0, 500});
    Write(first, 0, 0, 250);
    Describe(second, {7});
    DownloadsDlg& window = Open();
    // No row is selected yet, so no files are listed.
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 0);
    EXPECT_EQ(window.FileList()->headerItem()->text(0), QStringLiteral("File name"));
    EXPECT_EQ(window.FileList()->headerItem()->text(1), QStringLiteral("Loaded"));

    // Clicking a row fills the file list and the folder text for that download.
    test::ClickRow(window.DownloadList(), window.RowOf(first));
    ASSERT_EQ(window.FileList()->topLevelItemCount(), 3);
    EXPECT_EQ(window.FileList()->topLevelItem(0)->text(0), QStringLiteral("f0"));
    EXPECT_EQ(test::FileView(window, 0), (RowView{"25.0%", DownloadsDlg::kImageInProgress}));
    // A file of 0 bytes not yet written: the percentage of 0, in progress.
    EXPECT_EQ(test::FileView(window, 1), (RowView{"0.0%", DownloadsDlg::kImageInProgress}));
    // The untouched f2 also shows 0.0%, but with the nothing-yet image, unlike the empty f1 above.
    EXPECT_EQ(test::FileView(window, 2), (RowView{"0.0%", DownloadsDlg::kImageNothingYet}));
    // The folder text is the target path the download was created with.
    EXPECT_EQ(window.FolderText()->text(), QString::fromStdString(m_target.Path().string()));

    // Progress shows on a later tick: the empty file written, f2 refused.
    Write(first, 1, 0, 0);
    m_downloads->FaultItem(first, 2);
    // The file rows change only on a later timer tick, so the test waits for the last change
    // before checking the others.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::FileView(window, 2).image == DownloadsDlg::kImageFailed; },
                                test::kGuiWaitMs));
    EXPECT_EQ(test::FileView(window, 0), (RowView{"25.0%", DownloadsDlg::kImageInProgress}));
    EXPECT_EQ(test::FileView(window, 1), (RowView{"Loaded!", DownloadsDlg::kImageComplete}));

    // The last file completes the download: the list is rebuilt without a selection.
    Write(first, 0, 250, 750);
    EXPECT_TRUE(test::WaitRow(window, first, {"Loaded!", DownloadsDlg::kImageFailed}));
    // Completion rebuilds the download list, which drops the selection and so empties the file
    // list.
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 0);
}

TEST_F(DownloadsWindowTest, KeyboardSelectionKeepsTheFileListUntilTheNextClickOrRebuild)
{
    const ShareId first = SampleId(1), second = SampleId(2);
    Describe(first, {10, 20});
    Describe(second, {30});
    DownloadsDlg& window = Open();
    test::ClickRow(window.DownloadList(), window.RowOf(first));
    ASSERT_EQ(window.FileList()->topLevelItemCount(), 2);

    // The arrow key moves the selection to the second row. Only clicks reload the file list, so
    // the first download's two files stay.
    window.DownloadList()->setFocus();
    QTest::keyClick(window.DownloadList(), Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.RowOf(second)->isSelected());
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 2);

    // A right click counts as a click too.
    test::ClickRow(window.DownloadList(), window.RowOf(second), Qt::RightButton);
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 1);

    // A list notification rebuilds everything: no selection, no files.
    m_downloads->SetPaused(first, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.FileList()->topLevelItemCount() == 0; }, test::kGuiWaitMs));
    EXPECT_TRUE(window.DownloadList()->selectedItems().isEmpty());
    EXPECT_TRUE(window.FolderText()->text().isEmpty());
    EXPECT_EQ(test::ViewOf(window, first).image, DownloadsDlg::kImagePaused);

    // A click on the empty part of the list selects nothing.
    test::ClickRow(window.DownloadList(), window.RowOf(first));
    ASSERT_EQ(window.FileList()->topLevelItemCount(), 2);
    test::ClickRow(window.DownloadList(), nullptr);
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 0);
}

TEST_F(DownloadsWindowTest, RemoveTakesTheSelectedDownloadsAndLeavesTheirFiles)
{
    const ShareId kept = SampleId(1), a = SampleId(2), b = SampleId(3);
    Describe(kept, {5});
    Describe(a, {5});
    // Only download a is written. Its f0 in the shared target folder is the file checked after
    // removal.
    Write(a, 0, 0, 5);
    Describe(b, {5});
    DownloadsDlg& window = Open();
    ASSERT_EQ(Rows(), 3u);
    // Both rows are selected, so a single Remove click takes two downloads.
    window.RowOf(a)->setSelected(true);
    window.RowOf(b)->setSelected(true);
    test::Button(&window, res::kCtlRemoveButton)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() == 1; }, test::kGuiWaitMs));
    EXPECT_NE(window.RowOf(kept), nullptr);
    std::vector<ShareId> ids;
    // Listing with every state flag shows that only the unselected download is left.
    m_downloads->List(ids, DownloadManager::ListActive | DownloadManager::ListPaused | DownloadManager::ListLoaded);
    EXPECT_EQ(ids, std::vector<ShareId>{kept});
    // Removing a download leaves the bytes it had already written on disk.
    EXPECT_EQ(test::ReadFileText(m_target / "f0"), "xxxxx");
}

TEST_F(DownloadsWindowTest, BurstOfProgressRedrawsAtMostOncePerTick)
{
    const ShareId id = SampleId(1);
    Describe(id, {1000});
    DownloadsDlg& window = Open();
    // Counters are compared as differences from these baselines, taken after the window has
    // opened.
    const int ticksBefore = window.TimerTicks();
    const int refreshesBefore = window.ProgressRefreshes();

    // Another thread posts progress as fast as it can for a while.
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    const WindowHandle handle = window.Handle();
    // Progress notifications are posted to the window from a second thread. After every 64 posts
    // it sleeps 1 ms, so the posting rate still far exceeds the tick rate.
    std::thread poster([&] {
        while (!stop) {
            WindowRegistry::Post(handle, res::kMsgDownloadProgress);
            if (++posted % 64 == 0)
                std::this_thread::sleep_for(1ms);
        }
    });
    // Posting goes on until the window has ticked at least four times.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.TimerTicks() - ticksBefore >= 4; }, test::kGuiWaitMs));
    stop = true;
    poster.join();
    // Two refresh intervals pass, so a redraw left pending by the last posts happens before the
    // counters are read.
    QTest::qWait(int(DownloadsDlg::kRefreshInterval.count()) * 2);  // the last pending redraw

    const int ticks = window.TimerTicks() - ticksBefore;
    const int refreshes = window.ProgressRefreshes() - refreshesBefore;
    EXPECT_GE(ticks, 4);
    EXPECT_GE(refreshes, 1);
    // Redraws may not outnumber ticks, however many posts arrived.
    EXPECT_LE(refreshes, ticks);
    // More than ten posts per tick shows that the burst really outran the ticks, which gives the
    // bound above its meaning.
    EXPECT_GT(posted.load(), 10 * ticks);

    // Without progress, ticks redraw nothing.
    const int quiet = window.ProgressRefreshes();
    const int quietTicks = window.TimerTicks();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.TimerTicks() >= quietTicks + 2; }, test::kGuiWaitMs));
    EXPECT_EQ(window.ProgressRefreshes(), quiet);
}

TEST_F(DownloadsWindowTest, ResizingMovesAndGrowsTheAnchoredControls)
{
    DownloadsDlg& window = Open();
    const std::vector<int> ids{res::kCtlFileList,   res::kCtlInfoGroup,     res::kCtlDownloadList,
                               res::kCtlFolderText, res::kCtlFolderLabel,   res::kCtlCreateButton,
                               res::kCtlPauseButton, res::kCtlCloseButton};
    std::map<int, QRect> before;
    for (int id : ids)
        before[id] = GetDlgItem(&window, id)->geometry();
    // The window grows 120 pixels wider and 70 pixels taller.
    const int dx = 120, dy = 70;
    window.resize(window.width() + dx, window.height() + dy);
    QCoreApplication::processEvents();
    // This returns the old geometry shifted by left and top and grown by width and height. For
    // example, the close button moves by (120, 70) and keeps its size.
    auto moved = [&](int id, int left, int top, int width, int height) {
        const QRect& was = before[id];
        return QRect(was.x() + left, was.y() + top, was.width() + width, was.height() + height);
    };
    // The file list and info group grow both ways, and the download list grows only in height. The
    // folder text moves down and widens. The label and the Create and Pause buttons only move
    // down.
    EXPECT_EQ(GetDlgItem(&window, res::kCtlFileList)->geometry(), moved(res::kCtlFileList, 0, 0, dx, dy));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlInfoGroup)->geometry(), moved(res::kCtlInfoGroup, 0, 0, dx, dy));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlDownloadList)->geometry(), moved(res::kCtlDownloadList, 0, 0, 0, dy));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlFolderText)->geometry(), moved(res::kCtlFolderText, 0, dy, dx, 0));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlFolderLabel)->geometry(), moved(res::kCtlFolderLabel, 0, dy, 0, 0));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlCreateButton)->geometry(), moved(res::kCtlCreateButton, 0, dy, 0, 0));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlPauseButton)->geometry(), moved(res::kCtlPauseButton, 0, dy, 0, 0));
    EXPECT_EQ(GetDlgItem(&window, res::kCtlCloseButton)->geometry(), moved(res::kCtlCloseButton, dx, dy, 0, 0));
}

TEST_F(DownloadsWindowTest, CloseButtonEndsTheWindowWithResultZero)
{
    DownloadsDlg& window = Open();
    // -1 shows whether finished was ever emitted.
    int result = -1;
    QObject::connect(&window, &QDialog::finished, [&](int r) { result = r; });
    test::Button(&window, res::kCtlCloseButton)->click();
    // This is checked straight after the click, so finished must be emitted during the click, with
    // result 0.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(window.isVisible());
}

// The download start dialog.

TEST_F(DownloadsWindowTest, BadIdentifiersAreRefusedAndTheDialogStaysOpen)
{
    std::string wrongCheck = FormatShareId(SampleId(9));
    wrongCheck[0] = wrongCheck[0] == 'B' ? 'C' : 'B';  // the first symbol is the check symbol
    // Each text is first confirmed to fail ParseShareId, so the dialog's refusal is tested only on
    // input the parser rejects.
    const std::vector<std::string> texts{"", "BAE-BAG", FormatShareId(SampleId(9)) + "-BAE", wrongCheck,
                                         "BAE-BAG-BA!"};
    for (const std::string& typed : texts) {
        SCOPED_TRACE(typed);
        ShareId ignored;
        ASSERT_FALSE(ParseShareId(typed, ignored));
        DownloadingShareDlg dialog;
        QString text, caption, kept;
        QMessageBox::Icon icon{};
        bool stayedOpen = false;
        // Both watchers are armed before exec. The message box handler records text, caption and
        // icon, then dismisses the box with OK.
        auto message = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        // Enter triggers Next, which raises the warning. Once the warning is gone, the dialog must
        // still be visible with the typed text unchanged, and then Escape closes it.
        auto typing = test::WhenModal<DownloadingShareDlg>([&](DownloadingShareDlg* d) {
            QTest::keyClicks(d->Edit(), QString::fromStdString(typed));
            QTest::keyClick(d->Edit(), Qt::Key_Return);  // Enter is Next
            stayedOpen = d->isVisible();
            kept = d->Edit()->text();
            QTest::keyClick(d, Qt::Key_Escape);
        });
        // Escape is the only way out, so exec returns Rejected.
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        ASSERT_TRUE(*typing);
        ASSERT_TRUE(*message);
        EXPECT_EQ(text, QStringLiteral("Need to enter correct share identifier."));
        EXPECT_EQ(caption, QStringLiteral("Quorvane"));
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(kept, QString::fromStdString(typed));
    }
}

TEST_F(DownloadsWindowTest, ValidIdentifierEndsTheDialogWithIt)
{
    const ShareId id = SampleId(5);
    DownloadingShareDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Downloading share"));
    // The identifier is typed in lower case and must still be accepted.
    auto typing = test::WhenShareDialog(QString::fromStdString(FormatShareId(id)).toLower());
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.ShareIdentifier(), id);
}

TEST_F(DownloadsWindowTest, CreateClosedWithEscapeCreatesNothing)
{
    DownloadsDlg& window = Open();
    auto escape = test::WhenModal<DownloadingShareDlg>([](DownloadingShareDlg* d) { QTest::keyClick(d, Qt::Key_Escape); });
    // The watcher waits 1000 ms and must never fire, because escaping the identifier dialog skips
    // the folder browser.
    auto browser = test::WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); }, 1000);
    test::Button(&window, res::kCtlCreateButton)->click();
    EXPECT_TRUE(*escape);
    EXPECT_FALSE(*browser);
    QCoreApplication::processEvents();
    // Pending events run first, so a download created late would still be counted.
    EXPECT_EQ(Rows(), 0u);
}

TEST_F(DownloadsWindowTest, CreateWithAKnownIdentifierKeepsTheDownloadAsItWas)
{
    const ShareId id = SampleId(6);
    // The download already exists in m_target before the dialog names it again with another
    // folder.
    ASSERT_TRUE(m_downloads->Create(id, m_target.Path().string()));
    DownloadsDlg& window = Open();
    test::TempDir other;
    QString title;
    auto typing = test::WhenShareDialog(QString::fromStdString(FormatShareId(id)));
    auto browser = test::WhenFolderBrowser(other.Path(), &title);
    test::Button(&window, res::kCtlCreateButton)->click();
    ASSERT_TRUE(*typing);
    ASSERT_TRUE(*browser);
    EXPECT_EQ(title, QStringLiteral("Select the folder for download"));
    // A short wait gives queued work time to run before the row count and path are checked.
    QTest::qWait(50);
    EXPECT_EQ(Rows(), 1u);
    std::string path;
    m_downloads->GetPath(id, path);
    // Naming a known identifier leaves its path at the original folder; the folder chosen in the
    // browser is ignored.
    EXPECT_EQ(path, m_target.Path().string());
}

TEST_F(DownloadsWindowTest, CancelledFolderBrowserCreatesNothing)
{
    DownloadsDlg& window = Open();
    auto typing = test::WhenShareDialog(QString::fromStdString(FormatShareId(SampleId(7))));
    auto browser = test::WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    test::Button(&window, res::kCtlCreateButton)->click();
    ASSERT_TRUE(*browser);
    QTest::qWait(50);
    EXPECT_EQ(Rows(), 0u);
}

// Without services (start-up or shutdown) the window is empty and its buttons do nothing.
TEST(DownloadsWindowWithoutServices, ListsStayEmpty)
{
    test::TempDir data;
    ClientSettings settings;
    settings.dataFolder = data.Path();
    // The client is built but StartServices is never called.
    Client client(settings);
    DownloadsDlg window(client);
    window.show();
    EXPECT_EQ(window.DownloadList()->topLevelItemCount(), 0);
    // These buttons are clicked with no services and no selection, and the list must stay empty.
    for (int id : {res::kCtlPauseButton, res::kCtlResumeButton, res::kCtlRemoveButton})
        test::Button(&window, id)->click();
    EXPECT_EQ(window.DownloadList()->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace qrv
