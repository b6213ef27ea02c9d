// The desktop client against real services: start-up, the Quick Start
// window, its tray icon and balloon, and the Initialize client dialog, with a
// real session server on loopback.
#include "app/client.h"
#include "downloads/download_manager.h"
#include "gui/dialog_functions.h"
#include "gui/qrv_app.h"
#include "gui/request_client_id_dlg.h"
#include "gui/resource_ids.h"
#include "gui/select_work_dlg.h"
#include "gui_test_support.h"
#include "loopback_ports.h"
#include "server/server_harness.h"
#include "session/id/share_id.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "shares/share_manager.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace qrv {
namespace {

using namespace std::chrono_literals;

// The limit, in milliseconds, for asynchronous changes such as tray icon states and deleted
// windows.
constexpr int kWaitMs = 15000;

// As in the downloads test, only the first byte varies, so each seed gives a distinct identifier.
ShareId SampleId(std::uint8_t seed)
{
    return ShareId{{seed, 0x21, 0x43, 0x65, 0x07}};
}

// Finds the tray menu action whose data holds the command number. Returns nullptr when no action
// matches.
QAction* TrayAction(SelectWorkDlg& window, int command)
{
    for (QAction* action : window.TrayMenu()->actions())
        if (action->data().toInt() == command)
            return action;
    return nullptr;
}

// A plain window standing in for the Uploads and Downloads windows.
struct CountingWindows {
    // Each factory counts its calls and returns a new plain dialog titled like the real window.
    // Tests use the counts to see whether the Quick Start window reused an open window or made a
    // new one.
    int uploadsMade = 0;
    int downloadsMade = 0;
    WorkWindows Make()
    {
        WorkWindows windows;
        // The Client and parent arguments are ignored.
        windows.uploads = [this](Client&, QWidget*) {
            ++uploadsMade;
            auto* window = new QDialog;
            window->setWindowTitle(QStringLiteral("Uploads"));
            return window;
        };
        windows.downloads = [this](Client&, QWidget*) {
            ++downloadsMade;
            auto* window = new QDialog;
            window->setWindowTitle(QStringLiteral("Downloads"));
            return window;
        };
        return windows;
    }
};

class ClientGuiTest : public ::testing::Test {
protected:
    // Settings accepts any port, so tests can aim the client at the harness, at a closed port or
    // at a silent listener.
    ClientSettings Settings(std::uint16_t port) const
    {
        ClientSettings settings;
        settings.dataFolder = m_data.Path();
        settings.server = ServerAddress{"127.0.0.1", port};
        return settings;
    }
    ClientSettings ServerSettings() const { return Settings(m_server.Port()); }

    // An installation that already has its client identifier.
    void GiveIdentity(std::int64_t id = 4711) const
    {
        // A saved identifier lets InitInstance skip the Initialize client dialog, as the first
        // start-up test checks.
        SessionConfiguration config(m_data / "client");
        config.SetClientId(id);
        ASSERT_TRUE(config.Save());
    }
    void GiveShare(const ShareId& id) const
    {
        // The saved share gives the client something to share, which the tray tests need before
        // the session connects.
        ShareManager shares(m_data / "shares");
        ASSERT_TRUE(shares.AddShare(id));
        ASSERT_TRUE(shares.Save());
    }

    // The data folder is declared before the server, so the server is destroyed first.
    test::TempDir m_data;
    test::ServerHarness m_server;
};

TEST_F(ClientGuiTest, StartUpWithAnIdentifierShowsQuickStartDirectly)
{
    GiveIdentity();
    // This watcher gives up after 3000 ms. It must not fire, since the identity already exists.
    auto initDialog = test::WhenModal<RequestClientIDDlg>([](RequestClientIDDlg* d) { d->reject(); }, 3000);
    QrvApp app(ServerSettings());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_FALSE(*initDialog);
    ASSERT_NE(app.MainWindow(), nullptr);
    EXPECT_TRUE(app.MainWindow()->isVisible());
    EXPECT_EQ(app.MainWindow()->windowTitle(), QStringLiteral("Quorvane Quick Start"));
    EXPECT_TRUE(app.GetClient()->GetSessionConnect());
    EXPECT_TRUE(app.GetClient()->GetShareManager());
#ifdef QRV_HAVE_TRANSFER
    EXPECT_TRUE(app.GetClient()->GetTransferConnect());
#endif
    EXPECT_TRUE(app.GetClient()->GetDownloadManager());

    // Quit from the tray ends the Quick Start window, and ExitInstance then releases the client.
    TrayAction(*app.MainWindow(), res::kCmdQuit)->trigger();
    app.RunQuickStart();  // Quit has ended it already: returns at once
    app.ExitInstance();
    EXPECT_EQ(app.GetClient(), nullptr);
}

TEST_F(ClientGuiTest, FirstStartObtainsAnIdentifierThenShowsQuickStart)
{
    // The handler does nothing, so the dialog obtains the identifier from the real server and
    // closes on its own.
    auto initDialog = test::WhenModal<RequestClientIDDlg>([](RequestClientIDDlg*) {});
    QrvApp app(ServerSettings());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(*initDialog);
    EXPECT_TRUE(app.GetClient()->HasIdentity());
    // The obtained identifier is saved to the client file in the data folder.
    EXPECT_TRUE(std::filesystem::exists(m_data / "client"));
    EXPECT_TRUE(app.MainWindow()->isVisible());
}

TEST_F(ClientGuiTest, UnreachableServerShowsTheMessageAndEndsWithoutServices)
{
    QString text, caption;
    QMessageBox::Icon icon{};
    auto initDialog = test::WhenModal<RequestClientIDDlg>([](RequestClientIDDlg*) {});
    auto message = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    // Nothing listens on the closed port, so the identifier request fails, the warning appears and
    // InitInstance returns false.
    QrvApp app(Settings(test::ClosedPort()));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(*initDialog);
    ASSERT_TRUE(*message);
    EXPECT_EQ(text, QStringLiteral("Client can't be initialized. Check the internet connection."));
    EXPECT_EQ(caption, QStringLiteral("Quorvane"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(app.MainWindow(), nullptr);
    EXPECT_EQ(app.GetClient(), nullptr);
    // Services never started, so neither the shares store nor the download folder was created.
    EXPECT_FALSE(std::filesystem::exists(m_data / "shares"));
    EXPECT_FALSE(std::filesystem::exists(m_data / "download"));
    // The whole program ends the same way.
    message = test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(app.Run(), 1);
    EXPECT_TRUE(*message);
}

class QuickStartTest : public ClientGuiTest {
protected:
    void SetUp() override
    {
        // The identity is saved and the services are started before any window is built over the
        // client.
        GiveIdentity();
        m_client = std::make_unique<Client>(ServerSettings());
        m_client->StartServices();
    }
    void TearDown() override
    {
        m_window.reset();
        m_client->StopServices();
    }
    // The 60 s default keeps the window's timer from ticking during most tests.
    SelectWorkDlg& Open(WorkWindows windows = {}, std::chrono::milliseconds interval = 60s)
    {
        m_window = std::make_unique<SelectWorkDlg>(*m_client, std::move(windows), nullptr, interval);
        m_window->show();
        return *m_window;
    }
    QLineEdit* Edit() { return qobject_cast<QLineEdit*>(GetDlgItem(m_window.get(), res::kCtlShareIdEdit)); }
    QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(GetDlgItem(m_window.get(), id)); }
    // Offscreen has no tray: hiding minimises and says so once.
    std::shared_ptr<test::ModalWatch> AcceptKeepsRunningNote()
    {
        // The note appears only when hiding without a tray. Its watcher waits at most 5000 ms.
        return test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }, 5000);
    }

    std::unique_ptr<Client> m_client;
    std::unique_ptr<SelectWorkDlg> m_window;
};

TEST_F(QuickStartTest, WrongIdentifierWarnsAndKeepsTheText)
{
    Open();
    std::string wrong = FormatShareId(SampleId(9));
    wrong[0] = wrong[0] == 'B' ? 'C' : 'B';  // the first symbol is the check symbol
    ShareId ignored;
    ASSERT_FALSE(ParseShareId(wrong, ignored));

    QTest::keyClicks(Edit(), QString::fromStdString(wrong));
    QString text, caption;
    auto message = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    // The folder browser must not open after a refused identifier.
    auto browser = test::WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); }, 2000);
    Button(res::kCtlDownloadButton)->click();
    ASSERT_TRUE(*message);
    EXPECT_EQ(text, QStringLiteral("Need to enter correct share identifier."));
    EXPECT_EQ(caption, QStringLiteral("Quorvane"));
    EXPECT_EQ(Edit()->text(), QString::fromStdString(wrong));
    // After the warning, focus returns to the edit, which still holds the refused text.
    EXPECT_EQ(m_window->focusWidget(), Edit());
    EXPECT_FALSE(*browser);
    std::vector<ShareId> ids;
    // A refused identifier creates no download.
    m_client->GetDownloadManager()->List(ids, DownloadManager::ListActive | DownloadManager::ListPaused);
    EXPECT_TRUE(ids.empty());
}

TEST_F(QuickStartTest, ValidIdentifierWithSpacesAndLowerCaseOpensTheFolderBrowser)
{
    Open();
    const ShareId id = SampleId(3);
    // Lower case, spaces in place of dashes, and padding spaces on both ends: the Download button
    // must still parse this.
    QString typed = QString::fromStdString(FormatShareId(id)).toLower().replace('-', ' ');
    typed = QStringLiteral("  ") + typed + QStringLiteral(" ");
    QTest::keyClicks(Edit(), typed);

    test::TempDir target;
    const QString folder = QString::fromStdString(target.Path().string());
    QString title;
    auto browser = test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        dialog->setDirectory(folder);
        // The accept is queued, so the dialog accepts from its own event loop after the directory
        // has been set.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    auto note = AcceptKeepsRunningNote();
    Button(res::kCtlDownloadButton)->click();
    ASSERT_TRUE(*browser);
    EXPECT_EQ(title, QStringLiteral("Select the folder for download"));
    // Starting the download clears the edit, then the window hides with the no-tray note and ends
    // minimised.
    EXPECT_TRUE(Edit()->text().isEmpty());

    std::vector<ShareId> ids;
    m_client->GetDownloadManager()->List(ids, DownloadManager::ListActive);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], id);
    std::string path;
    m_client->GetDownloadManager()->GetPath(id, path);
    EXPECT_EQ(path, target.Path().string());
    EXPECT_TRUE(*note);
    EXPECT_TRUE(m_window->isMinimized());
}

TEST_F(QuickStartTest, CancellingTheFolderBrowserCreatesNothing)
{
    Open();
    QTest::keyClicks(Edit(), QString::fromStdString(FormatShareId(SampleId(4))));
    auto browser = test::WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    Button(res::kCtlDownloadButton)->click();
    ASSERT_TRUE(*browser);
    // The edit is cleared even when the browser is cancelled, while the window stays shown and not
    // minimised.
    EXPECT_TRUE(Edit()->text().isEmpty());
    std::vector<ShareId> ids;
    m_client->GetDownloadManager()->List(ids, DownloadManager::ListActive | DownloadManager::ListPaused);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_window->isMinimized());
}

TEST_F(QuickStartTest, WithoutATrayCancelMinimisesAndSaysSoOnce)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Open();
    QString text;
    auto note = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    Button(res::kCtlCancelButton)->click();
    ASSERT_TRUE(*note);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Quorvane keeps running.")));
    EXPECT_TRUE(m_window->isMinimized());
    // Hiding does not finish the dialog, so its result stays 0.
    EXPECT_EQ(m_window->result(), 0);

    // The Quick wizard command restores the window.
    TrayAction(*m_window, res::kCmdQuickWizard)->trigger();
    EXPECT_FALSE(m_window->isMinimized());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);  // Escape hides the same way, without a second note
    EXPECT_TRUE(m_window->isMinimized());
    // No modal is left open, which shows that Escape raised no second note.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QuickStartTest, TrayMenuHasTheCommandsInOrder)
{
    Open();
    QStringList texts;
    for (QAction* action : m_window->TrayMenu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Separators are recorded as "-" to check both the order and the grouping of commands.
    EXPECT_EQ(texts, (QStringList{"Quick wizard ...", "-", "Uploads ...", "Downloads ...", "-", "About ...", "-",
                                  "Quit"}));
}

TEST_F(QuickStartTest, UploadsTwiceRaisesTheSameWindow)
{
    CountingWindows counting;
    Open(counting.Make());
    TrayAction(*m_window, res::kCmdUploads)->trigger();
    QDialog* first = m_window->UploadsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // After the window is hidden, the command shows the same dialog again, and the factory has
    // still run only once.
    first->hide();
    TrayAction(*m_window, res::kCmdUploads)->trigger();
    EXPECT_EQ(m_window->UploadsWindow(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(counting.uploadsMade, 1);

    // Once closed, the next command opens a new one.
    QPointer<QDialog> closed = first;
    // Closing clears the window's pointer at once. The QPointer turns null only when the dialog is
    // later deleted.
    first->close();
    EXPECT_EQ(m_window->UploadsWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, kWaitMs));
    TrayAction(*m_window, res::kCmdUploads)->trigger();
    EXPECT_EQ(counting.uploadsMade, 2);
}

TEST_F(QuickStartTest, QuitWithBothWindowsOpenEndsAll)
{
    CountingWindows counting;
    Open(counting.Make());
    TrayAction(*m_window, res::kCmdUploads)->trigger();
    TrayAction(*m_window, res::kCmdDownloads)->trigger();
    QPointer<QDialog> uploads = m_window->UploadsWindow();
    QPointer<QDialog> downloads = m_window->DownloadsWindow();
    ASSERT_TRUE(uploads && downloads);
    bool ended = false;
    QObject::connect(m_window.get(), &QDialog::finished, [&] { ended = true; });

    // Quit finishes the Quick Start window with Accepted, and both child windows are deleted
    // afterwards.
    TrayAction(*m_window, res::kCmdQuit)->trigger();
    EXPECT_TRUE(ended);
    EXPECT_EQ(m_window->result(), QDialog::Accepted);
    EXPECT_FALSE(m_window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploads.isNull() && downloads.isNull(); }, kWaitMs));
}

TEST_F(QuickStartTest, BalloonNamesTheCompletedDownload)
{
    Open();
    const ShareId id = SampleId(0x42);
    auto downloads = m_client->GetDownloadManager();
    test::TempDir target;
    ASSERT_TRUE(downloads->Create(id, target.Path().string()));
    downloads->SetItemCount(id, 0);  // an empty share is complete at once
    downloads->CheckComplete(id);
    // The balloon comes from a download notification, so the test waits for its text to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->LastBalloonText().isEmpty(); }, kWaitMs));
    EXPECT_EQ(m_window->LastBalloonTitle(), QStringLiteral("QRV message"));
    EXPECT_EQ(m_window->LastBalloonText(),
              QStringLiteral("Share '%1' has been downloaded.").arg(QString::fromStdString(FormatShareId(id))));
}

TEST_F(QuickStartTest, TrayIconShowsTheConnectedSession)
{
    GiveShare(SampleId(7));
    // Services read their stores when they start: restart them with the share.
    m_client->StopServices();
    m_client->StartServices();
    SelectWorkDlg& window = Open();  // opening connects while shares exist
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.TrayIconId() == res::kIconTrayConnected; }, kWaitMs));
    // Once the server stops, the session connection fails and the tray icon returns to offline.
    m_server.Stop();  // the server goes away: the connection fails
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.TrayIconId() == res::kIconTrayOffline; }, kWaitMs));
}

TEST_F(QuickStartTest, TimerKeepsTheSessionUpWhileSharing)
{
    // A 100 ms timer, with no shares yet, so the icon starts offline.
    SelectWorkDlg& window = Open({}, 100ms);
    EXPECT_EQ(window.TrayIconId(), res::kIconTrayOffline);
    // A share registered while the window is open: the next tick connects.
    ASSERT_TRUE(m_client->GetShareManager()->AddShare(SampleId(8)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.TrayIconId() == res::kIconTrayConnected; }, kWaitMs));
}

// The tray while the connection is being made, and after it failed.
class TrayStateTest : public ClientGuiTest {};

TEST_F(TrayStateTest, ConnectingThenFailed)
{
    GiveIdentity();
    GiveShare(SampleId(5));
    {
        // This scope only checks the connecting icon. Services stop before the listener is
        // destroyed at the closing brace.
        test::RawListener saturated(true);  // attempts stay pending
        Client client(Settings(saturated.Port()));
        client.StartServices();
        // This window uses the default interval and opens while a share exists, which starts the
        // connection attempt that stays pending.
        SelectWorkDlg window(client, {});
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.TrayIconId() == res::kIconTrayConnecting; }, kWaitMs));
        client.StopServices();
    }
    // The second client points at a closed port, so its connection attempt is refused.
    Client client(Settings(test::ClosedPort()));
    client.StartServices();
    // The test's own window counts the session's state changes.
    std::atomic<int> changes{0};
    // Every message the helper window receives bumps the counter, and the subscription below sends
    // it the session's state changes.
    ScopedWindow counter([&](const WindowMessage&) { ++changes; });
    client.GetSessionConnect()->StateSubscribers().Subscribe({counter.Handle(), 1026, 0, 0});
    SelectWorkDlg window(client, {}, nullptr, 100ms);
    // Connecting, then refused: once both changes are known, the icon shows
    // "not connected".
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes >= 2; }, kWaitMs));
    // A short wait lets the Quick Start window handle the same notifications before its icon is
    // read.
    QTest::qWait(50);
    EXPECT_EQ(window.TrayIconId(), res::kIconTrayOffline);
    // The unsubscribe uses the same handle and message number as the subscription, before services
    // stop.
    client.GetSessionConnect()->StateSubscribers().Unsubscribe(counter.Handle(), 1026);
    client.StopServices();
}

class RequestClientIdTest : public ClientGuiTest {};

TEST_F(RequestClientIdTest, CancelBeforeTheFirstTickCreatesNoSession)
{
    Client client(ServerSettings());
    // The 10 s tick interval means Cancel comes before any tick, so no session starts and no
    // identity is saved.
    RequestClientIDDlg dialog(client.Settings().server, nullptr, 10s);
    dialog.SetConfiguration(client.Configuration());
    auto cancel = test::WhenModal<RequestClientIDDlg>([](RequestClientIDDlg* d) {
        qobject_cast<QAbstractButton*>(GetDlgItem(d, res::kIdCancel))->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(*cancel);
    EXPECT_FALSE(dialog.HasSession());
    EXPECT_FALSE(client.HasIdentity());
}

TEST_F(RequestClientIdTest, SilentServerEndsAtTheTimeLimitWithTheBarFull)
{
    test::RawListener silent;  // connects, never answers
    Client client(Settings(silent.Port()));
    // A 2 ms tick with a listener that never answers runs the dialog to kTickLimit ticks, with the
    // bar at its maximum.
    RequestClientIDDlg dialog(client.Settings().server, nullptr, 2ms);
    dialog.SetConfiguration(client.Configuration());
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(dialog.Ticks(), RequestClientIDDlg::kTickLimit);
    EXPECT_EQ(dialog.Progress()->value(), dialog.Progress()->maximum());
    EXPECT_EQ(dialog.Progress()->maximum(), 180);
    EXPECT_FALSE(client.HasIdentity());
}

TEST_F(RequestClientIdTest, IdentifierFromTheServerEndsTheDialog)
{
    Client client(ServerSettings());
    // The default interval is used, and the real server answers before the tick limit, so the
    // dialog is accepted and the identity saved.
    RequestClientIDDlg dialog(client.Settings().server, nullptr);
    dialog.SetConfiguration(client.Configuration());
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_LT(dialog.Ticks(), RequestClientIDDlg::kTickLimit);
    EXPECT_TRUE(client.HasIdentity());
    EXPECT_TRUE(std::filesystem::exists(m_data / "client"));
}

}  // namespace
}  // namespace qrv
