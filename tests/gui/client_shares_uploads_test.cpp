// The Uploads window against real services: a share registered through its
// Create button shows up with its files, the found and missing images and
// local paths; Remove forgets shares and rewrites the store; the layout
// follows the window's size.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <map>

#include "client_shares_fixture.h"
#include "gui/dialog_functions.h"
#include "gui/shares/create_share_dlg.h"
#include "gui/shares/share_registered_dlg.h"
#include "gui/shares/uploads_dlg.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// Builds a distinct share identifier from one varying first byte; the other bytes stay fixed.
// Seeds 0x10, 0x20 and 0x30 give the three identifiers whose formatted text the Remove test
// compares with the share list rows.
ShareId SampleId(std::uint8_t seed)
{
    return ShareId{{seed, 0x21, 0x43, 0x65, 0x07}};
}

// Finds a control by its numeric id and casts it to a button; the result is null when the id names
// no button.
QAbstractButton* Button(QWidget* dialog, int id)
{
    return qobject_cast<QAbstractButton*>(GetDlgItem(dialog, id));
}

// Clicks a row the way the user does; the window reacts once the list has
// taken the click.
void ClickRow(QListWidget* list, int row, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Clicks the centre of the row's visual rectangle in viewport coordinates, because a
    // QListWidget takes its mouse events on its viewport.
    QTest::mouseClick(list->viewport(), button, modifiers, list->visualItemRect(list->item(row)).center());
    QTest::qWait(20);
}

// Every test here calls Start() before Open(); Open() dereferences m_client to build the window.
class UploadsTest : public test::SharesGuiTest {
protected:
    // Waits until the window is exposed, so item rectangles and control geometries read later are
    // real ones. The caller owns the returned window.
    std::unique_ptr<UploadsDlg> Open()
    {
        auto window = std::make_unique<UploadsDlg>(*m_client);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
};

TEST_F(UploadsTest, WithoutSharesBothListsAndThePathAreEmpty)
{
    Start();
    auto window = Open();
    EXPECT_EQ(window->ShareList()->count(), 0);
    EXPECT_EQ(window->FileList()->count(), 0);
    EXPECT_TRUE(window->PathText()->text().isEmpty());
    // Clicking an empty spot of an empty share list must not fill the file list.
    QTest::mouseClick(window->ShareList()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(20);
    EXPECT_EQ(window->FileList()->count(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Uploads"));
}

TEST_F(UploadsTest, ARegisteredShareShowsWithItsFilesImagesAndPaths)
{
    // c.jpg inside photos2 gives a folder row and a nested file row. gone.txt exists when it is
    // added and is deleted before Register, so it is registered but missing on disk.
    MakeFile(m_files / "data/photos2/c.jpg");
    MakeFile(m_files / "data/gone.txt");
    Start();
    auto window = Open();

    // Create runs the share creation dialog; the file vanishes between
    // forming the list and registering.
    auto act = test::WhenModal<CreateShareDlg>([&](CreateShareDlg* dialog) {
        dialog->AddPath(QString::fromStdString((m_files / "data/photos2").string()));
        dialog->AddPath(QString::fromStdString((m_files / "data/gone.txt").string()));
        fs::remove(m_files / "data/gone.txt");
        Button(dialog, CreateShareDlg::kCtlRegister)->click();
    });
    // Receives the share identifier text shown by the registration notice. It is later compared
    // with the share row and parsed back into a ShareId.
    QString noticeText;
    // Both watches are set up before Create is clicked. The modal windows open while the click is
    // handled, and the two asserts after it check that both actions have run.
    auto notice = test::WhenModal<ShareRegisteredDlg>([&](ShareRegisteredDlg* n) {
        noticeText = n->ShareTextEdit()->text();
        n->accept();
    });
    Button(window.get(), UploadsDlg::kCtlCreate)->click();
    ASSERT_TRUE(*act);
    ASSERT_TRUE(*notice);

    QListWidget* shares = window->ShareList();
    QListWidget* files = window->FileList();
    // The only share row carries the same text as the notice.
    ASSERT_EQ(test::RowTexts(shares), QStringList{noticeText});
    EXPECT_EQ(files->count(), 0);  // no share row is selected after filling

    ClickRow(shares, 0);
    // Rows follow the order of adding: the folder, its file with a backslash-separated relative
    // path, then the single file.
    ASSERT_EQ(test::RowTexts(files), (QStringList{"photos2", "photos2\\c.jpg", "gone.txt"}));
    // cacheKey identifies the icon instance the window assigns. The row checks are about which of
    // the two icons each row carries, not about image content.
    const qint64 found = window->FoundIcon().cacheKey();
    const qint64 missing = window->MissingIcon().cacheKey();
    // If both keys were equal, the per-row checks below would pass whatever the window did.
    ASSERT_NE(found, missing);
    EXPECT_EQ(files->item(0)->icon().cacheKey(), found);
    EXPECT_EQ(files->item(1)->icon().cacheKey(), found);
    // gone.txt was deleted after it was listed, so its row gets the missing icon.
    EXPECT_EQ(files->item(2)->icon().cacheKey(), missing);
    // Selecting a share alone leaves the path empty until a file row is clicked.
    EXPECT_TRUE(window->PathText()->text().isEmpty());

    ClickRow(files, 1);
    EXPECT_EQ(window->PathText()->text().toStdString(), (m_files / "data/photos2/c.jpg").string());
    ClickRow(files, 0);  // a folder shows no path
    EXPECT_TRUE(window->PathText()->text().isEmpty());
    ClickRow(files, 2, Qt::RightButton);  // right clicks count too
    // A missing file still shows the local path it was registered under.
    EXPECT_EQ(window->PathText()->text().toStdString(), (m_files / "data/gone.txt").string());

    // The store holds what the window shows.
    ShareId id;
    // ParseShareId fills id from the notice text; if parsing fails, the test stops here.
    ASSERT_TRUE(ParseShareId(noticeText.toStdString(), id));
    EXPECT_EQ(test::StoredShares(Store()), std::vector<ShareId>{id});
}

TEST_F(UploadsTest, RemovingTwoSharesRewritesTheStore)
{
    MakeFile(m_files / "a.txt");
    {
        // The manager goes out of scope after Save and before Start, so the window sees only what
        // was stored.
        ShareManager shares(Store());
        // Three shares; only the first one gets an item.
        for (std::uint8_t seed : {0x10, 0x20, 0x30}) ASSERT_TRUE(shares.AddShare(SampleId(seed)));
        ASSERT_TRUE(shares.AddItem(SampleId(0x10), "a.txt", (m_files / "a.txt").string()));
        ASSERT_TRUE(shares.Save());
    }
    Start();
    auto window = Open();
    QListWidget* shares = window->ShareList();
    QStringList expected;
    for (std::uint8_t seed : {0x10, 0x20, 0x30}) expected << QString::fromStdString(FormatShareId(SampleId(seed)));
    ASSERT_EQ(test::RowTexts(shares), expected);

    ClickRow(shares, 0);
    // Share 0x10 holds one item, a.txt.
    ASSERT_EQ(window->FileList()->count(), 1);
    ClickRow(window->FileList(), 0);
    EXPECT_FALSE(window->PathText()->text().isEmpty());
    // Ctrl-click adds row 2 to the selection and keeps row 0, so two shares are selected.
    ClickRow(shares, 2, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(shares->selectedItems().size(), 2);
    EXPECT_EQ(window->FileList()->count(), 1);  // the first selected share's files

    // Remove deletes both selected shares, 0x10 and 0x30, and clears the file list and the path.
    Button(window.get(), UploadsDlg::kCtlRemove)->click();
    EXPECT_EQ(test::RowTexts(shares), QStringList{expected[1]});
    EXPECT_EQ(window->FileList()->count(), 0);
    EXPECT_TRUE(window->PathText()->text().isEmpty());
    // The store on disk is rewritten to hold only 0x20.
    EXPECT_EQ(test::StoredShares(Store()), std::vector<ShareId>{SampleId(0x20)});

    // Nothing selected: Remove does nothing.
    Button(window.get(), UploadsDlg::kCtlRemove)->click();
    // The second click removes nothing, so the store is unchanged.
    EXPECT_EQ(test::StoredShares(Store()), std::vector<ShareId>{SampleId(0x20)});
}

TEST_F(UploadsTest, ResizingKeepsTheButtonsAtTheCornersAndStretchesTheLists)
{
    Start();
    auto window = Open();
    // Reads a control's rectangle in its parent's coordinates.
    const auto geometryOf = [&](int id) { return GetDlgItem(window.get(), id)->geometry(); };
    const std::vector<int> ids{UploadsDlg::kCtlFileList,  UploadsDlg::kCtlShareList, UploadsDlg::kCtlPathText,
                               UploadsDlg::kCtlPathLabel, UploadsDlg::kCtlCreate,    UploadsDlg::kCtlRemove,
                               UploadsDlg::kCtlClose};
    std::map<int, QRect> before;
    for (int id : ids) before[id] = geometryOf(id);

    const int dx = 120, dy = 70;
    window->resize(window->size() + QSize(dx, dy));
    QTest::qWait(20);
    // Checks one control against its rectangle from before the resize. For example, growX = 120
    // means the width grows by exactly 120.
    const auto expect = [&](int id, int moveX, int moveY, int growX, int growY) {
        const QRect was = before[id];
        const QRect now = geometryOf(id);
        EXPECT_EQ(now, QRect(was.x() + moveX, was.y() + moveY, was.width() + growX, was.height() + growY)) << id;
    };
    // The file list stretches both ways. The share list only grows taller. The path text moves
    // down and widens. The label, Create and Remove move down only. Close moves with the
    // bottom-right corner.
    expect(UploadsDlg::kCtlFileList, 0, 0, dx, dy);
    expect(UploadsDlg::kCtlShareList, 0, 0, 0, dy);
    expect(UploadsDlg::kCtlPathText, 0, dy, dx, 0);
    expect(UploadsDlg::kCtlPathLabel, 0, dy, 0, 0);
    expect(UploadsDlg::kCtlCreate, 0, dy, 0, 0);
    expect(UploadsDlg::kCtlRemove, 0, dy, 0, 0);
    expect(UploadsDlg::kCtlClose, dx, dy, 0, 0);

    // The result depends only on the current size.
    window->resize(window->size() - QSize(dx, dy));
    QTest::qWait(20);
    // After shrinking back, every control is at its exact original rectangle, so repeated resizes
    // add up no error.
    for (int id : ids) EXPECT_EQ(geometryOf(id), before[id]) << id;
}

TEST_F(UploadsTest, EscapeAndCloseEndWithTheOkResult)
{
    Start();
    auto window = Open();
    // Return leaves the window open.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Escape would reject a plain QDialog, but this window ends with Accepted.
    EXPECT_EQ(window->result(), QDialog::Accepted);

    auto again = Open();
    // A second window shows that the Close button also gives Accepted.
    Button(again.get(), UploadsDlg::kCtlClose)->click();
    EXPECT_FALSE(again->isVisible());
    EXPECT_EQ(again->result(), QDialog::Accepted);
}

}  // namespace
}  // namespace qrv
