/*
 * Checks the shared dialog helpers: how SetButtonIcon picks an icon size from a button's size, the
 * numbered icon set, how FitDialogToMarker resizes a dialog to a hidden marker control, the
 * message boxes that take their texts from the string table, and the folder browser. Each modal
 * window is answered through test::WhenModal. That watch is set up before the call that opens the
 * window and is checked after the call returns.
 */
#include "gui/dialog_functions.h"

#include "gui/icon_resources.h"
#include "gui/resource_ids.h"
#include "gui/string_table.h"
#include "gui_test_support.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qrv {
namespace {

// One parameter row: the fixed button size and the icon edge expected from it.
struct ButtonIconCase {
    QSize button;
    int expected;  // icon edge in pixels; 0 for no icon
};

class SetButtonIconTest : public ::testing::TestWithParam<ButtonIconCase> {};

TEST_P(SetButtonIconTest, TakesTheLargestStandardSizeThatFits)
{
    const ButtonIconCase& c = GetParam();
    QPushButton button;
    // A fixed size makes the helper see exactly c.button.
    button.setFixedSize(c.button);
    QIcon icon;
    // The icon is passed by reference and replaced. On success it holds a single size, which is
    // also set on the button.
    SetButtonIcon(icon, &button, res::kIconDownload);
    // An expected edge of 0 means the button is too small; both the returned icon and the button's
    // icon are null.
    if (c.expected == 0) {
        EXPECT_TRUE(icon.isNull());
        EXPECT_TRUE(button.icon().isNull());
        return;
    }
    ASSERT_FALSE(icon.isNull());
    ASSERT_EQ(icon.availableSizes().size(), 1);
    EXPECT_EQ(icon.availableSizes().front(), QSize(c.expected, c.expected));
    EXPECT_EQ(button.iconSize(), QSize(c.expected, c.expected));
    // The button carries the same icon instance that was returned.
    EXPECT_EQ(button.icon().cacheKey(), icon.cacheKey());
}

// The rows fit one rule. Take the smaller side minus 6, then use the largest of 48, 32, 24 or 16
// not above that value. Below 16, use the value itself while it is positive. For example, 29 gives
// 23 and then 16, 20 gives 14, 7 gives 1, and 6 gives 0.
INSTANTIATE_TEST_SUITE_P(Sizes, SetButtonIconTest,
                         ::testing::Values(ButtonIconCase{{40, 40}, 32}, ButtonIconCase{{20, 20}, 14},
                                           ButtonIconCase{{22, 22}, 16}, ButtonIconCase{{29, 29}, 16},
                                           ButtonIconCase{{30, 30}, 24}, ButtonIconCase{{54, 54}, 48},
                                           ButtonIconCase{{200, 41}, 32},  // the smaller side decides
                                           ButtonIconCase{{7, 40}, 1}, ButtonIconCase{{6, 6}, 0},
                                           ButtonIconCase{{5, 40}, 0}, ButtonIconCase{{40, 5}, 0}));

TEST(SetButtonIcon, UnknownIconGivesNone)
{
    QPushButton button;
    button.setFixedSize(40, 40);
    // The icon is loaded first, so a null result below shows that the helper cleared it rather
    // than keeping its argument.
    QIcon icon = LoadIconResource(res::kIconApp, 16);
    SetButtonIcon(icon, &button, 9999);
    EXPECT_TRUE(icon.isNull());
    EXPECT_TRUE(button.icon().isNull());
}

TEST(IconResources, EveryNumberedIconRendersAtEveryStandardSize)
{
    using namespace res;
    for (int id : {kIconApp, kIconUpload, kIconDownload, kIconClose, kIconDownloadsRemove, kIconShareAdd,
                   kIconTrayConnected, kIconTrayOffline, kIconTrayConnecting, kIconPause, kIconResume,
                   kIconUploadsRemove, kIconShareRemove, kIconShareAddDir, kIconStateComplete, kIconStateFailed,
                   kIconStateInProgress, kIconStateNothingYet, kIconStateNew, kIconStateProblem, kIconStatePaused,
                   kIconDownloadsCreate, kIconUploadsCreate, kIconCancel}) {
        for (int size : {16, 24, 32, 48}) {
            const QImage image = LoadIconResource(id, size).pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size)) << "icon " << id;
            // Counts pixels whose alpha is above 128. At size 16, the check below needs more than
            // 51 of the 256 pixels.
            int opaque = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            // A picture, not an empty square: at least a fifth of it is drawn.
            EXPECT_GT(opaque, size * size / 5) << "icon " << id << " at " << size;
        }
    }
    // An unknown id has no icon, and size 0 gives a null icon.
    EXPECT_FALSE(HasIconResource(9999));
    EXPECT_TRUE(LoadIconResource(res::kIconApp, 0).isNull());
}

TEST(FitDialogToMarker, EndsTheClientAreaAtTheMarker)
{
    QDialog dialog;
    dialog.resize(300, 200);
    // The helper resizes the dialog so its client area ends at the marker's top-left corner. The
    // marker at (150,80) gives 150x80.
    auto* shortMarker = new QLabel(QStringLiteral("MinLabel"), &dialog);
    SetControlId(shortMarker, 1037);
    shortMarker->setGeometry(150, 80, 10, 10);
    shortMarker->hide();
    auto* longMarker = new QLabel(QStringLiteral("MaxLabel"), &dialog);
    SetControlId(longMarker, 1038);
    longMarker->setGeometry(150, 170, 10, 10);
    longMarker->hide();

    FitDialogToMarker(&dialog, 1037);
    EXPECT_EQ(dialog.size(), QSize(150, 80));
    // A later marker further down can make the dialog larger again.
    FitDialogToMarker(&dialog, 1038);
    EXPECT_EQ(dialog.size(), QSize(150, 170));
    FitDialogToMarker(&dialog, 4242);  // no such marker
    EXPECT_EQ(dialog.size(), QSize(150, 170));

    // A fixed-size dialog stays fixed at its new size.
    dialog.setFixedSize(300, 200);
    FitDialogToMarker(&dialog, 1037);
    EXPECT_EQ(dialog.size(), QSize(150, 80));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

TEST(MessageBoxes, TakeTextAndCaptionFromTheStringTable)
{
    QMessageBox::Icon icon{};
    QString text, caption;
    // Records the icon, text and caption, then clicks Ok, so StringMessageBox returns Ok.
    auto seen = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        icon = box->icon();
        text = box->text();
        caption = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    // kWarningOk stands for a warning icon with an Ok button. The return value is the button that
    // was clicked.
    EXPECT_EQ(StringMessageBox(nullptr, res::kStrBadShareId, res::kStrAppName, kWarningOk), QMessageBox::Ok);
    ASSERT_TRUE(*seen);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(text, QStringLiteral("Need to enter correct share identifier."));
    EXPECT_EQ(caption, QStringLiteral("Quorvane"));

    // A string that does not exist gives an empty text and caption.
    QWidget owner;
    // Ids 4242 and 4243 have no strings. Clicking Cancel shows that the return value follows the
    // button pressed.
    seen = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        box->button(QMessageBox::Cancel)->click();
    });
    // The style is an icon plus a set of buttons, here Critical with Ok and Cancel.
    EXPECT_EQ(StringMessageBox(&owner, 4242, 4243, {QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel}),
              QMessageBox::Cancel);
    ASSERT_TRUE(*seen);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(caption.isEmpty());

    seen = test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    // TextMessageBox takes ready-made text. FormatString puts the path into the placeholder of
    // kStrCannotReadFile.
    TextMessageBox(&owner, FormatString(res::kStrCannotReadFile, QStringLiteral("dir\\a.txt")), res::kStrError,
                   kErrorOk);
    ASSERT_TRUE(*seen);
    EXPECT_EQ(text, QStringLiteral("Can't receive information about file 'dir\\a.txt'. Check the existance, "
                                   "availability etc."));
    EXPECT_EQ(caption, QStringLiteral("Error"));
}

TEST(BrowseForFolder, ReturnsTheChosenFolderOrFalse)
{
    test::TempDir temp;
    const QString folder = QString::fromStdString((temp / "target").string());
    std::filesystem::create_directory(temp / "target");

    QString title;
    auto seen = test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        EXPECT_EQ(dialog->objectName(), QLatin1String(kFolderBrowserName));
        // Making the target the shown folder is what the accept below chooses.
        dialog->setDirectory(folder);
        // The folder shown is the one chosen; accept() itself is protected.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    // The preset value shows that path is overwritten on accept.
    QString path = QStringLiteral("unchanged");
    EXPECT_TRUE(BrowseForFolder(nullptr, LoadString(res::kStrSelectDownloadFolder), path));
    ASSERT_TRUE(*seen);
    EXPECT_EQ(title, QStringLiteral("Select the folder for download"));
    EXPECT_EQ(path, folder);

    // Rejecting returns false and leaves path as it was.
    seen = test::WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    path = QStringLiteral("unchanged");
    EXPECT_FALSE(BrowseForFolder(nullptr, QStringLiteral("t"), path));
    ASSERT_TRUE(*seen);
    EXPECT_EQ(path, QStringLiteral("unchanged"));
}

}  // namespace
}  // namespace qrv
