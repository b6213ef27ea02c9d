// The share creation dialog against a real session server on loopback:
// forming the list (folders, refusals, removal, paste, drop, the context
// menu), registering (success, twice, a silent server, closing early) and
// the share-registered notice.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "client_shares_fixture.h"
#include "gui/dialog_functions.h"
#include "gui/resource_ids.h"
#include "gui/shares/create_share_dlg.h"
#include "gui/shares/share_registered_dlg.h"
#include "gui/work_windows.h"
#include "loopback_ports.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"

namespace qrv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Converts a filesystem path through its narrow string form, so every path handed to AddPath and
// to the file dialog helpers takes the same spelling.
QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// qobject_cast yields null when the control with this id is not a button, and the tests call
// click() on the result without checking it.
QAbstractButton* Button(QWidget* dialog, int id)
{
    return qobject_cast<QAbstractButton*>(GetDlgItem(dialog, id));
}

// What a message box said.
struct SeenBox {
    QString text;
    QString caption;
    // Starts as NoIcon, so a SeenBox that no message box ever filled stays apart from any real
    // Information or Critical box.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Arms a watch for the next modal QMessageBox: it copies the box's text, title and icon into
// `seen` and presses Ok so the modal loop returns. `seen` is captured by reference and must
// outlive the watch. Tests read `*box` to learn whether a box appeared within `timeoutMs`.
std::shared_ptr<test::ModalWatch> AnswerBox(SeenBox& seen, int timeoutMs = 20000)
{
    return test::WhenModal<QMessageBox>(
        [&seen](QMessageBox* box) {
            seen = {box->text(), box->windowTitle(), box->icon()};
            box->button(QMessageBox::Ok)->click();
        },
        timeoutMs);
}

// Copies the identifier shown in the share-registered notice into `text` and accepts the notice,
// so the registration path that opened it can go on.
std::shared_ptr<test::ModalWatch> AnswerNotice(QString& text)
{
    return test::WhenModal<ShareRegisteredDlg>([&text](ShareRegisteredDlg* notice) {
        text = notice->ShareTextEdit()->text();
        notice->accept();
    });
}

class CreateShareTest : public test::SharesGuiTest {
protected:
    void SetUp() override
    {
        // The base first creates the client and obtains an identity from the server; services are
        // started only after that, because they read the share store as they start.
        SharesGuiTest::SetUp();
        Start();
    }
    // data/photos with a.jpg and 2010/b.jpg, and the sibling data/photos2.
    void MakeTree() const
    {
        MakeFile(m_files / "data/photos/a.jpg");
        MakeFile(m_files / "data/photos/2010/b.jpg");
        // photos2 shares the prefix "photos", so tests can check that folder matching works on
        // whole path components rather than plain string prefixes.
        MakeFile(m_files / "data/photos2/c.jpg");
    }
    // Asks the live client's share manager. StoredShares, by contrast, rereads the store from
    // disk, and tests compare the two.
    std::vector<ShareId> SharesHeld() const
    {
        std::vector<ShareId> ids;
        m_client->GetShareManager()->ListShares(ids);
        return ids;
    }
};

TEST_F(CreateShareTest, FolderGivesItsTargetsInFileSystemOrderNewestRowFirst)
{
    MakeTree();
    CreateShareDlg dialog(*m_client);
    dialog.AddPath(Q(m_files / "data/photos"));

    // Each folder before its contents, the folder's own entries in the order
    // the file system lists them.
    std::vector<std::string> expected{"photos"};
    // Builds the expected order from the directory iterator itself, since the file system decides
    // the order. The folder 2010 is followed at once by its only file, and targets are relative to
    // the added folder's parent, joined with backslashes.
    for (const auto& entry : fs::directory_iterator(m_files / "data/photos")) {
        const std::string name = entry.path().filename().string();
        expected.push_back("photos\\" + name);
        if (name == "2010") expected.push_back("photos\\2010\\b.jpg");
    }
    std::vector<std::string> targets;
    std::vector<std::string> locals;
    for (const auto& [number, entry] : dialog.Entries().Entries()) {
        targets.push_back(entry.target);
        locals.push_back(entry.local_path);
    }
    ASSERT_EQ(targets, expected);
    // Maps each target back to a local path: for example "photos\\2010\\b.jpg" becomes
    // data/photos/2010/b.jpg under m_files.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string local = targets[i];
        std::replace(local.begin(), local.end(), '\\', '/');
        EXPECT_EQ(locals[i], (m_files / "data" / local).string());
    }

    // Rows show the newest entry first and carry their entry numbers.
    const QListWidget* list = dialog.List();
    ASSERT_EQ(list->count(), 4);
    // Entries are numbered 1 to 4 in the order they were added and the rows are reversed. Row 0
    // holds expected[3] with number 4, and row 3 holds "photos" with number 1.
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(list->item(row)->text().toStdString(), expected[3 - row]);
        EXPECT_EQ(list->item(row)->data(Qt::UserRole).toInt(), 4 - row);
    }
}

TEST_F(CreateShareTest, RefusedTargetsAddNoRows)
{
    MakeTree();
    MakeFile(m_files / "data/a.jpg");
    MakeFile(m_files / "other/a.jpg");
    MakeFile(m_files / "other/A.jpg");
    CreateShareDlg dialog(*m_client);
    dialog.AddPath(Q(m_files / "data/photos"));
    const QStringList once = test::RowTexts(dialog.List());
    ASSERT_EQ(once.size(), 4);

    struct Case {
        const char* what;
        fs::path path;
        QStringList added;  // new rows, newest first
    };
    // The order of the cases matters. data/a.jpg takes the target "a.jpg" first, so other/a.jpg is
    // refused as a duplicate target. "A.jpg" is still added, so targets are compared with case.
    const std::vector<Case> cases{
        {"the same folder again", m_files / "data/photos", {}},
        {"the same folder with a trailing slash", Q(m_files / "data/photos").toStdString() + "/", {}},
        {"a file", m_files / "data/a.jpg", {"a.jpg"}},
        {"a file of the same name elsewhere", m_files / "other/a.jpg", {}},
        {"a name differing in case", m_files / "other/A.jpg", {"A.jpg"}},
        {"a path that does not exist", m_files / "data/missing", {}},
        {"the root", "/", {}},
    };
    // New rows appear on top, so each case's additions are prepended to the running expectation.
    QStringList rows = once;
    for (const Case& c : cases) {
        dialog.AddPath(Q(c.path));
        rows = c.added + rows;
        EXPECT_EQ(test::RowTexts(dialog.List()), rows) << c.what;
    }
}

TEST_F(CreateShareTest, DeleteOnAFolderRowRemovesItsContentsButNotALongerSibling)
{
    MakeTree();
    CreateShareDlg dialog(*m_client);
    dialog.show();
    dialog.activateWindow();
    // The window must be active, or the later Delete key click would not reach the list.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.AddPath(Q(m_files / "data/photos"));
    dialog.AddPath(Q(m_files / "data/photos2"));
    QListWidget* list = dialog.List();
    // Four rows from photos (the folder, a.jpg, 2010, 2010\\b.jpg) and two from photos2.
    ASSERT_EQ(list->count(), 6);

    // Nothing selected: Remove does nothing.
    list->clearSelection();
    Button(&dialog, CreateShareDlg::kCtlRemove)->click();
    EXPECT_EQ(list->count(), 6);

    // Deleting the folder row "photos" removes its three descendants too, but leaves both photos2
    // rows even though that name begins with "photos".
    list->findItems(QStringLiteral("photos"), Qt::MatchExactly).front()->setSelected(true);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);  // the accelerator
    EXPECT_EQ(test::RowTexts(list), (QStringList{"photos2\\c.jpg", "photos2"}));
    ASSERT_EQ(dialog.Entries().Entries().size(), 2u);

    // The removed targets are free again; numbers are never reused.
    dialog.AddPath(Q(m_files / "data/photos"));
    // The four photos entries come back under new numbers 7 to 10, after the six already used, so
    // LastEntry reaches 10 while only six rows exist.
    EXPECT_EQ(list->count(), 6);
    EXPECT_EQ(dialog.Entries().LastEntry(), 10);

    // The Remove button on one file row of a folder leaves the folder.
    list->clearSelection();
    list->findItems(QStringLiteral("photos2\\c.jpg"), Qt::MatchExactly).front()->setSelected(true);
    Button(&dialog, CreateShareDlg::kCtlRemove)->click();
    EXPECT_EQ(list->count(), 5);
    EXPECT_EQ(list->findItems(QStringLiteral("photos2"), Qt::MatchExactly).size(), 1);
}

TEST_F(CreateShareTest, ContextMenuOffersPasteAndDelete)
{
    MakeTree();
    CreateShareDlg dialog(*m_client);
    dialog.show();
    dialog.AddPath(Q(m_files / "data/photos2"));
    // Rows are newest first, so item 0 is "photos2\\c.jpg" and item 1 is the folder.
    dialog.List()->item(1)->setSelected(true);  // "photos2", the older row

    QStringList texts;
    QList<int> commands;
    bool shown = false;
    QTimer poll;
    // The context menu runs its own event loop, so this timer fires inside it. It records each
    // action's text and command id, triggers the second action (Delete) on the selected folder row
    // and closes the menu.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll.stop();
        shown = true;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            commands << action->data().toInt();
        }
        menu->actions().at(1)->trigger();
        menu->close();
    });
    poll.start(10);
    QListWidget* list = dialog.List();
    const QPoint at = list->visualItemRect(list->item(1)).center();
    // The signal is emitted directly instead of simulating a right click. The assertion just after
    // relies on the handler showing the menu before it returns.
    emit list->customContextMenuRequested(at);
    ASSERT_TRUE(shown);
    EXPECT_EQ(texts, (QStringList{"Paste", "Delete"}));
    EXPECT_EQ(commands, (QList<int>{res::kCmdPaste, res::kCmdDelete}));
    // Delete on the folder row also took its file row with it, so no rows remain.
    EXPECT_EQ(list->count(), 0);
}

TEST_F(CreateShareTest, PasteAndDropAddTheFileListInItsOrder)
{
    MakeTree();
    MakeFile(m_files / "data/z.txt");
    CreateShareDlg dialog(*m_client);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    // The clipboard's file list as file managers put it there (text/uri-list);
    // a non-local address in it is passed over.
    auto* copied = new QMimeData;
    copied->setUrls({QUrl::fromLocalFile(Q(m_files / "data/z.txt")), QUrl(QStringLiteral("https://example.org/x")),
                     QUrl::fromLocalFile(Q(m_files / "data/photos2"))});
    QApplication::clipboard()->setMimeData(copied);
    // Pasting adds z.txt, skips the https address and adds photos2 with its file. Newest first,
    // the rows are therefore c.jpg, photos2, then z.txt.
    QTest::keyClick(dialog.List(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(test::RowTexts(dialog.List()), (QStringList{"photos2\\c.jpg", "photos2", "z.txt"}));
    // The clipboard keeps its list.
    ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->urls().size(), 3);

    QMimeData dropped;
    dropped.setUrls(
        {QUrl::fromLocalFile(Q(m_files / "data/photos/a.jpg")), QUrl::fromLocalFile(Q(m_files / "data/photos/2010"))});
    const QPoint centre = dialog.rect().center();
    // The drag-enter must be accepted, or a real drag would never deliver the drop that follows.
    QDragEnterEvent enter(centre, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &drop);
    // The drop adds a.jpg, then 2010 and its b.jpg, on top of the three pasted rows, giving six
    // rows in all.
    EXPECT_EQ(test::RowTexts(dialog.List()).mid(0, 3), (QStringList{"2010\\b.jpg", "2010", "a.jpg"}));
    EXPECT_EQ(dialog.List()->count(), 6);
}

TEST_F(CreateShareTest, AddAndAddDirUseTheFileDialogs)
{
    MakeTree();
    MakeFile(m_files / "data/z.txt");
    CreateShareDlg dialog(*m_client);
    dialog.show();

    QString title;
    // Answers the next file dialog with photos2 chosen in the data folder and captures its title.
    // `*browser` then shows that a dialog really opened.
    auto browser = test::WhenFileDialog(Q(m_files / "data"), Q(m_files / "data/photos2"), &title);
    Button(&dialog, CreateShareDlg::kCtlAddDir)->click();
    ASSERT_TRUE(*browser);
    EXPECT_EQ(title, QStringLiteral("Select directory for adding to upload"));
    EXPECT_EQ(test::RowTexts(dialog.List()), (QStringList{"photos2\\c.jpg", "photos2"}));

    // The captured mode shows that Add asks for existing files and allows more than one.
    QFileDialog::FileMode mode{};
    auto files = test::WhenFileDialog(Q(m_files / "data"), QStringLiteral("z.txt"), nullptr, &mode);
    Button(&dialog, CreateShareDlg::kCtlAdd)->click();
    ASSERT_TRUE(*files);
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(test::RowTexts(dialog.List()).front(), QStringLiteral("z.txt"));
    EXPECT_EQ(dialog.List()->count(), 3);
}

TEST_F(CreateShareTest, RegisteringStoresTheShareShowsTheNoticeAndCloses)
{
    MakeTree();
    CreateShareDlg dialog(*m_client);
    dialog.AddPath(Q(m_files / "data/photos2"));
    QString noticeText;
    auto notice = AnswerNotice(noticeText);
    // The watch fires once the dialog's own modal loop is running, and clicks Register there. A
    // result of 0 comes from the dialog itself, not from RunModal's guard, which ends with -1.
    auto act =
        test::WhenModal<CreateShareDlg>([](CreateShareDlg* d) { Button(d, CreateShareDlg::kCtlRegister)->click(); });
    EXPECT_EQ(test::RunModal(dialog), 0);
    ASSERT_TRUE(*act);
    ASSERT_TRUE(*notice);
    EXPECT_FALSE(dialog.isVisible());
    // On success the progress bar is left at its limit.
    EXPECT_EQ(dialog.Progress()->value(), CreateShareDlg::kProgressLimit);

    ShareId id;
    ASSERT_TRUE(ParseShareId(noticeText.toStdString(), id)) << noticeText.toStdString();
    EXPECT_EQ(SharesHeld(), std::vector<ShareId>{id});
    ASSERT_EQ(test::StoredShares(Store()), std::vector<ShareId>{id});
    // A fresh manager rereads the store from disk. Items keep their list order, the folder first
    // at index 0 and then its file.
    ShareManager reread(Store());
    ASSERT_EQ(reread.ItemCount(id), 2u);
    std::int64_t time = 0, size = 0;
    std::string target;
    bool folder = false;
    reread.GetItem(id, 0, time, size, target, folder);
    EXPECT_EQ(target, "photos2");
    EXPECT_TRUE(folder);
    reread.GetItem(id, 1, time, size, target, folder);
    EXPECT_EQ(target, "photos2\\c.jpg");
    EXPECT_FALSE(folder);
}

TEST_F(CreateShareTest, RegisterTwiceShowsThePendingNoticeAndStoresOneShare)
{
    CreateShareDlg dialog(*m_client);  // an empty list registers like any other
    SeenBox pending;
    auto box = AnswerBox(pending);
    QString noticeText;
    auto notice = AnswerNotice(noticeText);
    // The second click comes while the first request is pending, so it only raises the information
    // box and sends nothing new of its own.
    auto act = test::WhenModal<CreateShareDlg>([](CreateShareDlg* d) {
        Button(d, CreateShareDlg::kCtlRegister)->click();
        Button(d, CreateShareDlg::kCtlRegister)->click();
    });
    test::RunModal(dialog);
    ASSERT_TRUE(*act);
    ASSERT_TRUE(*box);
    EXPECT_EQ(pending.text, QStringLiteral("There is registration operation into pending state. Please, wait for "
                                           "completion or close the upload dialog."));
    EXPECT_EQ(pending.caption, QStringLiteral("Information"));
    EXPECT_EQ(pending.icon, QMessageBox::Information);
    ASSERT_TRUE(*notice);

    // Both requests reached the server; the later answer changes nothing here.
    ASSERT_TRUE(test::WaitFor([&] { return m_server.Counters().sharesRegistered.load() == 2; }));
    QTest::qWait(200);
    ShareId id;
    ASSERT_TRUE(ParseShareId(noticeText.toStdString(), id));
    EXPECT_EQ(SharesHeld(), std::vector<ShareId>{id});
    EXPECT_EQ(test::StoredShares(Store()), std::vector<ShareId>{id});
}

TEST_F(CreateShareTest, ClosingDuringRegistrationIgnoresTheAnswer)
{
    // The third argument shortens the time limit for the server's answer to 300 ms.
    CreateShareDlg dialog(*m_client, nullptr, 300ms);
    auto act = test::WhenModal<CreateShareDlg>([](CreateShareDlg* d) {
        Button(d, CreateShareDlg::kCtlRegister)->click();
        Button(d, CreateShareDlg::kCtlClose)->click();
    });
    // Close during a pending request ends the dialog with Rejected and clears the pending state.
    EXPECT_EQ(test::RunModal(dialog), QDialog::Rejected);
    ASSERT_TRUE(*act);
    EXPECT_FALSE(dialog.IsPending());
    ASSERT_TRUE(test::WaitFor([&] { return m_server.Counters().sharesRegistered.load() == 1; }));
    SeenBox seen;
    auto box = AnswerBox(seen, 1000);
    // Waiting 600 ms runs past the 300 ms limit. No box may appear, the late answer must store no
    // share, and the store file must not even be created.
    QTest::qWait(600);  // past the shortened limit
    EXPECT_FALSE(*box) << seen.text.toStdString();
    EXPECT_TRUE(SharesHeld().empty());
    EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(CreateShareTest, WithoutServicesTheRequestFails)
{
    // With services stopped, the request cannot be sent, so Register fails at once with a Critical
    // box instead of waiting out a time limit.
    m_client->StopServices();
    CreateShareDlg dialog(*m_client);
    SeenBox seen;
    auto box = AnswerBox(seen);
    dialog.show();
    Button(&dialog, CreateShareDlg::kCtlRegister)->click();
    ASSERT_TRUE(*box);
    EXPECT_EQ(seen.text, QStringLiteral("Request to server has been failed."));
    EXPECT_EQ(seen.caption, QStringLiteral("Error"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(dialog.IsPending());
}

TEST_F(CreateShareTest, EnterDoesNothingAndEscapeCloses)
{
    CreateShareDlg dialog(*m_client);
    dialog.show();
    // Return must neither close the dialog nor start a registration.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.IsPending());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(CreateShareTest, TheProgramOpensTheShareWindows)
{
    const WorkWindows windows = DefaultWorkWindows();
    // Both factories must be set. Each returns a newly created dialog, which the unique_ptr here
    // owns and deletes.
    ASSERT_TRUE(windows.createShare && windows.uploads);
    std::unique_ptr<QDialog> create(windows.createShare(*m_client, nullptr));
    EXPECT_NE(qobject_cast<CreateShareDlg*>(create.get()), nullptr);
    EXPECT_EQ(create->windowTitle(), QStringLiteral("Create share in two steps"));
    std::unique_ptr<QDialog> uploads(windows.uploads(*m_client, nullptr));
    EXPECT_EQ(uploads->windowTitle(), QStringLiteral("Uploads"));
}

// A server that takes the connection and never answers.
class SilentServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This listener never answers, so no identifier can be obtained from it. One is saved into
        // the client's configuration before the client is built.
        SessionConfiguration config(m_data / "client");
        config.SetClientId(4711);
        ASSERT_TRUE(config.Save());
        m_client = std::make_unique<Client>(test::ClientOn(m_data.Path(), m_silent.Port()));
        m_client->StartServices();
    }
    // Services are stopped here, before the members are destroyed in reverse order.
    void TearDown() override { m_client->StopServices(); }

    test::TempDir m_data;
    test::RawListener m_silent;
    std::unique_ptr<Client> m_client;
};

TEST_F(SilentServerTest, TimeLimitReportsNoResponseAndAllowsAnotherTry)
{
    CreateShareDlg dialog(*m_client, nullptr, 300ms);
    dialog.show();
    SeenBox seen;
    auto box = AnswerBox(seen);
    Button(&dialog, CreateShareDlg::kCtlRegister)->click();
    // Progress restarts from 0 the moment a request is sent.
    EXPECT_TRUE(dialog.IsPending());
    EXPECT_EQ(dialog.Progress()->value(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(*box); }, test::kSharesWaitMs));
    EXPECT_EQ(seen.text, QStringLiteral("Server hasn't response for registration."));
    EXPECT_EQ(seen.caption, QStringLiteral("Error"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(dialog.IsPending());
    // After the time limit, progress is at its limit and the dialog stays open for another try.
    EXPECT_EQ(dialog.Progress()->value(), CreateShareDlg::kProgressLimit);
    EXPECT_TRUE(dialog.isVisible());

    // Another try starts again from 0 without the pending notice.
    SeenBox second;
    auto again = AnswerBox(second);
    Button(&dialog, CreateShareDlg::kCtlRegister)->click();
    EXPECT_TRUE(dialog.IsPending());
    EXPECT_EQ(dialog.Progress()->value(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(*again); }, test::kSharesWaitMs));
    EXPECT_EQ(second.text, QStringLiteral("Server hasn't response for registration."));
}

TEST_F(SilentServerTest, AnswerWhileTheTimeLimitMessageIsOpenIsAccepted)
{
    CreateShareDlg dialog(*m_client, nullptr, 200ms);
    const ShareId late{{0x31, 1, 2, 3, 4}};
    QPointer<QMessageBox> open;
    // While the time-limit box is still open, the answer is fed in directly through the session
    // connection, as if it had arrived just after the limit.
    auto box = test::WhenModal<QMessageBox>([&](QMessageBox* b) {
        open = b;
        // Stands in for the server's answer arriving just after the limit.
        m_client->GetSessionConnect()->OnShareRegistered(late);
    });
    QString noticeText;
    // The notice runs nested inside the open limit box. After accepting the notice, Ok on that box
    // is queued so the box closes only once the notice's loop has returned. The QPointer skips
    // this if the box is already gone.
    auto notice = test::WhenModal<ShareRegisteredDlg>([&](ShareRegisteredDlg* n) {
        noticeText = n->ShareTextEdit()->text();
        n->accept();
        if (open)
            QMetaObject::invokeMethod(
                open, [open] { open->button(QMessageBox::Ok)->click(); }, Qt::QueuedConnection);
    });
    auto act =
        test::WhenModal<CreateShareDlg>([](CreateShareDlg* d) { Button(d, CreateShareDlg::kCtlRegister)->click(); });
    // The late answer is still accepted: the dialog ends with 0, and the identifier is held and
    // stored.
    EXPECT_EQ(test::RunModal(dialog), 0);
    ASSERT_TRUE(*box);
    ASSERT_TRUE(*notice);
    EXPECT_EQ(noticeText.toStdString(), FormatShareId(late));
    std::vector<ShareId> ids;
    m_client->GetShareManager()->ListShares(ids);
    EXPECT_EQ(ids, std::vector<ShareId>{late});
    EXPECT_EQ(test::StoredShares(m_data / "shares"), std::vector<ShareId>{late});
}

// The notice alone.
TEST(ShareRegisteredNotice, UnfoldsTheHelpOnceAndKeepsTheIdentifierReadOnly)
{
    ShareRegisteredDlg notice;
    // The identifier is set before show, and the edit is expected to display it from then on.
    notice.m_shareText = QStringLiteral("BAE-BAG-BAF");
    notice.show();
    QWidget* minMarker = GetDlgItem(&notice, ShareRegisteredDlg::kCtlMinMarker);
    QWidget* maxMarker = GetDlgItem(&notice, ShareRegisteredDlg::kCtlMaxMarker);
    ASSERT_TRUE(minMarker && maxMarker);
    // Both markers only mark the short and full sizes and are never shown.
    EXPECT_FALSE(minMarker->isVisible());
    EXPECT_FALSE(maxMarker->isVisible());

    // Short form: the client area ends at the MinLabel marker, the help text outside it.
    EXPECT_EQ(notice.size(), QSize(minMarker->x(), minMarker->y()));
    EXPECT_FALSE(notice.rect().contains(notice.HelpText()->geometry()));
    QLineEdit* edit = notice.ShareTextEdit();
    EXPECT_EQ(edit->text(), QStringLiteral("BAE-BAG-BAF"));
    EXPECT_TRUE(edit->isReadOnly());
    // Typing into the read-only edit leaves the text unchanged, yet it can still be selected in
    // full for copying.
    QTest::keyClicks(edit, QStringLiteral("X"));
    EXPECT_EQ(edit->text(), QStringLiteral("BAE-BAG-BAF"));
    edit->selectAll();
    EXPECT_EQ(edit->selectedText(), QStringLiteral("BAE-BAG-BAF"));

    // More help grows the notice to the max marker and disables its own button, so the help
    // unfolds only once.
    notice.MoreHelpButton()->click();
    EXPECT_EQ(notice.size(), QSize(maxMarker->x(), maxMarker->y()));
    EXPECT_TRUE(notice.rect().contains(notice.HelpText()->geometry()));
    EXPECT_FALSE(notice.MoreHelpButton()->isEnabled());
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("Information"));
}

}  // namespace
}  // namespace qrv
