// Downloads started from the desktop client and watched in the Downloads
// window, with the real server and a sharing client on loopback: from the
// Quick Start window and from the Create button, with a failed file, paused
// and resumed, and of a share that the server does not know.
#include "client_downloads_support.h"
#include "e2e/transfer_e2e_support.h"
#include "gui/select_work_dlg.h"
#include "gui/work_windows.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>

namespace qrv {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr int kTransferWaitMs = 90000;

class DownloadsTransferTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_window.reset();
        m_quickStart.reset();
        m_downloader.reset();
        m_sharer.reset();
    }
    // scan: how often the downloader's worker starts loads of active
    // downloads. An hour means that only an explicit start moves a download.
    void StartPeers(std::chrono::milliseconds scan)
    {
        m_sharer = StartClient(TransferClientSettings(m_dir / "sharer", m_server.Port()));
        ClientSettings settings = TransferClientSettings(m_dir / "downloader", m_server.Port());
        settings.transferScanInterval = scan;
        m_downloader = StartClient(settings);
    }
    DownloadsDlg& OpenWindow()
    {
        m_window = std::make_unique<DownloadsDlg>(*m_downloader);
        m_window->show();
        return *m_window;
    }
    fs::path MakeSource()
    {
        const fs::path source = m_dir / "source" / "photos";
        WriteRandomFile(source / "big.raw", 300'001, 1);
        fs::create_directories(source / "notes");
        WriteFileText(source / "notes" / "read me.txt", "hello");
        return source;
    }
    // A finished download's load ends after its completion and tells the
    // window once more, which rebuilds the list; a click counts after that.
    void WaitLoadEnded(const ShareId& id)
    {
        auto loads = [&] { return m_downloader->GetTransferConnect()->Thread().GetLoadIds(); };
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto ids = loads();
            return std::find(ids.begin(), ids.end(), id) == ids.end();
        }, kGuiWaitMs));
        QTest::qWait(50);
    }
    static QString Text(const ShareId& id) { return QString::fromStdString(FormatShareId(id)); }

    ServerHarness m_server;
    TempDir m_dir;
    std::unique_ptr<Client> m_sharer;
    std::unique_ptr<Client> m_downloader;
    std::unique_ptr<SelectWorkDlg> m_quickStart;
    std::unique_ptr<DownloadsDlg> m_window;
};

TEST_F(DownloadsTransferTest, CreateDownloadsAtOnceAndRemoveKeepsTheFiles)
{
    StartPeers(1h);
    const fs::path source = MakeSource();
    const ShareId id = RegisterShare(*m_sharer, {source});
    DownloadsDlg& window = OpenWindow();

    const fs::path target = m_dir / "target";
    fs::create_directories(target);
    auto typing = WhenShareDialog(Text(id));
    auto browser = WhenFolderBrowser(target);
    Button(&window, res::kCtlCreateButton)->click();
    ASSERT_TRUE(*typing);
    ASSERT_TRUE(*browser);
    EXPECT_TRUE(WaitRow(window, id, {"Loaded!", DownloadsDlg::kImageComplete}, kTransferWaitMs));
    EXPECT_TRUE(SameTree(source, target / "photos"));

    WaitLoadEnded(id);
    ClickRow(window.DownloadList(), window.RowOf(id));
    ASSERT_EQ(window.FileList()->topLevelItemCount(), 4);  // two folders, two files
    QStringList names;
    for (int row = 0; row < 4; ++row) {
        names << window.FileList()->topLevelItem(row)->text(0);
        EXPECT_EQ(FileView(window, row), (RowView{"Loaded!", DownloadsDlg::kImageComplete})) << row;
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"photos", "photos\\big.raw", "photos\\notes", "photos\\notes\\read me.txt"}));
    EXPECT_EQ(window.FolderText()->text(), QString::fromStdString(target.string()));

    window.RowOf(id)->setSelected(true);
    Button(&window, res::kCtlRemoveButton)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DownloadList()->topLevelItemCount() == 0; }, kGuiWaitMs));
    EXPECT_TRUE(SameTree(source, target / "photos"));
}

TEST_F(DownloadsTransferTest, QuickStartDownloadCompletesInTheDownloadsWindow)
{
    StartPeers(200ms);
    const fs::path source = MakeSource();
    const ShareId id = RegisterShare(*m_sharer, {source});
    m_quickStart = std::make_unique<SelectWorkDlg>(*m_downloader, DefaultWorkWindows());
    m_quickStart->show();

    const fs::path target = m_dir / "target";
    fs::create_directories(target);
    QTest::keyClicks(qobject_cast<QLineEdit*>(GetDlgItem(m_quickStart.get(), res::kCtlShareIdEdit)), Text(id));
    auto browser = WhenFolderBrowser(target);
    // Offscreen has no tray: the window minimises and says so once.
    auto note = WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    Button(m_quickStart.get(), res::kCtlDownloadButton)->click();
    ASSERT_TRUE(*browser);

    m_quickStart->OnCommand(res::kCmdDownloads);
    auto* window = qobject_cast<DownloadsDlg*>(m_quickStart->DownloadsWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(WaitRow(*window, id, {"Loaded!", DownloadsDlg::kImageComplete}, kTransferWaitMs));
    EXPECT_TRUE(SameTree(source, target / "photos"));
}

TEST_F(DownloadsTransferTest, FailedFileShowsTheFailedImage)
{
    StartPeers(200ms);
    const fs::path kept = m_dir / "source" / "kept";
    const fs::path gone = m_dir / "source" / "gone";
    WriteRandomFile(kept, 70'000, 5);
    WriteRandomFile(gone, 90'000, 6);
    const ShareId id = RegisterShare(*m_sharer, {kept, gone});
    fs::remove(gone);
    DownloadsDlg& window = OpenWindow();
    StartDownload(*m_downloader, id, m_dir / "target");
    EXPECT_TRUE(WaitRow(window, id, {"Loaded!", DownloadsDlg::kImageFailed}, kTransferWaitMs));
    WaitLoadEnded(id);
    ClickRow(window.DownloadList(), window.RowOf(id));
    ASSERT_EQ(window.FileList()->topLevelItemCount(), 2);
    EXPECT_EQ(FileView(window, 0), (RowView{"Loaded!", DownloadsDlg::kImageComplete}));
    EXPECT_EQ(FileView(window, 1).image, DownloadsDlg::kImageFailed);
    EXPECT_TRUE(SameFile(kept, m_dir / "target" / "kept"));
}

TEST_F(DownloadsTransferTest, PauseStopsTheTransferAndResumeContinuesAtOnce)
{
    StartPeers(1h);
    const fs::path big = m_dir / "source" / "big";
    constexpr std::int64_t kSize = 256 << 20;  // large enough that the click comes before the end
    WriteRandomFile(big, kSize, 7);
    const ShareId id = RegisterShare(*m_sharer, {big});
    DownloadsDlg& window = OpenWindow();
    StartDownload(*m_downloader, id, m_dir / "target");

    ASSERT_TRUE(QTest::qWaitFor([&] { return LoadedBytes(*m_downloader, id) > 0; }, kTransferWaitMs));
    // A list rebuild posted by the transfer (the file list becoming known) may
    // land between the selection and the click and clear the selection: the
    // click then pauses nothing, so the user would click again.
    bool pausedShown = false;
    for (int attempt = 0; attempt < 5 && !pausedShown; ++attempt) {
        QTest::qWait(50);
        ClickRow(window.DownloadList(), window.RowOf(id));
        window.RowOf(id)->setSelected(true);
        Button(&window, res::kCtlPauseButton)->click();
        pausedShown = QTest::qWaitFor([&] { return ViewOf(window, id).image == DownloadsDlg::kImagePaused; }, 2000);
    }
    ASSERT_TRUE(pausedShown);
    ASSERT_LT(LoadedBytes(*m_downloader, id), kSize) << "the transfer ended before it could be paused";
    // The pause rebuilt the list: no selection, no files.
    EXPECT_TRUE(window.DownloadList()->selectedItems().isEmpty());
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 0);

    QTest::qWait(500);  // answers already under way are still written
    const std::int64_t paused = LoadedBytes(*m_downloader, id);
    QTest::qWait(1000);
    EXPECT_EQ(LoadedBytes(*m_downloader, id), paused);
    EXPECT_LT(paused, kSize);
    QTest::qWait(int(DownloadsDlg::kRefreshInterval.count()) * 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2}\\.\\d%$")).match(ViewOf(window, id).text).hasMatch())
        << ViewOf(window, id);

    // No scan comes within the hour: only Resume's own start can finish it.
    window.RowOf(id)->setSelected(true);
    Button(&window, res::kCtlResumeButton)->click();
    EXPECT_TRUE(WaitRow(window, id, {"Loaded!", DownloadsDlg::kImageComplete}, kTransferWaitMs));
    EXPECT_TRUE(SameFile(big, m_dir / "target" / "big"));
}

TEST_F(DownloadsTransferTest, UnknownShareShowsTheProblemImage)
{
    StartPeers(1h);
    DownloadsDlg& window = OpenWindow();
    const ShareId unknown{{0x51, 0x00, 0x7f, 0x3a, 0x19}};
    StartDownload(*m_downloader, unknown, m_dir / "target");
    EXPECT_TRUE(WaitRow(window, unknown, {"no info", DownloadsDlg::kImageProblem}, kTransferWaitMs));
}

}  // namespace
}  // namespace qrv
